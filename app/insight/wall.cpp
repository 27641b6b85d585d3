/*
 * Folds a machine's newest rows into one JSON state and turns that into a state word and a display
 * record. machine() drives it: latest() builds the state, describe() picks the word, area_name()
 * looks in the stored map, and other figures are read through number() and integer(), which give
 * absent or 0 for odd types instead of throwing. Figures from unseen columns become null, and
 * job_open() keeps an unknown job apart from a closed one.
 */
#include "app/insight/wall.h"

#include <algorithm>
#include <cmath>

#include "app/base/unicode.h"
#include "app/robot/heads.h"
#include "app/store/reads/panels.h"

namespace corvale::wall {
namespace {

const Json& value_of(const State& state, std::string_view key) { return member_or_null(state, key); }

std::optional<double> number(const State& state, std::string_view key) {
  const Json& value = value_of(state, key);
  if (!value.is_number()) return std::nullopt;
  const double x = value.get<double>();
  return std::isfinite(x) ? std::optional<double>(x) : std::nullopt;
}

// 0 when absent or not a whole number.
std::int64_t integer(const State& state, std::string_view key) {
  const Json& value = value_of(state, key);
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    const double x = value.get<double>();
    // Whole floats are accepted, so 2.0 gives 2 while 2.5 falls through to 0. The 9e15 bound stays
    // below 2^53, where a double still holds whole numbers exactly, and keeps the cast in range.
    if (std::isfinite(x) && x == std::trunc(x) && std::abs(x) < 9e15) return static_cast<std::int64_t>(x);
  }
  return 0;
}

// Present and not 0, 0.0, "" or "0".
bool is_set(const State& state, std::string_view key) {
  const Json& value = value_of(state, key);
  if (value.is_null()) return false;
  if (value.is_number()) return value.get<double>() != 0.0;
  if (value.is_string()) return value != "" && value != "0";
  if (value.is_boolean()) return value.get<bool>();
  return true;
}

Json or_null(std::optional<double> x) { return x ? Json(*x) : Json(nullptr); }

std::optional<double> mean_speed(std::optional<double> left, std::optional<double> right) {
  if (!left || !right) return std::nullopt;
  return std::abs((*left + *right) / 2.0);
}

bool stopped(const State& state) {
  if (std::optional<double> top = number(state, "_top_speed_recently")) return *top < MOVING_M_S;
  std::optional<double> speed = mean_speed(number(state, "wheel_left"), number(state, "wheel_right"));
  // A speed never recorded counts as moving.
  return speed && *speed < MOVING_M_S;
}

std::optional<std::string> name_in(const Json& map, std::int64_t id) {
  const Json& areas = member_or_null(map, "areas");
  if (!areas.is_array()) return std::nullopt;
  for (const Json& area : areas) {
    if (!area.is_object()) continue;
    const Json& area_id = member_or_null(area, "id");
    // Compared as doubles, so an id stored as 7.0 matches 7.
    if (!area_id.is_number() || area_id.get<double>() != static_cast<double>(id)) continue;
    const Json& name = member_or_null(area, "name");
    std::string trimmed = name.is_string() ? unicode::trim(name.get<std::string>()) : "";
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
  }
  return std::nullopt;
}

}  // namespace

std::pair<State, std::optional<double>> latest(storage::SampleReads& store, const std::string& serial, int limit) {
  const storage::Rows rows = storage::reads::newest_rows(store, serial, COLUMNS, limit);
  State state = Json::object();
  if (rows.empty()) return {state, std::nullopt};
  for (const storage::Row& row : rows) {
    for (std::size_t i = 0; i < COLUMNS.size(); ++i) {
      const std::string key(COLUMNS[i]);
      // Rows run newest first, so the first usable value of a column wins: null, 81, 82 leaves 81.
      // A blob is passed over like a null. Index i + 1 skips the time in slot 0.
      if (state.contains(key) || row[i + 1].is_null() || row[i + 1].is_blob()) continue;
      state[key] = row[i + 1].to_json();
    }
  }
  const std::optional<double> newest = rows.front()[0].real();
  std::optional<double> top;
  for (const storage::Row& row : rows) {
    const std::optional<double> ts = row[0].real();
    // Measured back from the newest row, not from the clock: with the newest at 100 s, rows from
    // 80 s on count. Without a top speed, stopped() falls back to the newest wheel values.
    if (!ts || !newest || *ts < *newest - STILL_FOR_S) continue;
    std::optional<double> speed = mean_speed(row["wheel_left"].real(), row["wheel_right"].real());
    if (speed) top = std::max(top.value_or(*speed), *speed);
  }
  if (top) state["_top_speed_recently"] = *top;
  return {state, newest};
}

std::optional<bool> job_open(const State& state) {
  if (!state.contains("planning_status") && !state.contains("planning_paused")) return std::nullopt;
  return integer(state, "planning_status") != 0 || integer(state, "planning_paused") != 0;
}

bool is_charging(const State& state) {
  const std::int64_t recharging = integer(state, "recharging_status");
  // Any one signal is enough. integer() gives 0 for an unseen column, and none of the accepted
  // values is 0, so a missing column cannot claim charging.
  return integer(state, "recharge_state") == CHARGING_RECHARGE_STATE ||
         integer(state, "battery_charging") == CHARGING_BATTERY_STATUS || recharging == 1 || recharging == 2;
}

// The order of the tests is the priority: a stuck robot that is also charging reads as stuck.
// Silence comes first because carried-forward columns may be out of date; at exactly 90 s they
// still count.
std::string describe(const State& state, std::optional<double> heard_s) {
  if (!heard_s || *heard_s > STALE_AFTER_S) return "out of contact";
  if (is_set(state, "stuck")) return "stuck";
  if (is_set(state, "error_code")) return "fault";
  if (is_charging(state)) return "charging";
  if (integer(state, "planning_status") == PLANNING_ROUTE) return "planning route";
  const std::int64_t plan = integer(state, "plan_state");
  if (plan == PLAN_FINISHED) return "finished";
  // Comparing with false lets an unknown job pass as open. A job known to be closed goes on to the
  // working_state test and ends as idle if that fails.
  if (plan == PLAN_OFF_PLAN && job_open(state) != false) return stopped(state) ? "paused" : "travelling";
  if (plan == PLAN_RUNNING || (integer(state, "working_state") == 1 && !stopped(state))) {
    return std::string(heads::activity(value_of(state, "head_type")));
  }
  return "idle";
}

std::optional<std::string> area_name(storage::SampleReads& store, const std::string& serial, const Json& area_id) {
  const std::optional<std::int64_t> id = heads::whole_number(area_id);
  // The robot reports -1 between areas: driving to the next one or heading home.
  if (!id || *id < 0) return std::nullopt;
  try {
    std::optional<storage::MapSnapshot> map;
    if (!serial.empty()) map = store.latest_map(serial);
    if (!map) map = store.latest_map();
    if (!map) return std::nullopt;
    return name_in(map->map, *id);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

Json machine(storage::SampleReads& store, const std::string& serial, const std::string& label,
             const std::optional<Json>& alerts, double now) {
  const auto [state, newest] = latest(store, serial);
  // Clamped because the row may be stamped ahead of now: 102 against 100 gives 0, not -2.
  const std::optional<double> heard =
      newest ? std::optional<double>(std::max(0.0, now - *newest)) : std::optional<double>();
  // Unknown counts as open, so job figures are blanked only when the job is known to be closed.
  const bool open = job_open(state) != false;
  auto job = [open](Json value) { return open ? value : Json(nullptr); };

  const std::optional<double> done = number(state, "plan_area_done");
  const std::optional<double> total = number(state, "plan_area_total");
  Json progress = nullptr;
  // 30 done of 120 gives 0.25. A zero total leaves null rather than dividing, and a done above the
  // total is held at 1.
  if (done && total && *total != 0.0) progress = std::clamp(*done / *total, 0.0, 1.0);
  const std::optional<std::string> area = area_name(store, serial, value_of(state, "plan_area_id"));
  std::optional<double> satellites = number(state, "gga_sats");
  if (!satellites) satellites = number(state, "rtk_sat_num");

  Json record;
  record["serial"] = serial;
  record["label"] = label;
  record["state"] = describe(state, heard);
  record["progress"] = job(progress);
  record["areaDone"] = job(or_null(done));
  record["areaTotal"] = job(or_null(total));
  record["areaName"] = job(area ? Json(*area) : Json(nullptr));
  record["areaFinished"] = job(or_null(number(state, "plan_area_finished")));
  record["speed"] = or_null(mean_speed(number(state, "wheel_left"), number(state, "wheel_right")));
  record["battery"] = or_null(number(state, "battery_capacity"));
  record["batteryUsed"] = job(or_null(number(state, "plan_battery_used")));
  record["elapsedS"] = job(or_null(number(state, "plan_duration_s")));
  record["remainingS"] = job(or_null(number(state, "plan_left_time_s")));
  // Tested for presence first, since integer() would turn a never-seen status into 0, which is
  // itself a status.
  record["rtk"] = state.contains("rtk_status") ? Json(integer(state, "rtk_status")) : Json(nullptr);
  record["satellites"] = or_null(satellites);
  record["quality"] = or_null(number(state, "odom_confidence"));
  record["heardSecondsAgo"] = or_null(heard);
  record["stale"] = !heard || *heard > STALE_AFTER_S;
  record["alerts"] = alerts ? *alerts : Json::array();
  return record;
}

}  // namespace corvale::wall
