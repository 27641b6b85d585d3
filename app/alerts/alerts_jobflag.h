// The robot's job flag (planning_status with planning_paused) as a job state, for firmware whose
// plan feed has gone quiet or stale, and the proof that a job just finished after a run of the
// same plan. Pure but for the reads through `query`, which may throw (the caller logs them).
#pragma once

#include <optional>
#include <vector>

#include "app/alerts/alerts.h"
#include "app/alerts/alerts_codes.h"
#include "app/store/storage_types.h"

namespace corvale::alerts {

// One sample that carried the job flag.
struct JobMark {
  double ts = 0.0;
  sqlite::Value status;  // planning_status
  sqlite::Value paused;  // planning_paused
};

// True when the newest run (plan_state 1 or 3) of the last 48 h was followed by a finish of the
// same plan_id at most FINISH_FRESH_S ago; a robot's first report of a new plan can carry the
// previous job's finish under the new number, which this keeps from counting.
bool finished_after_run(const storage::QueryFn& query, const storage::Serial& serial, double now);

// The plan state the job flag implies (1 running, 5 just ended), or absent when the plan feed is
// fresh and believed, the flag is stale, or nothing follows. `marks` newest first.
std::optional<int> job_plan_state(const std::vector<JobMark>& marks, std::optional<double> plan_state_ts, double now);

// Sets plan_state (and _finish_after_run for 5) from the flag, or drops a plan_state reading
// that is older than the flag; `state` is changed in place and returned.
State& apply_job_flag(State& state, std::optional<double> plan_state_ts, const std::vector<JobMark>& marks, double now);

}  // namespace corvale::alerts
