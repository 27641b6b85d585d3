// The robot's plans and yard map as drawable records in the local east/north frame: the route of
// the job in progress and the yard map's zones and docks, reached from the robot frame only
// through a FrameFit (shapes and docks need a usable fit, routes a trustworthy one: a route drawn
// in the wrong place is worse than none). Pure functions over JSON, safe from any thread;
// unexpected shapes are skipped, never fatal.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/local_frame.h"
#include "app/base/json.h"

namespace corvale::plan {

using Point = analysis::EastNorth;

// Kinds drawn closed, then kinds drawn open, in the order zones are listed.
inline constexpr std::array<std::string_view, 4> POLYGON_KINDS = {"areas", "nogozones", "novisionzones", "elec_fence"};
inline constexpr std::array<std::string_view, 3> LINE_KINDS = {"pathways", "sidewalks", "deadends"};

struct PlannedArea {
  std::optional<std::int64_t> area_id;
  std::vector<Point> points;
  std::optional<std::int64_t> clean_index;  // how far along the route the robot is
  std::optional<std::int64_t> clean_times;
  // min(1, clean_index / points); absent without a clean index or points.
  std::optional<double> progress() const;
  bool operator==(const PlannedArea&) const = default;
};

struct PlanSnapshot {
  Json plan_id;  // as reported; null when absent
  std::vector<PlannedArea> areas;
  std::optional<double> area_done_m2;
  std::optional<double> area_total_m2;
  std::optional<double> left_time_s;
  // min(1, done / total), done absent read as 0; absent when the total is absent or 0.
  std::optional<double> area_progress() const;
  std::size_t point_count() const;
  bool operator==(const PlanSnapshot&) const = default;
};

struct Zone {
  std::string kind;  // one of POLYGON_KINDS or LINE_KINDS
  Json zone_id;      // as in the map; null when absent
  std::string name;  // empty when absent
  std::vector<Point> points;
  bool closed = false;
  bool operator==(const Zone&) const = default;
};

// The snapshot of one decoded plan-feedback payload, or absent when it has no
// `cleanPathProgress` list. Areas only through a trustworthy fit; the headline numbers
// come through regardless.
std::optional<PlanSnapshot> from_payload(const Json& payload, const std::optional<analysis::FrameFit>& fit);

// The map's shapes in the local frame; empty unless the fit is usable and the map an object.
// A polygon whose first and last points differ is closed by repeating its first point.
std::vector<Zone> zones_from_map(const Json& map_data, const std::optional<analysis::FrameFit>& fit);

// The docks (`chargingData`, then every `allchargingData` entry's `chargingPoint`) in the
// local frame, duplicates dropped, the main dock first; empty unless the fit is usable.
std::vector<Point> charging_points(const Json& map_data, const std::optional<analysis::FrameFit>& fit);

}  // namespace corvale::plan
