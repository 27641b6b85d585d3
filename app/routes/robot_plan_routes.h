// The robot's own saved plans under /api/plans: read live, created, changed and deleted through
// the process's one map-editing session with every write read back, and the local copies of
// the plan vault listed, taken, renamed, deleted and written back. A write never goes to a
// robot the request did not name: a serial no active robot has is refused. Every answer is
// status 200, a refusal {error: <sentence>}, so the page shows it in place. What the Context
// names must outlive the route table.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/base/clock.h"
#include "app/insight/jobstate.h"
#include "app/schedule/scheduler_glue.h"
#include "app/settings/config_live.h"
#include "app/store/record_store.h"
#include "app/web/routes.h"
#include "app/web/services.h"

namespace corvale::robot_plan_routes {

inline constexpr std::string_view NO_ROBOT = "No robot.";
inline constexpr std::string_view NO_ROBOT_CONFIGURED = "No robot configured.";
inline constexpr std::string_view SIGN_IN_FIRST =
    "Sign in to your Yarbo account on the Map editor page first. Changing a plan goes through the same connection.";
inline constexpr std::string_view WORKING =
    "Yarbo is working right now. Plans can be changed once it has finished or you have sent it to the dock.";
inline constexpr std::string_view NOT_ON_ROBOT = "That plan is not on the robot any more.";
inline constexpr std::string_view NO_MAP =
    "Corvale has no map for this Yarbo yet, so it cannot tell which areas exist.";
inline constexpr std::string_view NOTHING_READ =
    "Could not read any plans from the robot, so nothing was saved. Is it awake?";
inline constexpr std::string_view COPY_GONE = "That saved copy is no longer here. Nothing has been changed.";
inline constexpr std::string_view OTHER_ROBOTS_COPY = "That saved copy belongs to a different Yarbo.";
inline constexpr std::string_view NO_COPY =
    "There is no saved copy of this robot's plans to restore from. Nothing has been changed.";
inline constexpr std::size_t REACH_CHARS = 160;
inline constexpr std::size_t REFUSAL_CHARS = 200;
inline constexpr std::size_t SNAPSHOTS_SHOWN = 20;

struct Context {
  config::LiveSettings& settings;
  // The map-editing slot is the way to the robot's map.
  services::Services& services;
  // The plans cache (and through it the vault's automatic snapshots) and what was lost.
  scheduler_glue::Glue& glue;
  storage::RecordStore& store;
  // The recording's read-only query, for the job state.
  jobstate::Query query;
  // The robot's plans read live (the recording's link, else the session); throws.
  std::function<Json(const std::string& serial)> robot_plans;
  Clock& clock;
};

// The active robot of a request that names `serial`: that robot, or absent when none has it;
// without a serial the first active robot.
std::optional<config::Robot> robot_named(const config::Settings& settings, const std::optional<std::string>& serial);

void register_routes(routes::Table& table, Context& context);

}  // namespace corvale::robot_plan_routes
