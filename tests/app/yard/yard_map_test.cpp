/*
 * Runs YardMaps against a temporary store, a clock the tests move by hand and two fake robot
 * transports, with a counter in place of the caches that a new map drops. Fetches and re-syncs run
 * in the background, so a test that starts one waits through settled() before it reads the store,
 * the ask counts or the log. A delayed re-sync sleeps on the fake clock: the test first waits
 * until the sleeper is there and only then advances the time, which keeps the outcome independent
 * of thread scheduling.
 */
#include "app/yard/yard_map.h"

#include <atomic>
#include <mutex>

#include <gtest/gtest.h>

#include "app/base/errors.h"
#include "tests/app/store/storage_fixture.h"
#include "tests/fakes/fake_ask.h"
#include "tests/fakes/log_capture.h"
#include "tests/fakes/wait.h"

namespace corvale::testing {
namespace {

using yard_map::YardMaps;

// Maps with different area counts compare unequal and equal counts compare equal, which is how the
// tests tell a changed map from an identical one. yard(2) holds ids 0 and 1, named "area 0" and
// "area 1".
Json yard(int areas) {
  Json list = Json::array();
  for (int i = 0; i < areas; ++i) list.push_back({{"id", i}, {"name", "area " + std::to_string(i)}});
  return {{"areas", list}};
}

config::Robot robot(std::string serial, std::string name = "Front yard") {
  config::Robot r;
  r.serial = std::move(serial);
  r.name = std::move(name);
  r.host = "192.168.1.40";
  return r;
}

class YardMapTest : public StoreTest {
 protected:
  void SetUp() override {
    store_ = open();
    maps_ = std::make_unique<YardMaps>(
        *store_,
        yard_map::Sources{[this](const std::string& serial) -> std::shared_ptr<yard_map::RobotAsk> {
                            // Looked up at the time of the ask, so a test can switch transports
                            // halfway by assigning recording_serial_. A null result sends the ask
                            // to editor_.
                            return recording_serial_ == serial ? recording_ : nullptr;
                          },
                          editor_},
        yard_map::Hooks{[this] { ++map_changes_; },
                        [](const std::string& serial) { return serial == "SN1" || serial == "SN2"; },
                        [](const std::string& serial) { return "robot " + serial; }},
        clock_);
  }
  void TearDown() override {
    // maps_ works on a reference to the store, so it has to go first.
    maps_.reset();
    store_.reset();
  }

  // The -1 stands for a count that is not an integer, so it can't pass for an expected 0 or 1.
  std::int64_t stored_maps() { return store_->query("SELECT COUNT(*) AS n FROM maps")[0]["n"].integer_or(-1); }
  bool settled() {
    return eventually([this] { return maps_->running() == 0; });
  }

  std::unique_ptr<storage::Storage> store_;
  std::shared_ptr<FakeAsk> recording_ = std::make_shared<FakeAsk>("from the recording");
  // Matches no serial used here, so asks go to the editor until a test changes it.
  std::string recording_serial_ = "none";
  FakeAsk editor_{"from the editor"};
  // Atomic because the hook can run on a background thread while the test reads the count.
  std::atomic<int> map_changes_{0};
  std::unique_ptr<YardMaps> maps_;
};

TEST_F(YardMapTest, TheRecordingTransportIsAskedWhenItRecordsTheRobotElseTheEditor) {
  EXPECT_EQ(maps_->robot_plans("SN1")[0]["name"], "from the editor");
  EXPECT_EQ(editor_.last_timeout(), yard_map::PLANS_TIMEOUT_S);
  recording_serial_ = "SN1";
  EXPECT_EQ(maps_->robot_plans("SN1")[0]["name"], "from the recording");
  recording_->answer(yard(2));
  EXPECT_EQ(maps_->robot_yard_map("SN1"), yard(2));
  EXPECT_EQ(recording_->last_timeout(), yard_map::MAP_TIMEOUT_S);
  // Only the first plan request reached the editor; the later two asks went to the recording
  // transport.
  EXPECT_EQ(editor_.asks(), 1);
}

TEST_F(YardMapTest, NoAnswerIsAFailureNeverAnEmptyPlanList) {
  editor_.fail("no read_all_plan reply from SN1 within 20s");
  EXPECT_THROW(maps_->robot_plans("SN1"), TimeoutError);
  EXPECT_THROW(maps_->robot_yard_map("SN1"), Error);
}

TEST_F(YardMapTest, ARecentlyStoredMapHoldsTheStartupFetchBack) {
  struct Case {
    const char* what;
    double stored_ago;  // seconds before now; negative: in the future
    bool fetched;
  };
  const Case cases[] = {
      {"stored 2 minutes ago", 120, false},
      {"stored 6 minutes ago", 360, true},
      {"dated in the future", -60, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case gets its own serial, so a map stored by an earlier case can't hold back this one's
    // fetch.
    std::string serial = "CASE" + std::to_string(n++);
    double now = clock_.wall();
    // The map is saved with the clock moved to its storing time, then the clock is put back. With
    // 360 the save happens six minutes before now; with -60 it happens a minute after now, which
    // gives the future date.
    clock_.set_wall(now - c.stored_ago);
    store_->save_map(yard(1), serial);
    clock_.set_wall(now);
    editor_.answer(yard(3));
    // The fake's ask count runs on across the cases, so only the difference belongs to this one.
    int asks = editor_.asks();
    EXPECT_EQ(maps_->fetch_yard_map_soon(robot(serial)), c.fetched) << c.what;
    ASSERT_TRUE(settled());
    EXPECT_EQ(editor_.asks() - asks, c.fetched ? 1 : 0) << c.what;
  }
}

TEST_F(YardMapTest, ARobotWithoutASerialGetsNoFetch) {
  EXPECT_FALSE(maps_->fetch_yard_map_soon(robot("")));
  EXPECT_EQ(editor_.asks(), 0);
}

TEST_F(YardMapTest, ANewMapIsStoredAndDropsTheMapCachesOnce) {
  LogCapture log;
  editor_.answer(yard(2));
  ASSERT_TRUE(maps_->fetch_yard_map_soon(robot("SN1")));
  ASSERT_TRUE(settled());
  EXPECT_EQ(stored_maps(), 1);
  EXPECT_EQ(store_->latest_map("SN1")->map, yard(2));
  EXPECT_EQ(map_changes_.load(), 1);
  EXPECT_TRUE(log.contains("stored the yard map for Front yard"));
}

TEST_F(YardMapTest, AnIdenticalMapWritesNothingAndClearsNothing) {
  store_->save_map(yard(2), "SN1");
  // One second past the skip period, so the stored map no longer holds the fetch back and the
  // comparison of the two maps is really reached.
  clock_.advance(yard_map::STARTUP_MAP_SKIP_S + 1);
  editor_.answer(yard(2));
  LogCapture log;
  ASSERT_TRUE(maps_->fetch_yard_map_soon(robot("SN1")));
  ASSERT_TRUE(settled());
  EXPECT_EQ(stored_maps(), 1);
  EXPECT_EQ(map_changes_.load(), 0);
  EXPECT_TRUE(log.contains("yard map for Front yard unchanged; nothing to rebuild"));
}

TEST_F(YardMapTest, AFailedFetchIsLoggedAndStoresNothing) {
  editor_.fail("the robot is asleep");
  LogCapture log;
  // The result says only that a fetch was started; its failure shows up later, in the log.
  ASSERT_TRUE(maps_->fetch_yard_map_soon(robot("SN1")));
  ASSERT_TRUE(settled());
  EXPECT_TRUE(log.contains("could not fetch the yard map for Front yard (the robot is asleep)"));
  EXPECT_EQ(stored_maps(), 0);
  EXPECT_EQ(map_changes_.load(), 0);
}

TEST_F(YardMapTest, AResyncWaitsItsDelayOnTheClockThenStoresAChangedMap) {
  store_->save_map(yard(1), "SN2");
  editor_.answer(yard(4));
  LogCapture log;
  ASSERT_TRUE(maps_->resync_yard_map("SN2"));
  // If the clock moved before the thread slept, the delay would be counted from the later time and
  // the advances below would not add up to it.
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  EXPECT_EQ(editor_.asks(), 0);
  clock_.advance(yard_map::RESYNC_DELAY_S - 1);
  EXPECT_EQ(clock_.sleepers(), 1u);
  clock_.advance(1);
  ASSERT_TRUE(settled());
  EXPECT_EQ(editor_.asks(), 1);
  EXPECT_EQ(store_->latest_map("SN2")->map, yard(4));
  EXPECT_EQ(map_changes_.load(), 1);
  EXPECT_TRUE(log.contains("re-synced the yard map for robot SN2 after an edit"));
}

TEST_F(YardMapTest, AResyncOfAnUnchangedOrUnreadableMapClearsNothing) {
  store_->save_map(yard(1), "SN1");
  editor_.answer(yard(1));
  LogCapture log;
  // With a delay of 0 the re-sync needs no advance of the clock to run.
  ASSERT_TRUE(maps_->resync_yard_map("SN1", 0));
  ASSERT_TRUE(settled());
  EXPECT_TRUE(log.contains("re-synced yard map for robot SN1 is unchanged"));
  editor_.fail("no reply");
  ASSERT_TRUE(maps_->resync_yard_map("SN1", 0));
  ASSERT_TRUE(settled());
  EXPECT_TRUE(log.contains("could not re-sync the yard map for robot SN1 (no reply)"));
  EXPECT_EQ(stored_maps(), 1);
  EXPECT_EQ(map_changes_.load(), 0);
}

// The writes fall at 0, 10 and 20 s and each one restarts the 30 s delay, so the single re-sync is
// due at 50 s. Without the restart it would already run at 30 s.
TEST_F(YardMapTest, WritesInARowShareOneResyncAfterTheLast) {
  store_->save_map(yard(1), "SN1");
  editor_.answer(yard(2));
  for (int write = 0; write < 3; ++write) {
    if (write > 0) {
      ASSERT_TRUE(clock_.wait_for_sleepers(1));
      clock_.advance(10);
    }
    ASSERT_TRUE(maps_->resync_yard_map("SN1"));
  }
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  clock_.advance(yard_map::RESYNC_DELAY_S - 1);
  // The jump from 20 s to 49 s passes the deadlines of the first two writes, so the thread may
  // wake and go back to sleep. Waiting for the sleeper again makes the checks below see it at
  // rest.
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  EXPECT_EQ(editor_.asks(), 0) << "29 s after the last write";
  EXPECT_EQ(maps_->running(), 1u) << "one thread for the three writes";
  clock_.advance(1);
  ASSERT_TRUE(settled());
  EXPECT_EQ(editor_.asks(), 1);

  ASSERT_TRUE(maps_->resync_yard_map("SN1", 0));
  ASSERT_TRUE(settled());
  EXPECT_EQ(editor_.asks(), 2) << "a write after the re-sync ran gets its own";
}

TEST_F(YardMapTest, OnlyAnActiveRobotsSerialIsResynced) {
  EXPECT_FALSE(maps_->resync_yard_map(""));
  // The fixture's hook accepts only SN1 and SN2 as active.
  EXPECT_FALSE(maps_->resync_yard_map("SN9"));
  EXPECT_EQ(maps_->running(), 0u);
}

TEST_F(YardMapTest, StoppingEndsAResyncStillWaiting) {
  ASSERT_TRUE(maps_->resync_yard_map("SN1"));
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  // The clock has not moved, so the waiting thread can end only because stop() wakes it.
  maps_->stop();
  EXPECT_EQ(maps_->running(), 0u);
  EXPECT_EQ(editor_.asks(), 0);
}

}  // namespace
}  // namespace corvale::testing
