/*
 * Checks how the program decides whether a robot has a job in hand, and where the robot was last
 * seen. The first tests call assess directly with field values and their ages in seconds. The
 * later ones write samples to a real store and go through current and where, which find the newest
 * readings themselves using a query function. Both ways end in the same JobState, whose reasons
 * explain why it is active.
 */
#include "app/insight/jobstate.h"

#include <gtest/gtest.h>

#include "tests/app/store/storage_fixture.h"
#include "tests/fakes/sample_writer.h"

namespace corvale::jobstate {
namespace {

using Reasons = std::vector<std::string>;

// values and ages are keyed by the same field names. A value may be empty, which stands for a
// reading that could not be understood.
struct Case {
  const char* name;
  Values values;
  Ages ages;
  bool active;
  Reasons reasons;
};

TEST(Assess, DecidesOnStatusPauseAndFreshProgress) {
  // The order of authority matters here. A running or paused status makes the job active. A fresh
  // idle status overrules leftover progress, as in the first case, where 8194 s of work still
  // appears to remain, but it does not overrule a pause. At 61 s old an idle status no longer
  // overrules, so progress decides again, and progress 301 s old counts for nothing. For rounding,
  // 90 s becomes 2 min, 406 of 835 becomes 49%, and 834.6 of 835 counts as finished.
  const Case cases[] = {
      {"a job ended in the app two minutes ago",
       {{"planning_status", 0}, {"plan_left_time_s", 8194}, {"plan_area_done", 406}, {"plan_area_total", 835}},
       {{"planning_status", 6}, {"plan_left_time_s", 120}, {"plan_area_done", 120}, {"plan_area_total", 120}},
       false,
       {}},
      {"status 1", {{"planning_status", 1}}, {{"planning_status", 5}}, true, {"a plan is running"}},
      {"status 3", {{"planning_status", 3}}, {{"planning_status", 5}}, true, {"a plan is running"}},
      {"paused is not overruled by a fresh idle status",
       {{"planning_status", 0}, {"planning_paused", 2}},
       {{"planning_status", 30}, {"planning_paused", 30}},
       true,
       {"a plan is paused part-way through"}},
      {"progress 301 s old", {{"plan_left_time_s", 600}}, {{"plan_left_time_s", 301}}, false, {}},
      {"fresh progress rounds minutes and ignores a half square metre",
       {{"plan_left_time_s", 90}, {"plan_area_done", 834.6}, {"plan_area_total", 835}},
       {{"plan_left_time_s", 10}, {"plan_area_done", 10}, {"plan_area_total", 10}},
       true,
       {"a plan has 2 min of work left"}},
      {"fresh progress part-way",
       {{"planning_status", 1}, {"plan_area_done", 406}, {"plan_area_total", 835}},
       {{"planning_status", 2}, {"plan_area_done", 40}, {"plan_area_total", 40}},
       true,
       {"a plan is running", "a plan is only 49% complete"}},
      {"an idle status over a minute old does not overrule progress",
       {{"planning_status", 0}, {"plan_left_time_s", 600}},
       {{"planning_status", 61}, {"plan_left_time_s", 61}},
       true,
       {"a plan has 10 min of work left"}},
      {"an unreadable status counts as absent",
       {{"planning_status", std::nullopt}},
       {{"planning_status", 1}},
       false,
       {}},
  };
  for (const Case& c : cases) {
    JobState state = assess(c.values, c.ages);
    EXPECT_EQ(state.active, c.active) << c.name;
    EXPECT_EQ(state.reasons, c.reasons) << c.name;
  }
}

TEST(Assess, FreshnessAndIdleFlags) {
  // Freshness is taken from the status, 6 s old, and not from the progress fields, which are 120 s
  // old.
  JobState ended =
      assess({{"planning_status", 0}, {"plan_left_time_s", 8194}}, {{"planning_status", 6}, {"plan_left_time_s", 120}});
  EXPECT_TRUE(ended.idle_now);
  EXPECT_FALSE(ended.stale);
  EXPECT_EQ(ended.fresh_seconds, 6.0);

  // Progress only 10 s old still leaves the state stale, because progress fields do not count as
  // live ones.
  JobState progress_only = assess({{"plan_left_time_s", 600}}, {{"plan_left_time_s", 10}});
  EXPECT_TRUE(progress_only.stale);  // no live field at all
  EXPECT_EQ(progress_only.fresh_seconds, std::nullopt);

  // A stale state keeps its age, so a caller can still tell how old the last status is.
  JobState old_status = assess({{"planning_paused", 0}}, {{"planning_paused", 301}});
  EXPECT_TRUE(old_status.stale);
  EXPECT_EQ(old_status.fresh_seconds, 301.0);
}

// Gives each test an open store and a separate writer on the same database file, with one session
// begun for SN1. The store is opened before the writer, and as the later member the writer is
// destroyed first.
class JobStateStoreTest : public testing::StoreTest {
 protected:
  void SetUp() override {
    store_ = open();
    writer_ = std::make_unique<testing::SampleWriter>(db_path());
    session_ = writer_->start_session("SN1");
  }
  // The returned function captures this fixture and uses store_, so it must not outlive the test.
  storage::QueryFn query() {
    return [this](std::string_view sql, const sqlite::Params& params) { return store_->query(sql, params); };
  }
  double now() const { return clock_.wall(); }

  std::unique_ptr<storage::Storage> store_;
  std::unique_ptr<testing::SampleWriter> writer_;
  std::int64_t session_ = 0;
};

TEST_F(JobStateStoreTest, CurrentReadsTheNewestReadingOfEachFieldWithinADay) {
  // 90000 s is 25 hours, so the running status here must not be found, and with no other reading
  // the answer is empty rather than an idle state.
  writer_->add(session_, now() - 90000, "SN1", {{"planning_status", 1}});  // older than a day
  EXPECT_EQ(current(query(), "SN1", now()), std::nullopt);

  writer_->add(session_, now() - 400, "SN1", {{"planning_status", 1}, {"plan_left_time_s", 900.0}});
  writer_->add(session_, now() - 20, "SN1", {{"planning_status", 0}});
  // This is the newest row of all. It must not affect the answer for SN1, but it decides the one
  // for all robots below.
  writer_->add(session_, now() - 10, "OTHER", {{"planning_status", 1}});
  std::optional<JobState> state = current(query(), "SN1", now());
  ASSERT_TRUE(state);
  EXPECT_FALSE(state->active);  // the newest status says idle; the 400 s old progress is stale
  EXPECT_TRUE(state->idle_now);
  EXPECT_EQ(state->fresh_seconds, 20.0);

  std::optional<JobState> any = current(query(), std::nullopt, now());
  ASSERT_TRUE(any);
  EXPECT_TRUE(any->active);  // all robots: the other robot's status is the newest
}

// Stale and active are independent: without any status reading the state is stale, yet 100 of 400
// done still makes the job active.
TEST_F(JobStateStoreTest, CurrentIsStaleWhenOnlyProgressWasSeen) {
  writer_->add(session_, now() - 30, "SN1", {{"plan_area_done", 100.0}, {"plan_area_total", 400.0}});
  std::optional<JobState> state = current(query(), "SN1", now());
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->stale);
  EXPECT_TRUE(state->active);
  EXPECT_EQ(state->reasons, Reasons{"a plan is only 25% complete"});
}

TEST_F(JobStateStoreTest, WhereGivesTheNewestRobotFramePositionWithItsAge) {
  // Before any position is stored the answer holds just the flag and the serial, with no
  // coordinates or age.
  EXPECT_EQ(where(query(), "SN1", now()), (Json{{"available", false}, {"serial", "SN1"}}));
  writer_->add(session_, now() - 7200, "SN1", {{"x", 1.0}, {"y", 2.0}});
  writer_->add(session_, now() - 3600, "SN1", {{"x", 3.5}, {"y", -4.0}, {"phi", 1.25}});
  writer_->add(session_, now() - 60, "SN1", {{"x", 9.0}});  // no y: not a position
  EXPECT_EQ(where(query(), "SN1", now()),
            (Json{{"available", true}, {"serial", "SN1"}, {"x", 3.5}, {"y", -4.0}, {"phi", 1.25}, {"age", 3600.0}}));
  // The time passed in is 400 s before the chosen position was recorded, so a plain subtraction
  // would give -400.
  Json future = where(query(), "SN1", now() - 4000);
  EXPECT_EQ(future["age"], 0.0);  // never negative
  EXPECT_EQ(where(query(), std::nullopt, now())["serial"], nullptr);
}

}  // namespace
}  // namespace corvale::jobstate
