// The no-go zone pass: the zone rules' wishes compared with what was last written, and the
// robot's zones written only at real transitions, outside the scheduler lock.
#include <set>

#include "app/base/log.h"
#include "app/schedule/scheduler_glue.h"
#include "app/schedule/scheduler_text.h"

namespace corvale::scheduler_glue {

using scheduler::LocalTime;
using scheduler::ZoneStates;

namespace {

// Falls back to "zone 7" for id 7 when no entry has that id or its name is empty or not text. An
// unreadable id never matches, because an empty optional differs from every number.
std::string zone_name(const Json& zones, std::int64_t id) {
  for (const Json& zone : zones) {
    if (!zone.is_object() || scheduler::whole_number(member_or_null(zone, "id")) != id) continue;
    const Json& name = member_or_null(zone, "name");
    if (name.is_string() && !name.get<std::string>().empty()) return name.get<std::string>();
  }
  return "zone " + std::to_string(id);
}

std::set<std::int64_t> zone_ids(const Json& zones) {
  std::set<std::int64_t> ids;
  for (const Json& zone : zones) {
    if (!zone.is_object()) continue;
    if (auto id = scheduler::whole_number(member_or_null(zone, "id"))) ids.insert(*id);
  }
  return ids;
}

// What one pass wants written, worked out under the scheduler lock.
struct Wanted {
  // Zone id to the enabled state to write; just the zones whose wish differs from the last applied
  // state and that due_transitions let through.
  ZoneStates transitions;
  std::set<std::int64_t> cleanup;  // wanted off only because no rule manages them any more
  // A copy of the engine's zone_missing, so that settling can run after the lock is released.
  std::map<std::int64_t, double> missing;
};

}  // namespace

scheduler::RainStates Glue::condition_zone_states(const LocalTime& now) {
  const config::Settings settings = parts_.settings.copy();
  // The hook is optional: without one, a default Rain is passed on to the rules.
  const Rain rain = parts_.hooks.rain ? parts_.hooks.rain(now.instant, RAIN_DAYS) : Rain{};
  return scheduler::condition_zone_states(now, scheduler::rain_rules_from_json(settings.zone_conditions), rain.by_day,
                                          rain.available);
}

bool Glue::weather_available(const LocalTime& now) {
  return parts_.hooks.rain && parts_.hooks.rain(now.instant, RAIN_DAYS).available;
}

// Each hook gets its own try block, so a failing banner does not stop the notify hook, and neither
// failure reaches the zone pass.
void Glue::notify_zone(const std::string& title, const std::string& detail) {
  for (const auto* hook : {&parts_.hooks.banner, &parts_.hooks.notify}) {
    if (!*hook) continue;
    try {
      (*hook)(title, detail, "info");
    } catch (const std::exception& e) {
      detail::log()->debug("could not send a zone notice: {}", e.what());
    }
  }
}

// Works in three stages: wishes are compared with zone_applied under the lock, the robot is read
// and edited with the lock released, and each outcome is recorded under a fresh lock. A failed
// read or edit leaves zone_applied as it was, so the difference remains for a later pass to find.
void Glue::reconcile_zones(const LocalTime& now) {
  const config::Settings settings = parts_.settings.copy();
  if (!settings.has_account()) return;
  const auto schedules = scheduler::zone_schedules_from_json(settings.zone_schedules);
  const scheduler::RainStates rain = condition_zone_states(now);

  const Wanted wanted = locked([&](Locked& view) {
    scheduler::Scheduler& engine = view.zones();
    engine.zone_schedules = schedules;
    engine.zone_conditions = scheduler::rain_rules_from_json(settings.zone_conditions);
    // Zones of disabled schedules count as managed too, since the loop does not look at the
    // enabled flag.
    std::set<std::int64_t> managed = rain.managed;
    for (const auto& schedule : schedules) managed.insert(schedule.zones.begin(), schedule.zones.end());
    ZoneStates desired = engine.desired_zone_states(now, rain.desired);
    Wanted out;
    // Unmanaged zones are let go here. With 4 applied on and 9 applied off, and no rule naming
    // either, 4 is wished off and marked for cleanup while 9 is simply dropped. Only the branches
    // that keep the entry advance the iterator, because erase already returns the next one.
    for (auto it = engine.zone_applied.begin(); it != engine.zone_applied.end();) {
      if (managed.contains(it->first)) {
        ++it;
      } else if (it->second) {
        desired[it->first] = false;
        out.cleanup.insert(it->first);
        ++it;
      } else {
        it = engine.zone_applied.erase(it);
      }
    }
    ZoneStates transitions;
    for (const auto& [zone, state] : desired) {
      // A zone with no applied entry has an unknown state, so it is written even when the wish is
      // off. With applied {3: on} and desired {3: on, 5: off}, only 5 becomes a transition.
      const auto applied = engine.zone_applied.find(zone);
      if (applied == engine.zone_applied.end() || applied->second != state) transitions[zone] = state;
    }
    out.transitions = scheduler::due_transitions(transitions, engine.zone_missing, now.instant);
    out.missing = engine.zone_missing;
    return out;
  });
  if (wanted.transitions.empty()) return;

  const auto robot = scheduler_robot(settings);
  Json zones;
  try {
    zones = read_nogozones(settings);
  } catch (const std::exception& e) {
    detail::log()->warn("zone reconcile: could not read zones: {}", e.what());
    return;
  }
  // Sorts the due zones against the ids found on the map, using only the copies taken earlier. The
  // resulting lists are applied below.
  const scheduler::MissingZones settled =
      scheduler::settle_missing_zones(wanted.transitions, zone_ids(zones), wanted.cleanup, wanted.missing, now.instant);

  // Changes only the zones named in the result instead of storing the copied map back, since the
  // engine may have moved on while the lock was free.
  locked([&](Locked& view) {
    scheduler::Scheduler& engine = view.zones();
    for (const std::int64_t zone : settled.back) {
      engine.zone_missing.erase(zone);
      detail::log()->info("zone reconcile: zone {} is back on the map", zone);
    }
    for (const std::int64_t zone : settled.forget) {
      engine.zone_applied.erase(zone);
      engine.zone_missing.erase(zone);
      detail::log()->info("zone reconcile: no-go zone {} was deleted along with the rule that used it; forgetting it",
                          zone);
    }
    for (const auto& [zone, at] : settled.park) engine.zone_missing[zone] = at;
  });
  // Notices go out after the lock is released, so the hooks do not run while it is held.
  for (const std::int64_t zone : settled.announce) {
    detail::log()->warn("zone reconcile: no-go zone {} is named by a rule but is not on the map; leaving it alone",
                        zone);
    notify_zone(
        "A no-go zone rule has nothing to act on",
        "A rule still names no-go zone " + std::to_string(zone) +
            ", which is no longer on your map. The rule is being skipped. Edit the rule, or add the zone back.");
  }

  for (const auto& [zone, enable] : settled.due) {
    const std::string name = zone_name(zones, zone);
    bool changed = false;
    try {
      Json result;
      parts_.hooks.edit(robot->serial, [&, zone = zone, enable = enable](terrasculpt::Editor& editor) {
        result = editor.set_nogozone_enabled(zone, enable, zones);
      });
      // False when the reply has no truthy "changed". The state is still recorded as applied
      // below, but no event or owner notice follows.
      changed = scheduler::truthy(member_or_null(result, "changed"));
    } catch (const std::exception& e) {
      detail::log()->warn("zone reconcile: could not set zone {}: {}", zone, e.what());
      continue;
    }
    locked([&, zone = zone, enable = enable](Locked& view) {
      scheduler::Scheduler& engine = view.zones();
      // A cleanup zone has now been switched off and no rule manages it, so its entry is erased
      // rather than kept as off.
      if (wanted.cleanup.contains(zone)) {
        engine.zone_applied.erase(zone);
      } else {
        engine.apply_zone(zone, enable);
      }
      if (changed) engine.zone_event(now, scheduler::text::zone_switched(name, enable), zone);
    });
    // The rain wording is used only if rain wished for this very state. If rain wants a zone off
    // but it is being switched on, no rain notice is sent.
    if (const auto rule = rain.desired.find(zone); changed && rule != rain.desired.end() && rule->second == enable) {
      if (enable) {
        notify_zone("Rain closed a no-go zone", "Rain closed your \u201c" + name + "\u201d no-go zone.");
      } else {
        notify_zone("No-go zone reopened", "Your \u201c" + name + "\u201d no-go zone has dried out and reopened.");
      }
    }
    detail::log()->info("scheduler zone: {} -> enable={}", zone, enable);
  }
  // Reached even when no zone was due for writing, so forgotten and parked zones are saved as
  // well.
  locked([](Locked& view) { view.save(); });
  nogozones_stale();
}

}  // namespace corvale::scheduler_glue
