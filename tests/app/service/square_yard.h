// The yard map of the alert tests: one square work area of 10 m from (0, 0) in the robot's
// frame, and its dock far outside it, so a robot at x 30 is off its map and not near home.
#pragma once

#include "app/base/json.h"

namespace corvale::testing {

inline Json square_yard() {
  return {{"areas",
           {{{"id", 1},
             {"name", "Lawn"},
             {"range", {{{"x", 0}, {"y", 0}}, {{"x", 10}, {"y", 0}}, {{"x", 10}, {"y", 10}}, {{"x", 0}, {"y", 10}}}}}}},
          {"allchargingData", {{{"chargingPoint", {{"x", -40}, {"y", -40}}}}}}};
}

}  // namespace corvale::testing
