// The fault columns of the recording as a history of episodes: a code appeared at one
// time, cleared at another or was last seen at some time, and lasted so long. Only an
// explicit 0 clears a fault: a missing reading (null, or a column not selected) carries the
// episode on, because fault fields arrive a handful of times an hour. Pure functions of
// rows; unreadable values are no reading and never fail.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/base/json.h"
#include "app/store/sqlite_row.h"

namespace corvale::faults {

inline constexpr std::array<std::pair<std::string_view, std::string_view>, 14> FAULT_COLUMNS = {{
    {"error_code", "Robot error"},
    {"abnormal_error_code", "Fault"},
    {"abnormal_ctrl_error", "Controller fault"},
    {"charge_error", "Charging fault"},
    {"battery_temp_err", "Battery temperature"},
    {"power_fault_state", "Power fault"},
    {"push_pod_fault", "Push pod"},
    {"left_wheel_fault", "Left wheel"},
    {"right_wheel_fault", "Right wheel"},
    {"stuck", "Stuck"},
    {"blade_left_err", "Left cutting motor"},
    {"blade_mid_err", "Middle cutting motor"},
    {"blade_right_err", "Right cutting motor"},
    {"lift_motor_err", "Cutting height motor"},
}};

inline constexpr double MIN_CLEARED_SECONDS = 30.0;
// An uncleared episode seen within this long counts as active.
inline constexpr double ACTIVE_WITHIN_S = 3600.0;

struct Episode {
  std::string column;
  std::string label;
  std::int64_t code = 0;
  double started = 0.0;
  double last_seen = 0.0;
  bool cleared = false;
  std::optional<double> cleared_at;
  std::int64_t samples = 0;
  // How long the fault is known to have been present, never below 0.
  double seconds() const;
  // column, label, code, started, lastSeen, cleared, clearedAt, samples, seconds.
  Json to_json() const;
};

// A fault code of one value: absent for null, a text that is not a whole number, a blob.
std::optional<std::int64_t> read_code(const sqlite::Value& value);

// Rows in time order with `ts` and the fault columns asked for (names outside the table
// ignored; every column of the table, in its order, when none are given); newest first.
std::vector<Episode> episodes(const sqlite::Rows& rows, std::span<const std::string> columns = {});
// One row per event: episodes of the same code and start came from one sample.
std::vector<Json> group(const std::vector<Episode>& episodes);
// The rows worth showing: not cleared, or present at least `min_seconds`.
std::vector<Json> significant(const std::vector<Json>& rows, double min_seconds = MIN_CLEARED_SECONDS);
// {total, active, codes, newest} at time `now`.
Json summarize(const std::vector<Episode>& episodes, double now);

}  // namespace corvale::faults
