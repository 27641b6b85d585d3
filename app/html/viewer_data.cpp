/*
 * Turns the coverage grid and its companion inputs into the JSON object that the data route and
 * the embedded page share. data_payload() runs each cell through cell_entry(), which attaches the
 * layer values named by METRICS, and hands path, plan, zones and docks to converters of their own.
 * Local coordinates go through pair_of(), so they are [east, north] pairs rounded to two decimals.
 * A missing optional figure is written as null, while an empty list stays an empty array.
 */
#include "app/html/viewer_data.h"

#include <algorithm>

#include "analysis/local_frame.h"
#include "app/base/num_text.h"
#include "app/html/viewer_metrics.h"

namespace corvale::viewer {
namespace {

double round2(double x) { return num_text::round_half_even(x, 2); }

Json pair_of(const plan::Point& point) { return Json::array({round2(point.east), round2(point.north)}); }

Json points_of(std::span<const plan::Point> points) {
  Json list = Json::array();
  for (const plan::Point& point : points) list.push_back(pair_of(point));
  return list;
}

Json optional_real(const std::optional<double>& value) { return value ? Json(*value) : Json(nullptr); }

// The 20 layer values of a cell: two come from the grid's own figures, the rest are the
// means of the extra fields of the same name.
Json values_of(const analysis::Cell& cell) {
  Json values = Json::object();
  for (const Metric& metric : METRICS) {
    // Starts empty for each metric, so a layer without a figure is still written, as null, and all
    // cells carry the same keys.
    std::optional<double> value;
    if (metric.key == "degraded") {
      // The layer's unit is percent, so a fraction of 0.25 is sent as 25.
      value = 100.0 * cell.degraded_fraction();
    } else if (metric.key == "gga_sats") {
      value = cell.sat_num_mean;
    } else {
      value = cell.mean(metric.key);
    }
    values[std::string(metric.key)] = optional_real(value);
  }
  return values;
}

Json cell_entry(const analysis::Cell& cell, double cell_size, const DataArgs& args) {
  Json entry = {{"ix", cell.ix},
                {"iy", cell.iy},
                {"n", cell.samples},
                {"good", cell.good},
                {"marginal", cell.marginal},
                {"bad", cell.bad},
                {"severity", cell.severity()},
                {"visits", cell.visits},
                {"provisional", cell.provisional()},
                {"v", values_of(cell)}};
  // Unless both reference values are set, the two keys are left out altogether, not written as
  // null.
  if (args.ref_lat && args.ref_lon) {
    // The index marks the cell's lower edge, so half a cell is added to reach the centre: ix 3
    // with a size of 0.5 gives 1.75, and ix -1 gives -0.25.
    double east = (static_cast<double>(cell.ix) + 0.5) * cell_size;
    double north = (static_cast<double>(cell.iy) + 0.5) * cell_size;
    analysis::LatLon centre = analysis::local_en_to_gps(*args.ref_lat, *args.ref_lon, east, north);
    // Seven decimals of a degree are about 1 cm of latitude.
    entry["lat"] = num_text::round_half_even(centre.lat, 7);
    entry["lon"] = num_text::round_half_even(centre.lon, 7);
  }
  return entry;
}

// A break becomes null in place, so point, break, point gives three entries and the two stretches
// are not joined.
Json path_of(std::span<const std::optional<simplify::Point>> path) {
  Json list = Json::array();
  for (const std::optional<simplify::Point>& point : path) list.push_back(point ? pair_of(*point) : Json(nullptr));
  return list;
}

// A null pointer gives JSON null, meaning no plan, whereas a plan without areas gives an object
// with an empty areas list.
Json plan_of(const plan::PlanSnapshot* snapshot) {
  if (!snapshot) return nullptr;
  Json areas = Json::array();
  for (const plan::PlannedArea& area : snapshot->areas) {
    areas.push_back({{"areaId", area.area_id ? Json(*area.area_id) : Json(nullptr)},
                     {"cleanIndex", area.clean_index ? Json(*area.clean_index) : Json(nullptr)},
                     {"progress", optional_real(area.progress())},
                     {"points", points_of(area.points)}});
  }
  return {{"planId", snapshot->plan_id},
          {"areaDone", optional_real(snapshot->area_done_m2)},
          {"areaTotal", optional_real(snapshot->area_total_m2)},
          {"areaProgress", optional_real(snapshot->area_progress())},
          {"leftTime", optional_real(snapshot->left_time_s)},
          {"areas", areas}};
}

Json zones_of(std::span<const plan::Zone> zones) {
  Json list = Json::array();
  for (const plan::Zone& zone : zones) {
    list.push_back({{"kind", zone.kind},
                    {"id", zone.zone_id},
                    {"name", zone.name},
                    {"closed", zone.closed},
                    {"points", points_of(zone.points)}});
  }
  return list;
}

}  // namespace

Json data_payload(const analysis::RtkMap& grid, const DataArgs& args) {
  Json cells = Json::array();
  for (const analysis::Cell& cell : grid.cells) cells.push_back(cell_entry(cell, grid.cell_size, args));
  return {{"cells", std::move(cells)},
          {"path", path_of(args.path)},
          {"cellSize", grid.cell_size},
          {"totalSamples", grid.total_samples},
          {"skipped", grid.skipped_low_count},
          {"goodFraction", grid.overall_good_fraction()},
          {"strongLock", optional_real(args.strong_lock)},
          {"subtitle", args.subtitle},
          {"spanMinutes", args.span_minutes},
          {"plan", plan_of(args.plan)},
          {"zones", zones_of(args.zones)},
          {"charging", points_of(args.docks)}};
}

}  // namespace corvale::viewer
