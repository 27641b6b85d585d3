// The battery panel: 30 days of the core's samples read in two selections (the run finder
// reads its columns by position), the runs attributed to work areas, and the live charge.
#include <algorithm>
#include <array>

#include "app/base/json_text.h"
#include "app/base/log.h"
#include "app/base/num_text.h"
#include "app/insight/trouble.h"
#include "app/mapping/mapping_page.h"
#include "app/routes/insight_parts.h"
#include "app/routes/insight_routes.h"
#include "app/store/reads/panels.h"
#include "app/web/handler.h"

namespace corvale::insight_routes {
namespace {

using parts::optional_json;

// These rows serve build(), charge_peaks() and stranded_on_dock(). Adding a name means raising the
// 15 as well; a size larger than the list would compile and leave empty column names at the end.
constexpr std::array<std::string_view, 15> HISTORY_COLUMNS = {"ts",
                                                              "battery_capacity",
                                                              "battery_health",
                                                              "recharge_state",
                                                              "battery_voltage",
                                                              "battery_current",
                                                              "charge_current",
                                                              "ambient_temp",
                                                              "planning_paused",
                                                              "cell_temp_1",
                                                              "cell_temp_2",
                                                              "cell_temp_3",
                                                              "cell_temp_4",
                                                              "cell_temp_5",
                                                              "cell_temp_6"};

// Halves go to the even digit: 2.25 becomes 2.2.
double one_decimal(double x) { return num_text::round_half_even(x, 1); }
std::int64_t whole(double x) { return static_cast<std::int64_t>(num_text::round_half_even(x, 0)); }

Json series_json(const std::vector<battery::SeriesPoint>& series) {
  Json points = Json::array();
  for (const battery::SeriesPoint& p : series) {
    points.push_back(
        {{"ts", p.ts}, {"capacity", p.capacity}, {"charging", p.charging}, {"temp", optional_json(p.temp)}});
  }
  return points;
}

Json cells_json(const std::vector<battery::CellStats>& cells) {
  Json list = Json::array();
  for (const battery::CellStats& c : cells) {
    list.push_back({{"index", c.index},
                    {"now", one_decimal(c.now_c)},
                    {"mean", one_decimal(c.mean_c)},
                    {"max", one_decimal(c.max_c)},
                    {"samples", c.samples}});
  }
  return list;
}

// What the runs are attributed with: the area in force at a time, the area names and the
// plans by area. Absent when the attribution could not be read.
struct Attribution {
  // Owns what it needs for the lookup, as it is called after the block that built it has ended.
  battery::AreaAt area_at;
  // Stays empty when no map is stored for the robot; the runs are attributed all the same.
  battery::AreaNames names;
  // Stays empty when the context has no plans callback. Used for the cost by area, not for the
  // list of recent runs.
  battery::AreaPlans plans;
};

// A map belongs to one robot, so an empty serial is replaced by the first active one. With no
// active robot the result stays empty, and the caller then asks the store with an empty
// storage::Serial.
std::string map_serial(const std::string& serial, const config::Settings& settings) {
  if (!serial.empty()) return serial;
  std::vector<config::Robot> active = settings.active_robots();
  return active.empty() ? std::string() : active.front().serial;
}

// The rows must be the selection the runs were found in, because run_areas() goes back to them for
// each run.
Json recent_runs(const std::vector<battery::DischargeRun>& runs, const sqlite::Rows& rows,
                 const std::optional<Attribution>& attribution) {
  std::vector<const battery::DischargeRun*> latest;
  for (const auto& run : runs) latest.push_back(&run);
  // Pointers are sorted, so the runs keep their place and are not copied. Newest comes first, and
  // runs with the same start keep their given order.
  std::stable_sort(latest.begin(), latest.end(), [](auto* a, auto* b) { return a->started_at > b->started_at; });
  // Cut before the loop, so areas are worked out only for the runs that are shown.
  if (latest.size() > RECENT_RUNS) latest.resize(RECENT_RUNS);
  Json list = Json::array();
  for (const battery::DischargeRun* run : latest) {
    // Stays null both when the attribution failed as a whole and when this run has no label.
    Json area = nullptr;
    if (attribution) {
      std::optional<std::string> label =
          battery::label_areas(battery::run_areas(*run, rows, attribution->area_at), attribution->names);
      if (label) area = *label;
    }
    std::optional<double> rate = run->pct_per_cutting_hour();
    // Seconds become whole minutes with halves going to the even one: 150 s is 2.5 and gives 2,
    // 210 s is 3.5 and gives 4.
    list.push_back({{"startedAt", run->started_at},
                    {"startPct", run->start_pct},
                    {"endPct", run->end_pct},
                    {"usedPct", one_decimal(run->used_pct())},
                    {"elapsedMin", whole(run->elapsed_s() / 60.0)},
                    {"cuttingMin", whole(run->cutting_s / 60.0)},
                    {"movingMin", whole(run->moving_s / 60.0)},
                    {"area", area},
                    {"pctPerHour", rate ? Json(one_decimal(*rate)) : Json(nullptr)}});
  }
  return list;
}

}  // namespace

// The cache is written only at the end, so an exception on the way leaves the last stored body in
// place. Only the area attribution may fail without losing the rest of the panel.
std::string InsightRoutes::compute_battery_payload(const std::string& serial) {
  if (context_.computing) context_.computing("battery", serial);
  const double since = context_.clock.wall() - panel_cache::BATTERY_HISTORY_S;
  const config::Settings settings = context_.settings.copy();

  const storage::Rows history_rows = storage::reads::battery_rows(context_.store, serial, HISTORY_COLUMNS, since);
  const battery::BatteryHistory history = battery::build(history_rows);
  const std::vector<battery::ChargePeak> peaks = battery::charge_peaks(history_rows);

  // Starts at the same time as the history rows, so both cover the same 30 days. These rows are
  // kept because the cost by area and the recent runs read them again.
  const storage::Rows run_rows = storage::reads::battery_rows(context_.store, serial, battery::RUN_COLUMNS, since);
  const std::vector<battery::DischargeRun> runs = battery::discharge_runs(run_rows);
  Json runtime = battery::runtime_summary(runs);

  std::optional<Attribution> attribution;
  // The answer in force if the attribution fails: the page then finds an empty list and a zero
  // count rather than a missing key.
  Json by_area = Json{{"areas", Json::array()}, {"tooThin", 0}};
  try {
    std::vector<trouble::PlanRow> plan_rows;
    for (const storage::Row& row : storage::reads::area_marks(context_.store, serial, since)) {
      std::optional<double> at = row[0].real();
      std::optional<std::int64_t> area = row[1].integer();
      // A mark without a time or without an area cannot be placed and is left out.
      if (at && area) plan_rows.emplace_back(*at, *area);
    }
    trouble::AreaLookup lookup = trouble::area_lookup(std::move(plan_rows));
    // The lookup is captured by copy. The function is moved out of this block with the attribution
    // and called later by recent_runs(), when a reference to the local lookup would no longer be
    // valid.
    Attribution found{[lookup](double ts) { return lookup(ts, trouble::AREA_STALE_AFTER_S); }, {}, {}};
    // Only the map is looked up under the resolved serial; the samples, the area marks and the
    // plans use the serial as it was asked for.
    const std::string map_for = map_serial(serial, settings);
    if (auto map = context_.store.latest_map(map_for.empty() ? storage::Serial() : storage::Serial(map_for)))
      found.names = mapping::area_names(map->map);
    if (context_.plans_by_area) found.plans = context_.plans_by_area(serial);
    by_area = battery::cost_by_area(runs, run_rows, found.area_at, found.names, found.plans);
    // Set last, after the cost by area went through. If anything before it throws, the cost list
    // and the recent runs both go without areas instead of disagreeing. The move also has to
    // follow the call that still reads found.
    attribution = std::move(found);
  } catch (const std::exception& error) {
    log::named<"battery">()->warn("could not attribute battery use to areas: {}", error.what());
  }
  runtime["byArea"] = std::move(by_area);
  Json peak_list = Json::array();
  for (const battery::ChargePeak& peak : peaks) peak_list.push_back(peak.to_json());
  runtime["peaks"] = std::move(peak_list);
  runtime["chargeVerdict"] = battery::charge_verdict(peaks);
  std::optional<Json> stranded = battery::stranded_on_dock(history_rows);
  runtime["stranded"] = stranded ? *stranded : Json(nullptr);
  runtime["recent"] = recent_runs(runs, run_rows, attribution);

  const bool charging = history.charging;
  Json payload;
  payload["series"] = series_json(history.series);
  payload["cells"] = cells_json(history.cells);
  payload["health"] = optional_json(history.health);
  payload["capacityNow"] = optional_json(history.capacity_now);
  payload["charging"] = charging;
  // These figures rest on the charge current. While the robot is not charging, the true charge and
  // the minutes to full are null and physicallyFull is false, whatever the voltage is.
  payload["trueCharge"] =
      charging ? optional_json(battery::true_charge_percent(history.voltage, history.charge_current)) : Json(nullptr);
  payload["minutesToFull"] = charging ? optional_json(battery::minutes_to_full(history.charge_current)) : Json(nullptr);
  payload["physicallyFull"] = charging && battery::is_full(history.voltage, history.charge_current);
  payload["cycles"] = history.cycles;
  payload["spread"] = history.spread_c ? Json(one_decimal(*history.spread_c)) : Json(nullptr);
  payload["hottest"] = history.hottest ? Json(history.hottest->index) : Json(nullptr);
  payload["voltage"] = optional_json(history.voltage);
  payload["current"] = optional_json(history.current);
  payload["warning"] = history.warning ? Json(*history.warning) : Json(nullptr);
  payload["runtime"] = std::move(runtime);

  std::string body = handler::json_bytes(payload);
  // The refresh job drops the returned text, so this store is how a finished result reaches
  // battery().
  context_.panels.battery.store(serial, body);
  return body;
}

void InsightRoutes::battery_refresh_async(const std::string& serial) {
  // When begin() declines, no job is started. Once it has agreed, done() must follow, or the
  // serial would stay marked as being refreshed.
  if (!context_.panels.battery.begin(serial)) return;
  // The serial is copied into the job, which can outlast the request, while the object itself must
  // outlive its jobs.
  jobs_.start("battery-refresh", [this, serial](std::stop_token) {
    try {
      compute_battery_payload(serial);
    } catch (const std::exception& error) {
      log::named<"battery">()->debug("battery refresh failed: {}", error.what());
    }
    // Reached after a failed computation too, because the catch above ends the exception, so a
    // later request can try again.
    context_.panels.battery.done(serial);
  });
}

// Absent means either no sample within the window or a failed read. Both callers then simply leave
// the live values out, so a failure here does not spoil the answer.
std::optional<Json> InsightRoutes::live_charge(const std::string& serial) {
  try {
    storage::Rows rows =
        storage::reads::newest_charge(context_.store, serial, context_.clock.wall() - LIVE_CHARGE_WINDOW_S);
    if (rows.empty()) return std::nullopt;
    // Columns are read by position, the capacity first and the recharge state second. A null state
    // equals no number and so counts as not charging.
    return Json{{"capacityNow", rows[0][0].to_json()}, {"charging", rows[0][1].integer() == battery::CHARGING_STATE}};
  } catch (const std::exception& error) {
    log::named<"battery">()->debug("could not read the live charge: {}", error.what());
    return std::nullopt;
  }
}

// Replaces only the capacity and the charging flag in the cached body. The true charge, the
// minutes to full and the rest keep the values of the last computation. Without a live reading, or
// when the body cannot be parsed, the body goes out unchanged.
std::string InsightRoutes::with_live_charge(const std::string& body, const std::string& serial) {
  std::optional<Json> live = live_charge(serial);
  if (!live) return body;
  Json payload;
  try {
    payload = json_text::parse(body);
  } catch (const std::exception&) {
    return body;
  }
  if (!payload.is_object()) return body;
  payload["capacityNow"] = (*live)["capacityNow"];
  payload["charging"] = (*live)["charging"];
  return handler::json_bytes(payload);
}

// The request itself never computes the panel, which reads 30 days of samples. It sends what the
// cache holds and leaves the computing to the refresh job; an empty serial has its own cache
// entry.
void InsightRoutes::battery(handler::Handler& h) {
  const std::string serial = h.scoped_serial().value_or("");
  panel_cache::BatteryCache::Lookup found = context_.panels.battery.cached(serial);
  if (found.body) {
    h.send(200, with_live_charge(*found.body, serial), "application/json");
    // An outdated body is sent first and refreshed afterwards, so this request does not wait and a
    // later one gets the new figures.
    if (!found.fresh) battery_refresh_async(serial);
    return;
  }
  battery_refresh_async(serial);
  // With nothing cached yet the page learns that the figures are on their way. A live reading is
  // added when there is one, for example warming true, capacityNow 80 and charging false.
  Json warming{{"warming", true}};
  if (std::optional<Json> live = live_charge(serial)) warming.update(*live);
  h.send_json(200, warming);
}

}  // namespace corvale::insight_routes
