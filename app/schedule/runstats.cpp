#include "app/schedule/runstats.h"

#include <algorithm>

#include "app/store/reads/plan_runs.h"

namespace corvale::runstats {
namespace {

// Carries a reading forward: a null keeps the last value seen.
template <typename T>
void carry(std::optional<T>& held, std::optional<T> reading) {
  if (reading) held = reading;
}

}  // namespace

Json Estimate::to_json() const {
  return Json{{"seconds", seconds},      {"runs", runs},          {"mowingS", mowing_s},
              {"chargingS", charging_s}, {"stalledS", stalled_s}, {"lastRun", last_run}};
}

std::string classify(std::optional<std::int64_t> recharge_state, std::optional<std::int64_t> battery_charging,
                     std::optional<std::int64_t> recharging_status, std::optional<double> capacity,
                     std::optional<std::int64_t> planning_paused, std::optional<std::int64_t> planning_status) {
  if (recharge_state == ON_DOCK) {
    // A pack parked full is not doing the job, whatever its charging flag says.
    const bool taking = battery_charging == TAKING_CHARGE || recharging_status == RECHARGING_STATUS_CHARGING;
    const bool full = capacity && *capacity >= FULL_PCT;
    return taking && !full ? "charging" : "idle";
  }
  // The robot's only report of a stall: its error, stuck and obstacle flags stay clear.
  if ((planning_paused && *planning_paused != 0) || (planning_status && *planning_status < 0)) return "stalled";
  return "mowing";
}

void account(storage::SampleReads& store, std::string_view serial, Run& run) {
  const storage::Rows rows = storage::reads::run_status_rows(store, serial, run.start, run.end);
  std::optional<std::int64_t> recharge_state, battery_charging, recharging_status, paused, status;
  std::optional<double> capacity;
  std::optional<double> previous_ts;
  for (const storage::Row& row : rows) {
    carry(recharge_state, row["recharge_state"].integer());
    carry(battery_charging, row["battery_charging"].integer());
    carry(recharging_status, row["recharging_status"].integer());
    carry(capacity, row["battery_capacity"].real());
    carry(paused, row["planning_paused"].integer());
    carry(status, row["planning_status"].integer());
    const double ts = row["ts"].real_or(0.0);
    if (previous_ts) {
      // The time between two rows is charged to the state reported at its end.
      const double span = std::min(ts - *previous_ts, MAX_INTERVAL_S);
      if (span > 0) {
        const std::string kind =
            classify(recharge_state, battery_charging, recharging_status, capacity, paused, status);
        if (kind == "charging") run.charging_s += span;
        if (kind == "idle") run.idle_s += span;
        if (kind == "stalled") run.stalled_s += span;
        if (kind == "mowing") run.mowing_s += span;
      }
    }
    previous_ts = ts;
  }
}

std::vector<Run> find_runs(storage::SampleReads& store, std::string_view serial, const Clock& clock, int window_days) {
  const double since = clock.wall() - window_days * 86400.0;
  // Only plan rows carry the plan id and the run clock, so they alone set the boundaries.
  const storage::Rows rows = storage::reads::plan_rows_since(store, serial, since);
  std::vector<Run> runs;
  std::optional<double> clock_s;  // the run clock as carried to the previous row
  for (const storage::Row& row : rows) {
    const auto plan = row["plan_id"].integer();
    if (!plan) continue;
    const auto reading = row["plan_duration_s"].real();
    const double ts = row["ts"].real_or(0.0);
    const bool reset = reading && clock_s && *reading < *clock_s - RESET_TOLERANCE_S;
    if (runs.empty() || runs.back().plan_id != *plan || reset) {
      Run run;
      run.plan_id = *plan;
      run.start = ts;
      run.end = ts;
      runs.push_back(run);
    }
    if (reading) clock_s = reading;
    Run& run = runs.back();
    run.end = ts;
    carry(run.area_done, row["plan_area_done"].real());
    carry(run.area_total, row["plan_area_total"].real());
    if (row["plan_state"].integer() == 5) run.completed = true;
  }
  std::erase_if(runs, [](const Run& run) { return run.end - run.start < MIN_RUN_S; });
  for (Run& run : runs) account(store, serial, run);
  return runs;
}

std::map<std::int64_t, Estimate> plan_estimates(storage::SampleReads& store, std::string_view serial,
                                                const Clock& clock, int window_days) {
  std::map<std::int64_t, Estimate> out;
  for (const Run& run : find_runs(store, serial, clock, window_days)) {
    // An abandoned run tells what half a zone costs, not the whole: the charging break it
    // did not reach is the expensive part.
    if (!run.completed || run.busy_s() <= 0) continue;
    auto found = out.find(run.plan_id);
    if (found == out.end()) {
      out[run.plan_id] = Estimate{run.busy_s(), 1, run.mowing_s, run.charging_s, run.stalled_s, run.end};
      continue;
    }
    Estimate& e = found->second;
    const auto blend = [](double old, double now) { return (1.0 - NEW_WEIGHT) * old + NEW_WEIGHT * now; };
    e.seconds = blend(e.seconds, run.busy_s());
    e.mowing_s = blend(e.mowing_s, run.mowing_s);
    e.charging_s = blend(e.charging_s, run.charging_s);
    e.stalled_s = blend(e.stalled_s, run.stalled_s);
    e.runs += 1;
    e.last_run = run.end;
  }
  return out;
}

}  // namespace corvale::runstats
