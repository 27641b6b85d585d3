/*
 * Checks the health report that build() makes from sample rows and a given current time. Rows go
 * through rows_of into a small table, the report is built at NOW, and the tests compare its fields
 * or the exact text of its JSON. Key order and number format are therefore part of what is held
 * fixed. The time is passed in rather than read from a clock, so expected ages can be written as
 * constants.
 */
#include "app/insight/health.h"

#include <gtest/gtest.h>

#include "tests/fakes/table_rows.h"

namespace corvale::health {
namespace {

using testing::table_rows;
using V = sqlite::Value;

constexpr double NOW = 5000.0;

// Rows oldest first of one or more columns, each row {ts, values...}.
sqlite::Rows rows_of(std::vector<std::string> columns, std::vector<std::vector<V>> rows) {
  // Only the column names get "ts" added here; each row must already begin with its own timestamp,
  // or its values shift by one column.
  columns.insert(columns.begin(), "ts");
  return table_rows(columns, rows);
}

TEST(HealthReport, NoRowsIsAllClearAndEmpty) {
  Health health = build({}, NOW);
  EXPECT_TRUE(health.all_clear());
  EXPECT_EQ(
      health.to_json().dump(),
      R"({"allClear":true,"faults":[],"links":[],"services":[],"corrections":{},"computer":{},)"
      R"("connectivity":{},"charging":{},"inventory":{},"machine":{},"ranges":{},"snapshotAgeS":null,"cpuTrend":[]})");
}

TEST(HealthReport, NewestNonNullReadingsWithTheirAges) {
  // The last row is newer but all null, so each field has to fall back to its own latest reading:
  // fw_version to 4000 (age 1000), the others to 4900.
  Health health = build(rows_of({"charge_error", "head_comms_state", "fw_version", "working_state", "rtcm_age"},
                                {{4000, 3, 1, "3.9.0", 0, nullptr},
                                 {4900, 0, 0, nullptr, 1, 2.5},
                                 {4990, nullptr, nullptr, nullptr, nullptr, nullptr}}),
                        NOW);
  ASSERT_EQ(health.faults.size(), 1u);
  EXPECT_EQ(health.faults[0].label, "Charging");
  EXPECT_EQ(health.faults[0].ok, true);  // the latest 0 wins over the older 3
  EXPECT_EQ(health.faults[0].age_s, 100.0);
  ASSERT_EQ(health.links.size(), 1u);
  // Zero means the opposite here: it is good for a fault field such as charge_error, but a link
  // reading 0 is down, and that alone ends the all-clear.
  EXPECT_EQ(health.links[0].ok, false);
  EXPECT_FALSE(health.all_clear());
  EXPECT_EQ(health.inventory.dump(), R"({"System firmware":{"value":"3.9.0","field":"fw_version","ageS":1000.0}})");
  // The activity carries no field name, and its age is expected as 0.0 although its row is 100 s
  // old.
  EXPECT_EQ(health.machine.dump(), R"({"Activity":{"value":"Working","ageS":0.0}})");
  EXPECT_EQ(health.corrections.dump(), R"({"Correction age":{"value":2.5,"field":"rtcm_age","ageS":100.0}})");
}

TEST(HealthReport, ComputedEntries) {
  struct Case {
    const char* name;
    std::vector<std::string> columns;
    std::vector<V> values;
    std::string computer;
    std::string ranges;
  };
  // Total disk size is free plus used: 12.3 + 19.7 = 32 GB, of which 19.7 is 62%. A missing used
  // figure counts as 0. The 2.25 GB case prints 2.2 because the exact half goes to the even digit.
  // In the ranges, 9999, 0 and -1 are markers that become words, not distances.
  const Case cases[] = {
      {"disk free without used",
       {"robot_disk_free"},
       {5e9},
       R"({"Robot disk free":{"value":"5.0 GB of 5 GB","ageS":0.0},"Robot disk used":{"value":"0%","ageS":0.0}})",
       "{}"},
      {"disk free and used",
       {"robot_disk_free", "robot_disk_used"},
       {12.3e9, 19.7e9},
       R"({"Robot disk free":{"value":"12.3 GB of 32 GB","ageS":0.0},"Robot disk used":{"value":"62%","ageS":0.0}})",
       "{}"},
      {"working files",
       {"robot_ros_dir_bytes"},
       {2.25e9},
       R"({"Robot working files":{"value":"2.2 GB","ageS":0.0}})",
       "{}"},
      {"no working files", {"robot_ros_dir_bytes"}, {0}, "{}", "{}"},
      {"ranges",
       {"ultrasonic_lf", "ultrasonic_mt", "ultrasonic_rf"},
       {9999, 0, 412.6},
       "{}",
       R"({"Left front":{"value":"clear","ageS":0.0},"Center":{"value":"no echo","ageS":0.0},"Right front":{"value":"413 mm","ageS":0.0}})"},
      {"unavailable", {"ultrasonic_mt"}, {-1}, "{}", R"({"Center":{"value":"unavailable","ageS":0.0}})"},
  };
  for (const Case& c : cases) {
    std::vector<V> row = c.values;
    row.insert(row.begin(), NOW);
    Health health = build(rows_of(c.columns, {row}), NOW);
    EXPECT_EQ(health.computer.dump(), c.computer) << c.name;
    EXPECT_EQ(health.ranges.dump(), c.ranges) << c.name;
  }
}

TEST(HealthReport, TheCpuTrendKeepsTheNewest120) {
  std::vector<std::vector<V>> rows;
  // Timestamps run from 1000 to 1299, so the newest 120 begin at 1300 - 120 = 1180. The kept part
  // stays oldest first.
  for (int i = 0; i < 300; ++i) rows.push_back({1000 + i, 40 + i % 7});
  Health health = build(rows_of({"cpu_temp_c"}, rows), NOW);
  ASSERT_EQ(health.cpu_trend.size(), 120u);
  EXPECT_EQ(health.cpu_trend[0]["ts"], 1180);
  EXPECT_EQ(health.snapshot_age_s, NOW - 1299);
}

}  // namespace
}  // namespace corvale::health
