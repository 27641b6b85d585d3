// Named reads of what a robot is doing: the job fields' newest readings, its planning marks,
// its heartbeat, the plan-state marks the alerts and the update wait read, and the fault codes
// it reported. Each answers the
// committed rows of the columns its name says, newest first unless it says otherwise; database
// errors reach the caller. A serial given as text matches the rows without one when it is "".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/store/query_fn.h"

namespace corvale::storage::reads {

// The newest {ts, value} of one job field after `since`, of the robot when one is named.
Rows newest_job_field(const QueryFn& query, std::string_view field, double since, const Serial& serial);

// The newest {ts, planning_status, planning_paused} with a planning status, any age.
Rows newest_planning_status(SampleReads& store, const Serial& serial);
// Whether a message of `kind` came after `since`.
bool message_since(SampleReads& store, const Serial& serial, std::string_view kind, double since);
// The newest {ts, hb_working_state} of a message of `kind`, any age.
Rows newest_of_kind(SampleReads& store, const Serial& serial, std::string_view kind);

// Up to `limit` {ts, planning_status, planning_paused} since `since` with either set.
Rows planning_marks(SampleReads& store, const std::string& serial, double since, std::int64_t limit);
// Up to `limit` {ts, plan_state} with a plan state, any age.
Rows plan_state_marks(SampleReads& store, const std::string& serial, std::int64_t limit);
// Every {stuck} reading since `since`, oldest first.
Rows stuck_readings(SampleReads& store, const std::string& serial, double since);
// The newest {wheel_left, wheel_right} after `since` with both wheels read.
Rows wheels_after(SampleReads& store, const std::string& serial, double since);

// The newest {ts, plan_id} of a running plan state (1 or 3) after `since`.
Rows newest_run(const QueryFn& query, const Serial& serial, double since);
// The first {ts, plan_id} of a finished plan state (5) after `since`.
Rows first_finish(const QueryFn& query, const Serial& serial, double since);

// Each combination of the coded columns' values after `since` with any code set, with the time
// it was last seen as `last` (every robot when no serial is given).
Rows code_combinations(const QueryFn& query, const std::vector<std::string_view>& columns,
                       const std::optional<std::string>& serial, double since);

// Every {who, plan_state} since `since`, oldest first, `who` "" for the rows without a serial.
Rows plan_states_since(SampleReads& store, double since);

}  // namespace corvale::storage::reads
