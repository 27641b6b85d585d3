// The state file, the loop and carrying out the engines' actions.
#include "app/schedule/scheduler_glue.h"

#include <fstream>
#include <sstream>

#include "app/backup/moveto.h"
#include "app/base/atomic_file.h"
#include "app/base/json_text.h"
#include "app/base/log.h"

namespace corvale::scheduler_glue {

namespace fs = std::filesystem;
using scheduler::Action;
using scheduler::LocalTime;
using scheduler::Scheduler;

namespace {

// A robot the owner still has in the settings, switched on or not: its saved state is kept.
bool still_configured(const config::Settings& settings, const std::string& serial) {
  for (const auto& robot : settings.robots) {
    if (robot.serial == serial) return true;
  }
  return false;
}

// Gives the key under which load_state files a single-robot state. With robots whose serials are
// "" and "A7" it is "A7", even if that robot is switched off. With no serial at all it is "",
// which still_configured matches against a robot whose own serial is empty.
std::string migration_serial(const config::Settings& settings) {
  for (const auto& robot : settings.robots) {
    if (!robot.serial.empty()) return robot.serial;
  }
  return "";
}

}  // namespace

std::optional<config::Robot> scheduler_robot(const config::Settings& settings) {
  const auto robots = settings.active_robots();
  if (robots.empty()) return std::nullopt;
  return robots.front();
}

std::optional<config::Robot> robot_for(const config::Settings& settings, const std::string& serial) {
  for (const auto& robot : settings.active_robots()) {
    if (robot.serial == serial) return robot;
  }
  return std::nullopt;
}

std::vector<scheduler::Program> programs_for(const config::Settings& settings, const std::string& serial) {
  std::vector<scheduler::Program> programs;
  if (!settings.schedule_programs.is_array()) return programs;
  for (const Json& record : settings.schedule_programs) {
    if (!record.is_object()) continue;
    const Json& owner = member_or_null(record, "serial");
    // A serial of another JSON type, say the number 12, counts as empty just like a missing one,
    // so such a program is given only to a robot whose own serial is empty.
    const std::string of = owner.is_string() ? owner.get<std::string>() : std::string();
    if (of == serial) programs.push_back(scheduler::Program::from_json(record));
  }
  return programs;
}

Scheduler::PlanNames plan_names(const Json& plans) {
  Scheduler::PlanNames names;
  if (!plans.is_array()) return names;
  for (const Json& plan : plans) {
    if (!plan.is_object() || !plan.contains("id")) continue;
    const Json& name = member_or_null(plan, "name");
    // A plan without a text name still gets an entry, with an empty name, so the result is empty
    // only when no plan has an id. tick_robots relies on that to tell a failed read from a real
    // list.
    names[scheduler::plan_key(plan["id"])] = name.is_string() ? name.get<std::string>() : std::string();
  }
  return names;
}

// ---- the engines under the lock ----

Scheduler& Locked::engine(const std::string& serial) { return glue_.engine_locked(serial); }
Scheduler& Locked::zones() { return glue_.zone_engine_; }
Scheduler* Locked::existing(const std::string& serial) {
  if (auto found = glue_.engines_.find(serial); found != glue_.engines_.end()) return &found->second;
  // A serial with loaded state but no engine yet gets its engine built here, so a job parked
  // before a restart is found even before the first tick. An unknown serial leaves engines_ as it
  // was.
  if (glue_.loaded_cores_.contains(serial)) return &glue_.engine_locked(serial);
  return nullptr;
}
void Locked::save() { glue_.save_locked(); }

Glue::Glue(Parts parts) : parts_(std::move(parts)) { load_state(); }

Glue::~Glue() { stop(); }

// The caller must hold mutex_. The returned reference stays valid while other robots' engines are
// added, because a std::map does not move its elements. The loaded entry is left in place;
// save_locked later writes the engine's own state over it.
Scheduler& Glue::engine_locked(const std::string& serial) {
  if (auto found = engines_.find(serial); found != engines_.end()) return found->second;
  const Json state = loaded_cores_.contains(serial) ? loaded_cores_[serial] : Json(nullptr);
  return engines_.emplace(serial, Scheduler({}, {}, {}, state)).first->second;
}

// ---- the state file ----

void Glue::load_state() {
  const fs::path path = state_path();
  std::error_code error;
  if (!fs::exists(path, error)) return;
  Json document;
  try {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("it cannot be opened");
    std::stringstream text;
    text << in.rdbuf();
    document = json_text::parse(text.str());
    if (!document.is_object()) throw std::runtime_error("it does not hold an object");
  } catch (const std::exception& e) {
    detail::log()->error(
        "{} exists but could not be read ({}); running with an empty schedule state and refusing to overwrite it",
        path.string(), e.what());
    // Nothing resets this flag, so save_locked refuses to write for the rest of this object's
    // life, while the engines go on working in memory from an empty state.
    unreadable_ = true;
    return;
  }
  Json zones;
  // Either key is enough to recognise the layout with one entry per robot, for example {"cores":
  // {"A7": {...}}, "zones": {...}}. A part that is missing or not an object is then taken as empty
  // instead of failing the load.
  if (document.contains("cores") || document.contains("zones")) {
    const Json& cores = member_or_null(document, "cores");
    loaded_cores_ = cores.is_object() ? cores : Json::object();
    zones = member_or_null(document, "zones");
  } else {
    // The single-robot layout: one engine's state, which also held the zone state.
    loaded_cores_ = Json{{migration_serial(parts_.settings.copy()), document}};
    zones = document;
  }
  zone_engine_ = Scheduler({}, {}, {}, zones.is_object() ? zones : Json::object());
}

// Must run under mutex_, since it reads all the engines and also prunes loaded_cores_. It builds
// the whole document from the current settings each time, so what is not put into `cores` here is
// gone from the file after the write.
void Glue::save_locked() {
  if (unreadable_) {
    detail::log()->error("not writing schedule state: it would overwrite a file we could not read");
    return;
  }
  const config::Settings settings = parts_.settings.copy();
  Json cores = Json::object();
  // A robot whose engine this process never made keeps what was loaded for it, so a save
  // never drops the chains and history of robots not ticked yet or switched off; only a
  // robot the owner removed loses its entry.
  for (auto it = loaded_cores_.begin(); it != loaded_cores_.end();) {
    if (still_configured(settings, it.key())) {
      cores[it.key()] = it.value();
      ++it;
    } else {
      it = loaded_cores_.erase(it);
    }
  }
  // Live engines come second so that their current state replaces the loaded entry of the same
  // serial; in the other order a save would bring back the state from startup. The engine of a
  // removed robot stays in memory but is not written.
  for (const auto& [serial, engine] : engines_) {
    if (still_configured(settings, serial)) cores[serial] = engine.to_state();
  }
  const Json document = {{"cores", cores}, {"zones", zone_engine_.to_state()}};
  try {
    fs::create_directories(parts_.data_dir);
    atomic_file::write(state_path(), json_text::compact(document));
  } catch (const std::exception& e) {
    // A failed write is only logged. The state is still held in memory, and the next save writes
    // all of it again.
    detail::log()->debug("could not persist scheduler state: {}", e.what());
  }
}

// ---- the loop ----

void Glue::start() {
  if (thread_.started()) return;
  thread_ = Worker("scheduler", [this](std::stop_token stop) {
    // A false result means the wait was cut short by a stop, so the thread ends without a pass.
    // The later wait begins when a pass ends: a pass that takes 12 s puts the starts 42 s apart.
    if (!parts_.clock.sleep_for(FIRST_PASS_S, stop)) return;
    while (!stop.stop_requested()) {
      pass();
      if (!parts_.clock.sleep_for(PASS_S, stop)) return;
    }
  });
}

// The thread and the background refreshes both use this object's members, so the destructor comes
// through here before those members are destroyed.
void Glue::stop() {
  thread_ = Worker();  // the running one is asked to stop and joined
  refreshes_.stop_all();
}

void Glue::pass() {
  try {
    const config::Settings settings = parts_.settings.copy();
    for (const auto& robot : settings.active_robots()) {
      // The flag is read in a lock of its own that is released before refresh_measured runs,
      // because that method takes the same lock to hand over its results and std::mutex cannot be
      // locked twice by one thread. Measuring goes on even while scheduling is switched off.
      const bool force = locked([&](Locked& view) { return view.engine(robot.serial).remeasure; });
      refresh_measured(robot.serial, force);
    }
    if (settings.scheduling_enabled && !moveto::handed_over(settings)) {
      // The time is taken once, so every robot and the zone rules are judged at the same moment
      // even when reading the plans of one robot is slow.
      const LocalTime now = LocalTime::at(parts_.clock.wall());
      tick_robots(settings, now);
      reconcile_zones(now);
    }
  } catch (const std::exception& e) {
    detail::log()->error("scheduler tick failed: {}", e.what());
  }
  if (undo_tried_) return;
  // Set before the attempt, so one that throws is not repeated on every pass. The separate try
  // block lets it run even when the ticks above failed.
  undo_tried_ = true;
  try {
    if (const int undone = undo_old_integrity_disables(); undone > 0) {
      detail::log()->warn("re-enabled {} schedule(s) that an earlier version had turned off", undone);
    }
  } catch (const std::exception& e) {
    detail::log()->error("could not undo old schedule disables: {}", e.what());
  }
}

void Glue::tick_robots(const config::Settings& settings, const LocalTime& now) {
  const scheduler::Curfew curfew = scheduler::Curfew::from_json(settings.curfew);
  bool dirty = false;
  for (const auto& robot : settings.active_robots()) {
    // Asked before the lock: a sleeping robot may take the whole read time to fail.
    const Scheduler::PlanNames names = plan_names(plans(robot));
    const std::vector<Action> actions = locked([&](Locked& view) {
      Scheduler& engine = view.engine(robot.serial);
      // The owner's settings are copied into the engine before each tick, so an edited program,
      // curfew or resume choice takes effect on the next pass without a restart.
      engine.programs = programs_for(settings, robot.serial);
      engine.curfew = curfew;
      engine.smart_resume = settings.smart_resume;
      // An empty map usually means the robot did not answer, so the names from an earlier pass are
      // kept for the engine's texts.
      if (!names.empty()) engine.plan_names = names;
      std::vector<Action> due = engine.tick(snapshot(robot.serial, now));
      // An active program can change the engine's state without producing an action, so it also
      // calls for a save. One save after the loop then covers all the robots.
      dirty = dirty || !due.empty() || engine.active.has_value();
      return due;
    });
    // The lock is free again here: commands talk to the robot and may be slow, and other threads
    // need the engines meanwhile.
    if (!actions.empty()) carry_out(robot, actions);
  }
  if (dirty) locked([](Locked& view) { view.save(); });
}

// A link that cannot be had fails that robot's commands only: its events still go out, the
// engine's own retries deal with the commands, and the other robots are ticked as usual.
void Glue::carry_out(const config::Robot& robot, const std::vector<Action>& actions) {
  std::shared_ptr<control::RobotControl> link;
  // This reason stands when there is no fleet or when the fleet returns no link; an exception from
  // the fleet replaces it with its own text.
  std::string no_link = std::string(control::SIGN_IN_FIRST);
  if (parts_.fleet) {
    try {
      link = parts_.fleet->get(robot.host, robot.serial, static_cast<int>(robot.port));
    } catch (const std::exception& e) {
      no_link = e.what();
    }
  }
  for (const Action& action : actions) {
    if (action.kind == "event") {
      run_event(robot, action);
    } else if (link) {
      run_action(*link, robot, action);
    } else {
      detail::log()->warn("scheduler {} failed: {}", action.kind, no_link);
    }
  }
}

void Glue::run_action(control::RobotControl& link, const config::Robot& robot, const Action& action) {
  // Each action has its own try block, so a failed "take" is logged and the "start_plan" after it
  // in the list is still attempted.
  try {
    if (action.kind == "take") {
      link.take_control();
    } else if (action.kind == "start_plan") {
      const Json plan = action.plan_id ? Json(*action.plan_id) : Json(nullptr);
      // The direction is set before the start command goes out. For plan 7 the reason reads "plan
      // 7 starting"; an action without a plan id gives "plan null starting" and passes JSON null
      // to start_plan.
      if (parts_.hooks.stripeway_sync) {
        parts_.hooks.stripeway_sync(
            robot.serial, "plan " + (action.plan_id ? std::to_string(*action.plan_id) : "null") + " starting");
      }
      link.start_plan(plan, action.percent);
    } else if (action.kind == "dock") {
      link.dock();
    } else if (action.kind == "event") {
      run_event(robot, action);
    }
  } catch (const control::ControlError& e) {
    detail::log()->warn("scheduler {} failed: {}", action.kind, e.what());
  } catch (const std::exception& e) {
    detail::log()->error("scheduler action {} failed: {}", action.kind, e.what());
  }
}

void Glue::run_event(const config::Robot& robot, const Action& action) {
  const Json event = action.event.value_or(Json::object());
  const std::string text = event.value("text", "");
  const std::string type = event.value("type", "");
  detail::log()->info("scheduler: {}", text);
  // Only these three types reach the owner's channels; other events end in the log. An action that
  // carries no event has an empty type and so is only logged.
  if (type == "curfew" || type == "start_failed" || type == "skipped") notify(title_for(robot.serial), text);
}

std::string Glue::title_for(const std::string& serial) {
  const std::string name = parts_.hooks.robot_name ? parts_.hooks.robot_name(serial) : serial;
  return "Scheduler \u2014 " + name;
}

// Notices are best effort: a missing hook is skipped and an exception is logged, so callers such
// as stand_down go on to their next step.
void Glue::notify(const std::string& title, const std::string& body) {
  if (!parts_.hooks.notify) return;
  try {
    parts_.hooks.notify(title, body, "info");
  } catch (const std::exception& e) {
    detail::log()->debug("could not send a scheduler notice: {}", e.what());
  }
}

}  // namespace corvale::scheduler_glue
