/*
 * Checks the battery calculations from single figures up to whole histories. Rows are built with
 * table_rows, which pairs each value with the column name at the same position, and results are
 * read back as structs or as dumped JSON. Charge peaks feed the verdict on gauge and pack. For
 * discharge, discharge_runs first cuts the rows into runs, and runtime_summary, run_areas and
 * cost_by_area then work on those runs. JSON and user-facing sentences are compared as exact text,
 * so a change of wording, key order or rounding shows up here.
 */
#include "app/insight/battery.h"

#include <cmath>

#include <gtest/gtest.h>

#include "tests/fakes/table_rows.h"

namespace corvale::battery {
namespace {

using testing::table_rows;
using V = sqlite::Value;

// Copies the module's own column list into the vector that table_rows takes, so the run rows
// follow that list.
std::vector<std::string> run_columns() { return {RUN_COLUMNS.begin(), RUN_COLUMNS.end()}; }

TEST(BatteryPack, VoltageFiguresFollowTheTables) {
  EXPECT_NEAR(*true_charge_percent(41500, 1000), 91.47, 0.01);
  EXPECT_EQ(true_charge_percent(0, 0), std::nullopt);
  EXPECT_EQ(true_charge_percent(std::nullopt, 0), std::nullopt);
  EXPECT_EQ(true_charge_percent(50000, 0), 100.0);  // clamped at the top of the curve
  EXPECT_EQ(true_charge_percent(30000, 0), 3.0);    // and held at its last value below
  // A current of 100 leaves no minutes to wait, and a NAN gives no answer, just like a missing
  // reading.
  EXPECT_EQ(minutes_to_full(100), 0.0);
  EXPECT_EQ(minutes_to_full(2000), 110.0);
  EXPECT_EQ(minutes_to_full(975), 55.0);
  EXPECT_EQ(minutes_to_full(std::nullopt), std::nullopt);
  EXPECT_EQ(minutes_to_full(NAN), std::nullopt);
  // Full needs both a high voltage and a current below 250: 249 passes and 250 does not, while
  // 41800 fails even with no current flowing. A missing voltage never counts as full.
  EXPECT_TRUE(is_full(42000, 249));
  EXPECT_FALSE(is_full(42000, 250));
  EXPECT_FALSE(is_full(41800, 0));
  EXPECT_FALSE(is_full(std::nullopt, 0));
}

const std::vector<std::string> PEAK_COLUMNS = {
    "ts", "battery_capacity", "recharge_state", "battery_voltage", "battery_current", "ambient_temp"};

// A cycle starts when recharge_state goes from 0 to 2, so the rows at 30 and 70 open one each. The
// first ends at 40, its first full row, and the higher gauge of 95 at 50 must not replace the 90.
// In the second, the full row at 80 has no gauge, and the 99 at 90 does not stand in for it. One
// peak is left, with a shortfall of 100 - 90 = 10.
TEST(BatteryChargePeaks, OnlyCompletedChargesWithAGaugeAtTheirFirstFullRowCount) {
  // A recording that starts mid-charge: that charge is no cycle. Then a cycle that reaches
  // full with a gauge of 90, then one whose first full row lacks the gauge.
  sqlite::Rows rows = table_rows(PEAK_COLUMNS, {
                                                   {10, 80, 2, 42000, 100, 15},
                                                   {20, 60, 0, 39000, -2000, 15},
                                                   {30, 61, 2, 41000, 1500, 15},
                                                   {40, 90, 2, 42000, 100, 16.5},
                                                   {50, 95, 2, 42000, 100, 17},
                                                   {60, 70, 0, 39000, -2000, 15},
                                                   {70, 71, 2, 41000, 1500, 15},
                                                   {80, nullptr, 2, 42000, 200, 15},
                                                   {90, 99, 2, 42000, 100, 15},
                                               });
  std::vector<ChargePeak> peaks = charge_peaks(rows);
  ASSERT_EQ(peaks.size(), 1u);
  EXPECT_EQ(peaks[0].at, 40);
  EXPECT_EQ(peaks[0].gauge, 90);
  EXPECT_EQ(peaks[0].ours, 100);
  EXPECT_EQ(peaks[0].shortfall, 10);
  EXPECT_EQ(peaks[0].temp, 16.5);
  EXPECT_EQ(peaks[0].to_json().dump(), R"({"at":40.0,"gauge":90,"ours":100,"shortfall":10,"temp":16.5})");
}

// Takes our figure first and the gauge second, the reverse of their order in ChargePeak, and
// derives the shortfall from the two.
ChargePeak peak(std::int64_t ours, std::int64_t gauge) { return {0.0, gauge, ours, ours - gauge, std::nullopt}; }

// In the first case both figures sink together from 100 to 93, so the loss is put on the pack. In
// the second our figure stays at 100 while the gauge dips, and the summary quotes the lowest
// reading, 88, not the latest, 97. Shortfalls of 3 still pass as agreement, and a single peak is
// too little for a verdict.
TEST(BatteryChargeVerdict, NamesLostCapacityAnUnderReadingGaugeOrAgreement) {
  Json capacity = charge_verdict({peak(100, 100), peak(100, 100), peak(99, 99), peak(93, 93)});
  EXPECT_EQ(capacity["state"], "capacity");
  EXPECT_EQ(capacity["summary"], "The pack itself is reaching 93% where it used to reach 100%.");
  Json gauge =
      charge_verdict({peak(100, 100), peak(100, 99), peak(100, 88), peak(100, 98), peak(100, 100), peak(100, 97)});
  EXPECT_EQ(gauge["state"], "gauge");
  EXPECT_EQ(gauge["summary"], "Your battery is reaching full. The robot reported 88% at the moment it actually was.");
  EXPECT_EQ(charge_verdict({peak(100, 97), peak(99, 96)})["state"], "agree");
  EXPECT_EQ(charge_verdict({peak(100, 100)}).dump(), R"({"state":"unknown","summary":"","detail":""})");
  // Only the last six peaks are recent: an old shortfall no longer counts.
  EXPECT_EQ(charge_verdict({peak(100, 80), peak(100, 100), peak(100, 100), peak(100, 100), peak(100, 100),
                            peak(100, 100), peak(100, 100)})["state"],
            "agree");
}

TEST(BatteryBuild, SeriesCyclesAndCells) {
  std::vector<std::string> columns = {
      "ts",          "battery_capacity", "recharge_state", "battery_voltage", "battery_health",
      "cell_temp_1", "cell_temp_2",      "cell_temp_3"};
  std::vector<std::vector<V>> values;
  for (int i = 0; i < 30; ++i) {
    const bool charging = (i / 10) % 2 == 1;  // 10 rows off, 10 on, 10 off
    values.push_back({i, 50 + i, charging ? 2 : 0, i == 29 ? V(nullptr) : V(40000 + i), 97, 20.0, 21.0, 26.0});
  }
  values.push_back({30, nullptr, 2, nullptr, nullptr, nullptr, nullptr, nullptr});  // no gauge: not usable
  // The 30 usable rows are thinned to 10 points, one per 3 rows, plus the last row so that the
  // series ends at the newest reading. The row at 30 has no gauge, so its recharge state of 2
  // neither sets charging nor adds a second cycle.
  BatteryHistory history = build(table_rows(columns, values), 10);
  ASSERT_EQ(history.series.size(), 11u);  // floor(i * 3) for i < 10, then the last row
  EXPECT_EQ(history.series[1].ts, 3);
  EXPECT_EQ(history.series.back().ts, 29);
  EXPECT_EQ(history.series[0].temp, (20.0 + 21.0 + 26.0) / 3);
  EXPECT_EQ(history.capacity_now, 79);
  EXPECT_FALSE(history.charging);
  EXPECT_EQ(history.cycles, 1);
  // Row 29 has no voltage, so the figure comes from row 28: 40000 + 28. The capacity still comes
  // from row 29: 50 + 29 = 79.
  EXPECT_EQ(history.voltage, 40028);
  EXPECT_EQ(history.current, std::nullopt);  // not selected
  EXPECT_EQ(history.health, 97);
  ASSERT_EQ(history.cells.size(), 3u);
  // Cell indexes count from 1, matching the cell_temp_N columns. The spread is hottest minus
  // coolest, 26 - 20.
  EXPECT_EQ(history.hottest->index, 3);
  EXPECT_EQ(history.spread_c, 6.0);
  // The 5.0 is 26.0 - 21.0; measured against the mean of the other two cells, 20.5, it would read
  // 5.5.
  EXPECT_EQ(history.warning,
            "Cell 3 averages 5.0 °C above the rest of the pack. Some spread is normal, especially while the robot is "
            "working. If a gap like this holds even at rest, it can be an early sign of that cell weakening, worth "
            "watching over the next few sessions rather than acting on today.");
}

// With two readings per cell the note about scarce data wins, although the cells lie 10 degrees
// apart. A single cell has nothing to be compared with, so spread, hottest and warning stay empty.
TEST(BatteryBuild, FewReadingsOrFewCellsGiveTheirOwnAnswers) {
  std::vector<std::string> two = {"ts", "battery_capacity", "cell_temp_1", "cell_temp_2"};
  BatteryHistory few = build(table_rows(two, {{1, 50, 20, 30}, {2, 50, 20, 30}}));
  EXPECT_EQ(few.warning,
            "Only 2 readings per cell so far. Temperatures arrive with the periodic snapshot, so this fills in over "
            "hours, not minutes.");
  BatteryHistory one = build(table_rows({"ts", "battery_capacity", "cell_temp_1"}, {{1, 50, 20}}));
  EXPECT_EQ(one.cells.size(), 1u);
  EXPECT_EQ(one.spread_c, std::nullopt);
  EXPECT_FALSE(one.hottest.has_value());
  EXPECT_EQ(one.warning, std::nullopt);
  EXPECT_TRUE(build(table_rows(two, {{1, nullptr, 20, 30}})).series.empty());
}

TEST(BatteryStranded, PausedAndNotChargingOnTheDockForFifteenMinutes) {
  std::vector<std::string> columns = {"ts", "recharge_state", "planning_paused"};
  // The stretch starts at 100, when the robot is paused and not charging. The row of nulls at 700
  // does not break it, so it lasts 1300 - 100 = 1200 s, or 20 minutes.
  sqlite::Rows stranded = table_rows(columns, {{0, 2, 0}, {100, 0, 1}, {700, nullptr, nullptr}, {1300, 0, 1}});
  std::optional<Json> notice = stranded_on_dock(stranded);
  ASSERT_TRUE(notice.has_value());
  EXPECT_EQ((*notice)["minutes"], 20);
  EXPECT_EQ((*notice)["summary"], "On the dock for 20 minutes with a job still open, and not charging.");
  // From 500 to 1300 is 800 s, short of the 900 s needed. In the next case the unpaused row at 500
  // breaks the stretch, and the row at 1300 starts again from zero.
  EXPECT_EQ(stranded_on_dock(table_rows(columns, {{0, 2, 0}, {500, 0, 1}, {1300, 0, 1}})), std::nullopt);
  EXPECT_EQ(stranded_on_dock(table_rows(columns, {{0, 0, 1}, {500, 0, 0}, {1300, 0, 1}})), std::nullopt);
}

// A row of the run finder: cutting with the mid blade at 3000 rpm, 0.2 m north per step.
std::vector<V> run_row(double ts, double pct, bool cutting = true, int state = 0, double lat = 45.0) {
  // The values must stay in the order of RUN_COLUMNS, because table_rows pairs them by position.
  return {ts, pct, state, lat, -90.0, 0, cutting ? 3000 : 0, 0};
}

TEST(BatteryDischargeRuns, GapsBreaksAndTheDrainFloor) {
  const double step = 0.2 / METRES_PER_DEGREE;  // 0.2 m in latitude
  std::vector<std::vector<V>> values;
  // Run 1: 1200 s of cutting in 30 s steps, 80 % to 60 %; one 31 s gap adds nothing.
  for (int i = 0; i <= 40; ++i) values.push_back(run_row(i * 30.0, 80 - i * 0.5, true, 0, 45.0 + i * step));
  values.push_back(run_row(40 * 30.0 + 31, 59.5, true, 0, 45.0 + 41 * step));
  // 700 s of silence: a new run, which drains 4 % only and is dropped.
  values.push_back(run_row(2000, 59));
  values.push_back(run_row(2010, 55));
  // Charging ends it; a 6 % run with 10 minutes of cutting follows.
  values.push_back(run_row(2020, 55, false, 2));
  for (int i = 0; i <= 20; ++i) values.push_back(run_row(3000 + i * 30.0, 100 - i * 0.3, true));
  std::vector<DischargeRun> runs = discharge_runs(table_rows(run_columns(), values));
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].started_at, 0);
  // The row after the 31 s gap still belongs to the run and sets its end and its drain, 80 - 59.5
  // = 20.5 %. Only its 31 s are left out, so the cutting time stays at 40 * 30 = 1200 s and the
  // rate is 20.5 % per third of an hour, or 61.5.
  EXPECT_EQ(runs[0].ended_at, 1231);
  EXPECT_EQ(runs[0].cutting_s, 1200);
  EXPECT_EQ(runs[0].moving_s, 1200);
  EXPECT_EQ(runs[0].used_pct(), 20.5);
  EXPECT_NEAR(*runs[0].pct_per_cutting_hour(), 61.5, 1e-9);
  EXPECT_EQ(runs[1].cutting_s, 600);
  EXPECT_EQ(runs[1].moving_s, 0);  // standing still
  // Ten minutes of cutting and 6 % of drain are enough to list the run but give no rate. The
  // summary therefore counts 2 runs and 1 measured, and a full charge lasts 100 / 61.5, about 1.6
  // hours.
  EXPECT_EQ(runs[1].pct_per_cutting_hour(), std::nullopt);
  EXPECT_EQ(runtime_summary(runs).dump(), R"({"runs":2,"measured":1,"pctPerCuttingHour":61.5,"fullChargeHours":1.6})");
  EXPECT_EQ(runtime_summary({}).dump(), R"({"runs":0,"measured":0,"pctPerCuttingHour":null,"fullChargeHours":null})");
}

TEST(BatteryDischargeRuns, AGapOfExactlyThirtySecondsAndSixHundredSecondsStillCount) {
  // Both limits are inclusive. The steps are 30, 600 and 30 s; the long one keeps the run together
  // without adding time.
  std::vector<std::vector<V>> values = {run_row(0, 90), run_row(30, 88), run_row(630, 85), run_row(660, 80)};
  std::vector<DischargeRun> runs = discharge_runs(table_rows(run_columns(), values));
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].cutting_s, 60);  // 630 s is 600 s after 30: the same run, the gap not counted
}

TEST(BatteryAreas, LabelsAndCostPerArea) {
  // Areas are ordered by row count, largest first, and equal counts by the lower id, so 3 comes
  // before 5. Two are named and the rest become a number.
  EXPECT_EQ(label_areas({{9, 2}, {5, 10}, {3, 10}}, {}), "Area 3, Area 5 +1");
  EXPECT_EQ(label_areas({{7, 1}, {12, 4}}, {{12, "Front lawn"}}), "Front lawn, Area 7");
  EXPECT_EQ(label_areas({}, {}), std::nullopt);

  // Two runs of 2 h cutting each: the first all in area 1, the second half in 1, half in 2.
  std::vector<std::vector<V>> values;
  // 240 steps of 30 s make 2 h; this run uses 60 % and the next one 30 %.
  for (int i = 0; i <= 240; ++i) values.push_back(run_row(i * 30.0, 100 - i * 0.25));
  for (int i = 0; i <= 240; ++i) values.push_back(run_row(20000 + i * 30.0, 100 - i * 0.125));
  sqlite::Rows rows = table_rows(run_columns(), values);
  std::vector<DischargeRun> runs = discharge_runs(rows);
  ASSERT_EQ(runs.size(), 2u);
  AreaAt area_at = [](double ts) -> std::optional<std::int64_t> {
    if (ts < 20000) return 1;
    return ts < 23600 ? 1 : 2;
  };
  // The switch at 23600 is row 120 of the second run, so rows 0 to 119 fall in area 1 and the
  // other 121 in area 2.
  AreaCounts counts = run_areas(runs[1], rows, area_at);
  ASSERT_EQ(counts.size(), 2u);
  EXPECT_EQ(counts[0], (std::pair<std::int64_t, std::int64_t>{1, 120}));
  Json cost = cost_by_area(runs, rows, area_at, {{1, "Back"}}, {{1, {"Weekly", "All"}}});
  // Area 1: 60 % + 30 % * 120/241 over 2 h + 2 h * 120/241; area 2 the rest of run 2.
  EXPECT_EQ(
      cost.dump(),
      R"({"areas":[{"areaId":1,"name":"Back","plans":["All","Weekly"],"pctPerCuttingHour":25.0,"cuttingHours":3.0},)"
      R"({"areaId":2,"name":null,"plans":[],"pctPerCuttingHour":15.0,"cuttingHours":1.0}],"tooThin":0})");
  // Run 1 only, 100 rows in area 4 (0.8 h) and 141 in area 5; run 2 outside any area.
  AreaAt first_run = [](double ts) -> std::optional<std::int64_t> {
    // A result of -1 marks a row outside the areas, so this run adds nothing to any cost.
    if (ts >= 20000) return -1;
    return ts < 3000 ? 4 : 5;
  };
  // Area 4 has too few hours for a rate and only raises tooThin. Drain and time are shared out by
  // the same row fraction, so area 5 keeps the run's own rate of 60 % / 2 h = 30.
  EXPECT_EQ(
      cost_by_area(runs, rows, first_run, {}, {}).dump(),
      R"({"areas":[{"areaId":5,"name":null,"plans":[],"pctPerCuttingHour":30.0,"cuttingHours":1.2}],"tooThin":1})");
}

}  // namespace
}  // namespace corvale::battery
