/*
 * Controls one robot over a carrier: commands go out as encoded JSON on topics built from its
 * serial, while replies and pushes arrive on the carrier's thread and update state_ and the
 * controller role. start() must succeed before anything can be sent. Driving needs the role, which
 * take_control() requests and on_message() records, waking the waiter through grant_.
 * carrier_mutex_ guards only the carrier pointer; mutex_ guards the robot state, the grant, the
 * speeds and the command time, and neither is held while sending or sleeping. close() halts the
 * robot while the carrier is still usable, then takes it down.
 */
#include "app/robot/control.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/base/json_text.h"
#include "app/base/log.h"
#include "app/base/num_text.h"
#include "app/base/protocol.h"
#include "app/robot/heads.h"

namespace corvale::control {

namespace command = protocol::command;

namespace {

Json light_payload(int level) {
  Json payload = Json::object();
  for (const char* key :
       {"led_head", "led_left_w", "led_right_w", "body_left_r", "body_right_r", "tail_left_r", "tail_right_r"}) {
    payload[key] = level;
  }
  return payload;
}

Json working_state_on() { return Json{{"state", 1}, {"source", "app"}}; }

Json velocity_payload(double linear, double angular) { return Json{{"vel", linear}, {"rev", angular}}; }

}  // namespace

const Json& lights_on() {
  static const Json payload = light_payload(255);
  return payload;
}

const Json& lights_off() {
  static const Json payload = light_payload(0);
  return payload;
}

// Has to run before any clamp or integer cast: NaN compares false with both bounds, so std::clamp
// would let it through to the robot.
double require_number(double value, std::string_view what) {
  if (!std::isfinite(value)) throw ControlError(std::string(what) + " is not a number.");
  return value;
}

std::string encode(const Json& payload) { return protocol::encode_command(payload, true); }

std::optional<Json> decode(std::string_view bytes) { return protocol::decode_payload(bytes); }

RobotControl::RobotControl(std::string host, std::string serial, int port, transport::CarrierFactory carrier_factory,
                           Clock& clock)
    : host_(std::move(host)),
      serial_(std::move(serial)),
      port_(port),
      carrier_factory_(std::move(carrier_factory)),
      clock_(clock) {}

RobotControl::~RobotControl() { close(); }

// ---- lifecycle ----

void RobotControl::start() {
  // A second start() does nothing while a carrier is held; after close() or a failed start a new
  // one is made.
  if (carrier()) return;
  std::shared_ptr<transport::Carrier> carrier = carrier_factory_();
  // Hooks go in before connect(), so the first on_connect, which makes the subscriptions, cannot
  // be missed.
  carrier->set_hooks(hooks());
  {
    std::lock_guard lock(carrier_mutex_);
    carrier_ = carrier;
  }
  try {
    carrier->connect(host_, port_, CARRIER_KEEPALIVE);
    carrier->loop_start();
  } catch (...) {
    // disconnect() gives back whatever connect() took (the cloud carrier's session hold).
    try {
      carrier->disconnect();
    } catch (const std::exception&) {
    }
    // Dropping the carrier lets a later start() try again instead of returning early, and the
    // original connect error is what the caller sees.
    std::lock_guard lock(carrier_mutex_);
    carrier_.reset();
    throw;
  }
  {
    std::lock_guard lock(mutex_);
    // close() leaves the old source stopped, and a stopped source cannot be reused.
    grant_ = std::stop_source();
  }
  watchdog_ = std::jthread([this](std::stop_token stop) { watchdog(std::move(stop)); });
}

void RobotControl::close() {
  // The watchdog is joined before the halt, so nothing from that thread can follow the final stop.
  // Calling close() twice is harmless, since the second call finds no carrier and returns.
  if (watchdog_.joinable()) {
    watchdog_.request_stop();
    watchdog_.join();
  }
  {
    std::lock_guard lock(mutex_);
    grant_.request_stop();  // ends a wait for the grant
  }
  std::shared_ptr<transport::Carrier> carrier;
  {
    std::lock_guard lock(carrier_mutex_);
    carrier = carrier_;
  }
  if (!carrier) return;
  // halt() sends through carrier_, so it must come before the reset below. Its errors are
  // swallowed, as are those of the later steps, so that a dead connection cannot keep the teardown
  // from finishing.
  try {
    halt();
  } catch (const std::exception&) {
  }
  {
    std::lock_guard lock(carrier_mutex_);
    carrier_.reset();
  }
  try {
    carrier->loop_stop();
  } catch (const std::exception&) {
  }
  try {
    carrier->disconnect();
  } catch (const std::exception&) {
  }
  connected_ = controlling_ = driving_ = false;
}

std::shared_ptr<transport::Carrier> RobotControl::carrier() const {
  // Hands out a shared copy, so a sender's carrier stays alive even if close() resets the member
  // meanwhile, and the lock is not held during network calls.
  std::lock_guard lock(carrier_mutex_);
  return carrier_;
}

// ---- hooks, on the carrier's thread ----

transport::CarrierHooks RobotControl::hooks() {
  transport::CarrierHooks hooks;
  hooks.on_connect = [this](transport::Carrier& carrier, int reason) { on_connect(carrier, reason); };
  // Losing the connection also loses the role: after a reconnect, drive() refuses until control is
  // taken again.
  hooks.on_disconnect = [this](transport::Carrier&, int) { connected_ = controlling_ = driving_ = false; };
  hooks.on_message = [this](transport::Carrier&, const transport::CarrierMessage& message) { on_message(message); };
  return hooks;
}

void RobotControl::on_connect(transport::Carrier& carrier, int reason) {
  // Zero means accepted. Subscribing here rather than in start() renews the subscriptions on every
  // reconnect, and doing it before the publish lets the snapshot's reply be received.
  connected_ = reason == 0;
  if (reason != 0) return;
  carrier.subscribe(protocol::reply_topic(serial_), protocol::QOS);
  carrier.subscribe(protocol::device_topic(serial_, protocol::LEAF_DEVICE_MSG), protocol::QOS);
  // A full snapshot at once, so status and the head checks need not wait for a push.
  carrier.publish(protocol::command_topic(serial_, command::GET_DEVICE_MSG), encode(Json::object()), protocol::QOS);
}

void RobotControl::on_message(const transport::CarrierMessage& message) {
  std::optional<Json> decoded = decode(message.payload);
  if (!decoded || !decoded->is_object()) return;
  const Json& body = *decoded;
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the leaf is the whole topic; the
  // find() test below keeps such a topic from passing as a device push.
  std::string_view leaf = std::string_view(message.topic).substr(message.topic.rfind('/') + 1);
  if (message.topic.find('/') != std::string::npos && leaf == protocol::LEAF_DEVICE_MSG) {
    std::lock_guard lock(mutex_);
    // The push is lean: blocks it leaves out keep their last value.
    for (const auto& [key, value] : body.items()) state_[key] = value;
    state_time_ = clock_.monotonic();
    return;
  }
  if (protocol::is_reply_to(body, command::GET_DEVICE_MSG) && member_or_null(body, "data").is_object()) {
    std::lock_guard lock(mutex_);
    // Unlike a push, this reply replaces everything, so blocks missing from it are dropped.
    state_ = body["data"];
    state_time_ = clock_.monotonic();
    return;
  }
  if (protocol::is_reply_to(body, command::GET_CONTROLLER)) {
    // Only a whole-number 0 grants the role. A missing state is read as 1 and an unreadable one
    // gives nullopt, and both differ from 0, so they count as refusals.
    std::optional<std::int64_t> state = body.contains("state") ? heads::whole_number(body["state"]) : 1;
    if (state != 0) return;  // a refusal; the asker repeats or gives up
    // Set before the stop request, so a waiter woken by it already sees the role as held.
    controlling_ = true;
    std::lock_guard lock(mutex_);
    grant_.request_stop();
  }
}

// ---- sending ----

void RobotControl::publish(std::string_view command, const Json& payload) { send(command, payload, false); }

void RobotControl::send(std::string_view command, const Json& payload, bool streamed) {
  std::shared_ptr<transport::Carrier> carrier = this->carrier();
  if (!carrier) throw ControlError(std::string(NOT_CONNECTED));
  // A null payload is sent as an empty object, {}.
  const Json& body = payload.is_null() ? Json::object() : payload;
  carrier->publish(protocol::command_topic(serial_, command), encode(body), protocol::QOS);
  log::named<"control">()->log(streamed ? spdlog::level::debug : spdlog::level::info, "control -> {} {}", command,
                               json_text::compact(body));
}

void RobotControl::send_repeated(std::string_view command, const Json& payload, int times, double gap) {
  for (int i = 0; i < times; ++i) {
    if (i > 0) wait(gap);
    send(command, payload, false);
  }
}

// The empty token can never be stopped, so unlike wait_for_grant() this pause cannot be cut short
// by close().
void RobotControl::wait(double seconds) { clock_.sleep_for(seconds, std::stop_token()); }

void RobotControl::note_command() {
  std::lock_guard lock(mutex_);
  last_command_ = clock_.monotonic();
}

void RobotControl::confirm_working() {
  publish(command::SET_WORKING_STATE, working_state_on());
  note_command();
}

// ---- the controller role ----

void RobotControl::reset_grant() {
  // Must run before the request is published; done later, it could wipe out a grant that had
  // already arrived.
  controlling_ = false;
  std::lock_guard lock(mutex_);
  grant_ = std::stop_source();
  // Asking counts as a command: a grant must not look like 30 s of silence to the
  // keep-alive before the asker has confirmed it.
  last_command_ = clock_.monotonic();
}

void RobotControl::wait_for_grant(double seconds) {
  // The token is copied under the lock and the sleep happens outside it, because on_message()
  // needs mutex_ to deliver the grant. A stop request persists, so a grant that lands between the
  // request and this wait is not lost.
  std::stop_token granted;
  {
    std::lock_guard lock(mutex_);
    granted = grant_.get_token();
  }
  clock_.sleep_for(seconds, granted);
}

void RobotControl::take_control(double timeout) {
  reset_grant();
  publish(command::GET_CONTROLLER);
  double deadline = clock_.monotonic() + timeout;
  // A robot that has been idle often misses the first request, so it is repeated until
  // the grant arrives or the window closes.
  while (!controlling_) {
    // The wait is the time left, held between the two resend limits. When less than the minimum is
    // left, it runs slightly past the deadline, and the check after it then prevents another
    // request.
    double left = deadline - clock_.monotonic();
    if (left <= 0) break;
    wait_for_grant(
        std::min(protocol::limit::CONTROLLER_RESEND_MAX, std::max(protocol::limit::CONTROLLER_RESEND_MIN, left)));
    if (controlling_ || clock_.monotonic() >= deadline) break;
    publish(command::GET_CONTROLLER);
  }
  // Tests the flag rather than the clock, so a grant that arrives during the last wait still
  // counts.
  if (!controlling_) throw ControlError(std::string(NO_HANDOVER));
  wait(0.45);
  confirm_working();
}

void RobotControl::arm_control(double settle) {
  // Asks once and never checks the answer, so it can return with controlling_ still false; callers
  // that need the role use take_control().
  reset_grant();
  publish(command::GET_CONTROLLER);
  // A docked or sleeping robot often never grants, yet accepts a plan start after the ask.
  wait_for_grant(std::max(protocol::limit::ARM_BEFORE_PLAN_MIN, settle));
  confirm_working();
}

// Changes only the local flags and sends nothing; release() is the one that tells the robot.
void RobotControl::let_go() { controlling_ = driving_ = false; }

void RobotControl::release() {
  // The robot is stopped before its working state is cleared. The flags fall on both paths, so a
  // failed send does not leave the role looking held.
  try {
    halt();
    publish(command::SET_WORKING_STATE, Json{{"state", 0}});
  } catch (...) {
    controlling_ = driving_ = false;
    throw;
  }
  controlling_ = driving_ = false;
}

void RobotControl::require_control() const {
  if (!controlling_) throw ControlError(std::string(TAKE_CONTROL_FIRST));
}

// ---- driving ----

void RobotControl::drive(double linear, double angular) {
  // Role and numbers are checked first, so a refused call changes no state and sends nothing.
  require_control();
  require_number(linear, "The speed");
  require_number(angular, "The turn rate");
  {
    std::lock_guard lock(mutex_);
    ++drive_calls_;
  }
  linear = std::clamp(linear, -MAX_LINEAR, MAX_LINEAR);
  angular = std::clamp(angular, -MAX_ANGULAR, MAX_ANGULAR);
  // Handled before blocked_reason(), so a stop goes through even when driving is blocked.
  if (linear == 0 && angular == 0) {
    halt();  // letting go of the button stops the robot at once
    return;
  }
  if (std::optional<std::string> blocked = blocked_reason()) throw ControlError(*blocked);
  // Done once per drive: driving_ stays true until a halt, a release or a disconnect, so later
  // calls skip the wake-up pauses.
  if (!driving_) wake_for_driving();
  {
    std::lock_guard lock(mutex_);
    linear_ = linear;
    angular_ = angular;
    last_command_ = clock_.monotonic();
  }
  send_repeated(command::CMD_VEL, velocity_payload(linear, angular), 3, 0.04);
}

void RobotControl::wake_for_driving() {
  publish(command::SET_WORKING_STATE, working_state_on());
  Json charging;
  {
    std::lock_guard lock(mutex_);
    // A missing block or field reads as null and skips the pause of charging. A status that is not
    // a whole number counts as charging, since nullopt differs from 0.
    charging = member_or_null(member_or_null(state_, "StateMSG"), "charging_status");
  }
  // On the dock the wheels stay locked until charging is paused.
  if (!charging.is_null() && heads::whole_number(charging) != 0) {
    publish(command::WIRELESS_CHARGING_CMD, Json{{"cmd", 0}});
    wait(0.2);
  }
  publish(command::EMERGENCY_UNLOCK);
  wait(0.15);
  // Set last, so if a send above throws, the next drive() repeats the whole wake-up.
  driving_ = true;
}

void RobotControl::halt() {
  // The flags are read and cleared in one locked step, then acted on after unlocking, so a
  // repeated halt() does not send the blade and blower stops again. The role is not required here,
  // but a missing carrier still throws.
  bool blades_were_on = false;
  bool blower_ran = false;
  {
    std::lock_guard lock(mutex_);
    linear_ = angular_ = 0;
    last_command_ = clock_.monotonic();
    blades_were_on = blades_on_;
    blower_ran = blower_speed_ > 0;
    blades_on_ = false;
    blower_speed_ = 0;
  }
  driving_ = false;
  send_repeated(command::CMD_VEL, velocity_payload(0.0, 0.0), 3, 0.02);
  publish(command::DSTOP);
  if (blades_were_on) send_repeated(command::MOWER_SPEED_CMD, Json{{"state", 0}}, 3, 0.02);
  if (blower_ran) send_repeated(command::BLOWER_SPEED, Json{{"vel", 0}}, 3, 0.02);
}

void RobotControl::set_hold(std::string_view kind, bool on) {
  // Records or lifts a hold under mutex_; nothing is sent to the robot.
  if (kind != "blades" && kind != "blower") throw ControlError("Only the blades and the blower can be held.");
  std::lock_guard lock(mutex_);
  if (on) {
    holds_.emplace(kind);
  } else {
    holds_.erase(std::string(kind));
  }
}

// ---- commands ----

void RobotControl::lights(bool on) { publish(command::LIGHT_CTRL, on ? lights_on() : lights_off()); }

void RobotControl::camera(bool on) {
  // Only switching on needs the role, and if it is not granted the exception leaves both switches
  // unsent.
  if (on && !controlling_) take_control();
  // Either switch may gate the robot's camera stream, so both are sent.
  publish(command::SET_MANUL_CAMERA_CHECK, Json{{"state", on ? 1 : 0}, {"overtime", 30}});
  publish(command::CAMERA_TOGGLE, Json{{"enabled", on}});
}

void RobotControl::pause() { publish(command::PAUSE); }

void RobotControl::resume() { publish(command::RESUME); }

void RobotControl::start_plan(const Json& plan_id, double percent) {
  Json id;
  // Ids are turned into integers where possible: the text "12" becomes 12, 12.7 becomes 12, and
  // text that does not parse is kept as it is. Null, booleans and non-finite numbers are refused.
  if (plan_id.is_string()) {
    std::optional<std::int64_t> number = num_text::parse_integer(plan_id.get_ref<const std::string&>());
    id = number ? Json(*number) : plan_id;
  } else if (plan_id.is_number_integer()) {
    id = plan_id;
  } else if (plan_id.is_number_float() && std::isfinite(plan_id.get<double>())) {
    id = static_cast<std::int64_t>(std::trunc(plan_id.get<double>()));
  } else {
    throw ControlError("Choose a plan to start.");
  }
  // Truncated and clamped before the cast: 42.9 gives 42 and 130 gives 100. Checked before
  // arm_control(), so a bad value never reaches the robot.
  int start_point = static_cast<int>(std::clamp(std::trunc(require_number(percent, "The start point")), 0.0, 100.0));
  // arm_control() rather than take_control(), so the start is sent even when no grant came.
  if (!controlling_) arm_control();
  publish(command::START_PLAN, Json{{"id", id}, {"percent", start_point}});
}

void RobotControl::end_job() {
  if (!controlling_) take_control();
  publish(command::STOP);
}

void RobotControl::dock() {
  // The robot obeys cmd_recharge only from the holder of the controller role.
  if (!controlling_) take_control();
  // halt() clears driving_ but keeps the role, so end_job() can send its stop without asking
  // again.
  halt();
  // The drive home is itself a job: a stop sent after it would cancel it and strand the
  // machine, so the open job is ended first.
  end_job();
  // Leaves 0.3 s between the stop and the recharge command, which must come last.
  wait(0.3);
  publish(command::CMD_RECHARGE, Json{{"cmd", 2}});
}

}  // namespace corvale::control
