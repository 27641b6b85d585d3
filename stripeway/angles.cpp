/*
 * Brings loosely typed angles into one half-turn through canon, on which the other conversions are
 * built.
 */
#include "stripeway/angles.h"

#include <cmath>

#include "stripeway/loose.h"

namespace stripeway {
namespace {

double offset_of(const Json& offset) { return truthy(offset) ? real_or_throw(offset, "north offset") : 0.0; }

}  // namespace

double canon(double h) {
  // fmod keeps the sign of its input, so -30 stays -30 and becomes 150 below, while 370 gives 10.
  double r = std::fmod(h, CANON);
  if (r == 0.0) return 0.0;
  if (r < 0.0) r += CANON;
  return r;
}

double canon(const Json& h) { return canon(loose_real(h).value_or(0.0)); }

double to_robot(const Json& h) {
  double c = canon(h);
  // A heading of 170 becomes -10.
  return c >= ROBOT_MAX ? c - CANON : c;
}

double from_robot(const Json& v) { return canon(v); }

double advance(const Json& h, const Json& step) {
  double s = loose_real(step).value_or(0.0);
  if (s == 0.0) return canon(h);
  return canon(canon(h) + s);
}

double to_compass(const Json& h, const Json& offset) { return canon(canon(h) + offset_of(offset)); }

double from_compass(const Json& bearing, const Json& offset) { return canon(canon(bearing) - offset_of(offset)); }

}  // namespace stripeway
