// The seasonal cutting-height routes under /api/season, for the fall and spring pages: the
// season's zones with their set and last-cut heights, the step, start height and left-out zones
// kept per core in the settings, heights set on chosen zones and every zone put back where the
// season began. All zone work goes through the map-editing session on the core named outright,
// and every height written is read back, so one core's heights never land on another. Every
// answer is status 200, a refusal {ok: false, error}. What the Context names must outlive the
// route table.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/base/clock.h"
#include "app/schedule/fall_glue.h"
#include "app/settings/config_live.h"
#include "app/store/record_store.h"
#include "app/web/routes.h"
#include "app/web/services.h"

namespace corvale::season_routes {

inline constexpr std::string_view NOTHING_PICKED = "Pick a height and at least one zone.";
inline constexpr std::string_view NO_STARTING_POINT =
    "There is no starting point recorded yet, so there is nothing to go back to.";
inline constexpr std::string_view NO_ZONES = "Could not read your zones.";
inline constexpr std::string_view NOT_KEPT = "The robot did not keep the new height.";
inline constexpr std::string_view NO_ROBOT = "No robot.";
inline constexpr std::size_t ERROR_CHARS = 160;

struct Context {
  config::LiveSettings& settings;
  // The map-editing slot is the way to the robot's map.
  services::Services& services;
  storage::RecordStore& store;
  fall_glue::FallCleanup& fall;
  // The core's yard map read from the robot; throws.
  std::function<Json(const std::string& serial)> yard_map;
  // After zone settings changed: re-reads the stored yard map of the serial later.
  std::function<void(const std::string& serial)> resync;
  Clock& clock;
};

// "The blade only goes between 0.8 and 4.0 inches."
std::string range_sentence();

void register_routes(routes::Table& table, Context& context);

}  // namespace corvale::season_routes
