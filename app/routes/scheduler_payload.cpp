// The scheduler payload of one core: settings, the core's engine under the scheduler lock,
// and the plan and no-go zone lists from their caches, so a poll never waits for the robot.
#include <algorithm>
#include <cmath>

#include "app/backup/moveto.h"
#include "app/base/num_text.h"
#include "app/routes/scheduler_routes.h"

#include "app/routes/scheduler_direction.h"

namespace corvale::scheduler_routes {

namespace {

using scheduler::LocalTime;

// Ids are looked up through plan_key, the same key that the plan minutes use. A plan with no known
// name gives null.
Json plan_name_or_null(const scheduler::Scheduler::PlanNames& names, const Json& id) {
  const auto found = names.find(scheduler::plan_key(id));
  return found == names.end() ? Json(nullptr) : Json(found->second);
}

// The names run parallel to the row's plans, with null in place of an unknown name, so position 2
// in one list belongs to position 2 in the other. A row without plans gets an empty list.
Json with_plan_names(Json row, const scheduler::Scheduler::PlanNames& names) {
  Json listed = Json::array();
  for (const Json& id : member_or_null(row, "plans")) listed.push_back(plan_name_or_null(names, id));
  row["planNames"] = listed;
  return row;
}

// The names of the zones a rule names, null for a zone not on the list.
Json with_zone_names(Json rule, const Json& zones) {
  Json names = Json::array();
  for (const Json& id : member_or_null(rule, "zones")) {
    Json name = nullptr;
    for (const Json& zone : zones) {
      // The search goes on after a match, so if two zones share an id, the later one's name is
      // shown.
      if (scheduler::whole_number(member_or_null(zone, "id")) == scheduler::whole_number(id)) {
        name = member_or_null(zone, "name");
      }
    }
    names.push_back(name);
  }
  rule["zoneNames"] = names;
  return rule;
}

Json active_run(const scheduler::Scheduler& engine, const scheduler::Scheduler::PlanNames& names) {
  if (!engine.active) return nullptr;
  const scheduler::ScheduledRun& run = *engine.active;
  const scheduler::Program* program = engine.program(run.program_id);
  // The plan being worked on is the front of the queue and stays in it, so a queue of 4 and 9
  // gives 4 as the current plan and both 4 and 9 as remaining.
  const Json current = run.queue.empty() ? Json(nullptr) : run.queue.front();
  return Json{{"programId", run.program_id},
              {"name", program && !program->name.empty() ? program->name : std::string("Program")},
              {"currentPlan", current},
              {"currentPlanName", current.is_null() ? Json(nullptr) : plan_name_or_null(names, current)},
              {"remaining", run.queue},
              {"waiting", run.waiting_since.has_value()},
              {"waitReason", run.wait_reason.empty() ? Json(nullptr) : Json(run.wait_reason)},
              {"waitingSince", run.waiting_since ? Json(run.waiting_since->iso_seconds()) : Json(nullptr)},
              {"resumePercent", run.resume_percent}};
}

// A projected start on a day the program already fired (or was skipped) will not happen.
bool fired_on_that_day(const scheduler::Scheduler& engine, const Json& row) {
  // Both fields must hold text, because get throws on null. A time that cannot be parsed counts as
  // not fired, and so does a program with no entry in last_fired. Only the day is compared, so the
  // hour of the start does not matter.
  const auto when = LocalTime::parse(member_or_null(row, "when").get<std::string>());
  const auto fired = engine.last_fired.find(member_or_null(row, "programId").get<std::string>());
  return when && fired != engine.last_fired.end() && fired->second == when->date.iso();
}

// The next runs without the starts already fired: such a program shows its following start.
std::vector<Json> next_runs_to_come(const scheduler::Scheduler& engine, const LocalTime& now) {
  std::vector<Json> rows;
  for (Json row : engine.next_runs(now)) {
    if (fired_on_that_day(engine, row)) {
      const scheduler::Program* program = engine.program(row["programId"].get<std::string>());
      const auto start = program ? scheduler::to_minutes(program->start) : std::nullopt;
      const auto skipped = LocalTime::parse(row["when"].get<std::string>());
      // The search for the following start begins at the one being skipped. The row is dropped if
      // the program is gone, its start cannot be read or no later start is found.
      const auto next = start && skipped ? engine.next_occurrence(*skipped, *start, *program, 8) : std::nullopt;
      if (!next) continue;
      row["when"] = next->iso_seconds();
      // The blocked flag belonged to the old time, so it is worked out again for the new one.
      row["blocked"] = engine.curfew_active(*next);
    }
    rows.push_back(row);
  }
  // A moved start may now lie after rows that followed it, so the order is restored. Comparing the
  // text works because ISO times of one form sort in time order, and equal times keep their order.
  std::stable_sort(rows.begin(), rows.end(), [](const Json& a, const Json& b) {
    return a["when"].get<std::string>() < b["when"].get<std::string>();
  });
  return rows;
}

// Holds what is taken from the engine under the lock, so that payload can finish the rows after
// the lock is released.
struct EngineView {
  Json active = nullptr;
  Json history = Json::array();
  std::vector<Json> next_runs;
  std::vector<Json> upcoming;
  Json plan_minutes = Json::object();
  Json learned = Json::array();
};

EngineView read_engine(Context& context, const config::Settings& settings, const std::string& core, const Json& plans,
                       const scheduler::Scheduler::PlanNames& names) {
  // One moment is used for both projections, so the next runs and the upcoming list cannot
  // disagree about what is already past.
  const LocalTime now = LocalTime::at(context.clock.wall());
  return context.glue.locked([&](scheduler_glue::Locked& view) {
    scheduler::Scheduler& engine = view.engine(core);
    EngineView out;
    out.active = active_run(engine, names);
    for (std::size_t i = 0; i < engine.history.size() && i < static_cast<std::size_t>(HISTORY_SHOWN); ++i) {
      Json event = engine.history[i];
      event["planName"] = plan_name_or_null(names, member_or_null(event, "planId"));
      out.history.push_back(event);
    }
    // The engine gets the programs, curfew and resume switch from this request's settings before
    // anything is projected, so the lists below follow the same settings as the rest of the
    // answer.
    engine.programs = scheduler_glue::programs_for(settings, core);
    engine.curfew = scheduler::Curfew::from_json(settings.curfew);
    engine.smart_resume = settings.smart_resume;
    out.next_runs = next_runs_to_come(engine, now);
    // Rows already fired are struck out below, so more are requested to make up for them. With two
    // entries in last_fired, two extra rows are requested, and the size check trims any surplus.
    for (Json& row : engine.upcoming(now, UPCOMING_SHOWN + engine.last_fired.size())) {
      if (out.upcoming.size() < static_cast<std::size_t>(UPCOMING_SHOWN) && !fired_on_that_day(engine, row)) {
        out.upcoming.push_back(std::move(row));
      }
    }
    for (const Json& plan : plans) {
      const auto areas = member_or_null(plan, "areaIds");
      // A plan without an area list counts as one area, and an empty list is raised to one below,
      // so the estimate is never requested for zero areas.
      const std::int64_t count = areas.is_array() ? static_cast<std::int64_t>(areas.size()) : 1;
      const double minutes = engine.estimate_plan_seconds(plan["id"], std::max<std::int64_t>(count, 1)) / 60.0;
      out.plan_minutes[scheduler::plan_key(plan["id"])] = num_text::round_half_even(minutes, 0);
    }
    // Only the plan ids are passed on, as text; the durations themselves stay in the engine.
    for (const auto& [plan, seconds] : engine.plan_durations) out.learned.push_back(std::to_string(plan));
    return out;
  });
}

Json plan_workings(const Json& detail) {
  Json out = Json::object();
  for (const auto& [plan, measured] : detail.items()) {
    Json row = Json::object();
    for (const char* key : {"mowingS", "chargingS", "stalledS"}) {
      const Json& value = member_or_null(measured, key);
      // A time that was not measured stays null, so the page can tell it apart from a measured
      // zero.
      row[key] = value.is_number() ? Json(num_text::round_half_even(value.get<double>(), 0)) : Json(nullptr);
    }
    row["runs"] = member_or_null(measured, "runs");
    row["lastRun"] = member_or_null(measured, "lastRun");
    out[plan] = row;
  }
  return out;
}

// The first row with the rule's id is used. An empty object means no status was found, which is
// also the case when no states were fetched.
Json rain_status(const std::vector<Json>& rows, const Json& rule) {
  for (const Json& row : rows) {
    if (member_or_null(row, "id") == member_or_null(rule, "id")) return row;
  }
  return Json::object();
}

}  // namespace

Json payload(Context& context, const std::string& core) {
  // The answer is built from this one copy, so a change saved meanwhile cannot mix old and new
  // settings in it.
  const config::Settings settings = context.settings.copy();
  auto robot = scheduler_glue::robot_for(settings, core);
  // A core without a robot of its own borrows the scheduler's robot for the plan list, and the
  // serial in the answer is then that robot's. With neither, the plan list is empty.
  if (!robot) robot = scheduler_glue::scheduler_robot(settings);
  const Json plans = robot ? context.glue.cached_plans(*robot) : Json::array();
  const scheduler::Scheduler::PlanNames names = scheduler_glue::plan_names(plans);
  EngineView engine = read_engine(context, settings, core, plans, names);
  for (Json& row : engine.next_runs) row = with_plan_names(std::move(row), names);
  for (Json& row : engine.upcoming) row = with_plan_names(std::move(row), names);

  const Json zones = context.glue.cached_nogozones();
  Json zone_schedules = Json::array();
  for (const Json& rule : settings.zone_schedules) {
    if (rule.is_object()) zone_schedules.push_back(with_zone_names(rule, zones));
  }
  Json zone_conditions = Json::array();
  std::vector<Json> status;
  // The condition states are requested only when there is at least one rule to show them for.
  if (settings.zone_conditions.is_array() && !settings.zone_conditions.empty()) {
    status = context.glue.condition_zone_states(LocalTime::at(context.clock.wall())).status;
  }
  for (const Json& rule : settings.zone_conditions) {
    if (!rule.is_object()) continue;
    Json row = with_zone_names(rule, zones);
    row["status"] = rain_status(status, rule);
    zone_conditions.push_back(row);
  }

  Json programs = Json::array();
  for (const Json& program : settings.schedule_programs) {
    const Json& serial = member_or_null(program, "serial");
    // A serial that is not text is read as empty text instead of making get throw.
    if (program.is_object() && (serial.is_string() ? serial.get<std::string>() : std::string()) == core) {
      programs.push_back(program);
    }
  }
  Json cores = Json::array();
  for (const auto& active : settings.active_robots())
    cores.push_back({{"serial", active.serial}, {"label", active.label()}});
  Json plan_rows = Json::array();
  Json plan_names = Json::object();
  for (const Json& plan : plans) {
    // The id is read without a fallback, so each cached plan must have one, while a missing name
    // or area list becomes null.
    plan_rows.push_back(
        {{"id", plan["id"]}, {"name", member_or_null(plan, "name")}, {"areaIds", member_or_null(plan, "areaIds")}});
    plan_names[scheduler::plan_key(plan["id"])] = member_or_null(plan, "name");
  }

  // direction_card takes the settings by value, so the view it opens works on its own copy and
  // leaves this one unchanged.
  return Json{{"enabled", settings.scheduling_enabled},
              {"zoneSchedules", zone_schedules},
              {"zoneConditions", zone_conditions},
              {"planMinutes", engine.plan_minutes},
              {"learnedPlans", engine.learned},
              {"planWorkings", plan_workings(context.glue.measured_detail(core))},
              {"weatherEnabled", context.services.weather->source_on()},
              {"noGoZones", zones},
              {"stripeway", direction_card(settings, core)},
              {"curfew", settings.curfew},
              {"smartResume", settings.smart_resume},
              {"handedOver", moveto::handed_over(settings)},
              {"programs", programs},
              {"cores", cores},
              {"plans", plan_rows},
              {"planNames", plan_names},
              {"yarboSchedulesCleared", settings.yarbo_schedules_cleared},
              {"signedIn", settings.has_account()},
              {"yarboEmail", settings.yarbo_email},
              {"activeRun", engine.active},
              {"nextRuns", engine.next_runs},
              {"upcoming", engine.upcoming},
              {"history", engine.history},
              {"serial", robot ? Json(robot->serial) : Json(nullptr)},
              {"robotConfigured", robot.has_value()},
              {"units", settings.units}};
}

}  // namespace corvale::scheduler_routes
