/*
 * Measures how far a position lies outside a set of map rings. zones_from_map builds the rings,
 * and check tests them with inside, falling back on distance_to for the nearest edge.
 */
#include "app/alerts/boundary.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/alerts/readings.h"
#include "app/base/num_text.h"

namespace corvale::boundary {
namespace {

std::optional<double> coordinate(const Json& value) {
  if (!value.is_number()) return std::nullopt;
  const double v = value.get<double>();
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

// Rounds to whole units for the sentence: 2 m is 6.56 ft and reads as 7 ft.
double whole(double x) { return num_text::round_half_even(x, 0); }

}  // namespace

std::string Verdict::sentence(bool feet) const {
  const std::string how_far = feet ? num_text::fixed(whole(outside_m * FEET_PER_METRE), 0) + " ft"
                                   : num_text::fixed(whole(outside_m), 0) + " m";
  return "The robot is " + how_far +
         " outside the edge of its own map. It is on ground it was never given, and it will not find its way "
         "back by itself.";
}

std::vector<Ring> zones_from_map(const Json& payload) {
  std::vector<Ring> rings;
  if (!payload.is_object()) return rings;
  for (std::string_view kind : INSIDE_KINDS) {
    const Json& entries = member_or_null(payload, kind);
    if (!entries.is_array()) continue;
    for (const Json& entry : entries) {
      const Json& points = member_or_null(entry, "range");
      if (!points.is_array()) continue;
      Ring ring;
      for (const Json& point : points) {
        auto x = coordinate(member_or_null(point, "x"));
        auto y = coordinate(member_or_null(point, "y"));
        if (x && y) ring.emplace_back(*x, *y);
      }
      // Fewer than three usable points enclose no area, so the ring is dropped.
      if (ring.size() >= 3) rings.push_back(std::move(ring));
    }
  }
  return rings;
}

bool inside(double x, double y, const Ring& ring) {
  bool in = false;
  const std::size_t n = ring.size();
  for (std::size_t i = 0; i < n; ++i) {
    const auto [x1, y1] = ring[i];
    const auto [x2, y2] = ring[(i + 1) % n];
    // Skips edges that do not cross the point's height, which also rules out a zero divisor below.
    // In a square from 0 to 4, the point (1, 2) has one crossing to its right, at x = 4, so it is
    // inside.
    if ((y1 > y) == (y2 > y)) continue;
    const double crossing = x1 + (y - y1) * (x2 - x1) / (y2 - y1);
    if (x < crossing) in = !in;
  }
  return in;
}

double distance_to(double x, double y, const Ring& ring) {
  double best = std::numeric_limits<double>::infinity();
  const std::size_t n = ring.size();
  for (std::size_t i = 0; i < n; ++i) {
    const auto [x1, y1] = ring[i];
    const auto [x2, y2] = ring[(i + 1) % n];
    const double dx = x2 - x1;
    const double dy = y2 - y1;
    const double length2 = dx * dx + dy * dy;
    // Projects the point onto the edge; a zero-length edge uses its first point. For the edge (0,
    // 0) to (4, 0) and the point (6, 0), t is 1.5, clamped to 1, giving a distance of 2.
    double t = length2 > 0.0 ? ((x - x1) * dx + (y - y1) * dy) / length2 : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    best = std::min(best, std::hypot(x - (x1 + t * dx), y - (y1 + t * dy)));
  }
  return best;
}

Verdict check(const sqlite::Value& x, const sqlite::Value& y, const sqlite::Value& rtk_status,
              const std::vector<Ring>& zones) {
  const auto px = readings::number(x);
  const auto py = readings::number(y);
  if (!px || !py || zones.empty()) return Verdict{};
  // An untrusted fix still gets a distance; escaped is what refuses to act on it.
  const bool trusted = readings::integer(rtk_status) == FIXED_RTK;
  double outside = std::numeric_limits<double>::infinity();
  for (const Ring& ring : zones) {
    // Being in any one ring is enough, so crossing from an area into a pathway is not leaving the
    // map.
    if (inside(*px, *py, ring)) return Verdict{0.0, trusted, true};
    outside = std::min(outside, distance_to(*px, *py, ring));
  }
  return Verdict{outside, trusted, true};
}

}  // namespace corvale::boundary
