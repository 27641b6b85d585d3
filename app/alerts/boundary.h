// The off-the-map verdict: whether the robot's newest position lies outside the ground its own
// yard map gives it (work areas, pathways, sidewalks), and by how much, in the robot's frame.
// Because the verdict can stop a machine with blades, a position is believed only on a fixed
// RTK solution. Pure functions, safe from any thread.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/base/json.h"
#include "app/store/sqlite_row.h"

namespace corvale::boundary {

inline constexpr std::array<std::string_view, 3> INSIDE_KINDS = {"areas", "pathways", "sidewalks"};
inline constexpr double MARGIN_M = 1.5;
inline constexpr int FIXED_RTK = 4;  // float (5) is not trusted here
inline constexpr double FEET_PER_METRE = 3.28084;

// At least three points (x, y), implicitly closed.
using Ring = std::vector<std::pair<double, double>>;

struct Verdict {
  double outside_m = 0.0;  // to the nearest ring edge; 0 inside
  bool trusted = false;    // the position came with a fixed RTK solution
  bool known = false;      // a position and at least one ring were there
  bool escaped() const { return known && trusted && outside_m > MARGIN_M; }
  std::string sentence(bool feet = true) const;
  bool operator==(const Verdict&) const = default;
};

// The rings of the INSIDE_KINDS entries of a stored yard map, in that order; entries with
// fewer than three points that have both x and y are dropped.
std::vector<Ring> zones_from_map(const Json& payload);

// The verdict for one position; absent or unreadable coordinates, or no rings, are unknown.
Verdict check(const sqlite::Value& x, const sqlite::Value& y, const sqlite::Value& rtk_status,
              const std::vector<Ring>& zones);

// Ray casting; the last point joins the first.
bool inside(double x, double y, const Ring& ring);
// The smallest distance from the point to an edge of the ring.
double distance_to(double x, double y, const Ring& ring);

}  // namespace corvale::boundary
