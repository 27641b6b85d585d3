// The weekly clock of one robot: every tick it takes the robot's Snapshot and gives back the
// Actions for that instant (quiet hours first, then the chain of plans already out, then a
// program that has come due), parking a plan that stopped part way and sending it out again
// once the robot has charged. Calendar rules read the wall clock; every wait is measured in
// real seconds between instants, so a clock change neither fires a grace early nor holds a
// dock command back. Pure: no I/O, no clock of its own. Not safe from two threads: the
// caller holds one scheduler lock around field updates, ticks, projections and state saves,
// and carries out the actions after releasing it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/base/json.h"
#include "app/schedule/scheduler_records.h"
#include "app/schedule/scheduler_zones.h"

namespace corvale::scheduler {

class Scheduler {
 public:
  // Plan id text (plan_key) to the plan's name.
  using PlanNames = std::map<std::string, std::string>;

  Scheduler() = default;
  // A non-empty state record (to_state's form) is loaded after the fields are set.
  Scheduler(std::vector<Program> programs, Curfew curfew, PlanNames plan_names, const Json& state = nullptr);

  // Replaced by the caller before each tick and each projection.
  std::vector<Program> programs;
  Curfew curfew;
  PlanNames plan_names;
  bool smart_resume = true;

  // Saved in the state record.
  std::map<std::string, std::string> last_fired;  // program id to "YYYY-MM-DD"
  std::optional<ScheduledRun> active;
  std::vector<Json> history;  // event records, newest first, at most HISTORY_MAX
  std::map<std::int64_t, bool> zone_applied;
  std::map<std::int64_t, double> zone_missing;  // zone id to epoch seconds
  std::map<std::int64_t, double> plan_durations;

  // Not saved.
  std::vector<ZoneSchedule> zone_schedules;
  std::vector<RainRule> zone_conditions;
  std::optional<double> consumption_pct_per_hour;
  bool remeasure = false;  // a plan of a chain finished: the caller measures run times at once

  std::vector<Action> tick(const Snapshot& snapshot);
  bool curfew_active(const LocalTime& when) const;

  Json to_state() const;
  // Entries that cannot be read are dropped; a chain that cannot be read, or has no plans
  // left, leaves no chain.
  void load_state(const Json& state);

  // Adds an event to the history and gives the "event" action carrying a copy of it.
  Action event(const LocalTime& now, std::string_view type, const std::optional<std::string>& program_id,
               std::string_view text, const Json& plan_id = nullptr);
  const Program* program(std::string_view id) const;
  std::string plan_label(const Json& plan_id) const;

  // The charge to wait for before a parked plan goes out again, and the words for it.
  std::pair<double, std::string> resume_threshold(const Json& plan_id) const;
  // Run times and projections. Plan id to number of areas; a plan missing counts one area.
  using AreaCounts = std::map<std::int64_t, std::int64_t>;
  // Merges measured plan durations (plan id text to seconds; unreadable entries are skipped,
  // plans not named keep theirs) and clears remeasure.
  void set_measured(const Json& measured);
  // The measured duration, or a seed from the number of areas for a plan never measured.
  double estimate_plan_seconds(const Json& plan_id, std::int64_t area_count = 1) const;
  // The whole program, at least 15 minutes.
  double program_minutes(const Program& program, const AreaCounts& area_counts = {}) const;
  // The first start strictly after `after` (wall clock) within the horizon, or absent.
  std::optional<LocalTime> next_occurrence(const LocalTime& after, int start_minute, const Program& program,
                                           int horizon_days) const;
  // One projected run per program within the horizon, soonest first.
  std::vector<Json> next_runs(const LocalTime& after, int horizon_days = 8) const;
  // The next runs across all programs, soonest first, at most `limit`.
  std::vector<Json> upcoming(const LocalTime& after, std::size_t limit = 8) const;
  // The earliest day within the horizon on which `candidate` would overlap another enabled
  // program of the same day, as a conflict record; absent when there is none.
  std::optional<Json> find_conflict(const Program& candidate, const LocalTime& after,
                                    const AreaCounts& area_counts = {}, int horizon_days = 120) const;

  // No-go zones: every zone a zone schedule names with its wanted state, OR-ed with `extra`
  // (the rain states); zones nothing names are absent.
  ZoneStates desired_zone_states(const LocalTime& now, const ZoneStates& extra = {}) const;
  void apply_zone(std::int64_t zone, bool enabled);
  // Adds a "zone" event to the history and gives the record itself.
  Json zone_event(const LocalTime& now, std::string_view text, std::int64_t zone);

  // Above 0 stores the measured percent per cutting hour; 0 or below forgets it; a value
  // that does not read as a real number changes nothing.
  void set_consumption(const Json& value);

 private:
  // Puts an event record at the head of the history, keeping HISTORY_MAX.
  void remember(const Json& record);
  Json projected_run(const Program& program, const LocalTime& when) const;
  const Program* due_program(const LocalTime& now) const;
  std::vector<Action> note_collision(const LocalTime& now);
  std::vector<Action> advance(const Snapshot& snapshot);
  std::vector<Action> plan_done(const Snapshot& snapshot);
  std::vector<Action> next_plan(const Snapshot& snapshot);
  std::vector<Action> start_actions(const Json& plan_id, int percent) const;
  std::string active_program_name() const;
  std::vector<Action> drop_chain(const LocalTime& now, std::string_view type, const std::string& text,
                                 const Json& plan_id);

  // Parking and resuming.
  std::string went_home_instead_of_mowing(const Snapshot& snapshot) const;
  std::string stopped_short(const Snapshot& snapshot) const;
  Action suspend(const LocalTime& now, const Json& plan_id, const Snapshot& snapshot, std::string_view reason);
  std::vector<Action> resume_or_wait(const LocalTime& now, const Json& plan_id, const Snapshot& snapshot);

  std::map<std::string, std::string> collision_logged_;  // program id to "YYYY-MM-DD"
  std::optional<LocalTime> last_dock_at_;
  bool curfew_logged_ = false;
};

}  // namespace corvale::scheduler
