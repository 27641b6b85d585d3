// The attachment commands of a control link: each checks the head that the robot reports
// before anything is sent, and the blades and the blower run only under their dead-man.
#include <cmath>

#include "app/base/protocol.h"
#include "app/robot/control.h"
#include "app/robot/heads.h"

namespace corvale::control {

namespace command = protocol::command;

namespace {

// A control value clamped to the head's limits and cut to a whole number towards zero.
int head_whole(std::string_view control, double value, std::string_view what) {
  // The finite check comes first because casting NaN or an infinity to int is undefined. A value
  // of 45.9 within the limits becomes 45, and -0.9 becomes 0.
  return static_cast<int>(std::trunc(heads::clamp(control, require_number(value, what))));
}

}  // namespace

// Takes the link's lock through head_type(), so call it with that lock released.
void RobotControl::require_head(std::string_view control, std::string_view lacking) const {
  Json head = head_type();
  if (!heads::supports(head, control)) throw ControlError(heads::name(head) + std::string(lacking));
}

void RobotControl::blade_height(double inches) {
  require_head("blade_height", " does not have that control.");
  // An infinite or NaN height throws here, before anything is sent.
  int raw = heads::blade_raw_from_inches(require_number(inches, "The cut height"));
  publish(command::MOWER_TARGET_CMD, Json{{"target", static_cast<int>(heads::clamp("blade_height", raw))}});
}

void RobotControl::chute_angle(double degrees) {
  require_head("chute_angle", " does not have that control.");
  publish(command::SET_CHUTE_ANGLE, Json{{"angle", head_whole("chute_angle", degrees, "The chute angle")}});
}

void RobotControl::blades(bool on) {
  require_control();
  require_head("blades", " does not have blades.");
  if (!on) {
    switch_blades_off();
    return;
  }
  {
    std::lock_guard lock(mutex_);
    blades_on_ = true;
    // Each repeated call restarts the 2.5 s dead-man; the watchdog streams the same percentage
    // until it runs out.
    blades_confirmed_ = clock_.monotonic();
  }
  publish(command::MOWER_SPEED_CMD, Json{{"state", BLADE_ON_PERCENT}});
}

// Skips the control and head checks so that the watchdog's dead-man can still stop the blades
// after control is lost.
void RobotControl::switch_blades_off() {
  {
    std::lock_guard lock(mutex_);
    // Cleared before sending, or later watchdog ticks would keep streaming the running speed after
    // the zeros.
    blades_on_ = false;
  }
  send_repeated(command::MOWER_SPEED_CMD, Json{{"state", 0}}, 3, 0.02);
}

void RobotControl::blower(double vel) {
  require_control();
  require_head("blower", " does not have a blower.");
  int speed = head_whole("blower", vel, "The blower speed");
  // Tested after the cut, so 0.9, if the clamp leaves it alone, becomes 0 and stops the blower.
  if (speed <= 0) {
    switch_blower_off();
    return;
  }
  {
    std::lock_guard lock(mutex_);
    blower_speed_ = speed;
    blower_confirmed_ = clock_.monotonic();
  }
  publish(command::BLOWER_SPEED, Json{{"vel", speed}});
}

void RobotControl::switch_blower_off() {
  {
    std::lock_guard lock(mutex_);
    blower_speed_ = 0;
  }
  send_repeated(command::BLOWER_SPEED, Json{{"vel", 0}}, 3, 0.02);
}

void RobotControl::head_lift(double position) {
  require_control();
  require_head("head_lift", " does not raise its head.");
  // Sent once; the watchdog neither repeats nor times out this target.
  publish(command::PUSH_ROD_TARGET, Json{{"push_rod_target", head_whole("head_lift", position, "The head position")}});
}

}  // namespace corvale::control
