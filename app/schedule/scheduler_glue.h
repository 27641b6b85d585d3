// The scheduler in the running service: one engine per robot and one for the no-go zone rules,
// all behind one scheduler lock and kept in scheduler_state.json; the "scheduler" thread that
// ticks each robot's engine on a snapshot of its newest samples and carries the actions out
// through the control fleet, outside the lock; the zone pass that writes the robot's no-go zones
// at real transitions; the plan and zone lists the pages show, served from caches refreshed in
// the background. A state file that could not be read is never overwritten. Safe from any
// thread; what Parts names must outlive the object, whose destructor stops its threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/clock.h"
#include "app/base/json.h"
#include "app/base/log.h"
#include "app/base/one_shots.h"
#include "app/base/worker.h"
#include "app/robot/control_fleet.h"
#include "app/schedule/scheduler.h"
#include "app/settings/config_live.h"
#include "app/store/record_store.h"
#include "app/yard/map_editor.h"

namespace corvale::scheduler_glue {

inline constexpr double FIRST_PASS_S = 20.0;
inline constexpr double PASS_S = 30.0;
inline constexpr double MEASURE_EVERY_S = 3600.0;
// A plan state or charging reading older than this says nothing about the robot now.
inline constexpr double FRESH_S = 75.0;
inline constexpr double REACHABLE_S = 150.0;
inline constexpr double STATUS_LOOKBACK_S = 400.0;
inline constexpr int STATUS_ROWS = 120;
inline constexpr double READING_LOOKBACK_S = 900.0;
inline constexpr double CONSUMPTION_WINDOW_S = 30.0 * 86400.0;
inline constexpr double PLANS_MAX_AGE_S = 300.0;
inline constexpr double PLANS_TIMEOUT_S = 20.0;
inline constexpr double ZONES_MAX_AGE_S = 120.0;
inline constexpr int RAIN_DAYS = 33;
inline constexpr std::string_view STATE_FILE = "scheduler_state.json";
inline constexpr std::string_view PARKED_JOB_DROPPED =
    "You stopped the robot, so Corvale will not send it back out to finish the job it had parked. The program runs "
    "again at its next scheduled time.";

// The rain of the recent days, and whether weather data is available at all.
struct Rain {
  scheduler::RainByDay by_day;
  bool available = false;
};

// What the scheduler reaches beyond the store, the settings and the fleet. Every hook may be
// called from the scheduler thread and request threads alike.
struct Hooks {
  // The robot's plan objects, blocking up to `timeout` seconds; throws when they cannot be read.
  std::function<Json(const std::string& serial, double timeout)> robot_plans;
  // The map editor session with the stored account; throws on failure.
  map_editor::Call edit;
  // Points the robot's mowing direction before a scheduled plan starts; never throws.
  std::function<void(const std::string& serial, const std::string& reason)> stripeway_sync;
  // The owner's notification channels, and the pages' banner; neither throws.
  std::function<void(const std::string& title, const std::string& body, const std::string& severity)> notify;
  std::function<void(const std::string& title, const std::string& body, const std::string& severity)> banner;
  // Keeps a snapshot of a freshly read plan list; never throws.
  std::function<void(const std::string& serial, const Json& plans)> record_plans;
  // The rain of the last days before an instant; never throws.
  std::function<Rain(double now, int days_back)> rain;
  // The robot's name for notice titles.
  std::function<std::string(const std::string& serial)> robot_name;
};

struct Parts {
  config::LiveSettings& settings;
  storage::RecordStore& store;
  // The control fleet's links; null: every command fails as signed out.
  control::Links* fleet;
  std::filesystem::path data_dir;
  Clock& clock;
  Hooks hooks;
};

class Glue;

namespace detail {
inline log::Logger log() { return log::named<"scheduler">(); }
}  // namespace detail

// The engines as a caller holding the scheduler lock sees them.
class Locked {
 public:
  // The serial's engine, made on first use from its loaded state.
  scheduler::Scheduler& engine(const std::string& serial);
  scheduler::Scheduler& zones();
  // The robot's engine if one is made or was loaded, else null; never makes one.
  scheduler::Scheduler* existing(const std::string& serial);
  // Writes every engine's state (a no-op while the state file is unreadable).
  void save();

 private:
  friend class Glue;
  explicit Locked(Glue& glue) : glue_(glue) {}
  Glue& glue_;
};

// The first active robot (the engine of a zone rule acts on it), or absent.
std::optional<config::Robot> scheduler_robot(const config::Settings& settings);
// The active robot whose serial is `serial`, or absent.
std::optional<config::Robot> robot_for(const config::Settings& settings, const std::string& serial);
// The owner's programs of one robot (a program without a serial belongs to the empty one).
std::vector<scheduler::Program> programs_for(const config::Settings& settings, const std::string& serial);
// Plan id text to name, of the plans with an id.
scheduler::Scheduler::PlanNames plan_names(const Json& plans);
// Removes the marks an earlier version's map check left on a row the owner switches on.
void clear_integrity_mark(Json& row, bool enabled);

class Glue {
 public:
  // Reads the state file (once).
  explicit Glue(Parts parts);
  ~Glue();
  Glue(const Glue&) = delete;
  Glue& operator=(const Glue&) = delete;

  // The "scheduler" thread: a first pass after FIRST_PASS_S, then one every PASS_S.
  void start();
  void stop();
  // One pass of the loop; never throws.
  void pass();

  // fn(Locked&) under the scheduler lock; nothing else may block inside it.
  template <class F>
  auto locked(F&& fn) {
    std::lock_guard lock(mutex_);
    Locked view(*this);
    return std::forward<F>(fn)(view);
  }

  scheduler::Snapshot snapshot(const std::string& serial, const scheduler::LocalTime& when);
  // Plan run times and battery use from the recording, at most hourly unless forced.
  void refresh_measured(const std::string& serial, bool force = false);
  // Plan id text to the measured detail of that plan, of the last measurement.
  Json measured_detail(const std::string& serial);

  // The robot's plans: the cached list while it is not empty and younger than `max_age`, else
  // read now (blocking); a failed read keeps the last list.
  Json plans(const config::Robot& robot, double max_age = PLANS_MAX_AGE_S);
  struct PlanList {
    Json plans = Json::array();
    double at = 0.0;        // when the robot gave this list; 0 when it never answered
    bool answered = false;  // this call read the robot (a cached or kept list says false)
  };
  // The same, saying whether the robot answered this time and when the list was read.
  PlanList plan_list(const config::Robot& robot, double max_age = PLANS_MAX_AGE_S);
  // Never waits for the robot: the last list, with a refresh started in the background when it
  // is stale (one per robot at a time).
  Json cached_plans(const config::Robot& robot);
  // What the robot's current plans lack against its newest non-empty snapshot in the plan
  // vault, with the plans its programs start; nothing lost without a robot.
  Json plans_lost(const std::optional<config::Robot>& robot);
  std::filesystem::path plans_backup_path() const;
  // The first active robot's no-go zones [{id, name, enable}], likewise never waiting.
  Json cached_nogozones();
  // The next look at the zones reads the robot again.
  void nogozones_stale();

  void stand_down(const std::string& serial, const std::string& why);
  std::optional<std::string> active_program(const std::string& serial);
  // Switches back on the rows an earlier version's map check switched off; the count.
  int undo_old_integrity_disables();
  // Switches off the robot maker's own schedules of one robot: {mode: "signin"}, {mode:
  // "manual", error} or {mode: "auto", count, total}.
  Json disable_yarbo_schedules(const config::Robot& robot);

  // The rain rules now: wanted states, zones named, status rows.
  scheduler::RainStates condition_zone_states(const scheduler::LocalTime& now);
  bool weather_available(const scheduler::LocalTime& now);
  // One no-go zone pass.
  void reconcile_zones(const scheduler::LocalTime& now);

  // The state file could not be read at start: nothing is written for this process.
  bool unreadable() const { return unreadable_; }
  std::filesystem::path state_path() const { return parts_.data_dir / STATE_FILE; }
  const Parts& parts() const { return parts_; }

 private:
  friend class Locked;

  struct CachedList {
    Json items = Json::array();
    double fetched_at = 0.0;  // 0 until the robot has answered once
    bool refreshing = false;
  };

  void load_state();
  void save_locked();
  scheduler::Scheduler& engine_locked(const std::string& serial);

  void run();
  void tick_robots(const config::Settings& settings, const scheduler::LocalTime& now);
  void carry_out(const config::Robot& robot, const std::vector<scheduler::Action>& actions);
  void run_action(control::RobotControl& link, const config::Robot& robot, const scheduler::Action& action);
  void run_event(const config::Robot& robot, const scheduler::Action& action);
  std::string title_for(const std::string& serial);
  void notify(const std::string& title, const std::string& body);
  void notify_zone(const std::string& title, const std::string& detail);
  Json read_nogozones(const config::Settings& settings);

  Parts parts_;
  std::mutex mutex_;  // the scheduler lock
  std::map<std::string, scheduler::Scheduler> engines_;
  scheduler::Scheduler zone_engine_;
  Json loaded_cores_ = Json::object();  // robots whose engine is not made keep this state
  bool unreadable_ = false;
  bool undo_tried_ = false;

  std::mutex cache_mutex_;  // the lists and measurements below; never held while the robot is asked
  std::map<std::string, CachedList> plans_;
  CachedList zones_;
  std::map<std::string, double> measured_at_;
  std::map<std::string, Json> measured_detail_;

  OneShots refreshes_;
  Worker thread_;
};

}  // namespace corvale::scheduler_glue
