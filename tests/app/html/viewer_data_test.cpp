/*
 * Checks the JSON body that the map is drawn from and the table of layers it can show. Small grids
 * made by cell_at and grid_of go through data_payload, and the result is compared value by value
 * or as compact text, which also fixes key order and number format. The layer tests tie METRICS to
 * the fields that the map inputs project, so a layer added on one side alone fails.
 */
#include "app/html/viewer_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "analysis/local_frame.h"
#include "app/base/json_text.h"
#include "app/base/num_text.h"
#include "app/html/viewer_metrics.h"
#include "app/mapping/mapping_rows.h"

namespace corvale::viewer {
namespace {

// The two layers the grid figures itself rather than averaging an extra field.
bool from_grid(std::string_view key) { return key == "degraded" || key == "gga_sats"; }

// Each cell has ten samples split 7, 2 and 1. The 30 percent degraded and the 0.7 good fraction
// expected further down come from this split.
analysis::Cell cell_at(std::int64_t ix, std::int64_t iy, std::vector<analysis::Mean> means = {}) {
  return {.ix = ix,
          .iy = iy,
          .size = 2.0,
          .samples = 10,
          .good = 7,
          .marginal = 2,
          .bad = 1,
          .sat_num_mean = 18.5,
          .means = std::move(means),
          .visits = 2};
}

// The totals are fixed and do not follow the cells passed in: even a grid without cells claims 40
// samples.
analysis::RtkMap grid_of(std::vector<analysis::Cell> cells) {
  return {.cells = std::move(cells), .cell_size = 2.0, .total_samples = 40, .skipped_low_count = 3};
}

TEST(ViewerMetrics, TheLayersAreTheProjectedExtrasPlusTheGridsOwnTwo) {
  ASSERT_EQ(METRICS.size(), 20u);
  EXPECT_EQ(METRICS.front().key, "degraded");
  std::vector<std::string_view> averaged;
  for (const Metric& metric : METRICS) {
    if (!from_grid(metric.key)) averaged.push_back(metric.key);
  }
  std::vector<std::string_view> extras(mapping::MAP_EXTRA_FIELDS.begin(), mapping::MAP_EXTRA_FIELDS.end());
  // Sorting both lists leaves the two tables free to use different orders, while a missing, extra
  // or repeated key still shows.
  std::sort(averaged.begin(), averaged.end());
  std::sort(extras.begin(), extras.end());
  EXPECT_EQ(averaged, extras) << "every averaged layer must be a per-sample value the map inputs project";
}

TEST(ViewerMetrics, TheDocumentListsEveryLayerWithItsDrawingRules) {
  Json metrics = metrics_json();
  ASSERT_EQ(metrics.size(), METRICS.size());
  // The tests below pick layers by position, so inserting or moving an entry in METRICS means
  // updating these indexes.
  const Json& obstacles = metrics[18];
  EXPECT_EQ(obstacles["key"], "obstacle_near");
  EXPECT_EQ(obstacles["zeroIsNothing"], true);
  EXPECT_EQ(obstacles["floor"], 50.0);
  EXPECT_EQ(obstacles["palette"], "alert");
  EXPECT_EQ(metrics[17]["celsius"], true);
  EXPECT_EQ(metrics[2]["unit"], " dBm");
  EXPECT_EQ(metrics[2]["scale"][0], (Json{{"v", "-51"}, {"c", "within 160 ft of the Data Center"}}));
  EXPECT_EQ(metrics[0]["reading"], "");
  EXPECT_EQ(ramp_json(RAMP_ALERT_DARK).back(), "#ff5f5f");
}

TEST(ViewerData, ACellCarriesEveryLayerValueItHasAndNullForTheRest) {
  std::vector<analysis::Mean> means;
  // Gives each field its own value, its index plus 0.25, so that mixed-up fields show. The 0.25
  // expected for rtcm_age means that it is the first field.
  for (std::size_t i = 0; i < mapping::MAP_EXTRA_FIELDS.size(); ++i) {
    means.push_back({std::string(mapping::MAP_EXTRA_FIELDS[i]), static_cast<double>(i) + 0.25});
  }
  Json body = data_payload(grid_of({cell_at(1, 2, means), cell_at(3, 2)}));
  const Json& full = body["cells"][0]["v"];
  const Json& bare = body["cells"][1]["v"];
  ASSERT_EQ(full.size(), METRICS.size());
  for (const Metric& metric : METRICS) {
    std::string key(metric.key);
    EXPECT_TRUE(full[key].is_number()) << key;
    // The second cell has no means, so its averaged layers are null, while the two that the grid
    // works out from its own counts still have values.
    EXPECT_EQ(bare[key].is_null(), !from_grid(key)) << key;
  }
  // Marginal and bad samples both count as degraded: 2 + 1 of 10 gives 30 percent.
  EXPECT_DOUBLE_EQ(full["degraded"].get<double>(), 30.0);
  EXPECT_EQ(full["gga_sats"], 18.5);
  EXPECT_EQ(full["rtcm_age"], 0.25);
  const Json& first = body["cells"][0];
  EXPECT_EQ(first["ix"], 1);
  EXPECT_EQ(first["iy"], 2);
  EXPECT_EQ(first["severity"], "moderate");
  EXPECT_EQ(first["provisional"], true);
  EXPECT_EQ(body["skipped"], 3);
  // The two cells hold 14 good samples of 20, which is 0.7. The grid's own total of 40 plays no
  // part in it.
  EXPECT_DOUBLE_EQ(body["goodFraction"].get<double>(), 0.7);
}

TEST(ViewerData, CellsCarryTheirCentreInDegreesOnlyWithBothReferenceCoordinates) {
  analysis::RtkMap grid = grid_of({cell_at(5, 7)});
  Json placed = data_payload(grid, {.ref_lat = 51.123456789, .ref_lon = -0.987654321})["cells"][0];
  // The centre lies half a cell past the index: (5 + 0.5) * 2.0 = 11 metres east and (7 + 0.5) *
  // 2.0 = 15 metres north.
  analysis::LatLon centre = analysis::local_en_to_gps(51.123456789, -0.987654321, 11.0, 15.0);
  EXPECT_EQ(placed["lat"], num_text::round_half_even(centre.lat, 7));
  EXPECT_EQ(placed["lon"], num_text::round_half_even(centre.lon, 7));
  std::string lat_text = json_text::compact(placed["lat"]);
  // The subtraction counts the characters after the decimal point, so this checks the digits as
  // they are written, not just the value.
  EXPECT_LE(lat_text.size() - lat_text.find('.') - 1, 7u) << lat_text;
  // If the centre already fitted in seven decimals, the checks above would pass without any
  // rounding.
  EXPECT_GT(std::abs(centre.lat - placed["lat"].get<double>()), 0.0) << "the test needs a centre that rounds";

  // Neither coordinate is enough alone. The keys are then left out altogether, unlike the layer
  // values, which stay as null.
  for (const DataArgs& half : {DataArgs{}, DataArgs{.ref_lat = 51.0}, DataArgs{.ref_lon = -1.0}}) {
    Json cell = data_payload(grid, half)["cells"][0];
    EXPECT_FALSE(cell.contains("lat"));
    EXPECT_FALSE(cell.contains("lon"));
  }
}

TEST(ViewerData, AnEmptyGridGivesEmptyListsAndNoPlan) {
  Json body = data_payload(grid_of({}));
  EXPECT_EQ(body["cells"], Json::array());
  EXPECT_EQ(body["path"], Json::array());
  EXPECT_EQ(body["zones"], Json::array());
  EXPECT_EQ(body["charging"], Json::array());
  EXPECT_TRUE(body["plan"].is_null());
  EXPECT_TRUE(body["strongLock"].is_null());
  // With no cells there are no samples to divide by, and the fraction is a plain zero.
  EXPECT_EQ(body["goodFraction"], 0.0);
}

TEST(ViewerData, APathBreakIsANullAndPointsAreRoundedToCentimetres) {
  std::vector<std::optional<simplify::Point>> path = {simplify::Point{1.004, 2.006}, simplify::Point{3.0, 4.0},
                                                      std::nullopt, simplify::Point{5.125, -6.0}};
  Json body = data_payload(grid_of({}), {.path = path});
  // 2.006 becomes 2.01, while 5.125 lies exactly halfway and goes to the even digit, 5.12. Whole
  // numbers keep their ".0", and the break stays in its place between the points.
  EXPECT_EQ(json_text::compact(body["path"]), "[[1.0,2.01],[3.0,4.0],null,[5.12,-6.0]]");
}

TEST(ViewerData, PlanProgressIsCappedAndAbsentWithoutATotal) {
  struct Case {
    std::optional<double> done;
    std::optional<double> total;
    Json progress;
  };
  // 50 of 200 gives 0.25 and 300 of 200 is held at 1.0. A total of zero or no total gives null, so
  // nothing is divided by zero.
  for (const Case& c : {Case{50.0, 200.0, 0.25}, Case{300.0, 200.0, 1.0}, Case{50.0, 0.0, nullptr},
                        Case{50.0, std::nullopt, nullptr}}) {
    plan::PlanSnapshot snapshot{
        .plan_id = 7, .areas = {}, .area_done_m2 = c.done, .area_total_m2 = c.total, .left_time_s = 60.0};
    Json plan = data_payload(grid_of({}), {.plan = &snapshot})["plan"];
    EXPECT_EQ(plan["areaProgress"], c.progress) << json_text::compact(plan);
    EXPECT_EQ(plan["planId"], 7);
    EXPECT_EQ(plan["areas"], Json::array());
  }
}

TEST(ViewerData, PlannedAreasZonesAndDocksAreMetrePairs) {
  plan::PlanSnapshot snapshot{
      .plan_id = nullptr,
      .areas = {{.area_id = 4, .points = {{0.0, 0.0}, {1.111, 2.0}}, .clean_index = 1, .clean_times = std::nullopt}},
      .area_done_m2 = std::nullopt,
      .area_total_m2 = std::nullopt,
      .left_time_s = std::nullopt};
  // The outline ends on its first point again, and that repeated point must survive in the output.
  std::vector<plan::Zone> zones = {
      {.kind = "nogozones", .zone_id = 9, .name = "Roses", .points = {{1, 1}, {2, 1}, {1, 1}}, .closed = true}};
  std::vector<plan::Point> docks = {{0.504, -2.0}};
  Json body = data_payload(grid_of({}), {.plan = &snapshot, .zones = zones, .docks = docks});
  // The area has no clean_times, yet its progress must be a number, 0.5 here, and not null. Its
  // points are rounded to two decimals, so 1.111 becomes 1.11.
  EXPECT_EQ(json_text::compact(body["plan"]["areas"]),
            R"([{"areaId":4,"cleanIndex":1,"progress":0.5,"points":[[0.0,0.0],[1.11,2.0]]}])");
  EXPECT_EQ(json_text::compact(body["zones"]),
            R"([{"kind":"nogozones","id":9,"name":"Roses","closed":true,"points":[[1.0,1.0],[2.0,1.0],[1.0,1.0]]}])");
  EXPECT_EQ(json_text::compact(body["charging"]), "[[0.5,-2.0]]");
}

}  // namespace
}  // namespace corvale::viewer
