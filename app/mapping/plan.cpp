/*
 * Turns loosely shaped JSON into routes, zones and docks by dropping what does not fit, element by
 * element, instead of failing. The small readers at the top give an absent or null value for a
 * missing member, and points_of carries each complete x/y pair through the fit. from_payload
 * builds the route on them, while zones_from_map and charging_points read the yard map behind one
 * shared gate, usable. Nothing is kept between calls.
 */
#include "app/mapping/plan.h"

#include <algorithm>
#include <cmath>

namespace corvale::plan {
namespace {

std::optional<double> number(const Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// A whole number as reported (a real without a fraction counts); absent otherwise.
std::optional<std::int64_t> integer(const Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_boolean() || !it->is_number()) return std::nullopt;
  if (it->is_number_integer()) return it->get<std::int64_t>();
  double value = it->get<double>();
  // The bound stays under 2^63, about 9.22e18, because casting a larger double to int64 is
  // undefined. 3.0 passes as 3; 3.5, NaN and infinity come back absent.
  if (!std::isfinite(value) || std::trunc(value) != value || std::abs(value) > 9.0e18) return std::nullopt;
  return static_cast<std::int64_t>(value);
}

// to_en of every object element that has numeric x and y.
std::vector<Point> points_of(const Json& list, const analysis::FrameFit& fit) {
  std::vector<Point> points;
  for (const Json& element : list) {
    if (!element.is_object()) continue;
    std::optional<double> x = number(element, "x");
    std::optional<double> y = number(element, "y");
    // An element lacking either coordinate is left out and its neighbours become adjacent, so the
    // result can be shorter than the list.
    if (x && y) points.push_back(fit.to_en(*x, *y));
  }
  return points;
}

Json member_or_null(const Json& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? Json(nullptr) : *it;
}

std::vector<PlannedArea> planned_areas(const Json& progress, const analysis::FrameFit& fit) {
  std::vector<PlannedArea> areas;
  for (const Json& entry : progress) {
    if (!entry.is_object()) continue;
    auto path = entry.find("path");
    if (path == entry.end() || !path->is_array() || path->size() < 2) continue;
    std::vector<Point> points = points_of(*path, fit);
    // Counted again after conversion: a path of three elements, two of them without coordinates,
    // leaves one point, which draws no line.
    if (points.size() < 2) continue;
    areas.push_back(PlannedArea{integer(entry, "id"), std::move(points), integer(entry, "clean_index"),
                                integer(entry, "clean_times")});
  }
  return areas;
}

void add_zones(std::vector<Zone>& zones, const Json& map_data, std::string_view kind, bool closed,
               const analysis::FrameFit& fit) {
  auto list = map_data.find(kind);
  if (list == map_data.end() || !list->is_array()) return;
  for (const Json& entry : *list) {
    if (!entry.is_object()) continue;
    auto range = entry.find("range");
    if (range == entry.end() || !range->is_array() || range->size() < 2) continue;
    std::vector<Point> points = points_of(*range, fit);
    if (points.size() < 2) continue;
    // Corners A B C D become A B C D A; a ring that already ends on A gains nothing. Kinds drawn
    // open skip this.
    if (closed && points.front() != points.back()) points.push_back(points.front());
    // A name that is not a string ends up empty, while the id keeps whatever JSON type it had.
    Json name = member_or_null(entry, "name");
    zones.push_back(Zone{std::string(kind), member_or_null(entry, "id"),
                         name.is_string() ? name.get<std::string>() : std::string(), std::move(points), closed});
  }
}

// The fit is tested for presence first, so callers may dereference it once this returns true.
bool usable(const std::optional<analysis::FrameFit>& fit, const Json& map_data) {
  return fit && fit->usable() && map_data.is_object();
}

}  // namespace

std::optional<double> PlannedArea::progress() const {
  if (!clean_index || points.empty()) return std::nullopt;
  // An index past the last point is capped: with 120 points, 30 gives 0.25 and 130 gives 1 rather
  // than 1.08.
  return std::min(1.0, static_cast<double>(*clean_index) / static_cast<double>(points.size()));
}

std::optional<double> PlanSnapshot::area_progress() const {
  if (!area_total_m2 || *area_total_m2 == 0) return std::nullopt;
  return std::min(1.0, area_done_m2.value_or(0.0) / *area_total_m2);
}

std::size_t PlanSnapshot::point_count() const {
  std::size_t n = 0;
  for (const PlannedArea& area : areas) n += area.points.size();
  return n;
}

std::optional<PlanSnapshot> from_payload(const Json& payload, const std::optional<analysis::FrameFit>& fit) {
  if (!payload.is_object()) return std::nullopt;
  auto progress = payload.find("cleanPathProgress");
  if (progress == payload.end() || !progress->is_array()) return std::nullopt;
  PlanSnapshot snapshot;
  // Empty areas therefore do not mean that the payload held no route: the fit may be absent or not
  // trustworthy.
  if (fit && fit->trustworthy()) snapshot.areas = planned_areas(*progress, *fit);
  snapshot.plan_id = member_or_null(payload, "planId");
  snapshot.area_done_m2 = number(payload, "actualCleanArea");
  snapshot.area_total_m2 = number(payload, "totalCleanArea");
  snapshot.left_time_s = number(payload, "leftTime");
  return snapshot;
}

std::vector<Zone> zones_from_map(const Json& map_data, const std::optional<analysis::FrameFit>& fit) {
  std::vector<Zone> zones;
  if (!usable(fit, map_data)) return zones;
  for (std::string_view kind : POLYGON_KINDS) add_zones(zones, map_data, kind, true, *fit);
  for (std::string_view kind : LINE_KINDS) add_zones(zones, map_data, kind, false, *fit);
  return zones;
}

std::vector<Point> charging_points(const Json& map_data, const std::optional<analysis::FrameFit>& fit) {
  std::vector<Point> docks;
  if (!usable(fit, map_data)) return docks;
  // Pointers into map_data, which outlives the call, so no JSON is copied. The order of pushing is
  // the order of the result.
  std::vector<const Json*> candidates;
  auto main = map_data.find("chargingData");
  if (main != map_data.end() && main->is_object()) candidates.push_back(&*main);
  auto all = map_data.find("allchargingData");
  if (all != map_data.end() && all->is_array()) {
    for (const Json& entry : *all) {
      if (entry.is_object()) candidates.push_back(&entry);
    }
  }
  for (const Json* candidate : candidates) {
    auto point = candidate->find("chargingPoint");
    if (point == candidate->end() || !point->is_object()) continue;
    std::optional<double> x = number(*point, "x");
    std::optional<double> y = number(*point, "y");
    if (!x || !y) continue;
    Point en = fit->to_en(*x, *y);
    // Compared after conversion, against the docks already kept: the main dock stays and its
    // repeat in the list is the one dropped.
    if (std::find(docks.begin(), docks.end(), en) == docks.end()) docks.push_back(en);
  }
  return docks;
}

}  // namespace corvale::plan
