// The public services behind the pages' pictures, for browser tests: the aerial photo's fake
// USGS and Google services, and the wall radar's fake public data services (its pictures and
// land overlay), each on a free loopback port over plain HTTP. Prints "READY <imagery address>
// <public data address>" once both listen and serves until its standard input closes.

#include <iostream>
#include <string>

#include "tests/fakes/fake_imagery.h"
#include "tests/fakes/fake_public_data.h"

int main() {
  corvale::testing::FakeImagery imagery;
  imagery.set_image(corvale::testing::make_png(256, 256));
  corvale::testing::FakePublicData public_data;
  std::cout << "READY " << imagery.base_url() << " " << public_data.base_url() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
