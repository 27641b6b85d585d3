// The watchdog of a control link: every tick it streams what the caller keeps confirming
// and stops what the caller stopped confirming. It never holds the link's lock while it
// sends, and a failure inside one pass is logged and the next tick goes on.
#include <pthread.h>

#include <exception>

#include "app/base/log.h"
#include "app/base/protocol.h"
#include "app/robot/control.h"

namespace corvale::control {

namespace command = protocol::command;

struct RobotControl::Tick {
  double now = 0;
  double linear = 0;
  double angular = 0;
  double silence = 0;
  bool moving() const { return linear != 0 || angular != 0; }
};

namespace {

// Runs one step of the pass; its failure is logged as `failure` and the pass goes on.
template <typename Step>
void guarded(const char* failure, Step&& step) {
  try {
    step();
  } catch (const std::exception& e) {
    log::named<"control">()->warn("{}: {}", failure, e.what());
  }
}

}  // namespace

void RobotControl::watchdog(std::stop_token stop) {
  std::string name = "control-" + (serial_.size() > 4 ? serial_.substr(serial_.size() - 4) : serial_);
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
  while (clock_.sleep_for(WATCHDOG_TICK_S, stop)) {
    guarded("watchdog pass failed", [&] { watchdog_pass(); });
  }
}

void RobotControl::watchdog_pass() {
  Tick tick;
  {
    std::lock_guard lock(mutex_);
    tick.now = clock_.monotonic();
    // A held control counts as confirmed on every tick.
    if (blades_on_ && holds_.count("blades")) blades_confirmed_ = tick.now;
    if (blower_speed_ > 0 && holds_.count("blower")) blower_confirmed_ = tick.now;
    tick.linear = linear_;
    tick.angular = angular_;
    tick.silence = tick.now - last_command_;
  }
  watch_drive(tick);
  watch_blades(tick.now);
  watch_blower(tick.now);
}

void RobotControl::watch_drive(const Tick& tick) {
  if (tick.moving() && tick.silence <= DEADMAN_S) {
    guarded("could not keep the drive stream up", [&] {
      send(command::CMD_VEL, Json{{"vel", tick.linear}, {"rev", tick.angular}}, true);
    });
    return;
  }
  if (tick.moving()) {
    log::named<"control">()->warn("dead-man: nothing from the browser in {:.1f}s, stopping", tick.silence);
    guarded("dead-man stop failed", [&] { halt(); });
    return;
  }
  if (controlling_ && tick.silence > KEEPALIVE_S) {
    // A held control lapses while the robot stands still unless it is renewed.
    note_command();
    try {
      send(command::SET_WORKING_STATE, Json{{"state", 1}, {"source", "app"}}, false);
    } catch (const std::exception&) {
    }
  }
}

void RobotControl::watch_blades(double now) {
  double quiet = 0;
  {
    std::lock_guard lock(mutex_);
    if (!blades_on_) return;
    quiet = now - blades_confirmed_;
  }
  if (quiet <= BLADE_DEADMAN_S) {
    guarded("could not keep the blade stream up", [&] {
      send(command::MOWER_SPEED_CMD, Json{{"state", BLADE_ON_PERCENT}}, true);
    });
    return;
  }
  log::named<"control">()->warn("blade dead-man: {:.1f}s without the browser, stopping the blades", quiet);
  guarded("blade dead-man stop failed", [&] { switch_blades_off(); });
}

void RobotControl::watch_blower(double now) {
  double quiet = 0;
  int speed = 0;
  {
    std::lock_guard lock(mutex_);
    if (blower_speed_ <= 0) return;
    quiet = now - blower_confirmed_;
    speed = blower_speed_;
  }
  if (quiet <= BLADE_DEADMAN_S) {
    guarded("could not keep the blower stream up", [&] { send(command::BLOWER_SPEED, Json{{"vel", speed}}, true); });
    return;
  }
  log::named<"control">()->warn("blower dead-man: {:.1f}s without the browser, stopping the blower", quiet);
  guarded("blower dead-man stop failed", [&] { switch_blower_off(); });
}

}  // namespace corvale::control
