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

// Where the table keeps the columns the thinning reads, looked up once.
struct Columns {
  std::size_t working_state = 0;
  std::size_t planning_status = 0;  // StateMSG.on_going_planning
  std::size_t plan_id = 0;
  std::size_t wheel_left = 0;
  std::size_t wheel_right = 0;
  std::size_t odometer_left = 0;
  std::size_t odometer_right = 0;
  std::size_t battery_capacity = 0;
  std::array<std::size_t, WATCHED_COLUMNS.size()> watched{};
};

const Columns& columns() {
  static const Columns found = [] {
    auto at = [](std::string_view column) { return fields::column_index(column).value(); };
    Columns c{at("working_state"), at("planning_status"), at("plan_id"),        at("wheel_left"),
              at("wheel_right"),   at("odometer_left"),   at("odometer_right"), at("battery_capacity")};
    for (std::size_t i = 0; i < WATCHED_COLUMNS.size(); ++i) c.watched[i] = at(WATCHED_COLUMNS[i]);
    return c;
  }();
  return found;
}

bool claims_working(const fields::ExtractedRow& row) {
  const Columns& c = columns();
  if (truthy(row.source(c.working_state)) || truthy(row.source(c.planning_status))) return true;
  return truthy(row.member("cleanPathProgress")) || truthy(row.source(c.plan_id));
}

void copy_watched_names(const Json* section, Snapshot& snapshot) {
  if (section == nullptr || !section->is_object()) return;
  for (std::size_t i = 0; i < WATCHED.size(); ++i) {
    if (const Json* value = member(*section, WATCHED[i])) snapshot.set(i, *value);
  }
}

}  // namespace

std::string_view snapshot_key(std::size_t index) {
  if (index < WATCHED.size()) return WATCHED[index];
  return fields::FIELDS[columns().watched[index - WATCHED.size()]].paths.front();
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

Snapshot snapshot_of(const fields::ExtractedRow& row) {
  Snapshot snapshot;
  if (!row.object()) return snapshot;
  for (std::size_t i = 0; i < WATCHED.size(); ++i) {
    if (const Json* value = row.member(WATCHED[i])) snapshot.set(i, *value);
  }
  const Columns& c = columns();
  copy_watched_names(row.section(c.working_state), snapshot);     // StateMSG
  copy_watched_names(row.section(c.battery_capacity), snapshot);  // BatteryMSG
  for (std::size_t i = 0; i < WATCHED_COLUMNS.size(); ++i) {
    if (const Json* value = row.source(c.watched[i])) snapshot.set(WATCHED.size() + i, *value);
  }
  return snapshot;
}

// ---- IdleThrottle ----

bool IdleThrottle::should_store(std::string_view kind, double ts, const fields::ExtractedRow& row) {
  // 1. Thinning off, or a kind that is never thinned: stored, nothing remembered.
  std::size_t index = kind_index(kind);
  if (interval_s_ <= 0 || index == NOT_THINNED) return true;
  // 2. Nothing to judge in a payload that is not an object.
  if (!row.object()) return true;
  // 3. Motion from the wheels and the odometer.
  note_motion(ts, row);
  // 4. Out working and moving: full rate.
  if (claims_working(row) && moving(ts)) {
    Snapshot snapshot = snapshot_of(row);
    if (!snapshot.empty()) watched_ = std::move(snapshot);
    last_stored_[index] = ts;
    return true;
  }
  // 5. A settled change of a watched value passes at once.
  Snapshot snapshot = snapshot_of(row);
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

void IdleThrottle::note_motion(double ts, const fields::ExtractedRow& row) {
  const Columns& c = columns();
  const Json* wheels = row.section(c.wheel_left);  // WheelSpeedMSG
  if (wheels == nullptr || !wheels->is_object()) return;
  wheels_seen_ = true;
  if (truthy(row.source(c.wheel_left)) || truthy(row.source(c.wheel_right))) {
    last_motion_ = ts;
    return;
  }
  std::optional<double> left = odometer_reading(row.source(c.odometer_left));
  std::optional<double> right = odometer_reading(row.source(c.odometer_right));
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
