// The radar's geometry, sources and words: pure functions.
#include "app/outside/radar.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "app/base/ascii_text.h"
#include "app/base/num_text.h"

namespace corvale::radar {
namespace {

// The side of the square Web Mercator world in metres. Its origin is in the middle, so the west
// and north edges lie half of this away.
constexpr double WORLD_M = 2.0 * std::numbers::pi * EARTH_RADIUS_M;
// Mercator runs to infinity at the poles; this is about where the square world ends.
constexpr double MAX_LATITUDE = 85.05;
// Untiled sources have a max_zoom of 0 in the table, so tile_zoom takes this limit for them
// instead.
constexpr int UNTILED_CEILING = 12;

double radians(double degrees) { return degrees * std::numbers::pi / 180.0; }
int rounded(double x) { return static_cast<int>(num_text::round_half_even(x, 0)); }

// Both ends are inclusive. Columns and rows may lie outside the world until the caller wraps or
// clips them.
struct Range {
  std::int64_t col0, col1, row0, row1;
};

// Rows count from the north edge downwards, so the top of the box gives the first row. Rounding
// down, not towards zero, gives a box that crosses the west edge column -1 instead of a second 0.
Range range_at(const Box& box, int z) {
  const double step = WORLD_M / std::pow(2.0, z);
  const double half = WORLD_M / 2.0;
  return {static_cast<std::int64_t>(std::floor((box.minx + half) / step)),
          static_cast<std::int64_t>(std::floor((box.maxx + half) / step)),
          static_cast<std::int64_t>(std::floor((half - box.maxy) / step)),
          static_cast<std::int64_t>(std::floor((half - box.miny) / step))};
}

// Counts what tile_plan would place, so the two must clip alike: rows stop at the top and bottom
// of the world, while columns go on because the map repeats east and west.
std::size_t tiles_at(const Box& box, int z) {
  const Range r = range_at(box, z);
  const std::int64_t count = std::int64_t{1} << z;
  const std::int64_t rows =
      std::max<std::int64_t>(0, std::min(r.row1, count - 1) - std::max<std::int64_t>(r.row0, 0) + 1);
  return static_cast<std::size_t>(rows * std::max<std::int64_t>(0, r.col1 - r.col0 + 1));
}

// Units beginning "imp", in any case.
bool imperial_units(std::string_view units) { return ascii_text::lower(units.substr(0, 3)) == "imp"; }

// "12.5" for a half ring; whole numbers without a fraction otherwise.
std::string number_label(double x) { return num_text::general(x, 15); }

}  // namespace

const std::vector<Source>& sources() {
  // The order is the preference, as source_for takes the first entry that covers a point. Toronto
  // (43.7, -79.4) lies in the boxes of both "mrms" and "eccc" and gets "mrms". The nearly
  // worldwide entry has to stay last or it would hide those after it. Each coverage box is south,
  // north, west, east.
  static const std::vector<Source> table = {
      {"mrms",
       "NOAA MRMS",
       false,
       "/geoserver/conus/ows",
       "conus_bref_qcd",
       "NOAA MRMS quality-controlled radar via NOAA NCEP.",
       {{24.0, 49.5, -125.5, -66.0}},
       0},
      {"nexrad",
       "NOAA NEXRAD",
       false,
       "/cgi-bin/wms/nexrad/n0q.cgi",
       "nexrad-n0q-900913",
       "NOAA NEXRAD radar via Iowa State University Mesonet.",
       {{24.0, 49.5, -125.5, -66.0},
        {51.0, 72.0, -170.0, -129.0},
        {18.5, 22.5, -161.0, -154.5},
        {17.5, 18.7, -67.5, -65.2},
        {13.2, 13.7, 144.6, 145.0}},
       0},
      {"dwd",
       "Deutscher Wetterdienst",
       false,
       "/geoserver/dwd/wms",
       "dwd:Niederschlagsradar",
       "Radar from Deutscher Wetterdienst (DWD).",
       {{47.0, 55.2, 5.5, 15.3}},
       0},
      {"eccc",
       "Environment Canada",
       false,
       "/geomet",
       "RADAR_1KM_RRAI",
       "Radar from Environment and Climate Change Canada.",
       {{41.0, 72.0, -142.0, -52.0}},
       0},
      {"rainviewer",
       "RainViewer",
       true,
       "/public/weather-maps.json",
       "4/1_1",
       "Radar data by RainViewer (https://www.rainviewer.com).",
       {{-85.0, 85.0, -180.0, 180.0}},
       7},
  };
  return table;
}

// An unknown id gives the default source, so the result is always valid. DEFAULT_SOURCE itself
// must be in the table, or this would call itself without end.
const Source& source(std::string_view id) {
  for (const Source& s : sources()) {
    if (s.id == id) return s;
  }
  return source(DEFAULT_SOURCE);
}

bool is_tiled(std::string_view id) { return source(id).tiled; }

// Absent for coordinates that are not finite or out of range, and for points that no coverage box
// contains, such as those beyond 85 degrees north or south.
std::optional<std::string> source_for(double latitude, double longitude) {
  if (!std::isfinite(latitude) || !std::isfinite(longitude) || std::abs(latitude) > 90.0 ||
      std::abs(longitude) > 180.0) {
    return std::nullopt;
  }
  for (const Source& s : sources()) {
    for (const Coverage& c : s.coverage) {
      if (latitude >= c.south && latitude <= c.north && longitude >= c.west && longitude <= c.east) {
        return std::string(s.id);
      }
    }
  }
  return std::nullopt;
}

// A missing, infinite, NaN, zero or negative aspect becomes the default, so frame_size never
// divides by such a value when it is called through wall_frame.
double clamp_aspect(std::optional<double> value) {
  if (!value || !std::isfinite(*value) || *value <= 0.0) return DEFAULT_ASPECT;
  return std::clamp(*value, MIN_ASPECT, MAX_ASPECT);
}

std::pair<int, int> frame_size(double aspect) {
  double width = aspect >= 1.0 ? FRAME_SHORT_PX * aspect : FRAME_SHORT_PX;
  double height = aspect >= 1.0 ? FRAME_SHORT_PX : FRAME_SHORT_PX / aspect;
  int w = rounded(width);
  int h = rounded(height);
  const int longer = std::max(w, h);
  // Both sides shrink by the same factor, so the shape holds to within rounding and the short side
  // falls below FRAME_SHORT_PX.
  if (longer > FRAME_LONG_CAP_PX) {
    const double scale = static_cast<double>(FRAME_LONG_CAP_PX) / longer;
    w = std::max(1, rounded(w * scale));
    h = std::max(1, rounded(h * scale));
  }
  return {w, h};
}

std::pair<double, double> mercator(double latitude, double longitude) {
  const double lat = std::clamp(latitude, -MAX_LATITUDE, MAX_LATITUDE);
  return {EARTH_RADIUS_M * radians(longitude),
          EARTH_RADIUS_M * std::log(std::tan(std::numbers::pi / 4.0 + radians(lat) / 2.0))};
}

// span_km reaches from the centre to the top edge, so the box is twice that high. Mercator
// stretches distances by one over the cosine of the latitude: at 60 degrees a span of 100 km
// becomes 200,000 projected metres. The floor of 0.01 keeps the box finite near the poles.
Box regional_box(double latitude, double longitude, double span_km, double aspect) {
  const auto [x, y] = mercator(latitude, longitude);
  const double k = std::max(std::cos(radians(latitude)), 0.01);
  const double half_height = span_km * 1000.0 / k;
  const double half_width = half_height * aspect;
  return {x - half_width, y - half_height, x + half_width, y + half_height};
}

Frame wall_frame(double latitude, double longitude, double span_km, double aspect) {
  // The clamped aspect goes to both the pixel size and the box. If they differed, the picture
  // would be stretched.
  const double shape = clamp_aspect(aspect);
  const auto [width, height] = frame_size(shape);
  return {regional_box(latitude, longitude, span_km, shape), width, height};
}

Json Tile::to_json() const {
  return {{"z", z}, {"x", x}, {"y", y}, {"left", left}, {"top", top}, {"size", size}, {"sizeY", size_y}};
}

int tile_zoom(const Box& box, int frame_width, std::string_view source_id) {
  const Source& s = source(source_id);
  const int ceiling = s.tiled ? s.max_zoom : UNTILED_CEILING;
  // A box without width has no logarithm to take.
  if (box.width() <= 0.0) return std::min(7, ceiling);
  // At zoom z the world is 2^z tiles wide, so this is the zoom where a tile pixel matches a frame
  // pixel. A box an eighth of the world wide in a frame four tiles wide gives log2(8 * 4) = 5.
  const double ideal = std::log2(WORLD_M * frame_width / (TILE_PX * box.width()));
  int z = std::clamp(rounded(ideal), 0, ceiling);
  while (z > 0 && tiles_at(box, z) > MAX_TILES) --z;
  return z;
}

// A given zoom is used as it is, without the source's ceiling or the MAX_TILES limit that
// tile_zoom applies.
TilePlan tile_plan(const Box& box, int width, int /*height*/, std::optional<int> zoom, std::string_view source_id) {
  TilePlan plan;
  plan.zoom = zoom.value_or(tile_zoom(box, width, source_id));
  const int z = plan.zoom;
  const double step = WORLD_M / std::pow(2.0, z);
  const double half = WORLD_M / 2.0;
  const std::int64_t count = std::int64_t{1} << z;
  const Range r = range_at(box, z);
  // Returns the zoom without tiles, before the divisions by width and height below.
  if (box.width() <= 0.0 || box.height() <= 0.0) return plan;
  for (std::int64_t row = std::max<std::int64_t>(r.row0, 0); row <= std::min(r.row1, count - 1); ++row) {
    for (std::int64_t col = r.col0; col <= r.col1; ++col) {
      Tile tile;
      tile.z = z;
      // The remainder of a negative number is negative, hence the added count: with 8 columns, -1
      // becomes 7 and 9 becomes 1.
      tile.x = ((col % count) + count) % count;  // wrapped, but placed where the box has it
      tile.y = row;
      // Positions are percentages of the box, taken from the unwrapped column. In a box two tiles
      // wide that starts halfway into a tile, the first tile has a left of -25 and a size of 50.
      tile.left = (col * step - half - box.minx) / box.width() * 100.0;
      tile.top = (box.maxy - (half - row * step)) / box.height() * 100.0;
      tile.size = step / box.width() * 100.0;
      tile.size_y = step / box.height() * 100.0;
      plan.tiles.push_back(tile);
    }
  }
  return plan;
}

const std::string& Hosts::of(std::string_view source_id) const {
  // Looked up first, so an unknown id gets the host of the default source.
  const std::string_view id = source(source_id).id;
  if (id == "mrms") return mrms;
  if (id == "dwd") return dwd;
  if (id == "eccc") return eccc;
  if (id == "rainviewer") return tiles;
  return nexrad;
}

Hosts hosts_from(const config::Settings& settings) {
  // Filled by position, so the order has to follow the members of Hosts.
  return {settings.radar_mrms_url, settings.radar_nexrad_url, settings.radar_dwd_url,
          settings.radar_eccc_url, settings.radar_tiles_url,  settings.radar_overlay_url};
}

// An unknown age gives no text but counts as stale. Minutes are rounded down, so 119 seconds reads
// "updated 1 min ago", while staleness is judged on the exact seconds.
Freshness freshness(std::optional<double> age_s) {
  if (!age_s) return {"", true};
  const auto minutes = static_cast<std::int64_t>(std::floor(*age_s / 60.0));
  std::string text = minutes < 1    ? "updated just now"
                     : minutes == 1 ? "updated 1 min ago"
                                    : "updated " + std::to_string(minutes) + " min ago";
  return {text, *age_s > STALE_AFTER_S};
}

std::string credit(std::string_view source_id, bool with_map) {
  std::string text(source(source_id).credit);
  if (with_map) text += " " + std::string(MAP_CREDIT);
  return text;
}

std::string label(std::string_view source_id) { return std::string(source(source_id).label); }

// Each ring carries its radius in kilometres whatever the units; only the label changes. A span of
// 60 km gets rings at 10, 25 and 50 km.
Json rings(double span_km, std::string_view units) {
  const bool imperial = imperial_units(units);
  static constexpr std::array<double, 5> KM = {10, 25, 50, 100, 200};
  static constexpr std::array<double, 5> MILES = {5, 10, 25, 50, 100};
  Json list = Json::array();
  for (double r : imperial ? MILES : KM) {
    const double km = imperial ? r * KM_PER_MILE : r;
    // Rings at 98% of the span or more would touch or leave the edge of the frame.
    if (km >= 0.98 * span_km) continue;
    list.push_back({{"km", num_text::round_half_even(km, 3)}, {"label", number_label(r) + (imperial ? " mi" : " km")}});
  }
  if (!list.empty()) return list;
  // A span too small for the first ring gets one at half its length: 8 km gives a ring labelled
  // "4.0 km".
  const double half_km = span_km / 2.0;
  const double shown = imperial ? half_km / KM_PER_MILE : half_km;
  list.push_back({{"km", num_text::round_half_even(half_km, 3)},
                  {"label", num_text::fixed(shown, 1) + (imperial ? " mi" : " km")}});
  return list;
}

// As with the rings, the value stays in kilometres and only the label is in miles.
Json spans(std::string_view units) {
  Json list = Json::array();
  if (imperial_units(units)) {
    for (double miles : {20.0, 40.0, 75.0, 150.0}) {
      list.push_back(
          {{"km", num_text::round_half_even(miles * KM_PER_MILE, 3)}, {"label", number_label(miles) + " miles"}});
    }
  } else {
    for (double km : {30.0, 60.0, 120.0, 240.0}) list.push_back({{"km", km}, {"label", number_label(km) + " km"}});
  }
  return list;
}

}  // namespace corvale::radar
