// The scheduler actions: the owner's programs, zone schedules and rain rules in the settings,
// the run started now, skipped or stopped in the core's engine, and the routes themselves.
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

#include "app/base/log.h"
#include "app/base/num_text.h"
#include "app/base/protocol.h"
#include "app/base/unicode.h"
#include "app/routes/body_flags.h"
#include "app/routes/scheduler_routes.h"

#include "app/routes/scheduler_direction.h"
#include "app/schedule/scheduler_text.h"
#include "app/web/handler.h"

namespace corvale::scheduler_routes {

namespace detail {

// Cuts to `count` UTF-8 characters, not bytes: each round takes one lead byte and the continuation
// bytes behind it, so no character is split. With "aéb" and a count of 2, `end` goes to 1 for the
// a, then to 3 for the two-byte é, and "aé" is returned. Anything but a string gives "", which the
// save actions refuse as a missing name.
std::string clean_name(const Json& value, std::size_t count) {
  const std::string text = value.is_string() ? unicode::trim(value.get<std::string>()) : std::string();
  std::size_t end = 0;
  for (std::size_t characters = 0; end < text.size() && characters < count; ++characters) {
    ++end;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  }
  return text.substr(0, end);
}

// The set sorts the days and drops repeats, and the range test drops what lies outside 0 to 6: [6,
// 1, 1, 9] becomes [1, 6]. A value that is not an array gives an empty list, the same as no day
// chosen.
Json clean_days(const Json& value) {
  std::set<std::int64_t> days;
  if (value.is_array()) {
    for (const Json& day : value) {
      if (auto n = scheduler::whole_number(day); n && *n >= 0 && *n <= 6) days.insert(*n);
    }
  }
  return Json(std::vector<std::int64_t>(days.begin(), days.end()));
}

// Unlike clean_days this keeps order and repeats, because a program's plans are queued as given
// and run_now starts the first of them. Entries that are not whole numbers are dropped: [4, null,
// 2] becomes [4, 2].
Json clean_ids(const Json& value) {
  Json ids = Json::array();
  if (!value.is_array()) return ids;
  for (const Json& id : value) {
    if (auto n = scheduler::whole_number(id)) ids.push_back(*n);
  }
  return ids;
}

// Missing and mistyped values become "", so one test for emptiness or a valid time in the caller
// covers them along with blank input.
std::string clean_text(const Json& value) {
  return value.is_string() ? unicode::trim(value.get<std::string>()) : std::string();
}

}  // namespace detail

namespace {

using detail::clean_days;
using detail::clean_ids;
using detail::clean_name;
using detail::clean_text;
using scheduler::LocalTime;

// The default 400 is for input the owner can correct. Callers pass 404 for an unknown action, 502
// when a robot command fails and 500 for an unexpected exception.
Outcome refuse(std::string_view error, int status = 400) { return {status, Json{{"ok", false}, {"error", error}}}; }

// Gives a reference, so `body` has to stay alive while the result is used.
const Json& field(const Json& body, std::string_view key) { return member_or_null(body, key); }

// Absent means on, as a new record starts.
bool enabled_or_new(const Json& body) { return body_flags::flag(body, "enabled", true); }

// An id in the body means an edit, and replace_or_append then finds the old record by it. Without
// one a random id is made; the prefix keeps programs, zone schedules and rain rules apart.
std::string record_id(const Json& body, std::string_view prefix) {
  const std::string given = clean_text(field(body, "id"));
  return given.empty() ? protocol::random_client_id(prefix) : given;
}

using RecordList = Json config::Settings::*;

// Replaces the first record with the record's id in place, else appends it.
void replace_or_append(config::Settings& settings, RecordList list, const Json& record) {
  // `list` is a pointer to a Settings member, which lets the same helpers serve programs, zone
  // schedules and zone conditions. A setting that is not an array is started afresh, as push_back
  // would throw on most other values.
  Json& rows = settings.*list;
  if (!rows.is_array()) rows = Json::array();
  for (Json& row : rows) {
    if (row.is_object() && member_or_null(row, "id") == record["id"]) {
      // Replacing in place keeps the record's position in the owner's list.
      row = record;
      return;
    }
  }
  rows.push_back(record);
}

// Sets `enabled` on every record with the id; false when none has it.
bool toggle(Context& context, RecordList list, const Json& body) {
  const Json id = field(body, "id");
  // Read before the settings are opened for change, so a malformed switch throws while every
  // record is still untouched.
  const bool on = body_flags::flag(body, "enabled");
  return context.settings.change_and_save([&](config::Settings& settings) {
    bool found = false;
    Json& rows = settings.*list;
    if (!rows.is_array()) return false;
    for (Json& row : rows) {
      if (!row.is_object() || member_or_null(row, "id") != id) continue;
      row["enabled"] = on;
      scheduler_glue::clear_integrity_mark(row, on);
      found = true;
    }
    return found;
  });
}

// Rebuilds the list from the rows that do not match. An unknown id leaves the list as it was and
// is not reported, so deleting twice is harmless; entries that are not objects are carried over.
void remove_records(Context& context, RecordList list, const Json& body) {
  const Json id = field(body, "id");
  context.settings.change_and_save([&](config::Settings& settings) {
    Json& rows = settings.*list;
    if (!rows.is_array()) return;
    Json kept = Json::array();
    for (const Json& row : rows) {
      if (!row.is_object() || member_or_null(row, "id") != id) kept.push_back(row);
    }
    rows = kept;
  });
}

// Returns a copy of the record, so it stays usable after the settings it came from are gone.
std::optional<Json> find_record(const config::Settings& settings, RecordList list, const Json& id) {
  const Json& rows = settings.*list;
  if (!rows.is_array()) return std::nullopt;
  for (const Json& row : rows) {
    if (row.is_object() && member_or_null(row, "id") == id) return row;
  }
  return std::nullopt;
}

// A program's own serial wins over the core of the request; the latter serves only for records
// that name no robot. run_now and skip both rely on this to reach the engine the program belongs
// to.
std::string program_core(const Json& program, const std::string& core) {
  const Json& serial = member_or_null(program, "serial");
  return serial.is_string() && !serial.get<std::string>().empty() ? serial.get<std::string>() : core;
}

// The link of a robot, outside the scheduler lock; ControlError when there is none.
std::shared_ptr<control::RobotControl> link_for(Context& context, const config::Robot& robot) {
  if (!context.fleet) throw control::ControlError(std::string(control::SIGN_IN_FIRST));
  return context.fleet->get(robot.host, robot.serial, static_cast<int>(robot.port));
}

// ---- quiet hours and the switch ----

Outcome change_settings(Context& context, const Json& body, const std::string&) {
  const Json& curfew = field(body, "curfew");
  // Both switches are parsed before the change begins, so a malformed one refuses the request with
  // no setting altered.
  const bool curfew_on = body_flags::given(curfew, "enabled", "curfew.enabled").value_or(false);
  const std::optional<bool> smart_resume = body_flags::given(body, "smartResume");
  context.settings.change_and_save([&](config::Settings& settings) {
    if (curfew.is_object()) {
      const Json& start = member_or_null(curfew, "start");
      const Json& end = member_or_null(curfew, "end");
      // Quiet hours are replaced as a whole, not merged: {"enabled": true, "start": "22:00"}
      // stores 22:00 to 08:00, whatever end was set before. A body without a curfew object leaves
      // them alone.
      settings.curfew = Json{{"enabled", curfew_on},
                             {"start", start.is_string() ? start : Json("21:00")},
                             {"end", end.is_string() ? end : Json("08:00")}};
    }
    // An absent switch keeps the stored value; only an explicit true or false changes it.
    if (smart_resume) settings.smart_resume = *smart_resume;
  });
  return {};
}

// The robot maker's schedules go off on every active robot; scheduling turns on only when
// each of them said so.
Outcome enable(Context& context, const Json&, const std::string&) {
  const auto robots = context.settings.copy().active_robots();
  if (robots.empty()) return refuse(NO_ROBOT_FIRST);
  Json combined = {{"mode", "auto"}, {"count", 0}, {"total", 0}};
  std::optional<Json> refusal;
  for (const auto& robot : robots) {
    const Json result = context.glue.disable_yarbo_schedules(robot);
    if (result.value("mode", "") != "auto") {
      // The first refusal is the one reported, but the loop goes on, so the remaining robots are
      // still asked to switch their schedules off.
      if (!refusal) refusal = result;
      continue;
    }
    // Counts add up over the robots: 2 of 3 on one and 1 of 1 on the next are reported as count 3,
    // total 4.
    combined["count"] = combined["count"].get<std::int64_t>() + result.value("count", std::int64_t{0});
    combined["total"] = combined["total"].get<std::int64_t>() + result.value("total", std::int64_t{0});
  }
  const bool all_off = !refusal;
  context.settings.change_and_save([&](config::Settings& settings) {
    // One refusing robot is enough to leave both flags as they were, because its own schedules
    // could start jobs beside those of this scheduler.
    if (!all_off) return;
    settings.scheduling_enabled = true;
    settings.yarbo_schedules_cleared = true;
  });
  // A refusal still has status 200, so run_action adds the scheduler payload; the page tells the
  // cases apart by the `mode` within `disable`.
  return {200, Json{{"disable", all_off ? combined : *refusal}}};
}

// Sets the same two flags as `enable`, but on the owner's word: no robot is asked.
Outcome confirm_manual(Context& context, const Json&, const std::string&) {
  context.settings.change_and_save([](config::Settings& settings) {
    settings.scheduling_enabled = true;
    settings.yarbo_schedules_cleared = true;
  });
  return {};
}

// Clears the switch alone. A run in progress stays in the engine until `stop` is asked for, and
// yarbo_schedules_cleared keeps its value.
Outcome disable(Context& context, const Json&, const std::string&) {
  context.settings.change_and_save([](config::Settings& settings) { settings.scheduling_enabled = false; });
  return {};
}

// ---- programs ----

std::string clash_sentence(const Json& clash) {
  // Minutes arrive as numbers and names as strings. Dumping a string would put JSON quotes into
  // the sentence, so only other values are dumped: 45 becomes 45.
  auto text = [&](const char* key) {
    const Json& value = member_or_null(clash, key);
    return value.is_string() ? value.get<std::string>() : value.dump();
  };
  const std::string with = "\u201c" + text("with") + "\u201d";
  return "This clashes with " + with + ". On " + text("date") + " they overlap: yours starts at " + text("yourStart") +
         " and runs about " + text("yourMinutes") + " minutes, " + with + " starts at " + text("theirStart") +
         " and runs about " + text("theirMinutes") +
         ". Yarbo can only mow one job at a time and does not queue the other, so one of them would not run that "
         "day. Change a start time, shorten one of them, or turn the other off.";
}

scheduler::Scheduler::AreaCounts area_counts(Context& context, const config::Settings& settings,
                                             const std::string& core) {
  // Maps plan id to its number of areas, for the clash check to work with. Without a robot the map
  // stays empty. The plans come from the cache, so saving a program does not wait for the robot.
  scheduler::Scheduler::AreaCounts counts;
  auto robot = scheduler_glue::robot_for(settings, core);
  if (!robot) robot = scheduler_glue::scheduler_robot(settings);
  if (!robot) return counts;
  for (const Json& plan : context.glue.cached_plans(*robot)) {
    const auto id = scheduler::whole_number(plan["id"]);
    const Json& areas = member_or_null(plan, "areaIds");
    // Never below 1: a plan with areaIds [3, 7] counts 2, one with an empty or missing list counts
    // 1.
    if (id) counts[*id] = std::max<std::int64_t>(1, areas.is_array() ? static_cast<std::int64_t>(areas.size()) : 1);
  }
  return counts;
}

Outcome save_program(Context& context, const Json& body, const std::string& core) {
  const bool enabled = enabled_or_new(body);
  const std::string name = clean_name(field(body, "name"));
  if (name.empty()) return refuse("Give the program a name.");
  const std::string start = clean_text(field(body, "start"));
  if (!scheduler::to_minutes(start)) return refuse("Pick a valid start time.");
  // 0 selects the weekly pattern and anything above it an interval in days. A missing or negative
  // value becomes 0, one above MAX_EVERY_DAYS is lowered to it.
  const std::int64_t every =
      std::clamp<std::int64_t>(scheduler::whole_number(field(body, "every")).value_or(0), 0, scheduler::MAX_EVERY_DAYS);
  const Json days = clean_days(field(body, "days"));
  // Weekdays are required only for the weekly pattern; with `every` at 3 an empty list is
  // accepted.
  if (every == 0 && days.empty()) return refuse("Choose at least one day.");
  const Json plans = clean_ids(field(body, "plans"));
  if (plans.empty()) return refuse("Add at least one area to mow.");
  const LocalTime now = LocalTime::at(context.clock.wall());

  Json record = {{"id", record_id(body, "p_")},
                 {"name", name},
                 {"serial", core},
                 {"enabled", enabled},
                 {"days", days},
                 {"start", start},
                 {"plans", plans}};
  if (every > 0) {
    const std::string anchor = clean_text(field(body, "anchor"));
    record["every"] = every;
    // An interval needs a day to count from. A missing or invalid anchor is replaced by today's
    // local date.
    record["anchor"] = scheduler::LocalDate::parse(anchor) ? anchor : now.date.iso();
  }
  const config::Settings settings = context.settings.copy();
  // Only an enabled program is tested for a clash. The test comes before the settings are written,
  // so a refused program leaves the stored one unchanged.
  if (enabled) {
    const auto counts = area_counts(context, settings, core);
    const auto clash = context.glue.locked([&](scheduler_glue::Locked& view) {
      scheduler::Scheduler& engine = view.engine(core);
      // The engine's list is refreshed from the settings first, so the comparison is made against
      // the programs as they are stored now.
      engine.programs = scheduler_glue::programs_for(settings, core);
      return engine.find_conflict(scheduler::Program::from_json(record), now, counts);
    });
    // The raw clash goes along with the sentence, so the page can use its values without taking
    // the text apart.
    if (clash) return {400, Json{{"ok", false}, {"error", clash_sentence(*clash)}, {"conflict", *clash}}};
  }
  context.settings.change_and_save(
      [&](config::Settings& s) { replace_or_append(s, &config::Settings::schedule_programs, record); });
  const std::string id = record["id"];
  // `skip` marks a date under the same id, so saving a program also lifts a skip that was set for
  // it.
  context.glue.locked([&](scheduler_glue::Locked& view) {
    // An edited program may fire again today.
    view.engine(core).last_fired.erase(id);
    view.save();
  });
  return {200, Json{{"programId", id}}};
}

Outcome toggle_program(Context& context, const Json& body, const std::string&) {
  if (!toggle(context, &config::Settings::schedule_programs, body)) return refuse(NO_PROGRAM);
  return {};
}

Outcome delete_program(Context& context, const Json& body, const std::string&) {
  remove_records(context, &config::Settings::schedule_programs, body);
  return {};
}

Outcome run_now(Context& context, const Json& body, const std::string& request_core) {
  const config::Settings settings = context.settings.copy();
  const auto found = find_record(settings, &config::Settings::schedule_programs, field(body, "id"));
  if (!found) return refuse(NO_PROGRAM);
  const scheduler::Program program = scheduler::Program::from_json(*found);
  // Checked first because plans.front() below is undefined on an empty list.
  if (!program.has_plans()) return refuse(NO_AREAS_IN_PROGRAM);
  const std::string core = program_core(*found, request_core);
  // Only the program's own robot: its plan ids mean nothing on another.
  const auto robot = scheduler_glue::robot_for(settings, core);
  if (!robot) return refuse(NO_ROBOT);
  const auto names = scheduler_glue::plan_names(context.glue.cached_plans(*robot));
  const LocalTime now = LocalTime::at(context.clock.wall());
  const Json first = program.plans.front();
  // Only the engine's state is set under the lock. The robot is called after the lock is released,
  // so a slow link does not hold up the other users of the engine.
  const bool started = context.glue.locked([&](scheduler_glue::Locked& view) {
    scheduler::Scheduler& engine = view.engine(core);
    engine.curfew = scheduler::Curfew::from_json(settings.curfew);
    engine.smart_resume = settings.smart_resume;
    // The curfew has just been copied from the settings, so a changed one applies at once.
    // Returning here leaves the active run as it was, and the caller answers QUIET_HOURS.
    if (engine.curfew_active(now)) return false;
    scheduler::ScheduledRun run;
    run.program_id = program.id;
    // The whole list is queued, though only the first plan is started below.
    run.queue = program.plans;
    run.since = now;
    run.last_attempt = now;
    engine.active = run;
    // An empty cache does not wipe the names the engine already knows.
    if (!names.empty()) engine.plan_names = names;
    engine.event(now, "started", program.id, "Started " + scheduler::text::quoted_or(program.name, "program") + " now.",
                 first);
    view.save();
    return true;
  });
  if (!started) return refuse(QUIET_HOURS);
  try {
    const auto link = link_for(context, *robot);
    // The mowing direction is brought in line before the plan starts, so that the first plan
    // already runs with it.
    context.services.mowing_direction->sync(robot->serial, "run-now: plan " + scheduler::plan_key(first) + " starting");
    // Control is taken before the start command; an exception from either one is answered with
    // 502.
    link->take_control();
    link->start_plan(first, 0);
  } catch (const std::exception& e) {
    return refuse("Could not start the robot: " + std::string(e.what()), 502);
  }
  return {};
}

Outcome skip(Context& context, const Json& body, const std::string& request_core) {
  const config::Settings settings = context.settings.copy();
  const auto found = find_record(settings, &config::Settings::schedule_programs, field(body, "id"));
  if (!found) return refuse(NO_PROGRAM);
  const scheduler::Program program = scheduler::Program::from_json(*found);
  const auto start = scheduler::to_minutes(program.start);
  // A program without a valid start time has no next run, so there is nothing to skip and the
  // request succeeds.
  if (!start) return {};
  const std::string core = program_core(*found, request_core);
  const LocalTime now = LocalTime::at(context.clock.wall());
  context.glue.locked([&](scheduler_glue::Locked& view) {
    scheduler::Scheduler& engine = view.engine(core);
    engine.programs = scheduler_glue::programs_for(settings, core);
    // Searches at most SKIP_HORIZON_DAYS ahead. If no run falls within that span nothing is
    // marked, and the answer is still a success.
    const auto next = engine.next_occurrence(now, *start, program, SKIP_HORIZON_DAYS);
    if (!next) return;
    // Marks the program as already fired on the day of its next run. Skipped on a Saturday, a
    // program due next on Monday gets Monday's date here, and later runs are unaffected.
    engine.last_fired[program.id] = next->date.iso();
    view.save();
  });
  return {};
}

Outcome stop(Context& context, const Json&, const std::string& core) {
  context.glue.locked([&](scheduler_glue::Locked& view) {
    // The run is cleared before the robot is called, so the engine holds no active run even if the
    // dock command fails with 502.
    view.engine(core).active.reset();
    view.save();
  });
  const config::Settings settings = context.settings.copy();
  auto robot = scheduler_glue::robot_for(settings, core);
  // When no robot matches the core, the scheduler's own robot is sent to the dock instead.
  if (!robot) robot = scheduler_glue::scheduler_robot(settings);
  try {
    // Thrown inside the try so that a missing robot, a missing link and a failed command all give
    // the same form of answer.
    if (!robot) throw control::ControlError(std::string(NO_ROBOT));
    link_for(context, *robot)->dock();
  } catch (const std::exception& e) {
    return refuse("Could not send it to the dock: " + std::string(e.what()), 502);
  }
  return {};
}

// ---- zone schedules and rain rules ----

Outcome save_zone(Context& context, const Json& body, const std::string&) {
  const bool enabled = enabled_or_new(body);
  const std::string name = clean_name(field(body, "name"));
  if (name.empty()) return refuse("Give the zone schedule a name.");
  const std::string start = clean_text(field(body, "start"));
  const std::string end = clean_text(field(body, "end"));
  const auto from = scheduler::to_minutes(start);
  const auto to = scheduler::to_minutes(end);
  if (!from || !to) return refuse("Pick a valid start and end time.");
  // Only equal times are refused. An end before the start, such as 22:00 to 06:00, is accepted.
  if (*from == *to) return refuse("The start and end times cannot be the same.");
  const Json days = clean_days(field(body, "days"));
  if (days.empty()) return refuse("Choose at least one day.");
  const Json zones = clean_ids(field(body, "zones"));
  if (zones.empty()) return refuse("Pick at least one no-go zone.");
  const Json record = {{"id", record_id(body, "z_")},
                       {"name", name},
                       {"enabled", enabled},
                       {"days", days},
                       {"start", start},
                       {"end", end},
                       {"zones", zones}};
  context.settings.change_and_save(
      [&](config::Settings& s) { replace_or_append(s, &config::Settings::zone_schedules, record); });
  return {200, Json{{"zoneScheduleId", record["id"]}}};
}

Outcome save_condition(Context& context, const Json& body, const std::string&) {
  const bool enabled = enabled_or_new(body);
  const std::string name = clean_name(field(body, "name"));
  if (name.empty()) return refuse("Give the rule a name.");
  const Json zones = clean_ids(field(body, "zones"));
  if (zones.empty()) return refuse("Pick at least one no-go zone.");
  const auto amount = scheduler::real_number(field(body, "amountIn"));
  // The amount is kept to three decimals, so 0.2537 is stored as 0.254. A missing, unreadable,
  // zero or negative amount becomes 0.1.
  const double amount_in = amount && *amount > 0 ? num_text::round_half_even(*amount, 3) : 0.1;
  const std::int64_t dry_days =
      std::clamp<std::int64_t>(scheduler::whole_number(field(body, "dryDays")).value_or(1), 1, 30);
  const Json record = {{"id", record_id(body, "c_")}, {"name", name},         {"enabled", enabled}, {"trigger", "rain"},
                       {"amount_in", amount_in},      {"dry_days", dry_days}, {"zones", zones}};
  context.settings.change_and_save(
      [&](config::Settings& s) { replace_or_append(s, &config::Settings::zone_conditions, record); });
  return {200, Json{{"conditionId", record["id"]}}};
}

// Wraps `toggle` for lists whose refusal needs its own sentence.
Outcome toggle_in(Context& context, RecordList list, const Json& body, std::string_view missing) {
  if (!toggle(context, list, body)) return refuse(missing);
  return {};
}

// ---- mowing direction ----

Outcome restore_direction(Context& context, const Json&, const std::string& core) {
  // The result of the restore is passed on as it is, under its own key beside the payload.
  return {200, Json{{"restore", context.services.mowing_direction->restore(core)}}};
}

Outcome sync_direction(Context& context, const Json&, const std::string& core) {
  return {200, Json{{"sync", context.services.mowing_direction->sync(core, "asked for by hand")}}};
}

using Action = std::function<Outcome(Context&, const Json& body, const std::string& core)>;

// Maps the last part of the URL to its handler. The table is built on the first call and then only
// read, so requests on several threads can share it. A new action needs just an entry here, since
// the route is registered by prefix.
const std::map<std::string, Action, std::less<>>& actions() {
  using S = config::Settings;
  static const std::map<std::string, Action, std::less<>> table = {
      {"settings", change_settings},
      {"enable", enable},
      {"confirm-manual", confirm_manual},
      {"disable", disable},
      {"program", save_program},
      {"toggle", toggle_program},
      {"delete", delete_program},
      {"run-now", run_now},
      {"skip", skip},
      {"stop", stop},
      {"zone", save_zone},
      {"zone-toggle", [](Context& c, const Json& b,
                         const std::string&) { return toggle_in(c, &S::zone_schedules, b, "No such zone schedule."); }},
      {"zone-delete",
       [](Context& c, const Json& b, const std::string&) {
         // Deleting succeeds even for an unknown id, while toggling one is refused.
         remove_records(c, &S::zone_schedules, b);
         return Outcome{};
       }},
      {"condition", save_condition},
      {"condition-toggle", [](Context& c, const Json& b,
                              const std::string&) { return toggle_in(c, &S::zone_conditions, b, "No such rule."); }},
      {"condition-delete",
       [](Context& c, const Json& b, const std::string&) {
         remove_records(c, &S::zone_conditions, b);
         return Outcome{};
       }},
      {"stripeway", change_direction},
      {"stripeway-restore", restore_direction},
      {"stripeway-sync", sync_direction},
  };
  return table;
}

constexpr std::string_view ACTION_PREFIX = "/api/scheduler/";

std::string first_active_serial(Context& context) {
  const auto robot = scheduler_glue::scheduler_robot(context.settings.copy());
  return robot ? robot->serial : std::string();
}

// A robot named in the request comes first, then the scheduler's own; with none the core is "".
std::string get_core(Context& context, handler::Handler& h) {
  if (auto robot = h.robot()) return *robot;
  return first_active_serial(context);
}

// For a POST the serial in the body outranks the robot given with the request, so an action
// follows the record it was sent with.
std::string post_core(Context& context, handler::Handler& h) {
  const Json& serial = field(h.body(), "serial");
  if (serial.is_string()) return serial.get<std::string>();
  if (auto robot = h.robot()) return *robot;
  return first_active_serial(context);
}

}  // namespace

// Runs one action and wraps its result. A refusal goes back unchanged; a success is answered with
// the full scheduler payload, so the page can redraw from a single response.
Outcome run_action(Context& context, const std::string& action, const Json& body, const std::string& core) {
  const auto found = actions().find(action);
  if (found == actions().end()) return refuse(UNKNOWN_ACTION, 404);
  try {
    Outcome outcome = found->second(context, body, core);
    if (outcome.status != 200) return outcome;
    // Built after the action has run, so it shows the state the action left behind.
    Json answer = payload(context, core);
    answer["ok"] = true;
    if (outcome.body.is_object()) {
      // The action's own keys are laid over the payload, `ok` included, and win where both have
      // the same name.
      for (const auto& [key, value] : outcome.body.items()) answer[key] = value;
    }
    return {200, answer};
  } catch (const handler::BodyRefused& e) {
    // A malformed body is the sender's mistake: it gets 400 and no log entry. Other exceptions are
    // logged and answered with 500.
    return refuse(e.what());
  } catch (const std::exception& e) {
    log::named<"scheduler">()->error("scheduler action {} failed: {}", action, e.what());
    return refuse(e.what(), 500);
  }
}

// The handlers hold `context` by reference, so it has to outlive the table.
void register_routes(routes::Table& table, Context& context) {
  table.get("/api/scheduler",
            [&context](handler::Handler& h) { h.send_json(200, payload(context, get_core(context, h))); });
  table.get("/api/schedule/integrity", [](handler::Handler& h) { h.send_json(200, Json{{"faults", Json::array()}}); });
  table.get("/api/scheduler/stripeway-survey", [&context](handler::Handler& h) {
    h.send_json(200, context.services.mowing_direction->survey(get_core(context, h)));
  });
  table.post_prefix(std::string(ACTION_PREFIX), [&context](handler::Handler& h) {
    // "/api/scheduler/run-now" loses its first 15 characters and leaves "run-now". A name that is
    // not in the table gets 404 from run_action.
    const std::string action = h.route().substr(ACTION_PREFIX.size());
    const Outcome outcome = run_action(context, action, h.body(), post_core(context, h));
    h.send_json(outcome.status, outcome.body);
  });
}

}  // namespace corvale::scheduler_routes
