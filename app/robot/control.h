// The one path that moves a robot: a held command link to one machine over a carrier, with
// hold-to-move driving under a dead-man timer, so nothing latches a motion. Every member is safe
// from any thread (request threads, loops and the watchdog use a link at once); the link's lock is
// never held while publishing or pausing. Owner-facing failures are ControlError.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "app/base/clock.h"
#include "app/base/json.h"
#include "app/transport/carrier.h"
#include "app/transport/transport.h"

namespace corvale::control {

inline constexpr double MAX_LINEAR = 0.5;   // m/s, both directions
inline constexpr double MAX_ANGULAR = 0.8;  // rad/s, both directions
// A watchdog thread ("control-" and the serial's last 4 characters) streams the velocity every
// WATCHDOG_TICK_S while the caller keeps confirming and halts the robot DEADMAN_S after the last
// confirmation; running blades and blower stop BLADE_DEADMAN_S after theirs unless held.
inline constexpr double DEADMAN_S = 0.7;
inline constexpr double BLADE_DEADMAN_S = 2.5;
inline constexpr double KEEPALIVE_S = 30;
inline constexpr int BLADE_ON_PERCENT = 80;
inline constexpr double WATCHDOG_TICK_S = 0.1;
inline constexpr int DEFAULT_PORT = 1883;
inline constexpr int CARRIER_KEEPALIVE = 30;

// Payloads of light_ctrl.
const Json& lights_on();
const Json& lights_off();

// Something the owner asked of the robot could not be done; what() is shown as it is.
class ControlError : public transport::TransportError {
 public:
  using TransportError::TransportError;
  std::string_view kind() const noexcept override { return "control_error"; }
};

inline constexpr std::string_view TAKE_CONTROL_FIRST = "Take control first.";
inline constexpr std::string_view NOT_CONNECTED = "not connected to the robot";
inline constexpr std::string_view NO_HANDOVER =
    "The robot did not hand over control. Check whether the Yarbo app is open on your phone \xE2\x80\x94 if it is, "
    "close it and try again.";
inline constexpr std::string_view STOP_BUTTON_PRESSED = "The stop button on the robot is pressed. Release it first.";
inline constexpr std::string_view CHARGING_ADVICE =
    "It is charging on the dock. The first move pauses charging, then it rolls off \xE2\x80\x94 give it a second.";

// The link's payload codec: compact JSON, always compressed; incoming bytes inflate or
// parse as plain JSON, else nothing.
std::string encode(const Json& payload);
std::optional<Json> decode(std::string_view bytes);

// The value, or ControlError "<what> is not a number." for NaN and infinities.
double require_number(double value, std::string_view what);

class RobotControl {
 public:
  // `clock` paces the watchdog, the dead-man and every pause; it must outlive the link.
  RobotControl(std::string host, std::string serial, int port, transport::CarrierFactory carrier_factory,
               Clock& clock = system_clock());
  ~RobotControl();  // close()
  RobotControl(const RobotControl&) = delete;
  RobotControl& operator=(const RobotControl&) = delete;

  // Opens the carrier and starts the watchdog; nothing when already open. A carrier that
  // cannot connect is disconnected and forgotten, and its failure raised.
  void start();
  // Stops the watchdog, halts and disconnects the carrier; failures are ignored.
  void close();

  // One command on snowbot/<serial>/app/<command>. Without a carrier: ControlError.
  void publish(std::string_view command, const Json& payload = Json::object());

  // Asks for the controller role until granted, repeating the request; ControlError
  // NO_HANDOVER after `timeout` seconds without a grant.
  void take_control(double timeout = 9.0);
  // Asks for the role and carries on after `settle` seconds without a grant.
  void arm_control(double settle = 3.0);
  // Stops holding control without telling the robot anything.
  void let_go();
  // halt(), then the robot back to idle; out of control even when that fails.
  void release();

  // Hold-to-move: clamped to MAX_LINEAR and MAX_ANGULAR; both zero halts at once.
  void drive(double linear, double angular);
  // Stops the wheels, the blades and the blower.
  void halt();
  // Holds "blades" or "blower" open against their dead-man (for callers nobody presses for).
  void set_hold(std::string_view kind, bool on);

  void lights(bool on);
  void camera(bool on);
  void pause();
  void resume();
  // `plan_id` a number or a text; `percent` the start point, cut to 0..100.
  void start_plan(const Json& plan_id, double percent = 0);
  void blade_height(double inches);
  void blades(bool on);
  void blower(double vel);
  void head_lift(double position);
  void chute_angle(double degrees);
  void end_job();
  void dock();

  // HeadMsg.head_type of the state heard, or null.
  Json head_type() const;
  std::optional<std::string> blocked_reason() const;
  std::optional<std::string> advisory() const;
  // Parked, charging and with no job open; anything unknown counts as something to stop.
  bool nothing_to_stop() const;
  // The link's status object for the pages.
  Json status() const;

  const std::string& serial() const { return serial_; }
  bool connected() const { return connected_; }
  bool controlling() const { return controlling_; }
  bool driving() const { return driving_; }

 private:
  struct Tick;

  std::shared_ptr<transport::Carrier> carrier() const;
  transport::CarrierHooks hooks();
  void on_connect(transport::Carrier& carrier, int reason);
  void on_message(const transport::CarrierMessage& message);
  void reset_grant();
  void wait_for_grant(double seconds);

  void send(std::string_view command, const Json& payload, bool streamed);
  void send_repeated(std::string_view command, const Json& payload, int times, double gap);
  void wait(double seconds);
  void wake_for_driving();
  void note_command();
  void confirm_working();
  void require_control() const;
  void require_head(std::string_view control, std::string_view lacking) const;
  void switch_blades_off();
  void switch_blower_off();

  void watchdog(std::stop_token stop);
  void watchdog_pass();
  void watch_drive(const Tick& tick);
  void watch_blades(double now);
  void watch_blower(double now);

  const std::string host_;
  const std::string serial_;
  const int port_;
  const transport::CarrierFactory carrier_factory_;
  Clock& clock_;

  std::atomic<bool> connected_{false};
  std::atomic<bool> controlling_{false};
  std::atomic<bool> driving_{false};

  // The carrier, kept apart from the state: publishing copies it out and sends unlocked.
  mutable std::mutex carrier_mutex_;
  std::shared_ptr<transport::Carrier> carrier_;

  // Velocity, command and confirmation times, blades, blower, holds and the robot state.
  mutable std::mutex mutex_;
  double linear_ = 0;
  double angular_ = 0;
  double last_command_ = 0;  // monotonic seconds; 0 before the first
  bool blades_on_ = false;
  double blades_confirmed_ = 0;
  int blower_speed_ = 0;
  double blower_confirmed_ = 0;
  std::set<std::string, std::less<>> holds_;
  Json state_ = Json::object();
  std::optional<double> state_time_;  // monotonic
  int drive_calls_ = 0;
  std::stop_source grant_;  // stop requested: a grant arrived, or the link closes

  std::jthread watchdog_;
};

}  // namespace corvale::control
