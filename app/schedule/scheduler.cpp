/*
 * Decides at each tick what the robot should do and returns it as actions, carrying nothing out
 * itself. Quiet hours have the first say, then the active chain moves on through advance, and a
 * due program is sought only when neither applies. A plan that ends goes through plan_done to
 * next_plan, which starts the next one in the queue or ends the chain through drop_chain. These
 * steps dereference `active` unchecked, so they may run only while a chain is set. Events reach
 * the history and the returned actions together.
 */
#include "app/schedule/scheduler.h"

#include <algorithm>

#include "app/schedule/scheduler_text.h"

namespace corvale::scheduler {
namespace {

// Truncates and stops at 99, so a plan still running is never stored as complete: 0.426 gives 42
// and 1.0 gives 99.
int percent_of(double progress) { return std::clamp(static_cast<int>(progress * 100.0), 0, 99); }

// A running robot that reports no plan id is taken to be on the plan asked about.
bool runs_plan(const Snapshot& snapshot, const Json& plan_id) {
  return snapshot.running && (!snapshot.plan_id || snapshot.plan_id == whole_number(plan_id));
}

}  // namespace

// The start minute is inside the curfew and the end minute outside. A start later than the end
// spans midnight: with 22:00 to 06:00 (1320 and 360), 23:00 is 1380 and quiet, while 06:00 is not.
// An unreadable or equal pair means no curfew.
bool Scheduler::curfew_active(const LocalTime& when) const {
  if (!curfew.enabled) return false;
  const auto start = to_minutes(curfew.start);
  const auto end = to_minutes(curfew.end);
  if (!start || !end || *start == *end) return false;
  const int m = minutes_of_day(when);
  return *start < *end ? (*start <= m && m < *end) : (m >= *start || m < *end);
}

std::vector<Action> Scheduler::tick(const Snapshot& snapshot) {
  const LocalTime& now = snapshot.now;
  const bool quiet = curfew_active(now);
  std::vector<Action> actions;
  // A robot running without a chain is sent home too, whoever started it.
  if (quiet && (active || snapshot.running)) {
    if (!last_dock_at_ || seconds_between(*last_dock_at_, now) >= DOCK_INTERVAL_S) {
      actions.push_back(Action::dock());
      last_dock_at_ = now;
    }
    if (!curfew_logged_) {
      const auto program_id = active ? std::optional<std::string>(active->program_id) : std::nullopt;
      actions.push_back(event(now, "curfew", program_id, text::curfew()));
      curfew_logged_ = true;
    }
    // The chain is dropped, not parked. Its program stays in last_fired, so it does not start
    // again the same day.
    active.reset();
    return actions;
  }
  // Clearing both lets the next curfew dock at once and log its own event.
  if (!quiet) {
    last_dock_at_.reset();
    curfew_logged_ = false;
  }
  if (active) {
    // Must come before advance, which may reset the chain that note_collision reads.
    actions = note_collision(now);
    for (Action& action : advance(snapshot)) actions.push_back(std::move(action));
    return actions;
  }
  if (quiet) return actions;

  const Program* due = due_program(now);
  if (!due) return actions;
  // Marked before the reachability check, so an offline robot gives one skipped event and loses
  // that day's start instead of trying every tick.
  last_fired[due->id] = now.date.iso();
  if (!snapshot.reachable) {
    actions.push_back(event(now, "skipped", due->id, text::skipped_offline(due->name)));
    return actions;
  }
  ScheduledRun run;
  run.program_id = due->id;
  run.queue = due->plans;
  run.since = now;
  run.last_attempt = now;
  run.docked_at_start = snapshot.docked;
  active = run;
  const Json first = due->plans.front();
  actions = start_actions(first, 0);
  actions.push_back(event(now, "started", due->id, text::started_program(due->name, plan_label(first)), first));
  return actions;
}

// The catch-up window does not cross midnight: a 23:50 start (1430) is no longer due at 00:05 (5).
// The earliest start wins, then the higher precedence, then the place in the list.
const Program* Scheduler::due_program(const LocalTime& now) const {
  const int m = minutes_of_day(now);
  const std::string today = now.date.iso();
  const Program* best = nullptr;
  int best_start = 0;
  for (const Program& p : programs) {
    if (!p.is_enabled() || !p.has_plans() || !program_due_on(p, now.date)) continue;
    const auto start = to_minutes(p.start);
    if (!start || m < *start || m >= *start + CATCHUP_MIN) continue;
    if (auto fired = last_fired.find(p.id); fired != last_fired.end() && fired->second == today) continue;
    if (!best || *start < best_start || (*start == best_start && precedence(p) > precedence(*best))) {
      best = &p;
      best_start = *start;
    }
  }
  return best;
}

// Logs a program that comes due behind another's chain once a day. last_fired is left alone, so
// that program can still start if the chain ends within its catch-up window.
std::vector<Action> Scheduler::note_collision(const LocalTime& now) {
  const Program* due = due_program(now);
  const std::string today = now.date.iso();
  if (!due || due->id == active->program_id) return {};
  if (auto logged = collision_logged_.find(due->id); logged != collision_logged_.end() && logged->second == today) {
    return {};
  }
  collision_logged_[due->id] = today;
  return {event(now, "skipped", due->id, text::skipped_collision(due->name, active_program_name()))};
}

std::vector<Action> Scheduler::advance(const Snapshot& snapshot) {
  const LocalTime& now = snapshot.now;
  ScheduledRun& run = *active;
  if (run.queue.empty()) {
    // Only a hand-edited state can leave a chain without plans; there is nothing to run.
    active.reset();
    return {};
  }
  // A copy, because next_plan erases the queue's front while the label and event still need the
  // id.
  const Json current = run.queue.front();
  if (runs_plan(snapshot, current)) {
    run.seen_running = true;
    run.acked = true;
    run.chain_ran = true;
    run.settle_since.reset();
    run.waiting_since.reset();
    run.wait_reason.clear();
    if (snapshot.progress) run.resume_percent = percent_of(*snapshot.progress);
    return {};
  }
  // The robot is on some other plan, so the chain holds its place.
  if (snapshot.running) return {};
  if (run.waiting_since) return resume_or_wait(now, current, snapshot);

  if (!run.seen_running) {
    const double waited = seconds_between(run.since, now);
    // Leaving the dock proves the start was taken; the flag then holds even if the robot docks
    // again.
    if (run.docked_at_start && !snapshot.docked) run.acked = true;
    if (run.docked_at_start && !run.acked) {
      if (waited >= ACK_GRACE_S) {
        std::vector<Action> actions = {
            event(now, "start_failed", run.program_id, text::start_failed(plan_label(current)), current)};
        // `run` must not be used after this, since next_plan may end the chain.
        for (Action& action : next_plan(snapshot)) actions.push_back(std::move(action));
        return actions;
      }
      const LocalTime& last = run.last_attempt ? *run.last_attempt : run.since;
      if (run.attempts < MAX_START_ATTEMPTS && seconds_between(last, now) >= ACK_RETRY_S) {
        run.attempts += 1;
        run.last_attempt = now;
        std::vector<Action> actions = start_actions(current, run.resume_percent);
        actions.push_back(event(now, "retry", run.program_id, text::retry(plan_label(current)), current));
        return actions;
      }
      return {};
    }
    if (waited < START_GRACE_S) return {};
    if (const std::string reason = went_home_instead_of_mowing(snapshot); !reason.empty()) {
      return {suspend(now, current, snapshot, reason)};
    }
    // Unlike a start that was never acknowledged, this gives up the whole chain, not just the
    // plan.
    return drop_chain(now, "lost", text::never_mowed(plan_label(current)), current);
  }

  if (snapshot.finished) return plan_done(snapshot);
  // Without a finished report the stop must last SETTLE_S; running again clears the timer, so a
  // brief pause does not end the plan.
  if (!run.settle_since) {
    run.settle_since = now;
    return {};
  }
  if (seconds_between(*run.settle_since, now) < SETTLE_S) return {};
  if (const std::string reason = stopped_short(snapshot); !reason.empty()) {
    return {suspend(now, current, snapshot, reason)};
  }
  return plan_done(snapshot);
}

// The event is built first because next_plan changes the queue and may clear `active`.
std::vector<Action> Scheduler::plan_done(const Snapshot& snapshot) {
  remeasure = true;
  const Json current = active->queue.front();
  std::vector<Action> actions = {
      event(snapshot.now, "plan_done", active->program_id, text::plan_done(plan_label(current)), current)};
  for (Action& action : next_plan(snapshot)) actions.push_back(std::move(action));
  return actions;
}

std::vector<Action> Scheduler::next_plan(const Snapshot& snapshot) {
  const LocalTime& now = snapshot.now;
  ScheduledRun& run = *active;
  run.queue.erase(run.queue.begin());
  if (run.queue.empty()) {
    const std::string name = active_program_name();
    // One plan that ran is enough for "finished", as chain_ran is not reset between plans.
    if (run.chain_ran) return drop_chain(now, "finished", text::chain_complete(name), nullptr);
    return drop_chain(now, "lost", text::chain_never_started(name), nullptr);
  }
  // Every per-plan field starts afresh, or the new plan would inherit the old one's timers,
  // attempts and resume percent.
  run.since = now;
  run.last_attempt = now;
  run.seen_running = false;
  run.acked = false;
  run.docked_at_start = snapshot.docked;
  run.settle_since.reset();
  run.attempts = 1;
  run.waiting_since.reset();
  run.wait_reason.clear();
  run.resume_percent = 0;
  run.resumes = 0;
  const Json next = run.queue.front();
  std::vector<Action> actions = start_actions(next, 0);
  actions.push_back(event(now, "started", run.program_id, text::next_in_chain(plan_label(next)), next));
  return actions;
}

std::vector<Action> Scheduler::start_actions(const Json& plan_id, int percent) const {
  return {Action::take(), Action::start_plan(whole_number(plan_id), percent)};
}

std::vector<Action> Scheduler::drop_chain(const LocalTime& now, std::string_view type, const std::string& text,
                                          const Json& plan_id) {
  // Copied out before the reset destroys it; callers must likewise pass text that does not refer
  // into the chain.
  const std::string program_id = active->program_id;
  active.reset();
  return {event(now, type, program_id, text, plan_id)};
}

// Empty when the program has been removed while its chain is still out.
std::string Scheduler::active_program_name() const {
  const Program* p = active ? program(active->program_id) : nullptr;
  return p ? p->name : "";
}

Action Scheduler::event(const LocalTime& now, std::string_view type, const std::optional<std::string>& program_id,
                        std::string_view text, const Json& plan_id) {
  Json record = event_record(now, type, program_id, text, plan_id);
  remember(record);
  return Action::of_event(std::move(record));
}

void Scheduler::remember(const Json& record) {
  history.insert(history.begin(), record);
  if (history.size() > HISTORY_MAX) history.resize(HISTORY_MAX);
}

// The pointer goes stale once `programs` is replaced or resized.
const Program* Scheduler::program(std::string_view id) const {
  for (const Program& p : programs) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

std::string Scheduler::plan_label(const Json& plan_id) const {
  const std::string key = plan_key(plan_id);
  const auto found = plan_names.find(key);
  return text::plan_label(found == plan_names.end() ? std::nullopt : std::optional<std::string>(found->second), key);
}

}  // namespace corvale::scheduler
