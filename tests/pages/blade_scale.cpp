// Prints the service's blade scale as one JSON line, for the page test that holds the map
// editor's copy of the scale in step with it: `positions` pairs each blade position from 0 to
// 100 in halves with the inches the service shows for it, `heights` each height from 0.50 to
// 4.50 in in hundredths with the position the service writes for it.
// Usage: blade_scale
#include <iostream>

#include "app/base/json.h"
#include "app/base/json_text.h"
#include "app/insight/fallcleanup.h"

int main() {
  using corvale::Json;
  namespace fallcleanup = corvale::fallcleanup;
  Json positions = Json::array();
  for (int half = 0; half <= 200; ++half) {
    const double position = half / 2.0;
    positions.push_back({position, *fallcleanup::to_inch(position)});
  }
  Json heights = Json::array();
  for (int hundredth = 50; hundredth <= 450; ++hundredth) {
    const double inches = hundredth / 100.0;
    heights.push_back({inches, *fallcleanup::to_raw(inches)});
  }
  std::cout << corvale::json_text::compact(Json{{"positions", positions}, {"heights", heights}}) << "\n";
}
