// What a control link knows of its robot: the state heard (DeviceMSG blocks merged in, or a
// full snapshot), the checks made before moving it and the status object of the pages.
#include "app/robot/control.h"
#include "app/robot/heads.h"

namespace corvale::control {

namespace {

// A block of the state, or null when it is missing or not an object.
const Json& state_block(const Json& state, std::string_view block) {
  const Json& value = member_or_null(state, block);
  static const Json empty;
  return value.is_object() ? value : empty;
}

const Json& state_field(const Json& state, std::string_view block, std::string_view key) {
  return member_or_null(state_block(state, block), key);
}

// A pressed button may come as true or as a number.
bool button_pressed(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  std::optional<std::int64_t> number = heads::whole_number(value);
  return number && *number != 0;
}

}  // namespace

Json RobotControl::head_type() const {
  std::lock_guard lock(mutex_);
  return state_field(state_, "HeadMsg", "head_type");
}

std::optional<std::string> RobotControl::blocked_reason() const {
  std::lock_guard lock(mutex_);
  // Charging is no block: the robot must be drivable off its dock.
  if (button_pressed(state_field(state_, "BodyMsg", "body_stop_button_state"))) {
    return std::string(STOP_BUTTON_PRESSED);
  }
  return std::nullopt;
}

std::optional<std::string> RobotControl::advisory() const {
  std::lock_guard lock(mutex_);
  std::optional<std::int64_t> charging = heads::whole_number(state_field(state_, "StateMSG", "charging_status"));
  if (charging && *charging > 0) return std::string(CHARGING_ADVICE);
  return std::nullopt;
}

bool RobotControl::nothing_to_stop() const {
  if (driving_) return false;
  std::lock_guard lock(mutex_);
  const Json& block = state_block(state_, "StateMSG");
  if (block.is_null() || block.empty()) return false;
  // Missing counts as 0; a value that does not read as a number is something to stop.
  auto reading = [&](std::string_view key) -> std::optional<std::int64_t> {
    const Json& value = member_or_null(block, key);
    return value.is_null() ? 0 : heads::whole_number(value);
  };
  std::optional<std::int64_t> charging = reading("charging_status");
  std::optional<std::int64_t> planning = reading("on_going_planning");
  std::optional<std::int64_t> paused = reading("planning_paused");
  if (!charging || !planning || !paused) return false;
  return *charging > 0 && *planning == 0 && *paused == 0;
}

Json RobotControl::status() const {
  Json head = head_type();
  std::optional<std::string> blocked = blocked_reason();
  std::optional<std::string> advice = advisory();
  std::lock_guard lock(mutex_);
  Json status = Json::object();
  status["headType"] = head;
  status["headName"] = heads::name(head);
  status["liftPosition"] = state_field(state_, "mower_head_info01", "lift_motor_place");
  status["capabilities"] = heads::capabilities(head);
  status["serial"] = serial_;
  status["connected"] = connected_.load();
  status["controlling"] = controlling_.load();
  status["driving"] = driving_.load();
  status["blades"] = blades_on_;
  status["blower"] = blower_speed_;
  status["velocity"] = Json{{"linear", linear_}, {"angular", angular_}};
  status["wheels"] =
      Json::array({state_field(state_, "WheelSpeedMSG", "left"), state_field(state_, "WheelSpeedMSG", "right")});
  status["battery"] = state_field(state_, "BatteryMSG", "capacity");
  status["charging"] = state_field(state_, "StateMSG", "charging_status");
  status["workingState"] = state_field(state_, "StateMSG", "working_state");
  status["errorCode"] = state_field(state_, "StateMSG", "error_code");
  status["rtk"] = state_field(state_, "RTKMSG", "status");
  status["satellites"] = state_field(state_, "RTKMSG", "sat_num");
  status["heardSecondsAgo"] = state_time_ ? Json(clock_.monotonic() - *state_time_) : Json(nullptr);
  status["blocked"] = blocked ? Json(*blocked) : Json(nullptr);
  status["advice"] = advice ? Json(*advice) : Json(nullptr);
  status["driveCalls"] = drive_calls_;
  status["error"] = nullptr;
  return status;
}

}  // namespace corvale::control
