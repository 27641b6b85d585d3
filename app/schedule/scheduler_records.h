// What every part of the scheduler shares: its constants, the records exchanged with the
// caller (the robot's Snapshot in, Actions out, the ScheduledRun chain in flight and its
// stored form, event records), the owner's records as read from the settings' plain JSON,
// and the small program rules (times of day, run days, precedence, the rain rule, the charge
// a parked plan needs). Pure functions over plain values, safe from any thread; unreadable
// owner input never throws, it reads as "no valid value" as each rule states.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/base/json.h"
#include "app/schedule/local_time.h"

namespace corvale::scheduler {

inline constexpr int CATCHUP_MIN = 2;
inline constexpr double ACK_GRACE_S = 60.0;
inline constexpr double ACK_RETRY_S = 30.0;
inline constexpr int MAX_START_ATTEMPTS = 2;
inline constexpr double START_GRACE_S = 360.0;
inline constexpr double SETTLE_S = 90.0;
inline constexpr double DOCK_INTERVAL_S = 60.0;
inline constexpr double RESUME_MAX_WAIT_S = 21600.0;
inline constexpr int MAX_RESUMES = 4;
inline constexpr double RESUME_SETTLE_S = 120.0;
inline constexpr double RESUME_MIN_BATTERY = 80.0;
inline constexpr double RESUME_FLOOR_BATTERY = 35.0;
inline constexpr double RESERVE_BATTERY = 15.0;
inline constexpr double RESUME_SAFETY = 1.5;
inline constexpr double COMPLETE_FRACTION = 0.9;
inline constexpr double PAUSE_READING_MAX_AGE_S = 900.0;
inline constexpr double ZONE_RECHECK_S = 3600.0;
inline constexpr std::size_t HISTORY_MAX = 60;
inline constexpr int MAX_EVERY_DAYS = 60;

// The robot at one instant, as the scheduler loop reads it from the newest samples.
struct Snapshot {
  LocalTime now;
  bool reachable = false;
  bool running = false;   // plan state 1 or 3
  bool finished = false;  // plan state 5
  bool charging = false;
  bool docked = true;
  bool returning = false;  // heading home on a recharge run
  bool paused = false;     // the robot's own paused-plan flag
  std::optional<double> paused_age;
  std::optional<double> progress;  // 0..1 of the plan in progress
  std::optional<double> battery;   // percent
  std::optional<std::int64_t> plan_id;
};

// One thing for the caller to do, in list order: "take" the controller role, "start_plan"
// plan_id at percent, "dock", or "event" (log it; "curfew", "start_failed" and "skipped" are
// also the owner's notifications).
struct Action {
  std::string kind;
  std::optional<std::int64_t> plan_id;
  std::optional<Json> event;
  int percent = 0;

  static Action take() { return with_kind("take"); }
  static Action dock() { return with_kind("dock"); }
  static Action start_plan(std::optional<std::int64_t> plan, int percent);
  static Action of_event(Json record);
  bool operator==(const Action&) const = default;

 private:
  static Action with_kind(std::string kind);
};

// The program chain in flight, one at most per engine.
struct ScheduledRun {
  std::string program_id;
  Json queue = Json::array();  // plan ids still to run, the current one first
  LocalTime since;             // when the current plan was started or resumed
  bool seen_running = false;
  bool acked = false;
  bool docked_at_start = true;
  std::optional<LocalTime> settle_since;
  int attempts = 1;
  std::optional<LocalTime> last_attempt;
  std::optional<LocalTime> waiting_since;
  std::string wait_reason;  // "never_started" or "stopped_short" while parked
  bool robot_suspended = false;
  int resume_percent = 0;
  int resumes = 0;
  std::optional<double> suspend_battery;
  bool coverage_known = true;
  // Any plan of the chain was seen running. Kept in memory only, so the stored form keeps
  // its sixteen keys; a chain read back from its stored form counts as having run.
  bool chain_ran = false;

  // The sixteen keys; date-times as ISO local text, absent values null.
  Json to_stored() const;
  // Absent when `program_id` or `since` is missing or unreadable.
  static std::optional<ScheduledRun> from_stored(const Json& stored);
};

// The owner's records, read leniently from the settings' JSON.
struct Program {
  std::string id;
  std::string name;
  std::string serial;
  std::optional<bool> enabled;  // absent when the record has no `enabled`
  std::vector<std::int64_t> days;
  std::string start;
  Json plans = Json::array();
  std::int64_t every = 0;  // 1 or more: an interval program, whose days are ignored
  std::string anchor;

  static Program from_json(const Json& record);
  bool is_enabled() const { return enabled.value_or(false); }
  bool has_plans() const { return !plans.empty(); }
};
std::vector<Program> programs_from_json(const Json& list);

struct Curfew {
  bool enabled = false;
  std::string start;
  std::string end;
  static Curfew from_json(const Json& record);
};

struct ZoneSchedule {
  std::string id;
  std::string name;
  bool enabled = false;
  std::vector<std::int64_t> days;
  std::string start;
  std::string end;
  std::vector<std::int64_t> zones;
  static ZoneSchedule from_json(const Json& record);
};
std::vector<ZoneSchedule> zone_schedules_from_json(const Json& list);

struct RainRule {
  std::string id;
  std::string name;
  bool enabled = false;
  std::string trigger = "rain";
  double amount_in = 0.1;     // a missing or zero amount reads as 0.1
  std::int64_t dry_days = 1;  // a missing or zero count reads as 1
  std::vector<std::int64_t> zones;
  static RainRule from_json(const Json& record);
};
std::vector<RainRule> rain_rules_from_json(const Json& list);

// Local date "YYYY-MM-DD" to that day's rain in inches.
using RainByDay = std::map<std::string, double>;

// JSON as the owner's records are read: the truth of a stored value (null, false, 0, "",
// empty lists and objects are false), and a whole number from an integer, a real without a
// fraction or a text of digits.
bool truthy(const Json& value);
std::optional<std::int64_t> whole_number(const Json& value);
// A finite real from a number (not a boolean) or a text that reads as one.
std::optional<double> real_number(const Json& value);
// The plan-id text used to look a plan up by name: the whole number, else the text.
std::string plan_key(const Json& plan_id);

// An event record: ts (to the second), type, text, programId, planId (a whole number or null).
Json event_record(const LocalTime& now, std::string_view type, const std::optional<std::string>& program_id,
                  std::string_view text, const Json& plan_id = nullptr);

// Minutes past midnight of "H:M" text (hours 0..23, minutes 0..59, leading zeros accepted).
std::optional<int> to_minutes(std::string_view text);
int minutes_of_day(const LocalTime& when);
std::optional<LocalDate> program_anchor(const Program& program);
bool program_due_on(const Program& program, const LocalDate& date);
// Higher wins: any interval program over a weekday one, a longer interval over a shorter.
std::pair<int, std::int64_t> precedence(const Program& program);
// Rain of at least `threshold` on `today` or one of the dry_days − 1 days before it.
bool rain_condition_active(const LocalDate& today, const RainByDay& rain_by_day, double threshold,
                           std::int64_t dry_days);
// The charge a parked plan needs before it goes out again, clamped to [floor, cap]; absent
// when an input is missing or out of range, so the caller falls back to the flat level.
std::optional<double> needed_battery(std::optional<double> progress, std::optional<double> pct_per_hour,
                                     std::optional<double> plan_hours, double floor = RESUME_FLOOR_BATTERY,
                                     double safety = RESUME_SAFETY, double reserve = RESERVE_BATTERY,
                                     double cap = RESUME_MIN_BATTERY);

}  // namespace corvale::scheduler
