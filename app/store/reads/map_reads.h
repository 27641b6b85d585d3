// Named reads of the map page beside its grid: whether a core has any positioned row, the
// newest positioned rows the trouble finder reads, the work-area marks since a time, whether
// the simulator wrote a session, and the runs home the homeward history draws. A serial names a
// robot when given (matched with =, or IS where a read says so); committed rows only; database
// errors reach the caller.
#pragma once

#include <cstdint>
#include <optional>

#include "app/store/record_store.h"

namespace corvale::storage::reads {

// Whether any row of the robot (of every robot when absent) has a latitude and an RTK status.
bool any_positioned(SampleReads& store, const Serial& serial);
// The newest `limit` positioned rows, newest first, as {ts, latitude, longitude, x, y,
// rtk_status, rtcm_age, wheel_left, wheel_right, odom_confidence, heading_trustworthy} by
// position, each handed to `each` as read.
void each_newest_positioned(SampleReads& store, const Serial& serial, std::int64_t limit, const RowFn& each);
// {ts, plan_area_id} since `since` with an area, oldest first, each handed to `each` as read.
void each_area_mark(SampleReads& store, const Serial& serial, double since, const RowFn& each);
// Whether some session of the robot (of any robot when none is named) was written by the simulator.
bool simulated_session(SampleReads& store, const Serial& serial);

// {ts, x, y, recharge_state, latitude, longitude} in [since, until) with an x, oldest first
// (the serial matched with IS when one is named).
Rows homeward_positions(SampleReads& store, const Serial& serial, double since, std::optional<double> until);
// {ts, plan_state} since `since` with a plan state, oldest first (the serial matched with IS).
Rows homeward_marks(SampleReads& store, const Serial& serial, double since);

}  // namespace corvale::storage::reads
