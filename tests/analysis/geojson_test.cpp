/*
 * Checks the GeoJSON export of an RtkMap, comparing whole compact text for small documents and
 * single members for the rest. The maps are put together by hand through `cell`, so no grid
 * builder takes part and each number can be followed on paper. Exported without reference values,
 * a ring holds local metres; with both, it holds longitude and latitude.
 */
#include "analysis/geojson.h"

#include <gtest/gtest.h>

#include "analysis/local_frame.h"
#include "app/base/json_text.h"
#include "app/base/num_text.h"
#include "tests/analysis/cell_maker.h"

namespace analysis {
namespace {

using corvale::Json;
using testing::make_cell;

// A cell with a satellite mean, as the export reads it.
Cell cell(std::int64_t ix, std::int64_t iy, double size, std::int64_t samples, std::int64_t good,
          std::optional<double> sats) {
  Cell c = make_cell(ix, iy, samples, good, 3, size);
  c.sat_num_mean = sats;
  return c;
}

TEST(RtkMapToGeojson, EmptyMapIsGeoreferencedOnlyWithBothReferenceValues) {
  RtkMap empty{{}, 2.0, 0, 0};
  // Comparing the text also fixes member order and number form: the size prints as 2.0, the sample
  // count as a plain 0.
  EXPECT_EQ(corvale::json_text::compact(rtk_map_to_geojson(empty)),
            R"({"type":"FeatureCollection","features":[],)"
            R"("properties":{"cell_size_m":2.0,"total_samples":0,"georeferenced":false}})");
  EXPECT_TRUE(rtk_map_to_geojson(empty, 52.0, 13.0)["properties"]["georeferenced"].get<bool>());
  EXPECT_FALSE(rtk_map_to_geojson(empty, 52.0)["properties"]["georeferenced"].get<bool>());
  EXPECT_FALSE(rtk_map_to_geojson(empty, std::nullopt, 13.0)["properties"]["georeferenced"].get<bool>());
}

TEST(RtkMapToGeojson, LocalRingRunsFromTheLowCornerAlongXAndCloses) {
  RtkMap map{{cell(0, 0, 2.0, 10, 10, std::nullopt)}, 2.0, 12, 1};
  EXPECT_EQ(corvale::json_text::compact(rtk_map_to_geojson(map)["features"][0]),
            R"({"type":"Feature","geometry":{"type":"Polygon","coordinates":)"
            R"([[[0.0,0.0],[2.0,0.0],[2.0,2.0],[0.0,2.0],[0.0,0.0]]]},)"
            R"("properties":{"samples":10,"good":10,"marginal":0,"bad":0,"good_fraction":1.0,)"
            R"("degraded_fraction":0.0,"severity":"clean","sat_num_mean":null,"local_x":1.0,"local_y":1.0}})");
}

TEST(RtkMapToGeojson, RoundsTiesToEven) {
  // 1 of 32 good: 0.03125 and 0.96875 are exact ties at 4 decimals; 10.25 at 1; 0.125 at 2.
  RtkMap map{{cell(0, 0, 0.25, 32, 1, 10.25)}, 0.25, 32, 0};
  // The document needs a name because `p` refers into it; taken from the temporary result, the
  // reference would dangle.
  Json doc = rtk_map_to_geojson(map);
  const Json& p = doc["features"][0]["properties"];
  // 0.03125 drops to 0.0312 while 0.96875 rises to 0.9688, so both directions of the even rule are
  // covered; rounding halves up would give 0.0313 here.
  EXPECT_EQ(p["good_fraction"].get<double>(), 0.0312);
  EXPECT_EQ(p["degraded_fraction"].get<double>(), 0.9688);
  EXPECT_EQ(p["sat_num_mean"].get<double>(), 10.2);
  EXPECT_EQ(p["local_x"].get<double>(), 0.12);
  EXPECT_EQ(p["severity"], "severe");
}

TEST(RtkMapToGeojson, GeoreferencedRingKeepsTheCornerOrderLongitudeFirst) {
  const double ref_lat = 47.3, ref_lon = 8.5;
  RtkMap map{{cell(-3, 2, 2.0, 5, 4, 18.0), cell(1, 2, 2.0, 5, 5, 20.0)}, 2.0, 10, 0};
  Json doc = rtk_map_to_geojson(map, ref_lat, ref_lon);
  const Json& ring = doc["features"][0]["geometry"]["coordinates"][0];
  ASSERT_EQ(ring.size(), 5u);
  EXPECT_EQ(ring[0], ring[4]);
  // Robot +X is west: the second corner (x0 + size) lies west of the first.
  EXPECT_LT(ring[1][0].get<double>(), ring[0][0].get<double>());
  // The first two corners share y0, so their latitudes must match exactly.
  EXPECT_EQ(ring[1][1], ring[0][1]);
  EXPECT_GT(ring[2][1].get<double>(), ring[1][1].get<double>());
  // Cell (-3, 2) of 2 m covers x from -6 to -4 and y from 4 to 6.
  const double corners[4][2] = {{-6, 4}, {-4, 4}, {-4, 6}, {-6, 6}};
  for (int i = 0; i < 4; ++i) {
    LatLon gps = local_to_gps(ref_lat, ref_lon, corners[i][0], corners[i][1]);
    // Exact comparison works because the expected value takes the same conversion and is then
    // rounded to 7 decimals.
    EXPECT_EQ(ring[i][0].get<double>(), corvale::num_text::round_half_even(gps.lon, 7)) << i;
    EXPECT_EQ(ring[i][1].get<double>(), corvale::num_text::round_half_even(gps.lat, 7)) << i;
  }
  // The centre stays in metres even in a georeferenced export: (-3 + 0.5) * 2 = -5.
  EXPECT_EQ(doc["features"][0]["properties"]["local_x"].get<double>(), -5.0);
  EXPECT_EQ(doc["features"][1]["properties"]["sat_num_mean"].get<double>(), 20.0);
}

}  // namespace
}  // namespace analysis
