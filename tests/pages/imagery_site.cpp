// The public image services of the aerial photo for browser tests: the fake USGS and Google
// services on a free loopback port. Prints "READY <address>" once it listens and serves until
// its standard input closes.

#include <iostream>
#include <string>

#include "tests/fakes/fake_imagery.h"

int main() {
  corvale::testing::FakeImagery imagery;
  imagery.set_image(corvale::testing::make_png(256, 256));
  std::cout << "READY " << imagery.base_url() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
