// One row per robot per finished local day, kept for ever: how long the robot worked, how
// much it cut, where the battery ranged and how many distinct faults it reported. A day is
// summarised once it is over and before its samples leave the recording. Days are local
// calendar days whose bounds are both local midnights, so a day with a clock change is 23
// or 25 hours long and every sample falls in exactly one day. Pure; safe from any thread.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/base/json.h"
#include "app/store/sqlite_row.h"

namespace corvale::daily {

inline constexpr std::array<std::string_view, 10> COLUMNS = {
    "serial",      "day",         "samples", "hours_working", "area_cut_m2",
    "battery_min", "battery_max", "faults",  "first_ts",      "last_ts"};
inline constexpr double GAP_S = 60.0;
inline constexpr double RESET_M2 = 50.0;
inline constexpr std::array<std::string_view, 3> FAULT_COLUMNS = {"error_code", "abnormal_error_code",
                                                                  "abnormal_ctrl_error"};

struct Date {
  int year = 1970;
  int month = 1;  // 1 to 12
  int day = 1;    // 1 to 31
  bool operator==(const Date&) const = default;
};

// "2026-08-04"; absent for a text that is no calendar date.
std::string iso(const Date& date);
std::optional<Date> parse_iso(std::string_view text);
// The local date of a timestamp, in the host's zone.
Date local_date(double ts);

// [start, end): this day's local midnight and the next day's, through the host's
// local-time conversion (not midnight plus 24 hours).
std::pair<double, double> day_bounds(const Date& date);

// That day's rows in time order (ts and whichever of working_state, plan_id,
// plan_area_finished, battery_capacity and the fault columns they carry): one row of COLUMNS.
Json summarize(const sqlite::Rows& rows, const std::string& serial, const std::string& day);

// The local dates from the oldest sample's up to, not including, today's that are not yet
// among `known_days`, oldest first.
std::vector<Date> days_to_summarize(const std::vector<std::string>& known_days, std::optional<double> oldest_ts,
                                    double now);

}  // namespace corvale::daily
