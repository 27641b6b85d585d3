// Named reads behind the wall, the insight panels and the health summary: the newest rows of
// a list of columns, a window of rows with any or all of some columns set, the moment around a
// time and the live charge. Column lists are the callers' own constants; committed rows only;
// database errors reach the caller. A `core` of "" reads every robot; a `serial` of "" matches
// the rows without one.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "app/store/record_store.h"

namespace corvale::storage::reads {

using Columns = std::span<const std::string_view>;

// The robot's newest `limit` rows of ts and `columns`, newest first.
Rows newest_rows(SampleReads& store, const std::string& serial, const Columns& columns, std::int64_t limit);
// The core's newest `limit` rows of ts and `columns`, newest first.
Rows newest_core_rows(SampleReads& store, const std::string& core, const Columns& columns, std::int64_t limit);
// The blade speeds {blade_left_rpm, blade_mid_rpm, blade_right_rpm} of the newest row with any of
// them, looked for among the robot's newest `within` rows.
Rows newest_blades(SampleReads& store, const std::string& serial, std::int64_t within);

// The core's rows of `columns` since `since` with a battery capacity, oldest first (`columns`
// name ts themselves when wanted).
Rows battery_rows(SampleReads& store, const std::string& core, const Columns& columns, double since);
// {ts, plan_area_id} since `since` with an area, oldest first.
Rows area_marks(SampleReads& store, const std::string& core, double since);
// The newest {battery_capacity, recharge_state} since `since` with a capacity.
Rows newest_charge(SampleReads& store, const std::string& core, double since);
// {ts, columns...} after `since` with any of `columns` set, oldest first.
Rows rows_with_any(SampleReads& store, const std::string& core, const Columns& columns, double since);
// Every column of the rows in [from, to], oldest first.
Rows rows_between(SampleReads& store, const std::string& core, double from, double to);

}  // namespace corvale::storage::reads
