/*
 * Turns a finished grid into one polygon feature per cell, keeping the order of the map's cells.
 * The reference point is settled once, in rtk_map_to_geojson, and handed down to every ring, so
 * one document never mixes degrees with metres. Within a feature only the ring depends on the
 * reference; the properties are the same either way.
 */
#include "analysis/geojson.h"

#include "analysis/local_frame.h"
#include "app/base/num_text.h"

namespace analysis {
namespace {

using corvale::Json;
using corvale::num_text::round_half_even;

struct Reference {
  double lat;
  double lon;
};

// Corner, then along x, then the far corner, back along x, and closed on the first corner.
// Robot x grows westward, so the georeferenced ring runs clockwise; it is left that way.
Json ring(const Cell& cell, const std::optional<Reference>& ref) {
  // Corners come from the index, so negative cells work alike: ix -1 at size 2 spans x from -2 to
  // 0.
  double x0 = static_cast<double>(cell.ix) * cell.size, y0 = static_cast<double>(cell.iy) * cell.size;
  double x1 = x0 + cell.size, y1 = y0 + cell.size;
  const double corners[5][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}};
  Json out = Json::array();
  for (const auto& [x, y] : corners) {
    if (!ref) {
      out.push_back(Json::array({x, y}));
      continue;
    }
    LatLon gps = local_to_gps(ref->lat, ref->lon, x, y);
    // GeoJSON puts longitude first. Seven decimals of a degree of latitude are about 1 cm.
    out.push_back(Json::array({round_half_even(gps.lon, 7), round_half_even(gps.lat, 7)}));
  }
  return out;
}

Json feature(const Cell& cell, const std::optional<Reference>& ref) {
  // Cells without satellite counts keep the key, with a null value.
  Json sat = cell.sat_num_mean ? Json(round_half_even(*cell.sat_num_mean, 1)) : Json(nullptr);
  Json properties = {{"samples", cell.samples},
                     {"good", cell.good},
                     {"marginal", cell.marginal},
                     {"bad", cell.bad},
                     {"good_fraction", round_half_even(cell.good_fraction(), 4)},
                     {"degraded_fraction", round_half_even(cell.degraded_fraction(), 4)},
                     {"severity", cell.severity()},
                     {"sat_num_mean", std::move(sat)},
                     {"local_x", round_half_even(cell.x(), 2)},
                     {"local_y", round_half_even(cell.y(), 2)}};
  // A polygon's coordinates are a list of rings, hence the extra array around the only one.
  Json geometry = {{"type", "Polygon"}, {"coordinates", Json::array({ring(cell, ref)})}};
  return {{"type", "Feature"}, {"geometry", std::move(geometry)}, {"properties", std::move(properties)}};
}

}  // namespace

Json rtk_map_to_geojson(const RtkMap& map, std::optional<double> ref_lat, std::optional<double> ref_lon) {
  std::optional<Reference> ref;
  if (ref_lat && ref_lon) ref = Reference{*ref_lat, *ref_lon};
  Json features = Json::array();
  for (const Cell& cell : map.cells) features.push_back(feature(cell, ref));
  Json properties = {
      {"cell_size_m", map.cell_size}, {"total_samples", map.total_samples}, {"georeferenced", ref.has_value()}};
  return {{"type", "FeatureCollection"}, {"features", std::move(features)}, {"properties", std::move(properties)}};
}

}  // namespace analysis
