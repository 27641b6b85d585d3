/*
 * Turns the loosely typed JSON of the owner's settings into plain records, and answers the date,
 * time, rain and charge questions asked about them. Each from_json reads its fields through a few
 * lenient converters, so a number stored as text or a missing field gives a usable value or a
 * default instead of an error. The list readers skip entries that are not objects. Times and
 * anchors stay as text in the records and are parsed only when a rule needs them, so a bad one
 * shows up there as an empty optional. Nothing here keeps state between calls.
 */
#include "app/schedule/scheduler_records.h"

#include <algorithm>
#include <cmath>

#include "app/base/num_text.h"

namespace corvale::scheduler {
namespace {

// Other types become their JSON text, so an id stored as the number 7 equals one stored as "7".
std::string text_of(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "";
  return value.dump();
}

// Unreadable items are dropped one by one; the rest keep their order, duplicates included.
std::vector<std::int64_t> whole_numbers(const Json& list) {
  std::vector<std::int64_t> out;
  if (!list.is_array()) return out;
  for (const Json& item : list) {
    if (auto n = whole_number(item)) out.push_back(*n);
  }
  return out;
}

// Refuses signs, spaces and empty text before parse_integer gets to see them.
bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// Text is judged by length alone, so "0" and "false" are both true.
bool truthy(const Json& value) {
  if (value.is_null()) return false;
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number_integer()) return value.get<std::int64_t>() != 0;
  if (value.is_number()) return value.get<double>() != 0.0;
  if (value.is_string()) return !value.get<std::string>().empty();
  return !value.empty();
}

// Accepts 3, 3.0 and "3", and refuses 3.5. Booleans are refused too, so true never becomes plan or
// zone 1.
std::optional<std::int64_t> whole_number(const Json& value) {
  if (value.is_boolean()) return std::nullopt;
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    const double x = value.get<double>();
    if (!std::isfinite(x) || std::trunc(x) != x) return std::nullopt;
    return num_text::truncate_to_integer(x);
  }
  if (value.is_string()) return num_text::parse_integer(value.get<std::string>());
  return std::nullopt;
}

std::optional<double> real_number(const Json& value) {
  std::optional<double> x;
  if (value.is_number() && !value.is_boolean()) x = value.get<double>();
  if (value.is_string()) x = num_text::parse_real(value.get<std::string>());
  // One finite check covers both sources, so NaN or infinity is refused whether it came from a
  // number or from text.
  return x && std::isfinite(*x) ? x : std::nullopt;
}

Action Action::with_kind(std::string kind) {
  Action action;
  action.kind = std::move(kind);
  return action;
}

Action Action::start_plan(std::optional<std::int64_t> plan, int percent) {
  Action action = with_kind("start_plan");
  action.plan_id = plan;
  action.percent = percent;
  return action;
}

Action Action::of_event(Json record) {
  Action action = with_kind("event");
  action.event = std::move(record);
  return action;
}

// The values 7, 7.0 and "7" all give the key "7". Null gives an empty key.
std::string plan_key(const Json& plan_id) {
  if (auto n = whole_number(plan_id)) return std::to_string(*n);
  return text_of(plan_id);
}

Program Program::from_json(const Json& record) {
  Program p;
  p.id = text_of(member_or_null(record, "id"));
  p.name = text_of(member_or_null(record, "name"));
  p.serial = text_of(member_or_null(record, "serial"));
  // Only a missing key leaves the flag absent; a null value reads as false. The difference matters
  // because find_conflict takes absent as enabled and is_enabled takes it as disabled.
  if (record.is_object() && record.contains("enabled")) p.enabled = truthy(record["enabled"]);
  p.days = whole_numbers(member_or_null(record, "days"));
  p.start = text_of(member_or_null(record, "start"));
  // Plans stay as raw JSON, so their ids are read only when used. Anything but an array leaves the
  // default empty list, and has_plans is then false.
  if (const Json& plans = member_or_null(record, "plans"); plans.is_array()) p.plans = plans;
  // An unreadable interval becomes 0, which makes this a weekday program.
  p.every = whole_number(member_or_null(record, "every")).value_or(0);
  p.anchor = text_of(member_or_null(record, "anchor"));
  return p;
}

std::vector<Program> programs_from_json(const Json& list) {
  std::vector<Program> out;
  if (!list.is_array()) return out;
  for (const Json& record : list) {
    if (record.is_object()) out.push_back(Program::from_json(record));
  }
  return out;
}

Curfew Curfew::from_json(const Json& record) {
  return Curfew{truthy(member_or_null(record, "enabled")), text_of(member_or_null(record, "start")),
                text_of(member_or_null(record, "end"))};
}

// Unlike a program, a zone schedule does not tell a missing enabled flag from false: both read as
// off.
ZoneSchedule ZoneSchedule::from_json(const Json& record) {
  ZoneSchedule z;
  z.id = text_of(member_or_null(record, "id"));
  z.name = text_of(member_or_null(record, "name"));
  z.enabled = truthy(member_or_null(record, "enabled"));
  z.days = whole_numbers(member_or_null(record, "days"));
  z.start = text_of(member_or_null(record, "start"));
  z.end = text_of(member_or_null(record, "end"));
  z.zones = whole_numbers(member_or_null(record, "zones"));
  return z;
}

std::vector<ZoneSchedule> zone_schedules_from_json(const Json& list) {
  std::vector<ZoneSchedule> out;
  if (!list.is_array()) return out;
  for (const Json& record : list) {
    if (record.is_object()) out.push_back(ZoneSchedule::from_json(record));
  }
  return out;
}

RainRule RainRule::from_json(const Json& record) {
  RainRule r;
  r.id = text_of(member_or_null(record, "id"));
  r.name = text_of(member_or_null(record, "name"));
  r.enabled = truthy(member_or_null(record, "enabled"));
  if (const Json& trigger = member_or_null(record, "trigger"); trigger.is_string()) r.trigger = trigger;
  const auto amount = real_number(member_or_null(record, "amount_in"));
  // A threshold of 0 would count every recorded day as rainy, even one with 0.0 inches, because
  // the rain rule compares with >=.
  r.amount_in = amount && *amount != 0.0 ? *amount : 0.1;
  const auto dry = whole_number(member_or_null(record, "dry_days"));
  r.dry_days = dry && *dry != 0 ? *dry : 1;
  r.zones = whole_numbers(member_or_null(record, "zones"));
  return r;
}

std::vector<RainRule> rain_rules_from_json(const Json& list) {
  std::vector<RainRule> out;
  if (!list.is_array()) return out;
  for (const Json& record : list) {
    if (record.is_object()) out.push_back(RainRule::from_json(record));
  }
  return out;
}

// Both id keys are present in every record, as null when there is no value. A plan id given as "7"
// is stored as the number 7.
Json event_record(const LocalTime& now, std::string_view type, const std::optional<std::string>& program_id,
                  std::string_view text, const Json& plan_id) {
  Json event = Json::object();
  event["ts"] = now.iso_seconds();
  event["type"] = type;
  event["text"] = text;
  event["programId"] = program_id ? Json(*program_id) : Json(nullptr);
  const auto plan = whole_number(plan_id);
  event["planId"] = plan ? Json(*plan) : Json(nullptr);
  return event;
}

// Needs exactly one colon: "7:05" gives 425, while "24:00" and "07:30:00" give no value.
std::optional<int> to_minutes(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos) return std::nullopt;
  const std::string_view hours = text.substr(0, colon);
  const std::string_view minutes = text.substr(colon + 1);
  if (!all_digits(hours) || !all_digits(minutes)) return std::nullopt;
  const auto h = num_text::parse_integer(hours);
  const auto m = num_text::parse_integer(minutes);
  // Only upper limits are tested, since all_digits has already ruled out a minus sign.
  if (!h || !m || *h > 23 || *m > 59) return std::nullopt;
  return static_cast<int>(*h * 60 + *m);
}

int minutes_of_day(const LocalTime& when) { return when.minutes_of_day(); }

std::optional<LocalDate> program_anchor(const Program& program) { return LocalDate::parse(program.anchor); }

// An interval program counts days from its anchor, which is itself a run day: every 3 from 1 June
// gives 1, 4 and 7 June. With an unreadable anchor it is never due, and its weekdays are not used
// instead.
bool program_due_on(const Program& program, const LocalDate& date) {
  if (program.every >= 1) {
    const auto anchor = program_anchor(program);
    if (!anchor) return false;
    const std::int64_t elapsed = date.days() - anchor->days();
    // The sign test is needed because -3 % 3 is also 0, which would make dates before the anchor
    // due.
    return elapsed >= 0 && elapsed % program.every == 0;
  }
  return std::find(program.days.begin(), program.days.end(), date.weekday()) != program.days.end();
}

// Pairs compare by first element, then second: every 14 gives {1, 14}, which beats {1, 2}, and
// both beat a weekday program's {0, 0}.
std::pair<int, std::int64_t> precedence(const Program& program) { return {program.every >= 1 ? 1 : 0, program.every}; }

// With dry_days 3 it checks today and the two days before. The window is at least one day, so
// today is always checked, and a date missing from the map counts as no rain.
bool rain_condition_active(const LocalDate& today, const RainByDay& rain_by_day, double threshold,
                           std::int64_t dry_days) {
  const std::int64_t window = std::max<std::int64_t>(1, dry_days);
  for (std::int64_t back = 0; back < window; ++back) {
    const auto found = rain_by_day.find(today.plus_days(-back).iso());
    if (found != rain_by_day.end() && found->second >= threshold) return true;
  }
  return false;
}

std::optional<double> needed_battery(std::optional<double> progress, std::optional<double> pct_per_hour,
                                     std::optional<double> plan_hours, double floor, double safety, double reserve,
                                     double cap) {
  if (!progress || !pct_per_hour || !plan_hours) return std::nullopt;
  // NaN fails every one of these comparisons, so it counts as unreadable too.
  if (!(*progress >= 0.0 && *progress < 1.0) || !(*pct_per_hour > 0.0) || !(*plan_hours > 0.0)) return std::nullopt;
  // The charge for the rest of the plan, widened by the safety factor, plus the reserve. Two hours
  // at half progress and 20 percent per hour with the defaults give 2 × 0.5 × 20 × 1.5 + 15 = 45.
  // Four hours at 0.1 progress give 123, which is cut to the cap of 80.
  const double need = *plan_hours * (1.0 - *progress) * *pct_per_hour * safety + reserve;
  // std::clamp requires floor to be no greater than cap, so callers that pass their own limits
  // must keep that order.
  return std::clamp(need, floor, cap);
}

}  // namespace corvale::scheduler
