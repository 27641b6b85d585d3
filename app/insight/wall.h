// One machine's recording reduced to what a display across a room shows: a state word, how
// far the open job has got, its figures, speed, battery, GPS lock and how long ago the robot
// was last heard. Columns arrive on different message kinds, so each is carried forward from
// the newest rows that hold it. Reads only the recording (never the robot) and keeps no
// state; safe from any thread. A failing sample query reaches the caller.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/base/json.h"
#include "app/store/record_store.h"

namespace corvale::wall {

inline constexpr int PLAN_RUNNING = 1;
inline constexpr int PLAN_OFF_PLAN = 3;  // held, or travelling between areas
inline constexpr int PLAN_PAUSED = PLAN_OFF_PLAN;
inline constexpr int PLAN_FINISHED = 5;
inline constexpr int PLANNING_ROUTE = 2;
// Slowing for a turn is no stop: the top speed over this window before the newest row decides.
inline constexpr double STILL_FOR_S = 20.0;
inline constexpr double MOVING_M_S = 0.05;
inline constexpr int CHARGING_RECHARGE_STATE = 2;
inline constexpr int CHARGING_BATTERY_STATUS = 3;
inline constexpr double STALE_AFTER_S = 90.0;
inline constexpr int ROW_LIMIT = 600;

inline constexpr std::array<std::string_view, 24> COLUMNS = {
    "plan_state",         "plan_area_done",    "plan_area_total",
    "plan_area_finished", "plan_area_id",      "plan_left_time_s",
    "plan_duration_s",    "plan_battery_used", "battery_capacity",
    "battery_charging",   "recharge_state",    "recharging_status",
    "wheel_left",         "wheel_right",       "rtk_status",
    "rtk_sat_num",        "gga_sats",          "odom_confidence",
    "working_state",      "error_code",        "stuck",
    "planning_status",    "planning_paused",   "head_type"};

// Column -> its newest non-null value, plus `_top_speed_recently` (m/s) when it could be
// worked out. A column never seen is absent, which is not the same as zero.
using State = Json;

// The state of `serial` ("" for the rows recorded without one) over its newest `limit` rows,
// and the newest row's time (absent without rows).
std::pair<State, std::optional<double>> latest(storage::SampleReads& store, const std::string& serial,
                                               int limit = ROW_LIMIT);

// Whether a job is open, from the live pair planning_status and planning_paused; absent when
// neither was seen (a partial picture must not conclude that the job is over).
std::optional<bool> job_open(const State& state);
bool is_charging(const State& state);
// "out of contact", "stuck", "fault", "charging", "planning route", "finished", "paused",
// "travelling", the head's activity word ("mowing" ...), or "idle".
std::string describe(const State& state, std::optional<double> heard_s);

// The owner's name of a work area: from the robot's own newest map, from the newest map of
// any robot only when it has none. Absent for an id below 0 (between areas), an unknown id,
// a blank name or a map that cannot be read.
std::optional<std::string> area_name(storage::SampleReads& store, const std::string& serial, const Json& area_id);

// The machine record of the wall and phone views; `alerts` is copied in as given (empty
// when absent). Job-only values are null while no job is open.
Json machine(storage::SampleReads& store, const std::string& serial, const std::string& label,
             const std::optional<Json>& alerts, double now);

}  // namespace corvale::wall
