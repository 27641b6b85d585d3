// The yard as the service draws it with no photo: each core's stored yard map and coverage grid
// moved from its own east/north frame onto the Earth, so a map of the whole yard can place
// them in the same box as its markers.
#include <cmath>

#include "analysis/local_frame.h"
#include "app/base/num_text.h"
#include "app/routes/wall_routes.h"

namespace corvale::wall_routes {
namespace {

constexpr double METRES_PER_DEGREE = 111320.0;

// Degrees to 7 decimals: about a centimetre, and a short text.
double degrees(double value) { return num_text::round_half_even(value, 7); }
// A cell's edge in degrees, kept finer: its error adds up across the grid.
double edge(double value) { return num_text::round_half_even(value, 10); }

Json point(const mapping::MapInputs& inputs, double east, double north) {
  const analysis::LatLon at = analysis::local_en_to_gps(inputs.ref_lat, inputs.ref_lon, east, north);
  return Json::array({degrees(at.lat), degrees(at.lon)});
}

Json zones_of(const mapping::MapInputs& inputs) {
  Json zones = Json::array();
  for (const plan::Zone& zone : inputs.zones) {
    Json points = Json::array();
    for (const plan::Point& each : zone.points) points.push_back(point(inputs, each.east, each.north));
    zones.push_back({{"kind", zone.kind}, {"closed", zone.closed}, {"points", std::move(points)}});
  }
  return zones;
}

Json cells_of(const mapping::MapInputs& inputs) {
  Json cells = Json::array();
  for (const analysis::Cell& cell : inputs.rtk_map.cells) {
    Json entry = point(inputs, cell.x(), cell.y());
    entry.push_back(cell.provisional() ? 0 : 1);
    cells.push_back(std::move(entry));
  }
  return cells;
}

}  // namespace

Json yard_sketch(std::span<const std::shared_ptr<const mapping::MapInputs>> inputs) {
  Json sketch = Json::array();
  for (const std::shared_ptr<const mapping::MapInputs>& core : inputs) {
    if (!core) continue;
    const double size = core->rtk_map.cell_size;
    const double across = std::cos(core->ref_lat * M_PI / 180.0);
    sketch.push_back({{"zones", zones_of(*core)},
                      {"cells", cells_of(*core)},
                      {"cellLat", edge(size / METRES_PER_DEGREE)},
                      {"cellLon", across > 0.0 ? edge(size / (METRES_PER_DEGREE * across)) : 0.0}});
  }
  return sketch;
}

}  // namespace corvale::wall_routes
