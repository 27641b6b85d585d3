/*
 * Checks how runs are cut out of a robot's recorded rows, how the time inside each run is shared
 * among mowing, stalling, charging and idling, and how completed runs become an estimate per plan.
 * The fixture writes rows into the database that the store reads, placed in seconds from a start
 * ten days back. find_runs() splits and accounts, classify() names the state for a set of
 * readings, and plan_estimates() blends the results.
 */
#include "app/schedule/runstats.h"

#include <gtest/gtest.h>

#include "tests/app/store/storage_fixture.h"
#include "tests/fakes/sample_writer.h"

namespace corvale::runstats {
namespace {

using testing::Columns;

// A robot's recording on the fixture's clock; rows are placed by seconds before now.
class RunStatsTest : public testing::StoreTest {
 protected:
  // The store is opened first and the writer then joins the same file. Starting ten days before
  // now leaves room for recordings of several days that still end in the past.
  void SetUp() override {
    store_ = open();
    writer_ = std::make_unique<testing::SampleWriter>(db_path());
    session_ = writer_->start_session("SN1");
    t0_ = clock_.wall() - 10 * 86400.0;
  }

  // A plan row `at` seconds into the recording.
  void plan_row(double at, std::int64_t plan, std::optional<double> run_clock, std::int64_t state = 1,
                Columns more = {}) {
    Columns columns = {{"plan_id", plan}, {"plan_state", state}, {"plan_duration_s", run_clock}};
    for (auto& column : more) columns.push_back(std::move(column));
    writer_->add(session_, t0_ + at, "SN1", columns);
  }
  // Has no plan columns, so such a row belongs to whatever plan the rows around it name.
  void status_row(double at, Columns columns) { writer_->add(session_, t0_ + at, "SN1", columns); }

  // Start and end of each run, in seconds into the recording.
  std::vector<std::pair<double, double>> spans() {
    std::vector<std::pair<double, double>> out;
    for (const runstats::Run& run : find_runs(*store_, "SN1", clock_)) out.emplace_back(run.start - t0_, run.end - t0_);
    return out;
  }

  std::unique_ptr<storage::Storage> store_;
  std::unique_ptr<testing::SampleWriter> writer_;
  std::int64_t session_ = 0;
  double t0_ = 0.0;
};

TEST_F(RunStatsTest, TheRunClockDroppingMoreThanFiveSecondsStartsANewRun) {
  plan_row(0, 4, 0);
  plan_row(600, 4, 600);
  plan_row(1200, 4, 1200);
  plan_row(1230, 4, 30);
  plan_row(1500, 4, 300);
  plan_row(1800, 4, 295);  // back exactly 5 s: the same run
  plan_row(2100, 4, 289);  // 6 s: a new one
  // Without a clock the row extends the run but gives nothing to compare: 600 at 2700 s is
  // measured against 289. In the same way the 10 at 3300 s is measured against 600 and starts a
  // new run.
  plan_row(2400, 4, std::nullopt);
  plan_row(2700, 4, 600);
  plan_row(3000, 4, std::nullopt);  // a null clock neither starts a run nor hides the reset after it
  plan_row(3300, 4, 10);
  plan_row(3600, 4, 310);
  EXPECT_EQ(spans(), (std::vector<std::pair<double, double>>{{0, 1200}, {1230, 1800}, {2100, 3000}, {3300, 3600}}));
}

TEST_F(RunStatsTest, ShortRunsOtherPlansAndOtherRobotsSplitOrDrop) {
  plan_row(0, 4, 0);
  plan_row(119, 4, 119);  // 119 s: dropped
  plan_row(200, 5, 0);
  plan_row(320, 5, 120);  // 120 s: kept
  // Mixed in with SN1's rows, this clock would make the following 120 look like a reset and split
  // the run that is expected to last.
  writer_->add(session_, t0_ + 250, "OTHER", {{"plan_id", 5}, {"plan_duration_s", 9999.0}});
  // A row 61 days old, to lie beyond the days that are searched.
  writer_->add(session_, clock_.wall() - 61 * 86400.0, "SN1", {{"plan_id", 5}, {"plan_duration_s", 0.0}});
  const auto runs = find_runs(*store_, "SN1", clock_);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].plan_id, 5);
  EXPECT_EQ(runs[0].end - runs[0].start, 120.0);
  EXPECT_TRUE(find_runs(*store_, "", clock_).empty());
}

TEST(Classify, TellsChargingIdleStalledAndMowing) {
  const std::optional<std::int64_t> none;
  const struct {
    const char* what;
    std::optional<std::int64_t> dock, charging, recharging;
    std::optional<double> capacity;
    std::optional<std::int64_t> paused, status;
    const char* kind;
  } cases[] = {
      {"docked, taking charge, 98 %", 2, 3, none, 98.0, none, none, "charging"},
      {"docked, taking charge, 99.5 %", 2, 3, none, 99.5, none, none, "idle"},
      {"docked, recharging status, capacity unknown", 2, none, 4, std::nullopt, none, none, "charging"},
      {"docked with neither flag", 2, 1, 0, 50.0, none, none, "idle"},
      {"docked and paused still counts as the dock", 2, none, none, 50.0, 1, none, "idle"},
      {"paused off the dock", 0, none, none, 50.0, 1, none, "stalled"},
      {"planning status -2 off the dock", none, none, none, 50.0, 0, -2, "stalled"},
      {"charging flag off the dock", 0, 3, none, 50.0, 0, 1, "mowing"},
      {"nothing known", none, none, none, std::nullopt, none, none, "mowing"},
  };
  // The dock is looked at first, then a pause or a negative planning status; what is left is
  // mowing. On the dock, charging needs one of the two flags and a battery that isn't full: 98 %
  // still charges, 99.5 % is idle, and an unknown level counts as not full.
  for (const auto& c : cases) {
    EXPECT_EQ(classify(c.dock, c.charging, c.recharging, c.capacity, c.paused, c.status), c.kind) << c.what;
  }
}

TEST_F(RunStatsTest, AccountingChargesEachGapToTheStateAtItsEndCappedAtTwoMinutes) {
  // Each row holds only what changed, and earlier values stay in force. At 7350 s the dock and the
  // charging flag still come from the row at 7290 s, so the new level alone turns charging into
  // idle.
  plan_row(0, 4, 0, 1, {{"recharge_state", 0}, {"battery_capacity", 60.0}});
  status_row(60, {{"planning_paused", 0}});                                                    // 60 s mowing
  status_row(90, {{"planning_paused", 1}});                                                    // 30 s stalled
  status_row(7290, {{"planning_paused", 0}, {"recharge_state", 2}, {"battery_charging", 3}});  // 2 h gap: 120 s
  status_row(7350, {{"battery_capacity", 99.5}});                                              // 60 s idle, full
  plan_row(7400, 4, 900, 5, {{"recharge_state", 0}});                                          // 50 s mowing, done
  status_row(7500, {{"recharge_state", 2}});  // after the run's end: not counted
  const auto runs = find_runs(*store_, "SN1", clock_);
  ASSERT_EQ(runs.size(), 1u);
  // 60 s up to the second row and 50 s up to the last plan row.
  EXPECT_EQ(runs[0].mowing_s, 110.0);
  EXPECT_EQ(runs[0].stalled_s, 30.0);
  EXPECT_EQ(runs[0].charging_s, 120.0);
  EXPECT_EQ(runs[0].idle_s, 60.0);
  // The last plan row has state 5, and that is what marks a run as completed.
  EXPECT_TRUE(runs[0].completed);
}

TEST_F(RunStatsTest, EstimatesBlendCompletedRunsNewestAtFourTenths) {
  // Three completed runs of plan 7 mowing 100, 200 and 300 minutes, one abandoned run between.
  double at = 0;
  // Zero stands for the abandoned run: 3000 s of rows, none of them with state 5.
  for (const double minutes : {100.0, 200.0, 0.0, 300.0}) {
    const bool abandoned = minutes == 0.0;
    const double length = abandoned ? 3000.0 : minutes * 60.0;
    // Rows 100 s apart stay under the two-minute cap, so the whole length of a run counts as
    // mowing.
    for (double s = 0; s <= length; s += 100.0) {
      // The last row of a full run gets state 5, as the next step would pass its length. The clock
      // starts from 0 again each time, which separates the runs.
      plan_row(at + s, 7, s, !abandoned && s + 100.0 > length ? 5 : 1, {{"recharge_state", 0}});
    }
    at += length + 86400.0;
  }
  const auto estimates = plan_estimates(*store_, "SN1", clock_);
  ASSERT_EQ(estimates.size(), 1u);
  const Estimate& e = estimates.at(7);
  EXPECT_EQ(e.runs, 3);
  // Starting from 100 minutes, the second run gives 0.6 * 100 + 0.4 * 200 = 140 and the third 0.6
  // * 140 + 0.4 * 300 = 204. The abandoned run between them changes nothing.
  EXPECT_NEAR(e.seconds, 204.0 * 60.0, 1e-6);
  EXPECT_NEAR(e.mowing_s, 204.0 * 60.0, 1e-6);
  EXPECT_EQ(e.charging_s, 0.0);
  // The loop adds a day after each run, so taking one day off gives the end of the last.
  EXPECT_EQ(e.last_run, t0_ + at - 86400.0);
  EXPECT_EQ(e.to_json().dump().substr(0, 11), R"({"seconds":)");
}

}  // namespace
}  // namespace corvale::runstats
