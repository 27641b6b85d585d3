/*
 * Checks how a finished job is recognised when the plan reading is old or absent. The JobFlag
 * tests pass recent marks, newest first, to job_plan_state and apply_job_flag, which work on plain
 * values. The FinishedAfterRun tests record samples in a store instead and let finished_after_run
 * look for a run and a finish of the same plan. All ages are counted back from FLAG_NOW, so the
 * real clock plays no part.
 */
#include "app/alerts/alerts_jobflag.h"

#include <gtest/gtest.h>

#include "tests/app/store/storage_fixture.h"
#include "tests/fakes/sample_writer.h"

namespace corvale::alerts {
namespace {

constexpr double FLAG_NOW = 1'700'000'000.0;

TEST(JobFlag, PlanStateFromTheFlag) {
  // The flag was on 40 seconds ago and is off 10 seconds ago; that change is what reads as
  // finished (5).
  const std::vector<JobMark> ended = {{FLAG_NOW - 10, 0, 0}, {FLAG_NOW - 40, 1, 0}};
  EXPECT_EQ(job_plan_state(ended, std::nullopt, FLAG_NOW), 5);
  // A plan reading 100 s older than the newest mark is fresh enough to be believed.
  EXPECT_EQ(job_plan_state(ended, FLAG_NOW - 110, FLAG_NOW), std::nullopt);
  // One second beyond JOB_FRESH_S behind the newest mark, the plan reading no longer counts and
  // the flag decides.
  EXPECT_EQ(job_plan_state(ended, FLAG_NOW - 10 - JOB_FRESH_S - 1, FLAG_NOW), 5);
  // A flag of 3 counts as running just as 1 does.
  EXPECT_EQ(job_plan_state({{FLAG_NOW - 5, 3, 0}}, std::nullopt, FLAG_NOW), 1);
  EXPECT_EQ(job_plan_state({{FLAG_NOW - JOB_FRESH_S - 1, 1, 0}}, std::nullopt, FLAG_NOW), std::nullopt);  // stale flag
  EXPECT_EQ(job_plan_state({{FLAG_NOW - 10, 0, 2}, {FLAG_NOW - 40, 1, 0}}, std::nullopt, FLAG_NOW),
            std::nullopt);  // charge break
  EXPECT_EQ(job_plan_state({{FLAG_NOW - 10, 0, 0}, {FLAG_NOW - 40, 0, 0}}, std::nullopt, FLAG_NOW),
            std::nullopt);  // idle
  EXPECT_EQ(job_plan_state({}, std::nullopt, FLAG_NOW), std::nullopt);
}

TEST(JobFlag, AppliedToTheState) {
  State state;
  state.set("plan_state", 1);
  // A finish taken from the flag also sets _finish_after_run, the proof that the job_finished rule
  // asks for.
  apply_job_flag(state, std::nullopt, {{FLAG_NOW - 10, 0, 0}, {FLAG_NOW - 40, 1, 0}}, FLAG_NOW);
  EXPECT_EQ(state.get("plan_state"), sqlite::Value(5));
  EXPECT_TRUE(state.has("_finish_after_run"));

  State stale;
  stale.set("plan_state", 1);
  apply_job_flag(stale, FLAG_NOW - 1000, {{FLAG_NOW - 10, 0, 0}}, FLAG_NOW);
  EXPECT_FALSE(stale.has("plan_state"));  // a stale plan reading gives way to the flag

  State parked;
  parked.set("plan_state", 1);
  // Unlike the case above, a newest mark showing a charge break leaves the old plan state in
  // place, because the job is still open.
  apply_job_flag(parked, FLAG_NOW - 1000, {{FLAG_NOW - 10, 0, 2}}, FLAG_NOW);
  EXPECT_EQ(parked.get("plan_state"), sqlite::Value(1));
}

class FinishedAfterRun : public testing::StoreTest {
 protected:
  void SetUp() override {
    store_ = open();
    writer_ = std::make_unique<testing::SampleWriter>(db_path());
    session_ = writer_->start_session("SN1");
  }
  // Ages count from FLAG_NOW, the same instant that finished() passes on.
  void report(double ago, testing::Columns columns) { writer_->add(session_, FLAG_NOW - ago, "SN1", columns); }
  bool finished() {
    return finished_after_run(
        [this](std::string_view sql, const sqlite::Params& params) { return store_->query(sql, params); }, "SN1",
        FLAG_NOW);
  }
  std::unique_ptr<storage::Storage> store_;
  std::unique_ptr<testing::SampleWriter> writer_;
  std::int64_t session_ = 0;
};

TEST_F(FinishedAfterRun, SamePlanFinishedFreshly) {
  EXPECT_FALSE(finished());
  report(3000, {{"plan_state", 1}, {"plan_id", 7}});
  EXPECT_FALSE(finished());
  report(600, {{"plan_state", 5}, {"plan_id", 7}});
  EXPECT_TRUE(finished());
}

// The finish is as fresh as in the test above, but the run belonged to plan 8 and the finish to
// plan 7.
TEST_F(FinishedAfterRun, AnotherPlansFinishOrAStaleOneDoesNotCount) {
  report(3000, {{"plan_state", 3}, {"plan_id", 8}});
  report(600, {{"plan_state", 5}, {"plan_id", 7}});
  EXPECT_FALSE(finished());
}

TEST_F(FinishedAfterRun, StaleFinish) {
  report(5000, {{"plan_state", 1}, {"plan_id", 7}});
  // Same plan, but one second past the limit, so age alone makes the answer false.
  report(FINISH_FRESH_S + 1, {{"plan_state", 5}, {"plan_id", 7}});
  EXPECT_FALSE(finished());
}

}  // namespace
}  // namespace corvale::alerts
