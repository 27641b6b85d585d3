// Construction and the engine's state record, as kept in the scheduler state file.
#include "app/base/num_text.h"
#include "app/schedule/scheduler.h"

namespace corvale::scheduler {
namespace {

// JSON object keys are text, so zone or plan 12 is stored under "12" and parsed back to a number
// on loading.
template <typename Value>
Json keyed_by_text(const std::map<std::int64_t, Value>& map) {
  Json out = Json::object();
  for (const auto& [key, value] : map) out[std::to_string(key)] = value;
  return out;
}

// Keys that read as whole numbers with real values; anything else is dropped.
std::map<std::int64_t, double> whole_keys_real_values(const Json& object) {
  std::map<std::int64_t, double> out;
  if (!object.is_object()) return out;
  for (const auto& [key, value] : object.items()) {
    const auto id = num_text::parse_integer(key);
    const auto x = real_number(value);
    // The key and the value must both read; one bad entry is left out without losing the others.
    if (id && x) out[*id] = *x;
  }
  return out;
}

}  // namespace

// Without a usable record the engine starts with its members' defaults. Programs, curfew and plan
// names come from the arguments, never from the state.
Scheduler::Scheduler(std::vector<Program> programs_, Curfew curfew_, PlanNames plan_names_, const Json& state)
    : programs(std::move(programs_)), curfew(std::move(curfew_)), plan_names(std::move(plan_names_)) {
  if (state.is_object() && !state.empty()) load_state(state);
}

// Writes the six parts that load_state reads back; a new part has to be added to both, or it is
// lost on restart.
Json Scheduler::to_state() const {
  Json out = Json::object();
  out["last_fired"] = Json::object();
  for (const auto& [id, date] : last_fired) out["last_fired"][id] = date;
  out["active"] = active ? active->to_stored() : Json(nullptr);
  out["history"] = Json::array();
  for (const Json& event : history) out["history"].push_back(event);
  out["zone_applied"] = keyed_by_text(zone_applied);
  out["zone_missing"] = keyed_by_text(zone_missing);
  out["plan_durations"] = keyed_by_text(plan_durations);
  return out;
}

// Replaces what the engine held rather than merging into it: a section that is missing or of the
// wrong type ends up empty.
void Scheduler::load_state(const Json& state) {
  last_fired.clear();
  if (const Json& fired = member_or_null(state, "last_fired"); fired.is_object()) {
    for (const auto& [id, date] : fired.items()) {
      if (date.is_string()) last_fired[id] = date.get<std::string>();
    }
  }
  history.clear();
  if (const Json& events = member_or_null(state, "history"); events.is_array()) {
    for (const Json& event : events) {
      // Keeps the first HISTORY_MAX events in stored order and ignores the rest, so an overlong
      // file cannot grow the history past its cap.
      if (history.size() == HISTORY_MAX) break;
      history.push_back(event);
    }
  }
  active = ScheduledRun::from_stored(member_or_null(state, "active"));
  // A run with no plans in its queue has nothing to send or wait for, so it is dropped rather than
  // left holding the engine busy.
  if (active && active->queue.empty()) active.reset();
  zone_applied.clear();
  if (const Json& applied = member_or_null(state, "zone_applied"); applied.is_object()) {
    // Zone ids are whole numbers; a key that is not one names no zone of the robot.
    for (const auto& [key, value] : applied.items()) {
      // The value goes through truthy, so the zone is kept even if its flag was not stored as a
      // boolean.
      if (const auto id = num_text::parse_integer(key)) zone_applied[*id] = truthy(value);
    }
  }
  zone_missing = whole_keys_real_values(member_or_null(state, "zone_missing"));
  plan_durations = whole_keys_real_values(member_or_null(state, "plan_durations"));
}

}  // namespace corvale::scheduler
