/*
 * Converts between GPS degrees, east/north metres and the robot's own axes, and estimates the
 * shift between the two metric frames. The conversions share one flat scale taken at the reference
 * latitude, so a point must be converted back with the same reference it was converted with. The
 * fit first drops incomplete pairs, then averages the offsets, and measures the residuals against
 * that average in a second pass.
 */
#include "analysis/local_frame.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "analysis/error.h"
#include "analysis/grid_rules.h"

namespace analysis {
namespace {

double metres_per_degree_lon(double ref_lat) {
  // Meridians draw together away from the equator: at 60 degrees the cosine is 0.5, so a degree
  // spans 55660 m.
  return METRES_PER_DEGREE_LAT * std::cos(ref_lat * std::numbers::pi / 180.0);
}

// The kept pairs as four parallel lists, so each statistic is one plain pass.
struct Pairs {
  // Entry i of all four lists belongs to the same pair.
  std::vector<double> x, y, east, north;
};

Pairs usable_pairs(std::span<const FramePair> pairs) {
  Pairs kept;
  for (const FramePair& p : pairs) {
    if (!p.x || !p.y || !p.east || !p.north) continue;
    kept.x.push_back(*p.x);
    kept.y.push_back(*p.y);
    kept.east.push_back(*p.east);
    kept.north.push_back(*p.north);
  }
  return kept;
}

}  // namespace

LatLon reference_point(std::span<const PositionRow> rows) {
  std::optional<double> lat, lon;
  for (const PositionRow& row : rows) {
    // The two minima may come from different rows, so the corner need not be a place that was ever
    // visited.
    if (row.latitude) lat = lat ? std::min(*lat, *row.latitude) : *row.latitude;
    if (row.longitude) lon = lon ? std::min(*lon, *row.longitude) : *row.longitude;
  }
  if (!lat || !lon) throw AnalysisError("no positioned rows to take a reference from");
  return {*lat, *lon};
}

EastNorth gps_to_local_en(double ref_lat, double ref_lon, double lat, double lon) {
  return {(lon - ref_lon) * metres_per_degree_lon(ref_lat), (lat - ref_lat) * METRES_PER_DEGREE_LAT};
}

LatLon local_en_to_gps(double ref_lat, double ref_lon, double east, double north) {
  double per_lon = metres_per_degree_lon(ref_lat);
  return {ref_lat + north / METRES_PER_DEGREE_LAT, ref_lon + (per_lon == 0.0 ? 0.0 : east / per_lon)};
}

LatLon local_to_gps(double ref_lat, double ref_lon, double x, double y) {
  double per_lon = metres_per_degree_lon(ref_lat);
  // Longitude falls as x grows because the robot's x points west.
  return {ref_lat + y / METRES_PER_DEGREE_LAT, per_lon == 0.0 ? ref_lon : ref_lon - x / per_lon};
}

std::optional<FrameFit> fit_local_frame(std::span<const FramePair> pairs) {
  Pairs kept = usable_pairs(pairs);
  std::size_t n = kept.x.size();
  if (n == 0) return std::nullopt;
  double sum_east = 0.0, sum_north = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    // Solves east = -x + offset for the offset. The mean of these values is the offset with the
    // least squared error: x 2 and 4, both at east 10, give 12 and 14, so 13.
    sum_east += kept.east[i] + kept.x[i];
    sum_north += kept.north[i] - kept.y[i];
  }
  FrameFit fit{.offset_east = sum_east / static_cast<double>(n),
               .offset_north = sum_north / static_cast<double>(n),
               .samples = static_cast<std::int64_t>(n)};
  double sum_squares = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    // Needs the final offsets, so it cannot be merged into the first loop. In the example above,
    // with north matching exactly, both residuals are 1 m, making rms and max_error 1.
    EastNorth model = fit.to_en(kept.x[i], kept.y[i]);
    double residual = std::hypot(kept.east[i] - model.east, kept.north[i] - model.north);
    sum_squares += residual * residual;
    fit.max_error = std::max(fit.max_error, residual);
  }
  fit.rms = std::sqrt(sum_squares / static_cast<double>(n));
  return fit;
}

}  // namespace analysis
