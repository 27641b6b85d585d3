// Parking a plan that stopped part way, and the decision to send it out again.
#include <algorithm>

#include "app/schedule/scheduler.h"
#include "app/schedule/scheduler_text.h"

namespace corvale::scheduler {

std::string Scheduler::went_home_instead_of_mowing(const Snapshot& snapshot) const {
  // Charging off the dock is not going home: the robot may simply report its pack.
  if (snapshot.returning || snapshot.paused || (snapshot.charging && snapshot.docked)) return "never_started";
  return "";
}

std::string Scheduler::stopped_short(const Snapshot& snapshot) const {
  // A finished plan also ends docked and charging, so only coverage, or the robot's own
  // pause flag where coverage is missing, tells the two apart.
  if (!snapshot.progress) {
    const bool fresh_pause = snapshot.paused && snapshot.paused_age && *snapshot.paused_age <= PAUSE_READING_MAX_AGE_S;
    return fresh_pause ? "stopped_short" : "";
  }
  return *snapshot.progress >= COMPLETE_FRACTION ? "" : "stopped_short";
}

Action Scheduler::suspend(const LocalTime& now, const Json& plan_id, const Snapshot& snapshot,
                          std::string_view reason) {
  ScheduledRun& run = *active;
  run.waiting_since = now;
  run.wait_reason = std::string(reason);
  run.settle_since.reset();
  run.suspend_battery = snapshot.battery;
  run.robot_suspended = snapshot.paused;
  run.coverage_known = !(reason == "stopped_short" && !snapshot.progress);
  if (snapshot.progress && (!snapshot.plan_id || snapshot.plan_id == whole_number(plan_id))) {
    run.resume_percent = std::clamp(static_cast<int>(*snapshot.progress * 100.0), 0, 99);
  }
  const bool home = snapshot.docked || snapshot.returning;
  return event(now, "suspended", run.program_id,
               text::suspended(plan_label(plan_id), reason, run.robot_suspended, home, run.resume_percent), plan_id);
}

std::vector<Action> Scheduler::resume_or_wait(const LocalTime& now, const Json& plan_id, const Snapshot& snapshot) {
  ScheduledRun& run = *active;
  const std::string plan = plan_label(plan_id);
  const double waited = seconds_between(*run.waiting_since, now);
  if (waited >= RESUME_MAX_WAIT_S) return drop_chain(now, "lost", text::lost_after_wait(plan, waited), plan_id);
  // A robot that does not answer cannot take a start: sending one would only make the chain
  // move on. The six-hour limit above still ends the wait.
  if (!snapshot.reachable) return {};
  const bool fresh_pause = snapshot.paused_age && *snapshot.paused_age <= PAUSE_READING_MAX_AGE_S;
  if (run.robot_suspended && !snapshot.running && !snapshot.paused && fresh_pause) {
    return drop_chain(now, "canceled", text::canceled_on_robot(plan), plan_id);
  }
  if (snapshot.returning && !snapshot.docked) return {};
  if (!run.coverage_known) return {};
  if (!run.suspend_battery) return drop_chain(now, "lost", text::parked_without_record(plan), plan_id);
  if (*run.suspend_battery >= RESUME_MIN_BATTERY) {
    return drop_chain(now, "lost", text::nearly_full(plan, *run.suspend_battery), plan_id);
  }
  const auto [threshold, why] = resume_threshold(plan_id);
  if (snapshot.battery && *snapshot.battery < threshold) return {};
  if (waited < RESUME_SETTLE_S) return {};
  if (run.resumes >= MAX_RESUMES) return drop_chain(now, "lost", text::kept_stopping(plan, MAX_RESUMES), plan_id);

  run.resumes += 1;
  run.waiting_since.reset();
  run.wait_reason.clear();
  run.since = now;
  run.last_attempt = now;
  run.seen_running = false;
  run.acked = false;
  run.docked_at_start = snapshot.docked;
  run.attempts = 1;
  std::vector<Action> actions = start_actions(plan_id, run.resume_percent);
  const bool usual = why == text::usual_level();
  actions.push_back(event(now, "resumed", run.program_id,
                          text::resumed(plan, run.resume_percent, usual ? std::nullopt : std::optional(why)), plan_id));
  return actions;
}

std::pair<double, std::string> Scheduler::resume_threshold(const Json& plan_id) const {
  const std::pair<double, std::string> usual = {RESUME_MIN_BATTERY, text::usual_level()};
  if (!smart_resume) return usual;
  // Only a measured duration: a seed estimate far below the truth would send the robot out short.
  std::optional<double> measured;
  if (const auto id = whole_number(plan_id)) {
    if (auto found = plan_durations.find(*id); found != plan_durations.end()) measured = found->second;
  }
  const double progress = active ? active->resume_percent / 100.0 : 0.0;
  if (!measured || *measured == 0.0 || !consumption_pct_per_hour || *consumption_pct_per_hour == 0.0) return usual;
  const auto need = needed_battery(progress, consumption_pct_per_hour, *measured / 3600.0);
  if (!need || *need >= RESUME_MIN_BATTERY) return usual;
  return {*need, text::measured_level(*need, progress)};
}

void Scheduler::set_consumption(const Json& value) {
  const auto x = real_number(value);
  if (!x) return;
  if (*x > 0.0) {
    consumption_pct_per_hour = *x;
  } else {
    consumption_pct_per_hour.reset();
  }
}

}  // namespace corvale::scheduler
