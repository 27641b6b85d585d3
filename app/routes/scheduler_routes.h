// The scheduler family: GET /api/scheduler builds one payload for one core (robot) from the
// settings, that core's scheduler engine and the cached plan and no-go zone lists; every POST
// /api/scheduler/<action> changes settings or engine state and answers with that payload
// refreshed, ok true and the action's own keys. Validation refusals answer 400, an unknown
// action 404, a robot that could not be reached 502. Engine state changes only under the
// scheduler lock; settings change outside it and robot commands go out after it is released.
// What the Context names must outlive the route table.
#pragma once

#include <string>
#include <string_view>

#include "app/base/clock.h"
#include "app/base/json.h"
#include "app/robot/control_fleet.h"
#include "app/schedule/scheduler_glue.h"
#include "app/settings/config_live.h"
#include "app/web/routes.h"
#include "app/web/services.h"

namespace corvale::scheduler_routes {

inline constexpr std::string_view NO_ROBOT_FIRST = "No robot is configured. Add one in Settings first.";
inline constexpr std::string_view NO_ROBOT = "No robot is configured.";
inline constexpr std::string_view NO_PROGRAM = "No such program.";
inline constexpr std::string_view QUIET_HOURS = "It is quiet hours \u2014 the curfew blocks any start.";
inline constexpr std::string_view NO_AREAS_IN_PROGRAM = "This program has no areas to mow.";
inline constexpr std::string_view UNKNOWN_ACTION = "Unknown scheduler action.";
inline constexpr std::string_view DIRECTION_NOT_FINITE = "The direction settings must be finite numbers.";
// Owner-given names are kept to this many characters.
inline constexpr std::size_t NAME_CHARS = 60;
inline constexpr int HISTORY_SHOWN = 30;
inline constexpr int UPCOMING_SHOWN = 8;
// The interval limit plus two days: the furthest a skipped start can lie.
inline constexpr int SKIP_HORIZON_DAYS = scheduler::MAX_EVERY_DAYS + 2;

struct Context {
  scheduler_glue::Glue& glue;
  config::LiveSettings& settings;
  services::Services& services;
  // The control fleet's links; null: starts and docks fail as signed out.
  control::Links* fleet;
  Clock& clock;
};

// The answer of one action: the status and the JSON body.
struct Outcome {
  int status = 200;
  Json body;
};

// The scheduler payload of one core ("" for a robot without a serial).
Json payload(Context& context, const std::string& core);
// One POST action for the core; never throws.
Outcome run_action(Context& context, const std::string& action, const Json& body, const std::string& core);

// GET /api/scheduler, GET /api/schedule/integrity, GET /api/scheduler/stripeway-survey and
// POST /api/scheduler/<action>.
void register_routes(routes::Table& table, Context& context);

namespace detail {
// The first `count` characters of a text (whole UTF-8 characters), its ends trimmed first.
std::string clean_name(const Json& value, std::size_t count = NAME_CHARS);
// Whole numbers 0 to 6, sorted, without repeats.
Json clean_days(const Json& value);
// The entries that read as whole numbers, in order.
Json clean_ids(const Json& value);
// Trimmed text; anything else is "".
std::string clean_text(const Json& value);
}  // namespace detail

}  // namespace corvale::scheduler_routes
