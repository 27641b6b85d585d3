// Whether the robot has a job in flight, with the reasons in owner sentences. The answer guards
// every write a running job depends on (map edits, plan saves and deletes) and decides whether the
// map draws the planned route. assess is pure; current and where read the recording through the
// query operation they are given (database errors reach the caller).
#pragma once

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/json.h"
#include "app/store/query_fn.h"
#include "app/store/storage_types.h"

namespace corvale::jobstate {

inline constexpr std::array<double, 2> RUNNING = {1, 3};
inline constexpr double PROGRESS_FRESH_S = 300.0;
inline constexpr double IDLE_FRESH_S = 60.0;
inline constexpr double STALE_AFTER_S = 300.0;
inline constexpr double LOOKBACK_S = 86400.0;
inline constexpr std::array<std::string_view, 3> PROGRESS_FIELDS = {"plan_left_time_s", "plan_area_done",
                                                                    "plan_area_total"};
inline constexpr std::array<std::string_view, 2> LIVE_FIELDS = {"planning_status", "planning_paused"};
inline constexpr std::array<std::string_view, 9> FIELDS = {"working_state",   "hb_working_state", "planning_status",
                                                           "plan_state",      "plan_left_time_s", "plan_area_done",
                                                           "plan_area_total", "planning_paused",  "plan_id"};

struct JobState {
  bool active = false;
  std::vector<std::string> reasons;
  bool stale = true;      // no live field seen within STALE_AFTER_S
  bool idle_now = false;  // a fresh status 0 says nothing runs
  std::optional<double> fresh_seconds;
  bool operator==(const JobState&) const = default;
};

// Field name -> its newest reading read as a real (absent when unreadable), and field name
// -> that reading's age in seconds (missing when the field was never seen).
using Values = std::map<std::string, std::optional<double>, std::less<>>;
using Ages = std::map<std::string, double, std::less<>>;

// planning_status and planning_paused decide. The progress fields keep their last values after
// a job ends, so they count only while fresh, and a fresh "nothing running" status overrules them.
JobState assess(const Values& values, const Ages& ages);

struct Readings {
  Values values;
  Ages ages;  // empty when no field has a reading
};

// The newest reading of each of FIELDS within LOOKBACK_S of `now` (of the serial when one
// is named).
Readings readings(const storage::QueryFn& query, const storage::Serial& serial,
                  std::optional<double> now = std::nullopt);

// The readings, then assess; absent when no field has a reading at all, so an edit is never
// judged on a robot that was never heard.
std::optional<JobState> current(const storage::QueryFn& query, const storage::Serial& serial,
                                std::optional<double> now = std::nullopt);

// The newest sample with both x and y (robot frame), without a time limit:
// {available, serial, x, y, phi, age}, or {available: false, serial} without one.
Json where(const storage::QueryFn& query, const storage::Serial& serial, std::optional<double> now = std::nullopt);

}  // namespace corvale::jobstate
