// The coverage grid as a GeoJSON feature collection of cell squares for the `rtk` export:
// in longitude/latitude when both GPS reference values are given, else in local metres. Cells
// are read as robot-frame metres (+X west, +Y north). Pure; keys come in a fixed order at
// every level so the written text is stable.
#pragma once

#include <optional>

#include "analysis/grid_types.h"
#include "app/base/json.h"

namespace analysis {

// Fractions are rounded to 4 decimals, the satellite mean to 1, centres to 2 and georeferenced
// corners to 7, ties to the even digit; local corners and the cell size stay unrounded. With
// only one reference value the document is not georeferenced and that value is ignored.
corvale::Json rtk_map_to_geojson(const RtkMap& map, std::optional<double> ref_lat = std::nullopt,
                                 std::optional<double> ref_lon = std::nullopt);

}  // namespace analysis
