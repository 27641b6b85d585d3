/*
 * Relates a stripe setting to the bearing it gives through the direction of the zone's first
 * boundary edge. The three public conversions solve one equation, setting = bearing + edge - site
 * constant, each for a different unknown, so a sign changed in one must change in the others. With
 * bearing 30, edge 20 and constant 10 the setting is 40.
 */
#include "stripeway/site_model.h"

#include <cmath>
#include <string>
#include <vector>

#include "app/base/json_text.h"
#include "stripeway/errors.h"
#include "stripeway/loose.h"

namespace stripeway {
namespace {

double coordinate(const Json& value) {
  if (!value.is_number()) {
    throw ConversionError("boundary coordinate " + corvale::json_text::compact(value) + " is not a number");
  }
  return value.get<double>();
}

// The boundary points that have both coordinates, in range order.
std::vector<const Json*> usable_points(const Json& area) {
  // The pointers refer into the caller's area, so they may be used only while that record lives
  // unchanged.
  std::vector<const Json*> kept;
  if (!truthy(area)) return kept;
  if (!area.is_object()) throw ConversionError("work area " + corvale::json_text::compact(area) + " is not a record");
  const Json& range = corvale::member_or_null(area, "range");
  if (!truthy(range)) return kept;
  if (!range.is_array()) throw ConversionError("boundary " + corvale::json_text::compact(range) + " is not a list");
  // The whole list is walked, so a point that is no record throws even after two usable ones.
  for (const Json& point : range) {
    if (!point.is_object()) {
      throw ConversionError("boundary point " + corvale::json_text::compact(point) + " is not a record");
    }
    // Only null or missing coordinates drop a point. A text coordinate is kept, and throws in
    // coordinate() if the point is one of the first two.
    if (!corvale::member_or_null(point, "x").is_null() && !corvale::member_or_null(point, "y").is_null()) {
      kept.push_back(&point);
    }
  }
  return kept;
}

}  // namespace

std::optional<double> first_edge_bearing(const Json& area) {
  std::vector<const Json*> points = usable_points(area);
  if (points.size() < 2) return std::nullopt;
  const Json& a = *points[0];
  const Json& b = *points[1];
  double dx = coordinate(b["x"]) - coordinate(a["x"]);
  double dy = coordinate(b["y"]) - coordinate(a["y"]);
  // atan2(0, 0) gives 0 instead of failing, which would pass for an edge running north.
  if (dx == 0.0 && dy == 0.0) return std::nullopt;
  return canon(degrees(std::atan2(dx, dy)));
}

std::optional<double> route_angle_for(const Json& area, const Json& bearing, double site_k) {
  std::optional<double> edge = first_edge_bearing(area);
  if (!edge) return std::nullopt;
  return canon((canon(bearing) + *edge) - site_k);
}

std::optional<double> bearing_of(const Json& area, const Json& route_angle, double site_k) {
  std::optional<double> edge = first_edge_bearing(area);
  if (!edge) return std::nullopt;
  return canon((site_k - *edge) + from_robot(route_angle));
}

std::optional<double> solve_site_k(const Json& area, const Json& route_angle, const Json& measured_bearing) {
  std::optional<double> edge = first_edge_bearing(area);
  if (!edge) return std::nullopt;
  return canon((canon(measured_bearing) + *edge) - from_robot(route_angle));
}

}  // namespace stripeway
