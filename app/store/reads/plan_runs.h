// Named reads of how the robots' plans ran: zone progress over time, the plan rows that bound a
// run, the status rows a run is accounted from and the scheduler reads, the routes the robot
// planned and the time a zone's height was last noted. A serial of "" matches the rows without
// one unless a read says otherwise; committed rows only; database errors reach the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/store/record_store.h"

namespace corvale::storage::reads {

// The newest time a sample named the zone, of the robot, or of every robot for "".
std::optional<double> newest_zone_sample(SampleReads& store, const std::string& serial, std::int64_t zone);
// {ts, plan_area_id, plan_area_done, plan_area_total, plan_area_finished} after `since` and up to
// `until`, oldest first, of the robot, or of every robot for "".
Rows zone_progress_between(SampleReads& store, const std::string& serial, double since, double until);
// The robot's {ts, plan_area_id, plan_area_done, plan_area_total} after `since` of a zone with
// an area to cut, oldest first (the serial matched as given).
Rows zone_cuts_since(SampleReads& store, const std::string& serial, double since);
// The robot's newest `limit` kept plan_feedback payloads since `since` (one column), newest first.
Rows plan_feedback_payloads(SampleReads& store, const std::string& serial, double since, std::int64_t limit);
// The shared route payload stored under `hash`, absent when none is.
std::optional<std::string> shared_route(SampleReads& store, const std::string& hash);
// The time the zone's height was last noted, absent when never.
std::optional<double> newest_height_note(SampleReads& store, const std::string& serial, std::int64_t zone);

// {ts, plan_id, plan_state, plan_duration_s, plan_area_done, plan_area_total} after `since` with
// a plan id, oldest first.
Rows plan_rows_since(SampleReads& store, std::string_view serial, double since);
// {ts, recharge_state, battery_charging, recharging_status, battery_capacity, planning_paused,
// planning_status} in [from, to], oldest first.
Rows run_status_rows(SampleReads& store, std::string_view serial, double from, double to);

// The newest `limit` {ts, plan_state, battery_charging, recharging_status, recharge_state,
// planning_paused} since `since`.
Rows scheduler_status_rows(SampleReads& store, const std::string& serial, double since, std::int64_t limit);
// The newest {ts, planning_paused} since `since` with the flag set.
Rows newest_paused(SampleReads& store, const std::string& serial, double since);
// The newest value of one column since `since` (the caller's constant), absent when none.
std::optional<double> newest_value(SampleReads& store, std::string_view column, const std::string& serial,
                                   double since);
// The newest {plan_id, plan_area_done, plan_area_total} since `since` with a zone total.
Rows newest_plan_progress(SampleReads& store, const std::string& serial, double since);

}  // namespace corvale::storage::reads
