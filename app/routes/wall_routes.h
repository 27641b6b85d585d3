// The wall display's data routes, each open to a wall screen as the site's wall access allows
// and each covering every watched machine at once, never one core: GET /api/wall (machines,
// the kept weather, the wall settings), GET /api/wall/map (the whole yard's box on the Earth,
// its photo when one can be had, the yard drawn from the service's own data and a marker per
// machine), GET /api/wall/radar and the radar's three pictures
// /radar.png, /radar-base.png and /radar-tile.png, which answer 404 with an empty picture
// whenever radar is off or cannot be had. Everything the context names must outlive the table.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/base/clock.h"
#include "app/base/json.h"
#include "app/mapping/mapping_view.h"
#include "app/outside/radar.h"
#include "app/settings/config_live.h"
#include "app/store/record_store.h"
#include "app/web/routes.h"
#include "app/yard/aerial_view.h"
#include "app/yard/pending_services.h"
#include "app/yard/weather_feed.h"

namespace corvale::wall_routes {

inline constexpr std::string_view RADAR_OFF = "Radar is switched off.";
inline constexpr std::string_view NO_POSITION = "Waiting for the robot to report where it is.";
inline constexpr std::string_view UNREACHABLE = "Could not reach the radar service.";
inline constexpr int MAX_TILE_ZOOM = 12;

struct Context {
  storage::RecordStore& store;
  config::LiveSettings& settings;
  Clock& clock;
  weather_feed::WeatherFeed& weather;
  radar::Fetcher& radar;
  std::filesystem::path data_dir;  // the radar keeps its pictures under radar/ in it
  std::function<std::vector<std::string>()> watched_serials;
  std::function<std::string(const std::string& serial)> robot_name;
  // The page template's build token, by which a wall left running notices a new release.
  std::function<std::string()> build_token;
  // The bounds of every recorded position, or absent.
  std::function<std::optional<pending::Bounds>()> yard_bounds;
  // The robot's active alerts as records; null: no alert engine to ask.
  std::function<Json(const std::string& serial)> active_alerts;
  // The box of every core for the aspect text asked, with its photo when one can be had;
  // absent without a fix. Null: the wall has no map.
  std::function<std::optional<aerial_view::WallPhoto>(const std::string& aspect)> wall_photo{};
  // The yard as yard_sketch draws it, for every watched core. Null: none is drawn.
  std::function<Json()> yard_sketch{};
};

// A wall marker's colour by the machine's place in the watched list (modulo its size).
inline constexpr std::array<std::string_view, 8> MARKER_COLOURS = {"#39d353", "#58a6ff", "#f2cc60", "#ff7b72",
                                                                   "#d2a8ff", "#ff9bce", "#7ee787", "#ffa657"};

// The body of GET /api/wall.
Json wall(Context& context);
// The body of GET /api/wall/map for the aspect text asked.
Json wall_map(Context& context, const std::string& aspect);
// Each core's stored yard map (`zones` of `kind`, `closed` and `points`) and coverage
// cells ([lat, lon, 1 when settled by 3+ passes else 0], `cellLat` and `cellLon` degrees wide),
// every point as [lat, lon]: what a map of the whole yard draws without a photo, and over one.
Json yard_sketch(std::span<const std::shared_ptr<const mapping::MapInputs>> inputs);
// The body of GET /api/wall/radar for the aspect asked (absent: unreadable).
Json wall_radar(Context& context, std::optional<double> aspect);

// Every wall route; the map's and the radar's come from their own registrations.
void register_routes(routes::Table& table, Context& context);
void register_map_routes(routes::Table& table, Context& context);
void register_radar_routes(routes::Table& table, Context& context);

}  // namespace corvale::wall_routes
