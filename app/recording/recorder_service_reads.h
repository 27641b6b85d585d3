// What the recorder service's side loops read of one robot from the recording: the job
// phase (working, or parked on the dock for a charge), whether plan progress is already
// arriving, and whether the robot is awake. Each reads committed rows through the store's
// query on the calling thread's own connection; `serial` absent matches rows without a
// serial. Database errors reach the caller.
#pragma once

#include <optional>

#include "app/store/record_store.h"

namespace corvale::recorder_service {

enum class JobPhase { working, parked };

// From the newest sample with a planning_status, at most WORKING_REPORT_MAX_AGE_S old:
// status 1, 2 or 3 is working; else planning_paused 2 is parked; else none. A value that
// is not a whole number gives none.
std::optional<JobPhase> job_phase(storage::SampleReads& store, const storage::Serial& serial, double now);

// Whether a plan_feedback sample newer than `age` seconds exists.
bool progress_fresh(storage::SampleReads& store, const storage::Serial& serial, double now, double age);

// The newest heartbeat is at most HEARTBEAT_MAX_AGE_S old and says working state 1.
bool robot_awake(storage::SampleReads& store, const storage::Serial& serial, double now);

}  // namespace corvale::recorder_service
