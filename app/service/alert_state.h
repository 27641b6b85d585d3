// One robot's alert state as the alert rules read it: the newest known value of each watched
// sample column over the robot's newest rows, and the derived keys (all beginning with "_")
// built from the recording and from what the server knows beside it. Each derived step stands
// on its own: one that fails is logged at debug level and leaves its keys out. Reads go through
// the store given; safe from any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/alerts/alerts.h"
#include "app/alerts/boundary.h"
#include "app/insight/homeward.h"
#include "app/store/record_store.h"

namespace corvale::alert_state {

inline constexpr int NEWEST_ROWS = 400;
inline constexpr double JOB_FLAG_WINDOW_S = 600.0;
inline constexpr int JOB_FLAG_MARKS = 2000;
inline constexpr int HOMEWARD_MARKS = 50;
// A charge trend needs this many readings before it says anything.
inline constexpr int CHARGE_TREND_MIN = 8;

// What the server adds to the recording's own values. The functions may throw; each failure
// only leaves its keys out.
struct Known {
  double now = 0.0;
  bool housekeeping = false;
  double awake_since = 0.0;
  std::optional<std::string> sign_in_problem;  // "missing", "refused" or absent
  bool feet = true;                            // units is not "metric"
  // The not_getting_home time in minutes, when the owner set one.
  std::optional<double> homeward_minutes;
  std::function<std::vector<homeward::Dock>()> docks;
  std::function<std::vector<boundary::Ring>()> rings;
  // The name of the program of the robot's run in flight ("" when gone), absent without one.
  std::function<std::optional<std::string>()> scheduler_program;
};

// The state of `serial` ("" for the rows recorded without one). Only the read of the newest
// rows throws; the caller's pass catches it.
alerts::State build(storage::RecordStore& store, const std::string& serial, const Known& known);

}  // namespace corvale::alert_state
