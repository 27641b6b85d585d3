#include "tests/fakes/fake_mower.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <vector>

#include "app/base/protocol.h"
#include "app/base/seeded_random.h"
#include "tests/fakes/mower_route.h"

namespace corvale::testing {
namespace {

using Doing = FakeMower::Doing;

// plan_feedback's `state`: running, off the plan (held, or driving between areas), finished.
constexpr int PLAN_RUNNING = 1;
constexpr int PLAN_OFF_PLAN = 3;
constexpr int PLAN_FINISHED = 5;
// BodyMsg.recharge_state and StateMSG.on_going_recharging: heading home, on the dock.
constexpr int HEADING_HOME = 1;
constexpr int ON_DOCK = 2;
// BatteryMSG.status while the pack takes charge.
constexpr int TAKING_CHARGE = 3;
// The longest piece of time lived at once.
constexpr double PIECE_S = 1.0;
constexpr double FULL = 100.0;
// Off the dock and not working the pack still feeds the electronics.
constexpr double STANDING_DRAIN_PER_HOUR = 2.0;
// The most a planned route reported in plan progress goes between two of its points.
constexpr double ROUTE_POINT_M = 1.0;
// The per-head settings of the mower's areas, as the yard keeps them.
constexpr const char* MOWER_AREA_PARAMS = "mower_area_params";

double distance(RoutePoint a, RoutePoint b) { return std::hypot(b.x - a.x, b.y - a.y); }

double fold(double degrees) {
  const double folded = std::fmod(degrees, 180.0);
  return folded < 0 ? folded + 180.0 : folded;
}

Json route_point(RoutePoint p) { return Json{{"x", p.x}, {"y", p.y}}; }

// The points of the way from `from` to `to` after `from`, at most ROUTE_POINT_M apart.
void add_points(Json& path, RoutePoint from, RoutePoint to) {
  const int pieces = std::max(1, static_cast<int>(std::ceil(distance(from, to) / ROUTE_POINT_M)));
  for (int k = 1; k <= pieces; ++k) {
    const double f = static_cast<double>(k) / pieces;
    path.push_back(route_point({from.x + (to.x - from.x) * f, from.y + (to.y - from.y) * f}));
  }
}

std::vector<int> area_ids_of(const Json& plan) {
  std::vector<int> ids;
  const Json list = plan.value("areaIds", Json::array());
  if (!list.is_array()) return ids;
  for (const Json& id : list) {
    if (id.is_number_integer()) ids.push_back(id.get<int>());
  }
  return ids;
}

}  // namespace

struct FakeMower::Machine {
  Machine(FakeRobot& robot, FakeMowerOptions options, Clock& clock)
      : robot(robot), options(std::move(options)), clock(clock), random(this->options.sim.seed) {
    battery = this->options.battery;
    const RoutePoint dock = dock_of(robot.yard().map());
    x = dock.x;
    y = dock.y;
  }

  FakeRobot& robot;
  const FakeMowerOptions options;
  Clock& clock;

  std::mutex mutex;
  seeded_random::Random random;
  Doing doing = Doing::docked;
  Doing before_pause = Doing::mowing;
  double x = 0, y = 0, heading = 0;
  double battery = 0;
  double rest_left = 0;  // set when the pack is full
  bool full_noted = false;
  double away_s = 0;  // since it last left the dock

  // The job: the plan's route, where on it the robot is, and its figures.
  std::optional<int> plan_id;
  Json plan_id_sent;
  MowerRoute route;
  std::map<int, double> axes;  // each area's stripe axis in this job
  std::size_t leg = 0;
  double mow_total_m = 0, mow_done_m = 0, drive_left_m = 0;
  std::map<int, double> area_mow_m, area_done_m;  // the same per area
  double job_s = 0, job_started_at = 0, battery_at_start = 0;
  bool finished = false;  // the last job ran to its end
  bool tell_end = false;
  double since_progress = 0, since_heartbeat = 0;

  // ---- commands ----

  void start_plan(const Json& payload) {
    const std::optional<Json> plan = find_plan(robot.yard().plans(), payload.value("id", Json()));
    if (!plan) return;  // the robot says nothing and stays as it was
    std::lock_guard lock(mutex);
    start_locked(*plan, payload.value("percent", Json(0)));
  }

  // The axis the area's stripes take for its stripe setting as the yard holds it now.
  double stripe_axis_now(int area_id) const {
    const Json record = robot.yard().settings(MOWER_AREA_PARAMS, Json(area_id));
    const Json& angle = member_or_null(member_or_null(record, "first_clean_params"), "route_angle");
    const auto constant = options.stripe_constants.find(area_id);
    return fold(fold(angle.is_number() ? angle.get<double>() : 0.0) +
                (constant == options.stripe_constants.end() ? 0.0 : constant->second));
  }

  void start_locked(const Json& plan, const Json& percent) {
    std::map<int, double> planned_axes;
    for (int id : area_ids_of(plan)) planned_axes[id] = stripe_axis_now(id);
    MowerRoute planned = plan_route(robot.yard().map(), area_ids_of(plan), options.stripe_spacing,
                                    [&planned_axes](int id) { return planned_axes[id]; });
    if (planned.legs.empty()) return;
    route = std::move(planned);
    axes.clear();
    for (const auto& [id, m2] : route.areas_m2) axes[id] = planned_axes[id];
    plan_id = plan.value("id", Json()).is_number_integer() ? std::optional(plan["id"].get<int>()) : std::nullopt;
    plan_id_sent = plan.value("id", Json());
    mow_total_m = 0;
    area_mow_m.clear();
    area_done_m.clear();
    RoutePoint from{x, y};
    for (const RouteLeg& each : route.legs) {
      if (each.mowing) {
        mow_total_m += distance(from, each.to);
        area_mow_m[each.area_id] += distance(from, each.to);
      }
      from = each.to;
    }
    mow_done_m = 0;
    leg = 0;
    skip_to(mow_total_m * std::clamp(percent.is_number() ? percent.get<double>() : 0.0, 0.0, 99.0) / 100.0);
    job_s = 0;
    job_started_at = clock.wall();
    battery_at_start = battery;
    finished = false;
    if (doing == Doing::docked) away_s = 0;
    doing = route.legs[leg].mowing ? Doing::mowing : Doing::driving;
    since_progress = options.progress_s;  // progress at the next report
  }

  // A start part-way in: the mown legs before that point count as done, and the robot
  // drives from where it stands to the end of the last of them.
  void skip_to(double mown_m) {
    if (mown_m <= 0) return;
    RoutePoint from{x, y};
    double done = 0;
    std::size_t i = 0;
    for (; i < route.legs.size(); ++i) {
      const RouteLeg& each = route.legs[i];
      const double length = distance(from, each.to);
      if (each.mowing && done + length > mown_m) break;
      if (each.mowing) {
        done += length;
        area_done_m[each.area_id] += length;
      }
      from = each.to;
    }
    if (i >= route.legs.size()) return;
    mow_done_m = done;
    leg = i;
    route.legs.insert(route.legs.begin() + static_cast<std::ptrdiff_t>(i), RouteLeg{from, -1, false});
  }

  void pause() {
    std::lock_guard lock(mutex);
    if (doing != Doing::mowing && doing != Doing::driving) return;
    before_pause = doing;
    doing = Doing::paused;
  }

  void resume() {
    std::lock_guard lock(mutex);
    if (doing == Doing::paused) doing = before_pause;
  }

  // Ends the open job, a drive home included; on the dock there is nothing to end.
  void stop() {
    std::lock_guard lock(mutex);
    if (doing == Doing::docked || doing == Doing::standing) return;
    end_job();
    doing = Doing::standing;
  }

  void recharge() {
    std::lock_guard lock(mutex);
    if (doing == Doing::docked) return;
    end_job();
    doing = Doing::going_home;
  }

  // The job's end is told in the next progress report, so its last "running" is not carried on.
  void end_job() {
    route.legs.clear();
    leg = 0;
    tell_end = true;
  }

  bool job_open() const { return doing == Doing::driving || doing == Doing::mowing || doing == Doing::paused; }

  // ---- living ----

  void live(double seconds) {
    if (doing == Doing::docked) {
      dock_time(seconds);
      return;
    }
    away_s += seconds;
    if (job_open()) job_s += seconds;
    const bool working = doing == Doing::driving || doing == Doing::mowing || doing == Doing::going_home;
    battery = std::max(0.0, battery - (working ? options.drain_per_hour : STANDING_DRAIN_PER_HOUR) * seconds / 3600.0);
    if (doing == Doing::going_home) {
      drive_home(seconds);
    } else if (doing == Doing::driving || doing == Doing::mowing) {
      follow_route(seconds);
    }
  }

  void dock_time(double seconds) {
    if (battery < FULL) {
      battery = std::min(FULL, battery + options.charge_per_hour * seconds / 3600.0);
      if (battery >= FULL) rest_left = options.rest_s;
      return;
    }
    rest_left -= seconds;
    if (rest_left > 0 || !options.starts_by_itself) return;
    const Json plans = robot.yard().plans();
    if (plans.is_array() && !plans.empty() && plans[0].is_object()) start_locked(plans[0], 0);
    rest_left = options.rest_s;  // a plan that would not start is tried again after another rest
  }

  // Along the route by speed × time; past the last leg the job is done and it heads home.
  void follow_route(double seconds) {
    double left = seconds;
    while (left > 0 && leg < route.legs.size()) {
      const RouteLeg& each = route.legs[leg];
      const double speed = each.mowing ? options.mow_speed : options.drive_speed;
      const double length = distance({x, y}, each.to);
      const double step = std::min(length, speed * left);
      if (length > 0) {
        heading = each.to.y >= y ? 0.0 : 180.0;
        x += (each.to.x - x) * step / length;
        y += (each.to.y - y) * step / length;
      }
      if (each.mowing) {
        mow_done_m += step;
        area_done_m[each.area_id] += step;
      }
      left -= speed > 0 ? step / speed : left;
      if (step >= length) {
        x = each.to.x;
        y = each.to.y;
        ++leg;
      }
    }
    if (leg >= route.legs.size()) {
      finished = true;
      mow_done_m = mow_total_m;
      doing = Doing::going_home;
      end_job();
      return;
    }
    doing = route.legs[leg].mowing ? Doing::mowing : Doing::driving;
  }

  void drive_home(double seconds) {
    const RoutePoint dock = dock_of(robot.yard().map());
    const double length = distance({x, y}, dock);
    const double step = std::min(length, options.drive_speed * seconds);
    if (step >= length) {
      x = dock.x;
      y = dock.y;
      doing = Doing::docked;
      away_s = 0;
      if (battery >= FULL) rest_left = options.rest_s;
      return;
    }
    heading = dock.y >= y ? 0.0 : 180.0;
    x += (dock.x - x) * step / length;
    y += (dock.y - y) * step / length;
  }

  // ---- what it reports ----

  bool moving() const { return doing == Doing::driving || doing == Doing::mowing || doing == Doing::going_home; }

  double speed_now() const {
    if (doing == Doing::mowing) return options.mow_speed;
    return moving() ? options.drive_speed : 0.0;
  }

  double area_now() const { return mow_total_m > 0 ? route.area_m2 * mow_done_m / mow_total_m : 0.0; }

  // Square metres finished of the area being worked, 0 between areas.
  double area_finished_now() const {
    const int id = area_id_now();
    const auto planned = area_mow_m.find(id);
    const auto area = route.areas_m2.find(id);
    if (planned == area_mow_m.end() || planned->second <= 0 || area == route.areas_m2.end()) return 0.0;
    const auto done = area_done_m.find(id);
    return area->second * std::min(1.0, (done == area_done_m.end() ? 0.0 : done->second) / planned->second);
  }

  // The route still ahead in each area it has yet to finish, from where the robot stands, as
  // plan progress carries it: one entry per area, in the order they come.
  Json routes_ahead() const {
    Json entries = Json::array();
    if (!job_open()) return entries;
    RoutePoint from{x, y};
    int open = -1;
    for (std::size_t i = leg; i < route.legs.size(); ++i) {
      const RouteLeg& each = route.legs[i];
      if (each.area_id >= 0 && each.area_id != open) {
        open = each.area_id;
        entries.push_back({{"id", open}, {"clean_times", 0}, {"path", Json::array({route_point(from)})}});
      }
      if (each.area_id >= 0) add_points(entries.back()["path"], from, each.to);
      from = each.to;
    }
    return entries;
  }

  int area_id_now() const {
    if (leg >= route.legs.size() || !job_open()) return -1;
    return route.legs[leg].area_id;
  }

  double left_s() const {
    if (!job_open()) return 0;
    double mow_left = std::max(0.0, mow_total_m - mow_done_m);
    double drive = 0;
    RoutePoint from{x, y};
    for (std::size_t i = leg; i < route.legs.size(); ++i) {
      if (!route.legs[i].mowing) drive += distance(from, route.legs[i].to);
      from = route.legs[i].to;
    }
    return mow_left / options.mow_speed + drive / options.drive_speed;
  }

  Json status_locked() {
    simulate::PathPoint point{x, y, heading};
    double severity = 0;
    for (const simulate::DeadZone& zone : options.dead_zones) severity = std::max(severity, zone.severity(x, y));
    const simulate::RtkDraw rtk = simulate::draw_rtk(severity, random);
    // The simulator warms the pack over a session: the time since it left the dock is that session.
    Json status =
        simulate::status_payload(options.sim, point, options.sim.start_ts + std::min(away_s, 3600.0), rtk, random);
    const bool docked = doing == Doing::docked;
    const bool charging = docked && battery < FULL;
    Json& pack = status["BatteryMSG"];
    pack["capacity"] = std::round(battery * 10) / 10;
    pack["voltage"] = std::round((54.2 - (95.0 - battery) * 0.06) * 100) / 100;
    if (charging) pack["current"] = 6.5;
    if (docked && !charging) pack["current"] = -0.2;
    if (!docked && !moving()) pack["current"] = -0.6;
    pack["status"] = charging ? TAKING_CHARGE : 0;
    Json& state = status["StateMSG"];
    state["working_state"] = docked || doing == Doing::standing ? 0 : 1;
    state["on_going_planning"] = job_open() ? 1 : 0;
    state["planning_paused"] = doing == Doing::paused ? 1 : 0;
    state["on_going_recharging"] = doing == Doing::going_home ? HEADING_HOME : charging ? ON_DOCK : 0;
    state["charging_status"] = charging ? 1 : 0;
    status["BodyMsg"] = {{"recharge_state", docked                       ? ON_DOCK
                                            : doing == Doing::going_home ? HEADING_HOME
                                                                         : 0},
                         {"body_stop_button_state", false}};
    // How far the robot trusts its own position: high on a fixed RTK solution, low without one.
    status["combined_odom_confidence"] = rtk.status == simulate::RTK_FIXED   ? 0.97
                                         : rtk.status == simulate::RTK_FLOAT ? 0.8
                                                                             : 0.4;
    const double speed = speed_now();
    status["WheelSpeedMSG"] = {{"left", speed}, {"right", speed}};
    return status;
  }

  Json plan_feedback_locked() const {
    int state = 0;  // no job
    if (finished) {
      state = PLAN_FINISHED;
    } else if (doing == Doing::mowing) {
      state = PLAN_RUNNING;
    } else if (job_open()) {
      state = PLAN_OFF_PLAN;
    }
    return {{"planId", plan_id_sent.is_null() ? Json(0) : plan_id_sent},
            {"state", state},
            {"cleanAreaId", area_id_now()},
            {"actualCleanArea", std::round(area_now() * 10) / 10},
            {"totalCleanArea", std::round(route.area_m2 * 10) / 10},
            {"finishCleanArea", std::round(area_finished_now() * 10) / 10},
            {"duration", std::round(job_s)},
            {"leftTime", std::round(left_s())},
            {"totalTime", std::round(job_s + left_s())},
            {"battery_consumption", std::round(std::max(0.0, battery_at_start - battery))},
            {"startTime", job_started_at},
            {"cleanPathProgress", routes_ahead()}};
  }
};

FakeMower::FakeMower(FakeRobot& robot, FakeMowerOptions options, Clock& clock)
    : machine_(std::make_shared<Machine>(robot, std::move(options), clock)), robot_(robot) {
  namespace command = protocol::command;
  auto machine = machine_;
  auto obey = [&robot](std::string_view name, std::function<void(const Json&)> act) {
    robot.on(std::string(name), [act = std::move(act)](const ReceivedCommand& received) {
      act(received.payload.is_object() ? received.payload : Json::object());
      return std::vector<Json>{};
    });
  };
  obey(command::START_PLAN, [machine](const Json& payload) { machine->start_plan(payload); });
  obey(command::PAUSE, [machine](const Json&) { machine->pause(); });
  obey(command::RESUME, [machine](const Json&) { machine->resume(); });
  obey(command::STOP, [machine](const Json&) { machine->stop(); });
  obey(command::CMD_RECHARGE, [machine](const Json& payload) {
    if (payload.value("cmd", Json()) == 2) machine->recharge();
  });
  robot.on(std::string(command::GET_DEVICE_MSG), [machine](const ReceivedCommand& received) {
    std::lock_guard lock(machine->mutex);
    return std::vector<Json>{protocol::reply_envelope(received.name, machine->status_locked())};
  });
  robot.on(std::string(command::GET_PLAN_FEEDBACK), [machine](const ReceivedCommand& received) {
    std::lock_guard lock(machine->mutex);
    return std::vector<Json>{protocol::reply_envelope(received.name, machine->plan_feedback_locked())};
  });
}

void FakeMower::start_plan(const Json& id, double percent) {
  machine_->start_plan(Json{{"id", id}, {"percent", percent}});
}

void FakeMower::advance(double seconds) {
  Json status;
  std::optional<Json> progress;
  bool beat = false;
  {
    std::lock_guard lock(machine_->mutex);
    Machine& m = *machine_;
    for (double left = seconds; left > 0; left -= PIECE_S) m.live(std::min(PIECE_S, left));
    status = m.status_locked();
    m.since_progress += seconds;
    m.since_heartbeat += seconds;
    if ((m.job_open() && m.since_progress >= m.options.progress_s) || m.tell_end) {
      progress = m.plan_feedback_locked();
      m.since_progress = 0;
      m.tell_end = false;
    }
    if (m.since_heartbeat >= m.options.heartbeat_s) {
      beat = true;
      m.since_heartbeat = 0;
    }
  }
  // The status goes last, so a listener that has it has every report of this step.
  if (progress) robot_.publish(std::string(protocol::LEAF_PLAN_FEEDBACK), *progress);
  if (beat) {
    robot_.publish(std::string(protocol::LEAF_HEART_BEAT),
                   Json{{"working_state", status["StateMSG"]["working_state"]}});
  }
  robot_.publish(std::string(protocol::LEAF_DEVICE_MSG), status);
}

FakeMower::Doing FakeMower::doing() const {
  std::lock_guard lock(machine_->mutex);
  return machine_->doing;
}

double FakeMower::battery() const {
  std::lock_guard lock(machine_->mutex);
  return machine_->battery;
}

double FakeMower::x() const {
  std::lock_guard lock(machine_->mutex);
  return machine_->x;
}

double FakeMower::y() const {
  std::lock_guard lock(machine_->mutex);
  return machine_->y;
}

std::optional<int> FakeMower::plan_id() const {
  std::lock_guard lock(machine_->mutex);
  return machine_->plan_id;
}

double FakeMower::progress() const {
  std::lock_guard lock(machine_->mutex);
  return machine_->mow_total_m > 0 ? machine_->mow_done_m / machine_->mow_total_m : 0.0;
}

std::optional<double> FakeMower::stripe_axis(int area_id) const {
  std::lock_guard lock(machine_->mutex);
  const auto found = machine_->axes.find(area_id);
  if (found == machine_->axes.end()) return std::nullopt;
  return found->second;
}

Json FakeMower::status() const {
  std::lock_guard lock(machine_->mutex);
  return machine_->status_locked();
}

Json FakeMower::plan_feedback() const {
  std::lock_guard lock(machine_->mutex);
  return machine_->plan_feedback_locked();
}

std::string_view FakeMower::word(Doing doing) {
  switch (doing) {
    case Doing::docked:
      return "docked";
    case Doing::driving:
      return "driving";
    case Doing::mowing:
      return "mowing";
    case Doing::paused:
      return "paused";
    case Doing::going_home:
      return "going home";
    case Doing::standing:
      return "standing";
  }
  return "";
}

}  // namespace corvale::testing
