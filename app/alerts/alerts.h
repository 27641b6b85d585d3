// The alert rules: eighteen conditions over one robot's alert state (the newest known value of
// each watched sample column plus derived keys the server adds, all beginning with "_"), each
// answering nothing or the sentence the owner should read, and the fault-code tags by which a
// reported fault is named and muted. Dwell, hysteresis and delivery belong to the engine and the
// notifier. Rules never change the state and never throw for unreadable values; everything here
// is constant or pure and safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "app/alerts/boundary.h"
#include "app/insight/homeward.h"
#include "app/store/sqlite_row.h"

namespace corvale::alerts {

inline constexpr std::string_view CRITICAL = "critical";
inline constexpr std::string_view WARNING = "warning";
inline constexpr std::string_view INFO = "info";

struct Rule {
  std::string_view key;
  std::string_view label;  // the alert's title
  std::string_view why;    // beside the rule's switch on the settings page
  std::string_view severity;
  double dwell_s = 0.0;  // how long the condition must hold before it fires
  bool default_on = true;
};

// In evaluation order, which is also the order of the settings list.
extern const std::array<Rule, 18> RULES;
// The rule of that key (BY_KEY), or null.
const Rule* by_key(std::string_view key);

// The times the owner may change, in minutes; a saved time replaces the rule's dwell, and the
// not_getting_home time is also the window of the homeward check.
struct TunableTime {
  std::string_view key;
  std::string_view label;
  double default_minutes;
  double min;
  double max;
};
inline constexpr std::array<TunableTime, 5> TUNABLE_TIMES = {{
    {"not_getting_home", "Cannot get back to the dock", 6, 2, 30},
    {"stopped_in_yard", "Stopped in the yard", 4, 1, 30},
    {"stuck", "Robot stuck", 5, 1, 30},
    {"stranded", "Left sitting out in the yard", 10, 2, 60},
    {"rtk_lost", "GPS fix lost", 3, 1, 15},
}};
const TunableTime* tunable_time(std::string_view key);

inline constexpr double CHARGE_STALLED_MA = 300.0;
inline constexpr double CHARGE_STALL_MINUTES = 15.0;
inline constexpr double CHARGE_STALLED_BELOW_PERCENT = 95.0;
inline constexpr double CHARGE_CUTOFF_C = 50.0;
inline constexpr double DEFAULT_SILENCE_MINUTES = 15.0;
inline constexpr double DEFAULT_BATTERY_PERCENT = 15.0;
inline constexpr int CHARGE_TREND_SAMPLES = 240;
inline constexpr double CHARGE_FLAT_SPAN_MA = 60.0;
inline constexpr double FINISH_FRESH_S = 900.0;
inline constexpr double RUN_LOOKBACK_S = 172800.0;
inline constexpr double JOB_FRESH_S = 150.0;
inline constexpr double AT_DOCK_M = 5.0;
inline constexpr double AWAY_FROM_DOCK_M = 15.0;
inline constexpr int STRUGGLE_COUNT = 3;
inline constexpr double STRUGGLE_WINDOW_S = 900.0;
inline constexpr double FEET_PER_METRE = 3.28084;

// The sample columns whose newest non-null value goes into the alert state.
inline constexpr std::array<std::string_view, 38> STATE_COLUMNS = {"stuck",
                                                                   "error_code",
                                                                   "abnormal_error_code",
                                                                   "abnormal_ctrl_error",
                                                                   "charge_error",
                                                                   "battery_temp_err",
                                                                   "plan_state",
                                                                   "plan_area_done",
                                                                   "plan_area_total",
                                                                   "battery_capacity",
                                                                   "battery_charging",
                                                                   "recharge_state",
                                                                   "recharging_status",
                                                                   "wheel_left",
                                                                   "wheel_right",
                                                                   "rtk_status",
                                                                   "power_fault_state",
                                                                   "left_wheel_fault",
                                                                   "right_wheel_fault",
                                                                   "push_pod_fault",
                                                                   "wheel_left_amps",
                                                                   "wheel_right_amps",
                                                                   "blade_left_err",
                                                                   "blade_mid_err",
                                                                   "blade_right_err",
                                                                   "lift_motor_err",
                                                                   "x",
                                                                   "y",
                                                                   "planning_status",
                                                                   "planning_paused",
                                                                   "working_state",
                                                                   "charge_current",
                                                                   "cell_temp_1",
                                                                   "cell_temp_2",
                                                                   "cell_temp_3",
                                                                   "cell_temp_4",
                                                                   "cell_temp_5",
                                                                   "cell_temp_6"};

// A column that reports a fault code, with the word its alert text uses.
struct CodedField {
  std::string_view field;
  std::string_view label;
};
inline constexpr std::array<CodedField, 5> ERROR_FIELDS = {{{"error_code", "Error"},
                                                            {"abnormal_error_code", "Fault"},
                                                            {"abnormal_ctrl_error", "Controller fault"},
                                                            {"charge_error", "Charging fault"},
                                                            {"battery_temp_err", "Battery temperature fault"}}};
inline constexpr std::array<CodedField, 8> HARDWARE_FIELDS = {{{"power_fault_state", "Power board"},
                                                               {"left_wheel_fault", "Left wheel"},
                                                               {"right_wheel_fault", "Right wheel"},
                                                               {"push_pod_fault", "Push pod"},
                                                               {"blade_left_err", "Left cutting motor"},
                                                               {"blade_mid_err", "Middle cutting motor"},
                                                               {"blade_right_err", "Right cutting motor"},
                                                               {"lift_motor_err", "Cutting height motor"}}};
// CODED_RULES: the fields of `error` and `hardware_fault`; empty for any other key.
std::span<const CodedField> coded_fields(std::string_view rule_key);

// Negative planning_status values with the robot maker's code (empty when it has none).
struct PlanningCode {
  int code;
  std::string_view maker;
  std::string_view words;
};
extern const std::array<PlanningCode, 19> PLANNING_CODES;
// What an earlier occasion showed for a code the maker's table does not name.
std::optional<std::string_view> planning_code_hint(std::int64_t code);

// One robot's alert state. Columns and scalar derived keys live in `values` (booleans as 1/0);
// the three records that are no sample value have their own members.
struct State {
  std::map<std::string, sqlite::Value, std::less<>> values;
  std::optional<boundary::Verdict> boundary;      // "_boundary"
  std::optional<homeward::Stall> homeward_stall;  // "_homeward_stall"
  std::optional<std::set<std::string>> muted;     // "_muted"

  // Null when the key is absent.
  const sqlite::Value& get(std::string_view key) const;
  // Present and not null.
  bool has(std::string_view key) const { return !get(key).is_null(); }
  void set(std::string key, sqlite::Value value) { values[std::move(key)] = std::move(value); }
};

// A rule's predicate: the sentence while the condition holds, else nothing.
using Predicate = std::optional<std::string> (*)(const State& state, double now);
// CONDITIONS: the predicate of a rule key, or null for a key that is no rule.
Predicate condition(std::string_view key);

// "<field>:<code as an integer>"; a real is cut to its integer part, a text that is no integer
// numeral reads as 0.
std::string code_tag(std::string_view field, const sqlite::Value& code);
// A coded field, a colon and an integer: every tag that arrives from a page is checked with it.
bool tag_ok(std::string_view tag);
// "<label> code <code>" for a tag of a known field, else the tag unchanged.
std::string describe_tag(std::string_view tag);
// The first coded field of the rule that is set and not muted: its tag and "<label> code <code>".
std::optional<std::pair<std::string, std::string>> matched_code(std::string_view rule_key, const State& state,
                                                                const std::set<std::string>& muted);

// "1,076 sq ft (100 m²)", with acres from a tenth of an acre up; empty for anything that is
// not a finite number above zero.
std::string area_phrase(const sqlite::Value& m2);
// The plain code, or the code with what the robot maker's app calls it.
std::string planning_words(std::int64_t code);

}  // namespace corvale::alerts
