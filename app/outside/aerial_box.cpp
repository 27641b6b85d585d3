/*
 * Box arithmetic in degrees on a locally flat Earth: a degree of latitude has a fixed length, and
 * one of longitude shrinks with the cosine of the box's middle latitude. yard_box sizes a box
 * around the extent and moves it back by the offset; placement adds the offset again, so both need
 * the same pair for the photo to land around the extent. map_bounds grows its box from zone points
 * through widen. No state is kept.
 */
#include <algorithm>
#include <cmath>

#include "app/base/ascii_text.h"
#include "app/outside/aerial.h"

namespace corvale::aerial {
namespace {

double clamp_aspect(double aspect) {
  // NaN would pass through std::clamp and spread into the corners, so it is caught first. A ratio
  // of 10 becomes 4, and 0.1 becomes 0.25.
  if (!std::isfinite(aspect) || aspect == 0.0) return 1.0;
  return std::clamp(aspect, MIN_ASPECT, MAX_ASPECT);
}

double metres_per_lon_degree(double latitude) { return METRES_PER_DEGREE * std::cos(latitude * M_PI / 180.0); }

}  // namespace

Box square_bbox(const Box& extent, double margin, double aspect) {
  aspect = clamp_aspect(aspect);
  const double lat = (extent.south + extent.north) / 2.0;
  const double lon = (extent.west + extent.east) / 2.0;
  const double per_lon = metres_per_lon_degree(lat);
  const double ns = (extent.north - extent.south) * METRES_PER_DEGREE;
  const double ew = (extent.east - extent.west) * per_lon;
  // Tall enough that a wide yard fits across too: a wide screen gets more ground, never a crop.
  const double height = std::max({ns, ew / aspect, 1.0}) * margin;
  // An extent 60 m wide and 20 m tall, at aspect 2 and margin 1.12, gives a height of 30 * 1.12 =
  // 33.6 m and a width of 67.2 m. The 1 m floor above gives even a single-point extent a box with
  // some size.
  const double half_lat = height / 2.0 / METRES_PER_DEGREE;
  const double half_lon = height * aspect / 2.0 / per_lon;
  return {lat - half_lat, lat + half_lat, lon - half_lon, lon + half_lon};
}

Box shifted(const Box& box, double east, double north) {
  if (!std::isfinite(east) || !std::isfinite(north) || (east == 0.0 && north == 0.0)) return box;
  const double lat = (box.south + box.north) / 2.0;
  const double dlat = north / METRES_PER_DEGREE;
  // The floor on the cosine keeps the division finite at the poles.
  const double dlon = east / (METRES_PER_DEGREE * std::max(std::cos(lat * M_PI / 180.0), 1e-06));
  return {box.south - dlat, box.north - dlat, box.west - dlon, box.east - dlon};
}

Box yard_box(const Box& extent, double east, double north, double margin, double aspect) {
  return shifted(square_bbox(extent, margin, aspect), east, north);
}

Placement placement(const analysis::LatLon& reference, const Box& box, double east, double north) {
  const analysis::EastNorth sw = analysis::gps_to_local_en(reference.lat, reference.lon, box.south, box.west);
  const analysis::EastNorth ne = analysis::gps_to_local_en(reference.lat, reference.lon, box.north, box.east);
  return {sw.east + east, ne.east + east, sw.north + north, ne.north + north};
}

double box_aspect(const Box& box) {
  const double lat = (box.south + box.north) / 2.0;
  // The floor avoids dividing by zero: a box 1 m wide with no height ends at MAX_ASPECT.
  const double height = std::max((box.north - box.south) * METRES_PER_DEGREE, 1e-09);
  const double width = (box.east - box.west) * metres_per_lon_degree(lat);
  return std::clamp(std::abs(width) / height, MIN_ASPECT, MAX_ASPECT);
}

double wall_margin(std::string_view zoom) {
  const std::string name = ascii_text::lower(ascii_text::trim(zoom));
  if (name == "wider") return 1.5;
  // Factors below 1 shrink the box under what the extent needs, so the yard's edges can fall
  // outside the photo.
  if (name == "closer") return 0.85;
  if (name == "closest") return 0.65;
  return MARGIN;  // "fit", and a stale name must still show the whole property
}

// The count decides, not the values: two identical pairs still give (0, 0).
std::pair<double, double> wall_offset(const std::vector<std::pair<double, double>>& offsets) {
  // One photo cannot carry two cores' corrections.
  if (offsets.size() != 1) return {0.0, 0.0};
  return offsets.front();
}

std::pair<std::optional<Box>, std::int64_t> map_bounds(const std::vector<ZonePoints>& zones,
                                                       const analysis::LatLon& reference, const Box& driven,
                                                       double limit_m) {
  if (zones.empty()) return {std::nullopt, 0};
  const double mid_lat = (driven.south + driven.north) / 2.0;
  const double mid_lon = (driven.west + driven.east) / 2.0;
  const double limit_lat = limit_m / METRES_PER_DEGREE;
  const double limit_lon = limit_lat / std::max(0.01, std::cos(mid_lat * M_PI / 180.0));
  std::optional<Box> box;
  std::int64_t dropped = 0;
  for (const ZonePoints& zone : zones) {
    for (const analysis::EastNorth& point : zone) {
      const analysis::LatLon at = analysis::local_en_to_gps(reference.lat, reference.lon, point.east, point.north);
      // Each axis is tested alone, so the kept region is a rectangle, not a circle: with a limit
      // of 1000 m, a point 900 m east and 900 m north stays, though it is about 1273 m away.
      if (std::abs(at.lat - mid_lat) > limit_lat || std::abs(at.lon - mid_lon) > limit_lon) {
        ++dropped;
        continue;
      }
      Box here{at.lat, at.lat, at.lon, at.lon};
      // The first kept point starts the box; growing a default Box instead would stretch it to
      // latitude and longitude 0.
      box = box ? widen(*box, here) : here;
    }
  }
  return {box, dropped};
}

Box widen(const Box& box, const Box& other) {
  return {std::min(box.south, other.south), std::max(box.north, other.north), std::min(box.west, other.west),
          std::max(box.east, other.east)};
}

}  // namespace corvale::aerial
