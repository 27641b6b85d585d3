/*
 * Gathers one robot's stored readings and the server's own knowledge into the state that the alert
 * rules read. One batch of rows, newest first, feeds most steps, while the job flag, the finish
 * after a run, the homeward stall and the stuck count also query the store. The raw column values
 * go in first, because the job flag needs the time of the row that gave plan_state. The derived
 * steps then run in turn, each shielded from the others' exceptions, and share one fetched dock
 * list. Nothing is kept between calls.
 */
#include "app/service/alert_state.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/alerts/alerts_jobflag.h"
#include "app/alerts/readings.h"
#include "app/base/log.h"
#include "app/store/reads/job_state.h"
#include "app/store/reads/panels.h"

namespace corvale::alert_state {
namespace {

const auto& logger() { return log::named<"alerts">(); }

// One derived step; a failure leaves its keys out.
template <class F>
void derive(const char* what, F&& step) {
  // Nothing a step set before throwing is undone, so a step should write to the state only after
  // the work that can fail.
  try {
    step();
  } catch (const std::exception& e) {
    logger()->debug("alert state: {} left out: {}", what, e.what());
  }
}

// The columns' newest non-null values, and the time of the row that gave plan_state.
std::optional<double> newest_values(const storage::Rows& rows, alerts::State& state) {
  // Each column is searched on its own, so the values can come from different rows: with
  // plan_state null in the newest row and 3 in the one before, the state gets 3 and the older
  // row's time. A column that is null throughout gets no value here.
  std::optional<double> plan_state_ts;
  for (std::string_view column : alerts::STATE_COLUMNS) {
    for (const auto& row : rows) {
      const sqlite::Value& value = row[column];
      if (value.is_null()) continue;
      state.set(std::string(column), value);
      if (column == "plan_state") plan_state_ts = row["ts"].real();
      break;
    }
  }
  return plan_state_ts;
}

void job_flag(storage::RecordStore& store, const std::string& serial, double now, std::optional<double> plan_state_ts,
              alerts::State& state) {
  const auto rows = storage::reads::planning_marks(store, serial, now - JOB_FLAG_WINDOW_S, JOB_FLAG_MARKS);
  std::vector<alerts::JobMark> marks;
  for (const auto& row : rows)
    marks.push_back({row["ts"].real_or(0.0), row["planning_status"], row["planning_paused"]});
  alerts::apply_job_flag(state, plan_state_ts, marks, now);
}

void finish_after_run(storage::RecordStore& store, const std::string& serial, double now, alerts::State& state) {
  // A flag that is already true stands and saves the query. This step writes only 1, so a negative
  // answer leaves the state as it was.
  if (readings::truthy(state.get("_finish_after_run"))) return;
  const storage::Serial which = serial.empty() ? storage::Serial() : storage::Serial(serial);
  if (alerts::finished_after_run(storage::query_fn(store), which, now)) state.set("_finish_after_run", std::int64_t{1});
}

void charge_trend(const storage::Rows& rows, alerts::State& state) {
  std::vector<double> currents;
  for (const auto& row : rows) {
    if (currents.size() >= static_cast<std::size_t>(alerts::CHARGE_TREND_SAMPLES)) break;
    if (auto current = readings::number(row["charge_current"])) currents.push_back(*current);
  }
  // With too few readings neither key is set, which keeps "not known" apart from 0, "not flat".
  // The check also guarantees that low and high point at real elements.
  if (currents.size() < static_cast<std::size_t>(CHARGE_TREND_MIN)) return;
  const auto [low, high] = std::minmax_element(currents.begin(), currents.end());
  state.set("_charge_flat", std::int64_t{*high - *low < alerts::CHARGE_FLAT_SPAN_MA ? 1 : 0});
  state.set("_charge_recent_max", *high);
}

std::optional<std::pair<double, double>> newest_position(const storage::Rows& rows) {
  for (const auto& row : rows) {
    auto x = readings::number(row["x"]);
    auto y = readings::number(row["y"]);
    // Both coordinates must come from one row; x from one reading and y from another could give a
    // point where the robot never was.
    if (x && y) return std::pair(*x, *y);
  }
  return std::nullopt;
}

// The pointer leads into rows and is valid only while they live. Returning the whole row lets the
// boundary check use the rtk_status recorded with that position.
const storage::Row* newest_positioned_row(const storage::Rows& rows) {
  for (const auto& row : rows) {
    if (readings::number(row["x"]) && readings::number(row["y"])) return &row;
  }
  return nullptr;
}

void homeward_stall(storage::RecordStore& store, const std::string& serial, const storage::Rows& rows,
                    const std::vector<homeward::Dock>& docks, const Known& known, alerts::State& state) {
  if (docks.empty()) return;
  std::vector<homeward::Position> positions;
  // The rows arrive newest first and are walked backwards, so positions run from oldest to newest,
  // as do the marks below. Rows without coordinates are kept, with x or y empty.
  for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
    homeward::Position p;
    p.ts = (*row)["ts"].real_or(0.0);
    p.x = readings::number((*row)["x"]);
    p.y = readings::number((*row)["y"]);
    if (auto v = readings::number((*row)["recharge_state"])) p.recharge_state = static_cast<int>(*v);
    if (auto v = readings::number((*row)["plan_state"])) p.plan_state = static_cast<int>(*v);
    positions.push_back(p);
  }
  const auto marks_rows = storage::reads::plan_state_marks(store, serial, HOMEWARD_MARKS);
  std::vector<homeward::PlanMark> marks;
  for (auto row = marks_rows.rbegin(); row != marks_rows.rend(); ++row) {
    marks.emplace_back((*row)["ts"].real_or(0.0), static_cast<int>(readings::integer((*row)["plan_state"])));
  }
  // The owner's minutes become seconds, so 10 gives a window of 600; without a setting the default
  // window applies.
  const double window = known.homeward_minutes ? *known.homeward_minutes * 60.0 : homeward::WINDOW_S;
  state.homeward_stall = homeward::stalled_now(positions, docks, known.now, marks, window);
}

void dock_distance(const storage::Rows& rows, const std::vector<homeward::Dock>& docks, alerts::State& state) {
  const auto position = newest_position(rows);
  if (!position || docks.empty()) return;
  // Infinity never reaches the state, since an empty dock list has already returned. For a robot
  // at (3, 4) and docks at (0, 0) and (3, 1), the distances are 5 and 3, and 3 is stored.
  double nearest = std::numeric_limits<double>::infinity();
  for (const auto& dock : docks) {
    nearest = std::min(nearest, std::hypot(position->first - dock.x, position->second - dock.y));
  }
  state.set("_dock_distance_m", nearest);
}

void stuck_events(storage::RecordStore& store, const std::string& serial, double now, alerts::State& state) {
  const auto rows = storage::reads::stuck_readings(store, serial, now - alerts::STRUGGLE_WINDOW_S);
  // Counts changes into stuck, not stuck readings: 0, 1, 1, 0, 1 gives 2. A window that opens with
  // the robot already stuck counts that as one.
  std::int64_t rises = 0;
  bool was_stuck = false;
  for (const auto& row : rows) {
    const bool stuck = readings::truthy(row["stuck"]);
    if (stuck && !was_stuck) ++rises;
    was_stuck = stuck;
  }
  state.set("_stuck_events", rises);
}

}  // namespace

alerts::State build(storage::RecordStore& store, const std::string& serial, const Known& known) {
  const storage::Rows rows = storage::reads::newest_rows(store, serial, alerts::STATE_COLUMNS, NEWEST_ROWS);
  alerts::State state;
  const std::optional<double> plan_state_ts = newest_values(rows, state);
  if (!rows.empty()) state.set("_last_message_at", rows.front()["ts"]);
  state.set("_housekeeping", std::int64_t{known.housekeeping ? 1 : 0});
  state.set("_awake_since", known.awake_since);
  state.set("_yarbo_sign_in", known.sign_in_problem ? sqlite::Value(*known.sign_in_problem) : sqlite::Value());

  derive("the job flag", [&] { job_flag(store, serial, known.now, plan_state_ts, state); });
  derive("the finish after a run", [&] { finish_after_run(store, serial, known.now, state); });
  derive("the charge trend", [&] { charge_trend(rows, state); });
  // Stays empty if the fetch throws or no function was given, and both steps that use it then
  // return without setting anything.
  std::vector<homeward::Dock> docks;
  derive("the docks", [&] {
    if (known.docks) docks = known.docks();
  });
  derive("the homeward stall", [&] { homeward_stall(store, serial, rows, docks, known, state); });
  derive("the scheduler's program", [&] {
    if (!known.scheduler_program) return;
    // An empty name is still stored, so a run whose program is gone differs from no run at all,
    // which leaves the key out.
    if (auto program = known.scheduler_program()) state.set("_scheduler_program", *program);
  });
  derive("the dock distance", [&] { dock_distance(rows, docks, state); });
  derive("the boundary", [&] {
    // Without a positioned row the rings are not asked for, and without rings state.boundary keeps
    // its initial value.
    const storage::Row* row = newest_positioned_row(rows);
    if (!row || !known.rings) return;
    const std::vector<boundary::Ring> rings = known.rings();
    if (rings.empty()) return;
    state.boundary = boundary::check((*row)["x"], (*row)["y"], (*row)["rtk_status"], rings);
  });
  derive("the stuck events", [&] { stuck_events(store, serial, known.now, state); });
  state.set("_feet", std::int64_t{known.feet ? 1 : 0});
  return state;
}

}  // namespace corvale::alert_state
