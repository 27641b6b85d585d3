/*
 * Checks the blade height conversions, the reading and writing of that height in a zone's
 * parameters, and the detection of finished mows from progress rows. Heights exist as a raw
 * position from 0 to 100 and as inches, where a larger position means a lower cut. The progress
 * tests pass their rows through a real Storage on a temporary database, so the code under test
 * receives rows as a query returns them.
 */
#include "app/insight/fallcleanup.h"

#include <gtest/gtest.h>

#include "app/store/storage.h"
#include "tests/fakes/temp_dir.h"

namespace corvale::fallcleanup {
namespace {

// Values past either end are held at the end: 120 reads as 0.8 inches and -5 as 4.0. Numbers
// written as text are accepted, but true is refused instead of passing as 1. Inches become whole
// positions: 3.6 lies four fifths of the way from 4.0 at 0 to 3.5 at 19, which is 15.2, so 15.
TEST(FallCleanupScale, InchesAndPositionsMeetAtTheCalibrationPoints) {
  const std::vector<std::pair<Json, std::optional<double>>> inches = {{0, 4.0},
                                                                      {19, 3.5},
                                                                      {43, 2.7},
                                                                      {100, 0.8},
                                                                      {120, 0.8},
                                                                      {-5, 4.0},
                                                                      {"34", 3.0},
                                                                      {"high", std::nullopt},
                                                                      {nullptr, std::nullopt},
                                                                      {true, std::nullopt}};
  for (const auto& [position, want] : inches) EXPECT_EQ(to_inch(position), want) << position.dump();
  const std::vector<std::pair<Json, std::optional<std::int64_t>>> raws = {{3.6, 15}, {3.0, 34},   {0.5, 100},
                                                                          {5, 0},    {"2.0", 64}, {"x", std::nullopt}};
  for (const auto& [inch, want] : raws) EXPECT_EQ(to_raw(inch), want) << inch.dump();
  // Converting to inches and back must not move the blade at these positions.
  for (int position : {0, 19, 34, 43, 64, 100}) {
    EXPECT_EQ(to_raw(*to_inch(position)), position) << position;
  }
}

TEST(FallCleanupParams, TheHeightIsReadFromTheFirstPassAndWrittenToBoth) {
  EXPECT_EQ(height_of(Json::parse(R"({"first_clean_params": {"blade_height": 40}, "blade_height": 10})")), 40);
  // The outer height is used only when the object has no first_clean_params. In the last case
  // below that entry is present but empty, and the answer is none.
  EXPECT_EQ(height_of(Json::parse(R"({"blade_height": 10})")), 10);
  EXPECT_EQ(height_of(Json::parse(R"({"first_clean_params": {"blade_height": "low"}, "blade_height": 10})")),
            std::nullopt)
      << "an unreadable height is none, not the other one";
  EXPECT_EQ(height_of(Json::parse("[40]")), std::nullopt);
  EXPECT_EQ(height_of(Json::parse(R"({"first_clean_params": {}})")), std::nullopt);

  const Json both = Json::parse(
      R"({"id": 3, "first_clean_params": {"blade_height": 40, "speed": 2}, "double_clean_params": {"blade_height": 40}})");
  // Only the height changes; other settings such as speed stay.
  const Json set = with_height(both, 34);
  EXPECT_EQ(set["first_clean_params"], Json::parse(R"({"blade_height": 34, "speed": 2})"));
  EXPECT_EQ(set["double_clean_params"]["blade_height"], 34);
  EXPECT_EQ(both["first_clean_params"]["blade_height"], 40) << "the input is left alone";
  // A missing first pass is created, but no double_clean_params is added where there was none.
  // Null is treated as an empty object.
  const Json one = with_height(Json::parse(R"({"id": 4})"), 20);
  EXPECT_EQ(one, Json::parse(R"({"id": 4, "first_clean_params": {"blade_height": 20}})"));
  EXPECT_EQ(with_height(nullptr, 5)["first_clean_params"]["blade_height"], 5);
}

// Progress rows as the store reads them: (ts, zone, done, total).
storage::Rows rows_of(storage::Storage& store, const std::vector<std::tuple<double, Json, double, Json>>& values) {
  // Builds one SELECT per row, joined by UNION ALL, with the values bound in the order of the four
  // placeholders. The list must hold at least one row, or the SQL would be empty. A null zone or
  // total is bound as SQL null.
  std::string sql;
  sqlite::Params params;
  for (const auto& [ts, zone, done, total] : values) {
    sql += (sql.empty() ? "" : " UNION ALL ") +
           std::string("SELECT ? AS ts, ? AS plan_area_id, ? AS plan_area_done, ? AS plan_area_total");
    params.emplace_back(ts);
    params.push_back(zone.is_null() ? sqlite::Value() : sqlite::Value(zone.get<std::int64_t>()));
    params.emplace_back(done);
    params.push_back(total.is_null() ? sqlite::Value() : sqlite::Value(total.get<double>()));
  }
  return store.query(sql, params);
}

class FallCleanupRows : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  // Must stay below dir_: members are built in order, and the path has to exist before the
  // database is opened in it. On the way out the store is destroyed first.
  storage::Storage store_{dir_.path() / "corvale.db"};
};

TEST_F(FallCleanupRows, CompletionsArmPerZoneAndFireOncePerArming) {
  const storage::Rows rows = rows_of(store_, {{1, 7, 10, 100.0},
                                              {2, 8, 60, 100.0},
                                              {3, 7, 40, 100.0},
                                              {4, 7, 80, 100.0},
                                              {5, 8, 100, 100.0},
                                              {6, 7, 90, 100.0},
                                              {7, 7, 30, 100.0},
                                              {8, nullptr, 0, 100.0},
                                              {9, 7, 76, 100.0},
                                              {10, 9, 90, nullptr},
                                              {11, 9, 0, 0.0}});
  const Completions found = completions(rows);
  ASSERT_EQ(found.size(), 1u) << "zone 8 started at 0.6 and never armed; zone 9 has no total";
  EXPECT_EQ(found[0].first, 7);
  // Zone 7 starts at 0.1 and fires at 0.8; the 0.9 at 6 is the same mow. The fall to 0.3 arms it
  // again, so the 0.76 at 9 fires a second time.
  EXPECT_EQ(found[0].second, (std::vector<double>{4, 9}));
  // Zone 7 never gets past 0.9, and zone 8 reaches 1.0 without having been armed.
  EXPECT_EQ(completions(rows, 0.95).size(), 0u);
}

TEST_F(FallCleanupRows, ThePeakIsTheFurthestAMowGotUpToTheTime) {
  const storage::Rows rows = rows_of(store_, {{1, 7, 20, 100.0}, {2, 7, 62, 100.0}, {3, 7, 90, 100.0}});
  // Only the rows at 1 and 2 lie before 2.5, so the 0.9 at 3 is not seen yet.
  EXPECT_DOUBLE_EQ(peak_before(rows, 2.5), 0.62);
  EXPECT_DOUBLE_EQ(peak_before(rows, 0.5), 0.0);
  // More area done than planned is held at 1.0.
  EXPECT_DOUBLE_EQ(peak_before(rows_of(store_, {{1, 7, 150, 100.0}}), 9), 1.0);
  EXPECT_EQ(peaks_before(rows, {0.5, 2.5, 9}), (std::vector<double>{0.0, 0.62, 0.9})) << "one pass, every time";
}

}  // namespace
}  // namespace corvale::fallcleanup
