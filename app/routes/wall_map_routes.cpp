// The wall's map: the box of the whole yard on the Earth, one photo of it when one can be had,
// the yard drawn from the service's own data (its map and coverage, over the photo or in its
// place) and a marker per watched machine at its newest recorded position with the figures the
// wall prints beside it. A machine that never reported a position gets no marker but keeps its
// colour, so each robot's colour stays the same whichever of them have been heard.
#include <atomic>

#include "app/base/http_client.h"
#include "app/base/log.h"
#include "app/base/num_text.h"
#include "app/insight/wall.h"
#include "app/routes/wall_routes.h"
#include "app/store/reads/panels.h"
#include "app/store/reads/positions.h"
#include "app/web/handler.h"

namespace corvale::wall_routes {
namespace {

// The figures of the machine record a marker carries.
constexpr std::array<std::string_view, 9> MARKER_FIGURES = {"state",    "progress",   "battery", "speed",  "remainingS",
                                                            "areaName", "satellites", "rtk",     "quality"};

Json unavailable() { return {{"available", false}, {"machines", Json::array()}}; }

// The fastest blade of the newest row that has any blade reading, among the rows the machine
// record reads; null when none has one.
Json blade_rpm(storage::RecordStore& store, const std::string& serial) {
  const storage::Rows rows = storage::reads::newest_blades(store, serial, static_cast<std::int64_t>(wall::ROW_LIMIT));
  if (rows.empty()) return nullptr;
  std::optional<double> fastest;
  for (std::size_t i = 0; i < 3; ++i) {
    if (std::optional<double> rpm = rows.front()[i].real()) fastest = std::max(fastest.value_or(*rpm), *rpm);
  }
  return fastest ? Json(*fastest) : Json(nullptr);
}

// The marker of the machine at `index` of the watched list, absent when it has no position.
std::optional<Json> marker(Context& context, const std::string& serial, std::size_t index, double now) {
  const storage::Rows rows = storage::reads::newest_earth_position(context.store, serial);
  if (rows.empty()) return std::nullopt;
  const std::string label = context.robot_name(serial);
  const double heard = now - rows.front()[0].real_or(now);
  Json entry = {{"serial", serial},
                {"label", label},
                {"lat", rows.front()[1].to_json()},
                {"lon", rows.front()[2].to_json()},
                {"color", MARKER_COLOURS[index % MARKER_COLOURS.size()]},
                {"heardSecondsAgo", heard},
                {"stale", heard > wall::STALE_AFTER_S}};
  try {
    const Json machine = wall::machine(context.store, serial, label, std::nullopt, now);
    for (std::string_view figure : MARKER_FIGURES) entry[std::string(figure)] = member_or_null(machine, figure);
    entry["bladeRpm"] = blade_rpm(context.store, serial);
  } catch (const std::exception& error) {
    log::named<"wall">()->debug("marker stats failed for {}: {}", serial, error.what());
  }
  return entry;
}

// The yard drawn without the photo; a drawing that fails leaves the map with the photo and its
// markers alone.
Json yard_of(Context& context) {
  if (!context.yard_sketch) return Json::array();
  try {
    return context.yard_sketch();
  } catch (const std::exception& error) {
    log::named<"wall">()->debug("the wall map's yard could not be drawn: {}", error.what());
    return Json::array();
  }
}

// The first failure of the process is worth a warning; a wall polling every few seconds would
// repeat it endlessly, so later ones go to the debug log.
void log_failure(const std::exception& error) {
  static std::atomic<bool> warned{false};
  if (!warned.exchange(true)) {
    log::named<"wall">()->warn("wall map data failed: {}", error.what());
  } else {
    log::named<"wall">()->debug("wall map data failed: {}", error.what());
  }
}

}  // namespace

Json wall_map(Context& context, const std::string& aspect) {
  if (!context.wall_photo) return unavailable();
  try {
    const config::Settings settings = context.settings.copy();
    const std::optional<aerial_view::WallPhoto> photo = context.wall_photo(aspect);
    if (!photo) return unavailable();
    const double now = context.clock.wall();
    Json machines = Json::array();
    const std::vector<std::string> serials = context.watched_serials();
    for (std::size_t i = 0; i < serials.size(); ++i) {
      if (std::optional<Json> entry = marker(context, serials[i], i, now)) machines.push_back(std::move(*entry));
    }
    const std::string zoom = settings.wall_map_zoom.empty() ? "fit" : settings.wall_map_zoom;
    const std::string shape = num_text::fixed(photo->shape, 4);
    Json body;
    body["available"] = true;
    body["imageUrl"] = photo->photo ? "/aerial.png?source=" + http_client::url_encode(photo->source) +
                                          "&scope=all&a=" + shape + "&z=" + http_client::url_encode(zoom)
                                    : std::string();
    body["geoBox"] = {
        {"lat0", photo->geo_box.a}, {"lat1", photo->geo_box.b}, {"lon0", photo->geo_box.c}, {"lon1", photo->geo_box.d}};
    body["machines"] = std::move(machines);
    body["markers"] = settings.wall_markers;
    body["markerStats"] = settings.wall_marker_stats.is_array() ? settings.wall_marker_stats : Json::array();
    body["markerSize"] = settings.wall_marker_size.empty() ? "m" : settings.wall_marker_size;
    body["units"] = settings.units;
    body["shape"] = num_text::round_half_even(photo->shape, 4);
    body["yard"] = yard_of(context);
    return body;
  } catch (const std::exception& error) {
    log_failure(error);
    return unavailable();
  }
}

void register_map_routes(routes::Table& table, Context& context) {
  table.get(
      "/api/wall/map",
      [&context](handler::Handler& h) { h.send_json(200, wall_map(context, h.query("a").value_or(""))); },
      routes::Access::wall);
}

}  // namespace corvale::wall_routes
