/*
 * Turns a view's map inputs into the page, the data body or a list of trouble spots. The page and
 * data builders ask the pipeline for inputs that include the driven path and hand them to the
 * renderer. The text form of the data body renders without the path and then splices the path in
 * as text. Trouble spots take another way: they read the newest rows from the store, place them in
 * metres from the shared origin and pass them to the finder with the dock, the area names and the
 * planned areas.
 */
#include "app/mapping/mapping_page.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "app/base/json_text.h"
#include "app/base/log.h"
#include "app/base/num_text.h"
#include "app/insight/hostsleep.h"
#include "app/mapping/mapping_rows.h"
#include "app/mapping/plan.h"

namespace corvale::mapping {
namespace {

// Without a window both ends are passed as absent, so the summary is asked for with no limit in
// time.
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
  // Takes the first cell as the worst, so it relies on degraded_cells listing the most degraded
  // first.
  if (!degraded.empty()) summary.worst = degraded.front();
  summary.plan = inputs.plan;
  summary.fit = inputs.fit;
  return summary;
}

// Adds the value to `params` as well as returning the SQL, so it must be called when the
// parameters of all earlier placeholders are in and before those of later ones. Without a serial
// it adds neither.
std::string robot_filter(const storage::Serial& serial, storage::Params& params) {
  if (!serial) return "";
  params.emplace_back(*serial);
  return " AND serial = ?";
}

// The rows are read by position: trouble_sample takes 0 to 2 and 5 to 10, newest_positioned takes
// x and y at 3 and 4. A column moved or inserted here must be moved there too.
constexpr std::string_view TROUBLE_COLUMNS =
    "ts, latitude, longitude, x, y, rtk_status, rtcm_age, wheel_left, wheel_right, odom_confidence, "
    "heading_trustworthy";
// Longitude is not tested here, which is why trouble_sample checks both coordinates before it
// projects them.
constexpr std::string_view POSITIONED_FIX = "latitude IS NOT NULL AND rtk_status IS NOT NULL";

// Stops at the first match. trouble_spots asks this before it asks for the origin, which throws
// when there is no positioned row.
bool any_positioned(storage::RecordStore& store, const storage::Serial& serial) {
  storage::Params params;
  const std::string sql =
      "SELECT 1 FROM samples WHERE " + std::string(POSITIONED_FIX) + robot_filter(serial, params) + " LIMIT 1";
  return !store.query(sql, params).empty();
}

// What the trouble finder reads of the newest positioned rows, oldest first: each row as a
// sample in metres from `ref`, and the frame pairs of those that carry the robot's own x and y
// too.
struct TroubleRows {
  std::vector<trouble::Sample> samples;
  std::vector<analysis::FramePair> pairs;
};

// A missing coordinate leaves both east and north unset, and a missing time reads as 0.
trouble::Sample trouble_sample(const storage::RowView& row, const analysis::LatLon& ref) {
  trouble::Sample sample;
  sample.ts = row.real_or(0, 0.0);
  std::optional<double> lat = row.real(1);
  std::optional<double> lon = row.real(2);
  if (lat && lon) {
    analysis::EastNorth en = analysis::gps_to_local_en(ref.lat, ref.lon, *lat, *lon);
    sample.east = en.east;
    sample.north = en.north;
  }
  sample.rtk_status = row.integer(5);
  sample.rtcm_age = row.real(6);
  sample.wheel_left = row.real(7);
  sample.wheel_right = row.real(8);
  sample.quality = row.real(9);
  // A null stays unset, so "not reported" remains distinct from "not trustworthy".
  if (std::optional<std::int64_t> trust = row.integer(10)) sample.heading_trustworthy = *trust != 0;
  return sample;
}

// Streamed rather than listed: a listed row of eleven values holds some 500 bytes, and there
// are up to TROUBLE_ROWS of them.
TroubleRows newest_positioned(storage::RecordStore& store, const storage::Serial& serial, const analysis::LatLon& ref) {
  storage::Params params;
  std::string sql = "SELECT " + std::string(TROUBLE_COLUMNS) + " FROM samples WHERE " + std::string(POSITIONED_FIX) +
                    robot_filter(serial, params) + " ORDER BY ts DESC LIMIT ?";
  // Added after robot_filter, as the LIMIT placeholder comes last: the parameters are the serial,
  // if any, and then the row count.
  params.emplace_back(TROUBLE_ROWS);
  TroubleRows rows;
  store.each_row(sql, params, [&](const storage::RowView& row) {
    trouble::Sample sample = trouble_sample(row, ref);
    std::optional<double> x = row.real(3);
    std::optional<double> y = row.real(4);
    // East and north are set together, so testing east is enough for both.
    if (x && y && sample.east) rows.pairs.push_back(analysis::FramePair{x, y, sample.east, sample.north});
    rows.samples.push_back(sample);
  });
  // The query runs newest first so that LIMIT keeps the newest rows; the reversal restores time
  // order, and trouble_spots takes the first sample's time as the earliest.
  std::reverse(rows.samples.begin(), rows.samples.end());
  std::reverse(rows.pairs.begin(), rows.pairs.end());
  return rows;
}

std::vector<trouble::PlanRow> plan_rows_since(storage::RecordStore& store, const storage::Serial& serial,
                                              double first_ts) {
  // The start time goes in first because its placeholder stands before the serial's.
  storage::Params params{first_ts};
  std::string sql = "SELECT ts, plan_area_id FROM samples WHERE plan_area_id IS NOT NULL AND ts >= ?" +
                    robot_filter(serial, params) + " ORDER BY ts";
  std::vector<trouble::PlanRow> rows;
  store.each_row(sql, params, [&](const storage::RowView& row) {
    std::optional<std::int64_t> area = row.integer(1);
    if (area) rows.emplace_back(row.real_or(0, 0.0), *area);
  });
  return rows;
}

}  // namespace

std::map<std::int64_t, std::string> area_names(const Json& map) {
  std::map<std::int64_t, std::string> names;
  // The lookup is made only on an object; the next line tests the type again before it uses the
  // iterator.
  auto areas = map.is_object() ? map.find("areas") : map.end();
  if (!map.is_object() || areas == map.end() || !areas->is_array()) return names;
  for (const Json& area : *areas) {
    if (!area.is_object()) continue;
    auto id = area.find("id");
    auto name = area.find("name");
    if (id == area.end() || !id->is_number_integer() || name == area.end() || !name->is_string()) continue;
    // When an id occurs twice, emplace keeps the first name.
    names.emplace(id->get<std::int64_t>(), name->get<std::string>());
  }
  return names;
}

std::pair<std::string, BuildSummary> build_map_html(Pipeline& pipeline, const PageRenderer& renderer, const View& view,
                                                    const PageOptions& options, storage::RecordStore* store) {
  // The shared pointer is held to the end of the function, as the request refers to the inputs
  // rather than copying them.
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
  // The summary comes from the same inputs as the page, so their figures agree even if rows arrive
  // meanwhile.
  return {std::move(page), summary_of(*inputs)};
}

Json build_map_data(Pipeline& pipeline, const PageRenderer& renderer, const View& view, storage::RecordStore* store) {
  return renderer.data_payload(*pipeline.map_inputs(view, store, true));
}

std::string build_map_data_text(Pipeline& pipeline, const PageRenderer& renderer, const View& view,
                                storage::RecordStore* store) {
  std::shared_ptr<const MapInputs> inputs = pipeline.map_inputs(view, store, true);
  // Every member but the path, named one by one: a member added later fails the build here.
  const auto& [rtk_map, path, ref_lat, ref_lon, subtitle, simulated, plan, fit, zones, charging, map_fetched_at,
               span_minutes, strong_lock] = *inputs;
  // Copies every member but the path, which stays empty so that the renderer writes an empty list
  // for the splice to find.
  const MapInputs pathless{rtk_map, {},    ref_lat,  ref_lon,        subtitle,     simulated,  plan,
                           fit,     zones, charging, map_fetched_at, span_minutes, strong_lock};
  std::string text = json_text::spaced(renderer.data_payload(pathless));
  // The cells before it hold no text that could look like the key.
  if (!splice_path_text(text, path, true)) return json_text::spaced(renderer.data_payload(*inputs));
  return text;
}

bool splice_path_text(std::string& text, std::span<const std::optional<simplify::Point>> path, bool spaced) {
  const std::string_view empty = spaced ? "\"path\": []" : "\"path\":[]";
  const std::size_t at = text.find(empty);
  if (at == std::string::npos) return false;
  // Drops the closing "[]" and keeps the key, since append_path_text writes its own brackets.
  // Spaced, `"path": []` with the point (1, 2) and a gap becomes `"path": [[1.0, 2.0], null]`.
  std::string written(empty.substr(0, empty.size() - 2));
  append_path_text(written, path, spaced);
  // The path is written apart and put in with one replace, so the text behind it is moved once
  // rather than for each point.
  text.replace(at, empty.size(), written);
  return true;
}

namespace {

// num_text::real_to_text(num_text::round_half_even(x, 2)): the same digits as "%.2f", with the
// trailing zeros of the fraction dropped but one. A number of 2 decimals and at most 15 digits
// reads back as itself, so its shortest text is these digits; larger ones go the long way.
void append_hundredths(std::string& text, double x) {
  // Written as a negation so that NaN, for which every comparison is false, takes the long way
  // together with infinities and large values.
  if (!(std::abs(x) < 1e12)) {
    text += json_text::real(num_text::round_half_even(x, 2));
    return;
  }
  // Below 1e12 the text has at most 17 characters, even when rounding carries to a thirteenth
  // digit, so the conversion cannot run out of room.
  char buffer[32];
  char* end = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::fixed, 2).ptr;
  // Drops one zero at most, so a digit always stays behind the point: 3.10 becomes 3.1, 3.00
  // becomes 3.0 and 3.25 stays.
  if (end[-1] == '0') --end;
  text.append(buffer, end);
}

}  // namespace

void append_path_text(std::string& text, std::span<const std::optional<simplify::Point>> path, bool spaced) {
  const std::string_view comma = spaced ? ", " : ",";
  // An estimate of 18 characters a point that spares repeated growth; longer points still fit, as
  // the string grows by itself.
  text.reserve(text.size() + path.size() * 18 + 2);
  text += '[';
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i > 0) text += comma;
    // An empty element is a gap in the path and is written as null, so the points on either side
    // stay apart.
    if (!path[i]) {
      text += "null";
      continue;
    }
    text += '[';
    append_hundredths(text, path[i]->east);
    text += comma;
    append_hundredths(text, path[i]->north);
    text += ']';
  }
  text += ']';
}

std::vector<trouble::Spot> trouble_spots(Pipeline& pipeline, const View& view, storage::RecordStore& store) {
  storage::Serial serial = view.robot();
  if (!any_positioned(store, serial)) return {};
  analysis::LatLon ref = pipeline.origins().origin(&store, serial, view.db);
  TroubleRows rows = newest_positioned(store, serial, ref);
  // Must come before the plan query below, which reads the first sample.
  if (rows.samples.empty()) return {};
  std::optional<analysis::FrameFit> fit = analysis::fit_local_frame(rows.pairs);

  std::map<std::int64_t, std::string> names;
  std::optional<trouble::Dock> dock;
  if (std::optional<storage::MapSnapshot> map = store.latest_map(serial)) {
    names = area_names(map->map);
    std::vector<plan::Point> docks = plan::charging_points(map->map, fit);
    // Only the first charging point counts as the dock; with none, the finder runs without one.
    if (!docks.empty()) dock = trouble::Dock{docks.front().east, docks.front().north};
  }
  // Starts at the oldest sample kept, so plan rows from before the TROUBLE_ROWS limit are not
  // read.
  std::vector<trouble::PlanRow> plan_rows = plan_rows_since(store, serial, rows.samples.front().ts);
  // No area reports at all: the robot's areas are unknown, so no sample is left out for it.
  return trouble::find(rows.samples, view.cell_size, dock, &names, plan_rows.empty() ? nullptr : &plan_rows);
}

}  // namespace corvale::mapping
