// The no-go zone rules: time-of-day windows, rain rules, and the sorting of wanted changes
// against the zones the robot's map still has. Only zones a rule names are ever touched, a
// zone is written only when the wish for it changes, and missing weather data holds a
// rain-ruled zone where it is rather than counting as dry. Pure functions, safe from any
// thread; the engine's own zone state lives in Scheduler.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "app/base/json.h"
#include "app/schedule/scheduler_records.h"

namespace corvale::scheduler {

// Zone id to enabled.
using ZoneStates = std::map<std::int64_t, bool>;

// The schedule's window is open now; the weekday is always that of `now`, so the part of an
// overnight window after midnight belongs to the day it falls on.
bool in_window(const LocalTime& now, const ZoneSchedule& schedule);

struct RainStates {
  ZoneStates desired;              // zones of rules without weather data are left out
  std::set<std::int64_t> managed;  // every zone any rain rule names
  std::vector<Json> status;        // per rule: id, available, active, rainToday
};
RainStates condition_zone_states(const LocalTime& now, const std::vector<RainRule>& rules, const RainByDay& rain_by_day,
                                 bool available);

// A pass's transitions sorted against the zones on the map.
struct MissingZones {
  ZoneStates due;                       // write these
  std::set<std::int64_t> forget;        // drop from zone_applied and zone_missing
  std::map<std::int64_t, double> park;  // merge into zone_missing
  std::vector<std::int64_t> announce;   // tell the owner, once per zone
  std::vector<std::int64_t> back;       // on the map again: drop from zone_missing
};
// `on_map`: the robot's no-go zone ids; `cleanup`: zones wanted off only because no rule
// manages them any more; `missing`: zone_missing; `now` in epoch seconds.
MissingZones settle_missing_zones(const ZoneStates& transitions, const std::set<std::int64_t>& on_map,
                                  const std::set<std::int64_t>& cleanup, const std::map<std::int64_t, double>& missing,
                                  double now);

// The transitions worth a map read now: a zone found missing less than `recheck` seconds ago
// waits, so a rule naming a deleted zone costs one read an hour.
ZoneStates due_transitions(const ZoneStates& transitions, const std::map<std::int64_t, double>& missing, double now,
                           double recheck = ZONE_RECHECK_S);

}  // namespace corvale::scheduler
