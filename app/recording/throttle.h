// Idle thinning: whether one robot message is stored, decided on a recorder's hot path from the
// messages' own timestamps and the columns extracted from their payloads, which the thinning
// reads instead of walking the payload. While the robot works and moves everything passes;
// otherwise the high-rate kinds keep one message per interval per kind, but a settled change of
// a watched value (a fault, work starting, charging, the battery level) passes at once. One
// thread calls should_store; skipped() may be read from any thread.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "app/base/json.h"
#include "app/store/fields.h"

namespace corvale::throttle {

// The kinds that may be thinned; every other kind (plan_feedback included) is always stored.
inline constexpr std::array<std::string_view, 3> THINNED_KINDS = {"device_msg", "heart_beat", "cloud_points_feedback"};
// Seconds after the last sign of motion during which the robot still counts as moving.
inline constexpr double MOTION_GRACE_S = 300.0;
// Metres the odometer sum must change between two readings to count as motion.
inline constexpr double MOTION_ODO_M = 0.05;
// Seconds a watched value must have held before its change counts as an event.
inline constexpr double STABLE_S = 10.0;
inline constexpr double DEFAULT_INTERVAL_S = 30.0;

// Column-style names, looked up at the payload's top level and in StateMSG and BatteryMSG.
inline constexpr std::array<std::string_view, 11> WATCHED = {
    "working_state", "recharge_state",  "charge_state",    "error_code",        "abnormal_error_code", "stuck",
    "obstacle",      "planning_status", "planning_paused", "recharging_status", "battery_capacity"};

// The robot's own values, watched as the columns that read them, so the thinning names no
// path into the payload: each is kept under its column's path ("StateMSG.error_code"), so that
// the same key in two sections stays distinct. The robot reports its battery level as
// BatteryMSG.capacity, not under the column-style name, so that column is watched here too.
inline constexpr std::array<std::string_view, 11> WATCHED_COLUMNS = {
    "working_state",   "error_code",          "stuck",           "obstacle",
    "planning_paused", "charging_status",     "planning_status", "recharging_status",
    "recharge_state",  "abnormal_error_code", "battery_capacity"};

inline constexpr std::size_t SNAPSHOT_KEYS = WATCHED.size() + WATCHED_COLUMNS.size();

// The name of snapshot key `index`: WATCHED first, then the paths of WATCHED_COLUMNS.
std::string_view snapshot_key(std::size_t index);

// The watched values of one payload, in fixed slots so that building and comparing one
// needs no map. A key present with a null value differs from an absent key; values
// compare as JSON values (numbers by value, true unequal to 1).
class Snapshot {
 public:
  bool empty() const;
  // The value under key `index`, or null when the key is absent.
  const Json* value(std::size_t index) const { return present_[index] ? &values_[index] : nullptr; }
  void set(std::size_t index, const Json& value);
  bool operator==(const Snapshot& other) const;

 private:
  std::array<bool, SNAPSHOT_KEYS> present_{};
  std::array<Json, SNAPSHOT_KEYS> values_{};
};

// The snapshot of a payload's row: the WATCHED names found in the payload, then in its
// StateMSG, then in its BatteryMSG (a later section overwriting an earlier one), then every
// WATCHED_COLUMNS value as sent. Empty for a payload that is not an object.
Snapshot snapshot_of(const fields::ExtractedRow& row);

class IdleThrottle {
 public:
  // `interval_s` 0 or less turns thinning off.
  explicit IdleThrottle(double interval_s = DEFAULT_INTERVAL_S) : interval_s_(interval_s) {}
  IdleThrottle(const IdleThrottle&) = delete;
  IdleThrottle& operator=(const IdleThrottle&) = delete;

  // True when the message is to be stored; `ts` is the message's own timestamp and `row` its
  // payload's extracted columns. Called on the transport's delivery thread only; never throws,
  // and allocates nothing while the watched values are numbers, booleans or null.
  bool should_store(std::string_view kind, double ts, const fields::ExtractedRow& row);

  double interval_s() const { return interval_s_; }
  // Messages not stored so far.
  std::int64_t skipped() const { return skipped_.load(std::memory_order_relaxed); }

 private:
  struct Held {
    bool present = false;
    Json value;
    double since = 0;  // when it last changed
  };

  void note_motion(double ts, const fields::ExtractedRow& row);
  bool moving(double ts) const;
  bool watched_event(double ts, const Snapshot& snapshot);
  bool store(std::size_t kind, double ts);

  const double interval_s_;
  std::array<std::optional<double>, THINNED_KINDS.size()> last_stored_{};
  Snapshot watched_;
  std::optional<double> last_odometer_;
  std::optional<double> last_motion_;
  bool wheels_seen_ = false;
  std::array<Held, SNAPSHOT_KEYS> held_{};
  std::atomic<std::int64_t> skipped_{0};
};

}  // namespace corvale::throttle
