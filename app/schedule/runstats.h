// How long each robot plan really takes, measured from the recording whoever started the
// run: each run's time split into mowing, the charging the job needed, stalled (caught until
// a person freed it) and idle on the dock, and a plan's budget blended over its completed
// runs, the newest weighing most. Reads the store through its query operation only; store
// failures propagate to the caller. Safe from any thread that may read the store.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/clock.h"
#include "app/base/json.h"
#include "app/store/record_store.h"

namespace corvale::runstats {

inline constexpr int DEFAULT_WINDOW_DAYS = 60;
inline constexpr double MAX_INTERVAL_S = 120.0;
inline constexpr double RESET_TOLERANCE_S = 5.0;
inline constexpr double MIN_RUN_S = 120.0;
inline constexpr double NEW_WEIGHT = 0.4;
inline constexpr std::int64_t ON_DOCK = 2;
inline constexpr std::int64_t TAKING_CHARGE = 3;
inline constexpr std::int64_t RECHARGING_STATUS_CHARGING = 4;
inline constexpr double FULL_PCT = 99.0;

// One pass at one plan.
struct Run {
  std::int64_t plan_id = 0;
  double start = 0.0;  // epoch seconds of its first and last plan row
  double end = 0.0;
  double mowing_s = 0.0;
  double charging_s = 0.0;
  double stalled_s = 0.0;
  double idle_s = 0.0;
  bool completed = false;
  std::optional<double> area_done;  // square metres, the last reading
  std::optional<double> area_total;
  double busy_s() const { return mowing_s + charging_s; }
};

// The blended measurement of one plan.
struct Estimate {
  double seconds = 0.0;  // blended busy time
  std::int64_t runs = 0;
  double mowing_s = 0.0;
  double charging_s = 0.0;
  double stalled_s = 0.0;
  double last_run = 0.0;  // end of the newest counted run
  // {seconds, runs, mowingS, chargingS, stalledS, lastRun}
  Json to_json() const;
};

// "charging", "idle", "stalled" or "mowing" for one set of carried readings.
std::string classify(std::optional<std::int64_t> recharge_state, std::optional<std::int64_t> battery_charging,
                     std::optional<std::int64_t> recharging_status, std::optional<double> capacity,
                     std::optional<std::int64_t> planning_paused, std::optional<std::int64_t> planning_status);

// `serial` empty selects the rows recorded without a serial.
void account(storage::SampleReads& store, std::string_view serial, Run& run);
// The runs of the last `window_days` before the clock's now, oldest first, each accounted.
std::vector<Run> find_runs(storage::SampleReads& store, std::string_view serial, const Clock& clock,
                           int window_days = DEFAULT_WINDOW_DAYS);
// Plan id to its estimate, from the completed runs with busy time.
std::map<std::int64_t, Estimate> plan_estimates(storage::SampleReads& store, std::string_view serial,
                                                const Clock& clock, int window_days = DEFAULT_WINDOW_DAYS);

}  // namespace corvale::runstats
