// The wall display's weather radar: which service covers the property, one Web Mercator frame
// (box and pixel size) shared by every request of a wall, the radar picture over WMS or as map
// tiles, a land overlay in the same box, all cached on disk, and the words for the frame's age,
// the credits and the distance rings. Fetches serve a stale cached file when the service
// fails and throw RadarError only when nothing is cached. Safe from any thread: cache files
// are replaced whole, so a reader sees the old file or the new one.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/errors.h"
#include "app/base/http_client.h"
#include "app/base/json.h"
#include "app/settings/config.h"

namespace corvale::radar {

class RadarError : public Error {
 public:
  using Error::Error;
  std::string_view kind() const noexcept override { return "radar"; }
};

inline constexpr double EARTH_RADIUS_M = 6378137.0;
inline constexpr double TILE_PX = 256.0;
inline constexpr double DEFAULT_SPAN_KM = 60.0;
inline constexpr double DEFAULT_ASPECT = 16.0 / 9.0;
inline constexpr double MIN_ASPECT = 0.4;
inline constexpr double MAX_ASPECT = 4.0;
inline constexpr int FRAME_SHORT_PX = 720;
inline constexpr int FRAME_LONG_CAP_PX = 1800;
inline constexpr double PICTURE_FRESH_S = 150.0;
inline constexpr double STALE_AFTER_S = 900.0;
inline constexpr double OVERLAY_KEEP_S = 2592000.0;
inline constexpr double TILE_KEEP_S = 21600.0;
inline constexpr double TILE_SWEEP_AFTER_S = 3600.0;
inline constexpr std::size_t MAX_TILES = 40;
inline constexpr double KM_PER_MILE = 1.609344;
inline constexpr std::string_view MAP_CREDIT = "Map data © OpenStreetMap contributors.";
inline constexpr std::string_view NOWHERE_MESSAGE =
    "Radar is not available this far from the equator. Nothing is wrong with your robot.";
inline constexpr std::string_view DEFAULT_SOURCE = "nexrad";

// South, north, west, east in degrees, bounds included.
struct Coverage {
  double south, north, west, east;
};

struct Source {
  std::string_view id;
  std::string_view label;
  bool tiled;
  std::string_view path;   // WMS path, or the tile index's path
  std::string_view layer;  // WMS layer, or the tile style
  std::string_view credit;
  std::vector<Coverage> coverage;
  int max_zoom;  // tiled sources only
};

// The sources in the order they are asked; an id outside the table means the default's.
const std::vector<Source>& sources();
const Source& source(std::string_view id);
bool is_tiled(std::string_view id);

// Mercator metres: (minx, miny, maxx, maxy).
struct Box {
  double minx = 0, miny = 0, maxx = 0, maxy = 0;
  double width() const { return maxx - minx; }
  double height() const { return maxy - miny; }
};

struct Frame {
  Box box;
  int width = 0;
  int height = 0;
};

// The first source whose coverage holds the point; absent for unreadable or out-of-range
// coordinates and for places no source covers.
std::optional<std::string> source_for(double latitude, double longitude);

// Not a positive number: 16/9; else clamped to 0.4..4.0.
double clamp_aspect(std::optional<double> value);
// 720 px on the short side, the long side capped at 1800 keeping the shape.
std::pair<int, int> frame_size(double aspect);
std::pair<double, double> mercator(double latitude, double longitude);
// Mercator stretches both axes by 1/cos(latitude), so the box is scaled to keep the span true
// ground distance and rings circles.
Box regional_box(double latitude, double longitude, double span_km, double aspect);
// The one frame of a wall: aspect clamped, size and box with that aspect.
Frame wall_frame(double latitude, double longitude, double span_km = DEFAULT_SPAN_KM, double aspect = DEFAULT_ASPECT);

struct Tile {
  int z = 0;
  std::int64_t x = 0;  // wrapped into range
  std::int64_t y = 0;
  double left = 0, top = 0, size = 0, size_y = 0;  // per cent of the frame
  Json to_json() const;
};
struct TilePlan {
  int zoom = 0;
  std::vector<Tile> tiles;
};
int tile_zoom(const Box& box, int frame_width, std::string_view source_id);
TilePlan tile_plan(const Box& box, int width = 1000, int height = 720, std::optional<int> zoom = std::nullopt,
                   std::string_view source_id = "rainviewer");

// Where each service answers ("https://host", no trailing slash), from the settings.
struct Hosts {
  std::string mrms, nexrad, dwd, eccc, tiles, overlay;
  const std::string& of(std::string_view source_id) const;
};
Hosts hosts_from(const config::Settings& settings);

// The newest frame of a tiled source: its host, path and time.
struct TiledFrame {
  std::string host;
  std::string path;
  double time = 0;
};

class Fetcher {
 public:
  explicit Fetcher(Hosts hosts, http_client::Options options = {});
  Fetcher(const Fetcher&) = delete;
  Fetcher& operator=(const Fetcher&) = delete;

  // The radar picture of a WMS source for the box; its cached path.
  std::filesystem::path fetch(const Box& box, const std::filesystem::path& cache_dir,
                              std::string_view source_id = DEFAULT_SOURCE, int width = 1000, int height = 720,
                              double timeout = 25.0);
  // The land overlay (county and state lines) for the same box.
  std::filesystem::path fetch_basemap(const Box& box, const std::filesystem::path& cache_dir, int width, int height,
                                      double timeout = 25.0);
  // The newest frame of a tiled source's index; absent without one. Frames on a host that is
  // not plain https:// without a user part are never used.
  std::optional<TiledFrame> latest_frame(const std::filesystem::path& cache_dir,
                                         std::string_view source_id = "rainviewer", double timeout = 20.0,
                                         double fresh_s = PICTURE_FRESH_S);
  std::filesystem::path fetch_tile(const std::filesystem::path& cache_dir, const TiledFrame& frame, int z,
                                   std::int64_t x, std::int64_t y, std::string_view source_id = "rainviewer",
                                   double timeout = 20.0);

 private:
  std::filesystem::path cached_png(const std::filesystem::path& file, const std::string& url,
                                   const http_client::Query& query, std::size_t min_bytes, double life_s,
                                   double timeout);

  Hosts hosts_;
  http_client::Client client_;
};

// Deletes tile files older than `keep_s`; the number deleted (0 when the folder is unreadable).
int sweep_tiles(const std::filesystem::path& cache_dir, double keep_s = TILE_SWEEP_AFTER_S,
                std::optional<double> now = std::nullopt);
// Seconds since the file was written, or absent.
std::optional<double> age_of(const std::filesystem::path& path, std::optional<double> now = std::nullopt);

struct Freshness {
  std::string text;
  bool stale = true;
};
Freshness freshness(std::optional<double> age_s);

std::string credit(std::string_view source_id, bool with_map = true);
std::string label(std::string_view source_id);
// Rings nearest first, each {km (3 decimals), label}; one at half the span when none fits.
Json rings(double span_km, std::string_view units);
// The spans the settings page offers, each {km, label}; stored in km whatever the units.
Json spans(std::string_view units);

}  // namespace corvale::radar
