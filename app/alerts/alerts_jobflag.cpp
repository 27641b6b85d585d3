/*
 * Derives a plan state from the job flag when the plan feed is too old to rely on, and checks
 * separately that a finish belongs to the run before it. apply_job_flag asks job_plan_state first
 * and, when that gives nothing, decides whether the old reading may stay.
 */
#include "app/alerts/alerts_jobflag.h"

#include "app/alerts/readings.h"
#include "app/store/reads/job_state.h"

namespace corvale::alerts {
namespace {

bool running(std::int64_t status) { return status == 1 || status == 3; }

}  // namespace

bool finished_after_run(const storage::QueryFn& query, const storage::Serial& serial, double now) {
  const auto runs = storage::reads::newest_run(query, serial, now - RUN_LOOKBACK_S);
  if (runs.empty()) return false;
  const auto run_ts = readings::number(runs[0]["ts"]);
  if (!run_ts) return false;
  const auto finishes = storage::reads::first_finish(query, serial, *run_ts);
  if (finishes.empty()) return false;
  const auto finish_ts = readings::number(finishes[0]["ts"]);
  const auto& run_plan = runs[0]["plan_id"];
  const auto& finish_plan = finishes[0]["plan_id"];
  if (run_plan.is_null() || finish_plan.is_null() || !finish_ts) return false;
  // Both plan numbers must agree, so a finish reported under another plan does not count.
  return readings::number(run_plan) == readings::number(finish_plan) && now - *finish_ts <= FINISH_FRESH_S;
}

std::optional<int> job_plan_state(const std::vector<JobMark>& marks, std::optional<double> plan_state_ts, double now) {
  if (marks.empty()) return std::nullopt;
  const JobMark& newest = marks.front();
  // The plan feed wins unless it lags the newest flag by more than JOB_FRESH_S.
  if (plan_state_ts && *plan_state_ts >= newest.ts - JOB_FRESH_S) return std::nullopt;
  if (now - newest.ts > JOB_FRESH_S) return std::nullopt;
  const auto status = readings::integer(newest.status);
  if (running(status)) return 1;
  const bool paused_clear = newest.paused.is_null() || readings::integer(newest.paused) == 0;
  // An idle flag means just ended only if an older mark shows running; the null check keeps a
  // missing status from passing as 0.
  if (!newest.status.is_null() && status == 0 && paused_clear) {
    for (std::size_t i = 1; i < marks.size(); ++i) {
      if (running(readings::integer(marks[i].status))) return 5;
    }
  }
  return std::nullopt;
}

State& apply_job_flag(State& state, std::optional<double> plan_state_ts, const std::vector<JobMark>& marks,
                      double now) {
  if (auto derived = job_plan_state(marks, plan_state_ts, now)) {
    state.set("plan_state", *derived);
    if (*derived == 5) state.set("_finish_after_run", true);
    return state;
  }
  // With paused at 2 the old plan state is kept, however stale.
  if (marks.empty() || readings::integer(marks.front().paused) == 2) return state;
  if (!plan_state_ts || *plan_state_ts < marks.front().ts - JOB_FRESH_S) state.values.erase("plan_state");
  return state;
}

}  // namespace corvale::alerts
