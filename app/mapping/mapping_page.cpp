#include "app/mapping/mapping_page.h"

#include <algorithm>

#include "app/base/log.h"
#include "app/insight/hostsleep.h"
#include "app/mapping/mapping_rows.h"
#include "app/mapping/plan.h"

namespace corvale::mapping {
namespace {

std::string asleep_note(storage::RecordStore& store, const std::optional<Window>& window) {
  std::vector<hostsleep::Span> spans;
  for (const analysis::Outage& outage : outages_from(store)) spans.emplace_back(outage.start, outage.end);
  return hostsleep::summarize(spans, window ? window->since : std::nullopt, window ? window->until : std::nullopt);
}

BuildSummary summary_of(const MapInputs& inputs) {
  BuildSummary summary;
  summary.cells = inputs.rtk_map.cells.size();
  summary.samples = inputs.rtk_map.total_samples;
  summary.skipped = inputs.rtk_map.skipped_low_count;
  std::vector<analysis::Cell> degraded = inputs.rtk_map.degraded_cells();
  if (!degraded.empty()) summary.worst = degraded.front();
  summary.plan = inputs.plan;
  summary.fit = inputs.fit;
  return summary;
}

std::string robot_filter(const storage::Serial& serial, storage::Params& params) {
  if (!serial) return "";
  params.emplace_back(*serial);
  return " AND serial = ?";
}

// The newest positioned rows, returned oldest first.
storage::Rows newest_positioned(storage::RecordStore& store, const storage::Serial& serial) {
  storage::Params params;
  std::string sql =
      "SELECT ts, latitude, longitude, x, y, rtk_status, rtcm_age, wheel_left, wheel_right, odom_confidence, "
      "heading_trustworthy FROM samples WHERE latitude IS NOT NULL AND rtk_status IS NOT NULL" +
      robot_filter(serial, params) + " ORDER BY ts DESC LIMIT ?";
  params.emplace_back(TROUBLE_ROWS);
  storage::Rows rows = store.query(sql, params);
  std::reverse(rows.begin(), rows.end());
  return rows;
}

std::vector<trouble::PlanRow> plan_rows_since(storage::RecordStore& store, const storage::Serial& serial,
                                              double first_ts) {
  storage::Params params{first_ts};
  std::string sql = "SELECT ts, plan_area_id FROM samples WHERE plan_area_id IS NOT NULL AND ts >= ?" +
                    robot_filter(serial, params) + " ORDER BY ts";
  std::vector<trouble::PlanRow> rows;
  for (const storage::Row& row : store.query(sql, params)) {
    std::optional<std::int64_t> area = row["plan_area_id"].integer();
    if (area) rows.emplace_back(row["ts"].real_or(0.0), *area);
  }
  return rows;
}

}  // namespace

std::map<std::int64_t, std::string> area_names(const Json& map) {
  std::map<std::int64_t, std::string> names;
  auto areas = map.is_object() ? map.find("areas") : map.end();
  if (!map.is_object() || areas == map.end() || !areas->is_array()) return names;
  for (const Json& area : *areas) {
    if (!area.is_object()) continue;
    auto id = area.find("id");
    auto name = area.find("name");
    if (id == area.end() || !id->is_number_integer() || name == area.end() || !name->is_string()) continue;
    names.emplace(id->get<std::int64_t>(), name->get<std::string>());
  }
  return names;
}

std::pair<std::string, BuildSummary> build_map_html(Pipeline& pipeline, const PageRenderer& renderer, const View& view,
                                                    const PageOptions& options, storage::RecordStore* store) {
  std::shared_ptr<const MapInputs> inputs = pipeline.map_inputs(view, store, true);
  std::string note;
  std::optional<std::string> data_version;
  if (store) {
    note = asleep_note(*store, options.window);
    try {
      data_version = pipeline.map_data_version(view, *store);
    } catch (const std::exception& error) {
      log::get("mapping")->debug("the page goes without a data version: {}", error.what());
    }
  }
  std::string page = renderer.render(PageRequest{*inputs, options, view.title, data_version, note});
  return {std::move(page), summary_of(*inputs)};
}

Json build_map_data(Pipeline& pipeline, const PageRenderer& renderer, const View& view, storage::RecordStore* store) {
  return renderer.data_payload(*pipeline.map_inputs(view, store, true));
}

std::vector<trouble::Spot> trouble_spots(Pipeline& pipeline, const View& view, storage::RecordStore& store) {
  storage::Serial serial = view.robot();
  storage::Rows rows = newest_positioned(store, serial);
  if (rows.empty()) return {};
  analysis::LatLon ref = pipeline.origins().origin(&store, serial, view.db);

  std::vector<trouble::Sample> samples;
  std::vector<analysis::FramePair> pairs;
  samples.reserve(rows.size());
  for (const storage::Row& row : rows) {
    trouble::Sample sample;
    sample.ts = row["ts"].real_or(0.0);
    std::optional<double> lat = row["latitude"].real();
    std::optional<double> lon = row["longitude"].real();
    if (lat && lon) {
      analysis::EastNorth en = analysis::gps_to_local_en(ref.lat, ref.lon, *lat, *lon);
      sample.east = en.east;
      sample.north = en.north;
    }
    sample.rtk_status = row["rtk_status"].integer();
    sample.rtcm_age = row["rtcm_age"].real();
    sample.wheel_left = row["wheel_left"].real();
    sample.wheel_right = row["wheel_right"].real();
    sample.quality = row["odom_confidence"].real();
    if (std::optional<std::int64_t> trust = row["heading_trustworthy"].integer())
      sample.heading_trustworthy = *trust != 0;
    std::optional<double> x = row["x"].real();
    std::optional<double> y = row["y"].real();
    if (x && y && sample.east) pairs.push_back(analysis::FramePair{x, y, sample.east, sample.north});
    samples.push_back(sample);
  }
  std::optional<analysis::FrameFit> fit = analysis::fit_local_frame(pairs);

  std::map<std::int64_t, std::string> names;
  std::optional<trouble::Dock> dock;
  if (std::optional<storage::MapSnapshot> map = store.latest_map(serial)) {
    names = area_names(map->map);
    std::vector<plan::Point> docks = plan::charging_points(map->map, fit);
    if (!docks.empty()) dock = trouble::Dock{docks.front().east, docks.front().north};
  }
  std::vector<trouble::PlanRow> plan_rows = plan_rows_since(store, serial, samples.front().ts);
  // No area reports at all: the robot's areas are unknown, so no sample is left out for it.
  return trouble::find(samples, view.cell_size, dock, &names, plan_rows.empty() ? nullptr : &plan_rows);
}

}  // namespace corvale::mapping
