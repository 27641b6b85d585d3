/*
 * Turns recorded rows into grid samples and path points and checks each derived value, along with
 * the strong-lock counts and the outages. Rows are written as metres from YARD_BASE, stored as
 * latitude and longitude, and projected back around the same point, so the expected figures are
 * the ones written. Listed rows go through project_rows and strong_counts, streamed rows through a
 * ProjectedPage, and both ways must agree. The queries have to begin with select_list(), because
 * the projection relies on its columns.
 */
#include "app/mapping/mapping_rows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/mapping/mapping_reads.h"
#include "tests/app/mapping/mapping_fixture.h"

namespace corvale::mapping {
namespace {

using testing::Columns;

class MapRowsTest : public testing::MapTest {
 protected:
  // Ordering by id gives the rows in the order they were written, which lets the tests match the
  // samples to their input by index.
  storage::Rows rows() { return store_->query("SELECT " + select_list() + ", id FROM samples ORDER BY id"); }
};

// Looks a field up by its place in MAP_EXTRA_FIELDS. The name must be in that list, or the index
// would point one past the last field.
std::optional<double> extra(const analysis::GridSample& sample, std::string_view name) {
  auto it = std::find(MAP_EXTRA_FIELDS.begin(), MAP_EXTRA_FIELDS.end(), name);
  return sample.extra(static_cast<std::size_t>(it - MAP_EXTRA_FIELDS.begin()));
}

TEST_F(MapRowsTest, DerivedExtras) {
  struct Case {
    const char* name;
    Columns columns;
    const char* field;
    // Empty means the field must be absent, which is not the same as 0: missing sensors must not
    // count as a measured zero.
    std::optional<double> expected;
  };
  // Some cases worked out: sentinels in all ultrasonics mean "nothing near" and give 0, while no
  // readings at all give nothing. Blade currents are averaged and divided by 1000, so 1000, 2000
  // and 3000 give 2.0. The slope joins pitch and roll, sqrt(9 + 16) = 5. Ground speed averages the
  // sizes of the wheel speeds, (0.4 + 0.2) / 2 = 0.3, so opposite signs don't cancel out.
  const Case cases[] = {
      {"ultrasonics all sentinels",
       {{"ultrasonic_lf", 9999.0}, {"ultrasonic_mt", -3.0}, {"ultrasonic_rf", 0.0}},
       "obstacle_near",
       0.0},
      {"ultrasonics absent", {}, "obstacle_near", std::nullopt},
      {"a real distance", {{"ultrasonic_lf", 9999.0}, {"ultrasonic_mt", 1.2}}, "obstacle_near", 100.0},
      {"4G", {{"active_network", "4G"}}, "on_cellular", 100.0},
      {"WIFI", {{"active_network", "WIFI"}}, "on_cellular", 0.0},
      {"no network", {}, "on_cellular", std::nullopt},
      {"one blade current", {{"blade_mid_current", 1500.0}}, "blade_load", 1.5},
      {"three blade currents",
       {{"blade_left_current", 1000}, {"blade_right_current", 2000}, {"blade_mid_current", 3000}},
       "blade_load",
       2.0},
      {"no blade current", {}, "blade_load", std::nullopt},
      {"slope", {{"pitch_deg", 3.0}, {"roll_deg", 4.0}}, "slope", 5.0},
      {"slope needs both", {{"pitch_deg", 3.0}}, "slope", std::nullopt},
      {"wheel imbalance", {{"wheel_left_current", 700.0}, {"wheel_right_current", 1000.0}}, "wheel_imbalance", 300.0},
      {"wheel imbalance needs both", {{"wheel_right_current", 1000.0}}, "wheel_imbalance", std::nullopt},
      {"baseline error", {{"antenna_baseline_m", 0.4}}, "baseline_error", std::abs(0.4 - 0.394)},
      {"ground speed of both wheels", {{"wheel_left", -0.4}, {"wheel_right", 0.2}}, "ground_speed", 0.3},
      {"ground speed of one wheel", {{"wheel_right", -0.25}}, "ground_speed", 0.25},
      {"ground speed of none", {}, "ground_speed", std::nullopt},
      {"heading error", {{"heading_baseline_error", 0.02}}, "heading_error", 0.02},
      {"altitude", {{"gga_altitude", 262.5}}, "altitude", 262.5},
      {"as recorded", {{"rtcm_age", 1.5}}, "rtcm_age", 1.5},
      {"as recorded integer", {{"sv_tracked", 31}}, "sv_tracked", 31.0},
      {"as recorded", {{"blade_right_rpm", 2900.0}}, "blade_right_rpm", 2900.0},
      {"as recorded", {{"ambient_temp", 21.5}}, "ambient_temp", 21.5},
  };
  std::int64_t session = writer_->start_session("SN1");
  for (const Case& c : cases) row(session, 1000, "SN1", 3, 4, 4, c.columns);
  Projected projected = project_rows(rows(), testing::YARD_BASE.lat, testing::YARD_BASE.lon);
  ASSERT_EQ(projected.samples.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    std::optional<double> got = extra(projected.samples[i], cases[i].field);
    // Presence is checked first, and fatally, because the comparison below dereferences both
    // values.
    ASSERT_EQ(got.has_value(), cases[i].expected.has_value()) << cases[i].name;
    if (got) {
      EXPECT_NEAR(*got, *cases[i].expected, 1e-12) << cases[i].name;
    }
  }
}

TEST_F(MapRowsTest, ProjectsEachRowIntoTheLocalFrameInRowOrder) {
  std::int64_t session = writer_->start_session("SN1");
  row(session, 1000, "SN1", 3, 4, 5, {{"rtk_sat_num", 17}});
  row(session, 1001, "SN1", -2, 10, 4);
  writer_->add(session, 1002, "SN1", {{"rtk_status", 4}});  // no position: no sample
  Projected projected = project_rows(rows(), testing::YARD_BASE.lat, testing::YARD_BASE.lon);
  ASSERT_EQ(projected.samples.size(), 2u);
  ASSERT_EQ(projected.path.size(), 2u);
  EXPECT_NEAR(projected.path[0].east, 3.0, 1e-6);
  EXPECT_NEAR(projected.path[0].north, 4.0, 1e-6);
  EXPECT_NEAR(projected.path[1].east, -2.0, 1e-6);
  // Exactly equal, since the sample and the path point come from one projection of the same row.
  EXPECT_EQ(projected.samples[0].x(), projected.path[0].east);
  EXPECT_EQ(projected.samples[0].status(), 5);
  EXPECT_EQ(projected.samples[0].sat_num(), 17);
  EXPECT_EQ(projected.samples[0].ts(), 1000.0);
  // A column that was not recorded stays empty and does not turn into 0 satellites.
  EXPECT_EQ(projected.samples[1].sat_num(), std::nullopt);
  // Each sample has a slot for every extra field, even when nothing was recorded for it, so a
  // field keeps the same index throughout.
  EXPECT_EQ(projected.samples[0].extras().size(), MAP_EXTRA_FIELDS.size());
}

TEST_F(MapRowsTest, PositionsAndTimesThatAreNotNumbersCountNowhere) {
  std::int64_t session = writer_->start_session("SN1");
  double inf = std::numeric_limits<double>::infinity();
  // Has a value in the latitude column, so a check for missing values alone would let it through
  // to the projection.
  writer_->add(session, 1000, "SN1", {{"latitude", inf}, {"longitude", -90.0}, {"rtk_status", 4}});
  // The position is good and only the time is infinite, so the sample is kept but without a time.
  row(session, inf, "SN1", 1, 1);
  Projected projected = project_rows(rows(), testing::YARD_BASE.lat, testing::YARD_BASE.lon);
  ASSERT_EQ(projected.samples.size(), 1u);
  EXPECT_EQ(projected.samples[0].ts(), std::nullopt);
  analysis::IncrementalGrid grid(analysis::GridOptions{.extra_fields = extra_fields()});
  // The grid has to take a sample that has no time, since the projection hands such samples on.
  EXPECT_NO_THROW(grid.add(projected.samples));
}

TEST_F(MapRowsTest, RowsWithoutTheSelectListAreRefused) {
  std::int64_t session = writer_->start_session("SN1");
  row(session, 1000, "SN1", 3, 4);
  // A missing column raises an error at once, so a wrong query can't pass as rows without data.
  EXPECT_THROW(project_rows(store_->query("SELECT latitude, longitude FROM samples"), 0, 0), sqlite::ColumnError);
}

TEST_F(MapRowsTest, StrongCountsCountConfidenceAboveNineTenths) {
  std::int64_t session = writer_->start_session("SN1");
  // Only 0.95 and 0.91 are strong, as 0.9 itself is not above the limit.
  for (double confidence : {0.95, 0.9, 0.5, 0.91})
    row(session, 1000, "SN1", 1, 1, 4, {{"odom_confidence", confidence}});
  // Has no confidence at all, so it is left out of the total as well, which stays at 4 of 5 rows.
  row(session, 1000, "SN1", 1, 1);
  StrongCounts counts = strong_counts(rows());
  EXPECT_EQ(counts.strong, 2);
  EXPECT_EQ(counts.total, 4);
}

// The pipeline projects streamed rows: each page must give what the listed rows give, sample
// for sample, with the page's first time, newest id, frame pairs and each point's robot beside.
TEST_F(MapRowsTest, AStreamedPageProjectsAsTheListedRowsDo) {
  std::int64_t session = writer_->start_session("SN1");
  row(session, 1002, "SN1", 3, 4, 5, {{"rtk_sat_num", 17}, {"odom_confidence", 0.95}, {"active_network", "4G"}});
  // Earlier in time than the row before it, so that the order of ids and the order of times
  // differ.
  row(session, 1000, "SN1", -2, 10, 4, {{"odom_confidence", 0.5}, {"pitch_deg", 3.0}, {"roll_deg", 4.0}});
  writer_->add(session, 1001, "SN1", {{"rtk_status", 4}, {"x", 1.0}});  // no position: no sample
  row(session, std::numeric_limits<double>::infinity(), "SN1", 1, 1, 4, {{"x", 0.5}, {"y", -0.5}});
  row(session, 1003, "SN2", 7, 7);
  row(session, 1004, "SN1", 8, 8);
  const std::string sql = "SELECT " + select_list() + ", id, serial FROM samples ORDER BY id";
  storage::Rows listed = store_->query(sql);
  Projected want = project_rows(listed, testing::YARD_BASE.lat, testing::YARD_BASE.lon);
  StrongCounts want_strong = strong_counts(listed);

  ProjectedPage page(testing::YARD_BASE, true);
  store_->each_row(sql, {}, [&](const storage::RowView& row) { page.add(row); });
  EXPECT_EQ(page.rows, 6);
  EXPECT_EQ(page.newest_id, listed.back()[ID_COLUMN].integer());
  // The time of the first row read, not the smallest: 1000 comes second.
  EXPECT_EQ(page.first_ts, 1002.0);
  EXPECT_EQ(page.projected.samples, want.samples);
  ASSERT_EQ(page.projected.path.size(), want.path.size());
  for (std::size_t i = 0; i < want.path.size(); ++i) {
    EXPECT_EQ(page.projected.path[i].east, want.path[i].east);
    EXPECT_EQ(page.projected.path[i].north, want.path[i].north);
  }
  EXPECT_EQ(page.strong.strong, want_strong.strong);
  EXPECT_EQ(page.strong.total, want_strong.total);
  ASSERT_EQ(page.pairs.size(), 1u);  // only one row carries x, y and a position
  EXPECT_EQ(page.pairs[0].x, 0.5);
  ASSERT_EQ(want.path.size(), 5u);
  const std::vector<std::string> robots = {"SN1", "SN1", "SN1", "SN2", "SN1"};
  // The index counts points, not rows. The third row has no position, so the SN2 row, fifth in the
  // recording, is point 3.
  for (std::size_t i = 0; i < robots.size(); ++i) EXPECT_EQ(page.robot_of(i), robots[i]) << i;

  // Empties the page for reuse and switches the gathering of pairs off. Anything left over would
  // show as 12 rows instead of 6.
  page.clear(false);
  store_->each_row(sql, {}, [&](const storage::RowView& row) { page.add(row); });
  EXPECT_EQ(page.rows, 6);
  EXPECT_EQ(page.projected.samples, want.samples);
  EXPECT_TRUE(page.pairs.empty());  // not gathered on this page
}

TEST_F(MapRowsTest, OutagesAreTheLostTimeGaps) {
  store_->add_sleep_gap(100, 200, "suspended", std::nullopt);
  store_->add_sleep_gap(300, 400, "clock-change", std::nullopt);
  store_->add_sleep_gap(500, 650, "stall", std::nullopt);
  store_->add_sleep_gap(700, 800, "unknown", std::nullopt);
  // The clock change is left out, because setting a clock loses no recording time. The other kinds
  // count, even an unknown one.
  EXPECT_EQ(outages_from(*store_), (std::vector<analysis::Outage>{{100, 200}, {500, 650}, {700, 800}}));
}

TEST_F(MapRowsTest, ARecordingWithoutAGapTableHasNoOutages) {
  writer_->exec("DROP TABLE sleep_gaps");
  // A missing table is taken as no gaps and must not throw.
  EXPECT_TRUE(outages_from(*store_).empty());
}

}  // namespace
}  // namespace corvale::mapping
