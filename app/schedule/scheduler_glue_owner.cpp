// What the owner's own actions change in the scheduler: a parked job dropped when they stop the
// robot, and the rows an earlier version's map check switched off on its own.
#include <array>
#include <utility>

#include "app/base/log.h"
#include "app/schedule/scheduler_glue.h"

namespace corvale::scheduler_glue {

namespace {

const char* const MARK = "disabled_by_map";
const char* const WARNING = "map_warning";

}  // namespace

void clear_integrity_mark(Json& row, bool enabled) {
  // A row that is being switched off keeps its marks. Clearing them on switching on matters later:
  // if the owner then turns the row off again, undo_old_integrity_disables finds no mark and
  // leaves it off.
  if (!enabled || !row.is_object()) return;
  row.erase(MARK);
  row.erase(WARNING);
}

void Glue::stand_down(const std::string& serial, const std::string& why) {
  try {
    const bool dropped = locked([&](Locked& view) {
      scheduler::Scheduler* engine = view.existing(serial);
      // Only a job with waiting_since set counts as parked. A program that is active without it is
      // left alone, and so is a robot that has no engine and no loaded state.
      if (!engine || !engine->active || !engine->active->waiting_since) return false;
      engine->active.reset();
      detail::log()->info("scheduler: dropping the parked job for {} because the owner pressed {}",
                          serial.empty() ? "this robot" : serial, why);
      return true;
    });
    if (!dropped) return;
    // Sent after the lock is released, since a notice may be slow. The save then takes the lock
    // again, because save() exists only on the locked view.
    notify(title_for(serial), std::string(PARKED_JOB_DROPPED));
    locked([](Locked& view) { view.save(); });
  } catch (const std::exception& e) {
    detail::log()->error("could not stand the scheduler down: {}", e.what());
  }
}

std::optional<std::string> Glue::active_program(const std::string& serial) {
  return locked([&](Locked& view) -> std::optional<std::string> {
    scheduler::Scheduler* engine = view.existing(serial);
    if (!engine || !engine->active) return std::nullopt;
    // Absent means nothing is active, while an empty string means a program is active but its id
    // is not in the engine's list. The name is copied out before the lock is released.
    const scheduler::Program* program = engine->program(engine->active->program_id);
    return program ? program->name : std::string();
  });
}

int Glue::undo_old_integrity_disables() {
  static const std::array<std::pair<const char*, Json config::Settings::*>, 3> kinds = {{
      {"program", &config::Settings::schedule_programs},
      {"zone_schedule", &config::Settings::zone_schedules},
      {"zone_condition", &config::Settings::zone_conditions},
  }};
  const int undone = parts_.settings.change([](config::Settings& settings) {
    int count = 0;
    for (const auto& [kind, list] : kinds) {
      Json& rows = settings.*list;
      if (!rows.is_array()) continue;
      for (Json& row : rows) {
        if (!row.is_object() || !row.contains(MARK)) continue;
        // Read before the erase, which destroys the value. A row with a true mark and enabled
        // false is switched on and counted; with enabled true it only loses the mark; with a false
        // mark and enabled false it stays off.
        const bool marked = scheduler::truthy(row[MARK]);
        row.erase(MARK);
        // Only a row the check itself switched off comes back; one the owner switched off
        // carries no mark and stays off.
        if (!marked || !row.contains("enabled") || scheduler::truthy(row["enabled"])) continue;
        row["enabled"] = true;
        row.erase(WARNING);
        ++count;
        const Json& name = member_or_null(row, "name");
        detail::log()->info("re-enabled {} '{}': it was switched off by a check that could not see part of the map",
                            kind, name.is_string() ? name.get<std::string>() : std::string());
      }
    }
    return count;
  });
  if (undone > 0) parts_.settings.save();
  return undone;
}

}  // namespace corvale::scheduler_glue
