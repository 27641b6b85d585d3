/*
 * Works out which no-go zones should be on and sorts the resulting changes by whether the robot's
 * map still has the zone. Rain rules give their wishes through condition_zone_states, and
 * desired_zone_states joins extra wishes of that shape with the time windows, where one wish for
 * "on" wins. due_transitions holds back zones recently found missing, and settle_missing_zones
 * splits changes into those to write, park or forget. These two alter nothing themselves: the
 * caller has to carry their results into zone_applied and zone_missing.
 */
#include "app/schedule/scheduler_zones.h"

#include <algorithm>

#include "app/base/num_text.h"
#include "app/schedule/scheduler.h"

namespace corvale::scheduler {

bool in_window(const LocalTime& now, const ZoneSchedule& schedule) {
  if (std::find(schedule.days.begin(), schedule.days.end(), now.weekday()) == schedule.days.end()) return false;
  const auto start = to_minutes(schedule.start);
  const auto end = to_minutes(schedule.end);
  // An unreadable time closes the window, and so does an equal start and end, which therefore does
  // not mean all day.
  if (!start || !end || *start == *end) return false;
  const int m = minutes_of_day(now);
  // The start minute is inside and the end minute is outside. For 22:00 to 06:00 the bounds are
  // 1320 and 360: 23:00 (1380) passes the first test, 05:00 (300) the second, and noon (720)
  // neither.
  return *start < *end ? (*start <= m && m < *end) : (m >= *start || m < *end);
}

RainStates condition_zone_states(const LocalTime& now, const std::vector<RainRule>& rules, const RainByDay& rain_by_day,
                                 bool available) {
  RainStates out;
  if (rules.empty()) return out;
  // Disabled rules count here too, so a zone stays managed and can be switched off once its rules
  // are disabled.
  for (const RainRule& rule : rules) out.managed.insert(rule.zones.begin(), rule.zones.end());
  const auto holds = [&](const RainRule& rule) {
    return rain_condition_active(now.date, rain_by_day, rule.amount_in, rule.dry_days);
  };
  for (const std::int64_t zone : out.managed) {
    bool any_enabled = false;
    bool wanted = false;
    for (const RainRule& rule : rules) {
      if (!rule.enabled || std::find(rule.zones.begin(), rule.zones.end(), zone) == rule.zones.end()) continue;
      any_enabled = true;
      // One enabled rule that holds is enough to want the zone on, whatever the other rules say.
      wanted = wanted || (available && holds(rule));
    }
    // This case needs no weather data, so switching the automation off takes effect even while the
    // forecast source is down.
    if (!any_enabled) {
      out.desired[zone] = false;  // the owner switched the automation off
    } else if (available) {
      out.desired[zone] = wanted;
    }
  }
  const auto today = rain_by_day.find(now.date.iso());
  // A day without an entry is reported as 0.0. The rounding is for the status rows; the rules
  // themselves are tested on the unrounded amounts.
  const double rain_today = today == rain_by_day.end() ? 0.0 : num_text::round_half_even(today->second, 2);
  for (const RainRule& rule : rules) {
    // "active" is null, not false, when the rule is off or there is no data, so a reader can tell
    // "not raining" from "not known".
    out.status.push_back(Json{{"id", rule.id},
                              {"available", available},
                              {"active", rule.enabled && available ? Json(holds(rule)) : Json(nullptr)},
                              {"rainToday", rain_today}});
  }
  return out;
}

MissingZones settle_missing_zones(const ZoneStates& transitions, const std::set<std::int64_t>& on_map,
                                  const std::set<std::int64_t>& cleanup, const std::map<std::int64_t, double>& missing,
                                  double now) {
  MissingZones out;
  // Each transition lands in exactly one of due, forget or park.
  for (const auto& [zone, wanted] : transitions) {
    if (on_map.count(zone)) {
      out.due[zone] = wanted;
    } else if (cleanup.count(zone)) {
      out.forget.insert(zone);  // the rule and the zone are both gone: nothing to say
    } else {
      // The time is renewed on each failed look, which restarts the recheck wait. The announcement
      // depends on the earlier record instead, so it is not repeated.
      out.park[zone] = now;
      if (!missing.count(zone)) out.announce.push_back(zone);
    }
  }
  // Covers zones without a transition in this pass as well; a zone that returned can be in both
  // `due` and `back`.
  for (const auto& [zone, since] : missing) {
    if (on_map.count(zone)) out.back.push_back(zone);
  }
  return out;
}

ZoneStates due_transitions(const ZoneStates& transitions, const std::map<std::int64_t, double>& missing, double now,
                           double recheck) {
  ZoneStates out;
  for (const auto& [zone, wanted] : transitions) {
    const auto found = missing.find(zone);
    // With a recheck of 3600, a zone parked at 1000 is held back at 4599 and let through at 4600.
    if (found == missing.end() || now - found->second >= recheck) out[zone] = wanted;
  }
  return out;
}

ZoneStates Scheduler::desired_zone_states(const LocalTime& now, const ZoneStates& extra) const {
  ZoneStates wanted;
  for (const ZoneSchedule& schedule : zone_schedules) {
    if (schedule.zones.empty()) continue;
    const bool open = schedule.enabled && in_window(now, schedule);
    // Indexing creates the entry as false, so a closed or disabled schedule still yields an
    // explicit "off" for its zones instead of leaving them out.
    for (const std::int64_t zone : schedule.zones) wanted[zone] = wanted[zone] || open;
  }
  for (const auto& [zone, on] : extra) wanted[zone] = wanted[zone] || on;
  return wanted;
}

void Scheduler::apply_zone(std::int64_t zone, bool enabled) { zone_applied[zone] = enabled; }

Json Scheduler::zone_event(const LocalTime& now, std::string_view text, std::int64_t zone) {
  Json record = event_record(now, "zone", std::nullopt, text);
  // Added before remember is called, so the history entry carries the zone as well as the returned
  // record.
  record["zoneId"] = zone;
  remember(record);
  return record;
}

}  // namespace corvale::scheduler
