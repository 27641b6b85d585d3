#include "app/recording/throttle.h"

#include <cmath>
#include <utility>

#include "app/base/num_text.h"

namespace corvale::throttle {
namespace {

constexpr std::size_t NOT_THINNED = THINNED_KINDS.size();

std::size_t kind_index(std::string_view kind) {
  for (std::size_t i = 0; i < THINNED_KINDS.size(); ++i) {
    if (THINNED_KINDS[i] == kind) return i;
  }
  return NOT_THINNED;
}

// A member of an object by a key that needs no std::string; null when absent or not an object.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  return found != object.end() ? &*found : nullptr;
}

// The robot's flags are numbers, booleans or texts: "not zero" means a non-zero number,
// true, or a non-empty text (or list or object).
bool truthy(const Json* value) {
  if (value == nullptr) return false;
  switch (value->type()) {
    case Json::value_t::boolean:
      return value->get<bool>();
    case Json::value_t::number_integer:
      return value->get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned:
      return value->get<std::uint64_t>() != 0;
    case Json::value_t::number_float:
      return value->get<double>() != 0.0;
    case Json::value_t::string:
      return !value->get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
      return !value->empty();
    default:
      return false;
  }
}

// An odometer reading as a real: missing, null, zero and empty count as 0; a value that
// does not read as a number is absent.
std::optional<double> odometer_reading(const Json* value) {
  if (!truthy(value)) return 0.0;
  if (value->is_boolean()) return 1.0;
  if (value->is_number()) return value->get<double>();
  if (value->is_string()) return num_text::parse_real(value->get_ref<const std::string&>());
  return std::nullopt;
}

bool claims_working(const Json& data) {
  const Json* state = member(data, "StateMSG");
  if (state != nullptr && state->is_object() &&
      (truthy(member(*state, "working_state")) || truthy(member(*state, "on_going_planning")))) {
    return true;
  }
  return truthy(member(data, "cleanPathProgress")) || truthy(member(data, "planId"));
}

void copy_watched_names(const Json& section, Snapshot& snapshot) {
  if (!section.is_object()) return;
  for (std::size_t i = 0; i < WATCHED.size(); ++i) {
    if (const Json* value = member(section, WATCHED[i])) snapshot.set(i, *value);
  }
}

}  // namespace

std::string_view snapshot_key(std::size_t index) {
  return index < WATCHED.size() ? WATCHED[index] : WATCHED_PATHS[index - WATCHED.size()].name;
}

// ---- Snapshot ----

bool Snapshot::empty() const {
  for (bool present : present_) {
    if (present) return false;
  }
  return true;
}

void Snapshot::set(std::size_t index, const Json& value) {
  present_[index] = true;
  values_[index] = value;
}

bool Snapshot::operator==(const Snapshot& other) const {
  for (std::size_t i = 0; i < SNAPSHOT_KEYS; ++i) {
    if (present_[i] != other.present_[i]) return false;
    if (present_[i] && values_[i] != other.values_[i]) return false;
  }
  return true;
}

Snapshot snapshot_of(const Json& data) {
  Snapshot snapshot;
  if (!data.is_object()) return snapshot;
  copy_watched_names(data, snapshot);
  if (const Json* state = member(data, "StateMSG")) copy_watched_names(*state, snapshot);
  if (const Json* battery = member(data, "BatteryMSG")) copy_watched_names(*battery, snapshot);
  for (std::size_t i = 0; i < WATCHED_PATHS.size(); ++i) {
    const Json* section = member(data, WATCHED_PATHS[i].section);
    if (section == nullptr) continue;
    if (const Json* value = member(*section, WATCHED_PATHS[i].key)) snapshot.set(WATCHED.size() + i, *value);
  }
  return snapshot;
}

// ---- IdleThrottle ----

bool IdleThrottle::should_store(std::string_view kind, double ts, const Json& data) {
  // 1. Thinning off, or a kind that is never thinned: stored, nothing remembered.
  std::size_t index = kind_index(kind);
  if (interval_s_ <= 0 || index == NOT_THINNED) return true;
  // 2. Nothing to judge in a payload that is not an object.
  if (!data.is_object()) return true;
  // 3. Motion from the wheels and the odometer.
  note_motion(ts, data);
  // 4. Out working and moving: full rate.
  if (claims_working(data) && moving(ts)) {
    Snapshot snapshot = snapshot_of(data);
    if (!snapshot.empty()) watched_ = std::move(snapshot);
    last_stored_[index] = ts;
    return true;
  }
  // 5. A settled change of a watched value passes at once.
  Snapshot snapshot = snapshot_of(data);
  if (!snapshot.empty()) {
    bool event = watched_event(ts, snapshot);
    bool changed = !(snapshot == watched_);
    watched_ = std::move(snapshot);
    if (event && changed) return store(index, ts);
  }
  // 6. Otherwise one message per interval per kind.
  if (!last_stored_[index] || ts - *last_stored_[index] >= interval_s_) return store(index, ts);
  // 7. Thinned.
  skipped_.fetch_add(1, std::memory_order_relaxed);
  return false;
}

void IdleThrottle::note_motion(double ts, const Json& data) {
  const Json* wheels = member(data, "WheelSpeedMSG");
  if (wheels == nullptr || !wheels->is_object()) return;
  wheels_seen_ = true;
  if (truthy(member(*wheels, "left")) || truthy(member(*wheels, "right"))) {
    last_motion_ = ts;
    return;
  }
  std::optional<double> left = odometer_reading(member(*wheels, "dist_left"));
  std::optional<double> right = odometer_reading(member(*wheels, "dist_right"));
  if (!left || !right) return;
  double sum = *left + *right;
  if (last_odometer_ && std::fabs(sum - *last_odometer_) > MOTION_ODO_M) last_motion_ = ts;
  last_odometer_ = sum;
}

// A stream without wheel data gets full rate: nothing says the robot stands still.
bool IdleThrottle::moving(double ts) const {
  return !wheels_seen_ || (last_motion_ && ts - *last_motion_ <= MOTION_GRACE_S);
}

// Updates the held values; true when some value was seen for the first time, or changed
// after holding for at least STABLE_S, so a value that keeps flipping counts only once.
bool IdleThrottle::watched_event(double ts, const Snapshot& snapshot) {
  bool event = false;
  for (std::size_t i = 0; i < SNAPSHOT_KEYS; ++i) {
    const Json* value = snapshot.value(i);
    if (value == nullptr) continue;
    Held& held = held_[i];
    if (!held.present) {
      held = Held{true, *value, ts - STABLE_S};
      event = true;
    } else if (held.value != *value) {
      if (ts - held.since >= STABLE_S) event = true;
      held.value = *value;
      held.since = ts;
    }
  }
  return event;
}

bool IdleThrottle::store(std::size_t kind, double ts) {
  last_stored_[kind] = ts;
  return true;
}

}  // namespace corvale::throttle
