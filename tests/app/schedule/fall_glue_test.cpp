/*
 * Runs FallCleanup over a recording in a scratch folder, a fake clock and a fake yard cloud, and
 * checks when it reads the robot, which heights it files and which finished mows become cuts. Each
 * test builds it from the fixture's parts(), whose callbacks count map reads and edits as they
 * serve them. Rows from progress() and mow() go into the same database file the store has open,
 * which is where file_cuts() finds them. Only the loop test runs a thread, and it must see that
 * thread asleep on the fake clock before moving time; the others call the passes directly.
 */
#include "app/schedule/fall_glue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/settings/config_views.h"
#include "app/store/storage.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/sample_writer.h"
#include "tests/fakes/temp_dir.h"
#include "tests/fakes/yard_cloud.h"

namespace corvale::fall_glue {
namespace {

constexpr const char* CORE = "YARDROBOT001";

// Both the email and the password are filled in, since heights() asks the robot nothing once the
// password is gone.
config::Settings signed_in() {
  config::Settings s;
  s.yarbo_email = "owner@example.com";
  s.yarbo_password = "secret";
  s.robots = {{.serial = CORE}};
  return s;
}

// The fall-cleanup glue over a recording, a fake clock and the robot's editor on a yard cloud
// whose two areas keep their mower settings.
class FallGlueTest : public ::testing::Test {
 protected:
  // The two zones get different heights, so one filed under the wrong zone shows in the checks for
  // 34 and 43.
  FallGlueTest() {
    keep(1, R"({"id": 1, "first_clean_params": {"blade_height": 34}})");
    keep(2, R"({"id": 2, "first_clean_params": {"blade_height": 43}})");
  }
  // The robot's mower settings of one zone.
  void keep(int, const char* params) { cloud_.yard().handle("save_mower_area_params", Json::parse(params)); }

  // The callbacks hold the fixture's address, so a FallCleanup built from these parts must be gone
  // before the fixture is. Two calls give two independent sets over the same store, which is how a
  // restart is played.
  FallParts parts() {
    return FallParts{settings_, store_, clock_,
                     [this](const std::string&) {
                       // Counted before the map is returned, on whichever thread runs the pass;
                       // hence the atomic counter.
                       ++maps_read_;
                       return cloud_.yard().map();
                     },
                     [this](const std::string& serial, const EditorWork& work) {
                       // One entry per serial, so the map's size tells how many different robots
                       // were edited, however often each was.
                       ++edits_[serial];
                       work(*editor_);
                     }};
  }
  // Counts the commands the cloud saw, one per zone read: a pass over both zones gives 2. The
  // count runs from the last clear_published().
  int reads_of_settings() const {
    int reads = 0;
    for (const std::string& name : cloud_.published_names()) reads += name == "read_mower_area_params";
    return reads;
  }
  // A progress row of zone `zone` at `ts`, `done` of 100 m².
  void progress(double ts, std::int64_t zone, double done) {
    testing::SampleWriter writer(dir_.path() / "corvale.db");
    // The session is started by the first row and reused by later ones, so all rows of a test
    // belong to one recording although each call opens its own writer.
    if (!run_) run_ = writer.start_session(std::string(CORE));
    writer.add(*run_, ts, std::string(CORE),
               {{"plan_area_id", sqlite::Value(zone)},
                {"plan_area_done", sqlite::Value(done)},
                {"plan_area_total", sqlite::Value(100.0)}});
  }
  // One mow of a zone, arming at `start` and passing the completion line 300 s later.
  void mow(double start, std::int64_t zone) {
    // With a total of 100 m², the rows stand at 0.1 and 0.8 of the zone. A cut filed from them
    // therefore carries the time start + 300 and a peak of 0.8.
    progress(start, zone, 10);
    progress(start + 300, zone, 80);
  }

  // Order matters here: members are built from top to bottom and destroyed in reverse. The folder
  // outlives the settings and the store that keep files in it, and the cloud exists before the
  // editor made from it.
  testing::TempDir dir_;
  testing::FakeClock clock_;
  testing::YardCloud cloud_{{CORE}};
  std::unique_ptr<terrasculpt::Terrasculptor> editor_ = cloud_.editor(CORE);
  config::LiveSettings settings_{signed_in(), dir_.path() / "config.json"};
  storage::Storage store_{dir_.path() / "corvale.db"};
  std::map<std::string, int> edits_;
  std::atomic<int> maps_read_ = 0;
  std::optional<std::int64_t> run_;
};

// Waits in real time, within a bound, for the loop's thread to have read `count` maps.
bool reached(const std::atomic<int>& reads, int count) {
  // At most 500 waits of 10 ms, about 5 s. Advancing the fake clock only wakes the thread; its
  // pass still takes real time, so the count can't be checked at once.
  for (int tries = 0; tries < 500 && reads < count; ++tries) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return reads >= count;
}

TEST_F(FallGlueTest, TheLoopFirstPassesAfter45SecondsAndThenEvery240) {
  FallCleanup fall(parts());
  fall.start();
  // Time may move only once the thread is asleep on the clock; moved earlier, its first wait could
  // start from the later time and the pass would come late.
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  clock_.advance(FIRST_PASS_S - 1);
  EXPECT_EQ(maps_read_, 0);
  clock_.advance(1);
  ASSERT_TRUE(reached(maps_read_, 1)) << "the first pass";
  // The map is counted in the middle of a pass, so the thread must be seen asleep again before the
  // next interval is measured.
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  clock_.advance(FALL_EVERY_S - 1);
  EXPECT_EQ(maps_read_, 1);
  clock_.advance(1);
  EXPECT_TRUE(reached(maps_read_, 2)) << "the next pass";
  fall.stop();
}

TEST_F(FallGlueTest, WithoutItsOwnThreadOnlyACalledPassReadsTheRobot) {
  FallParts quiet = parts();
  quiet.own_thread = false;
  FallCleanup fall(quiet);
  fall.start();
  EXPECT_EQ(clock_.sleepers(), 0u);
  clock_.advance(FIRST_PASS_S + FALL_EVERY_S);
  // Real time in which a thread started by mistake could still run and be counted.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(maps_read_, 0);
  EXPECT_EQ(reads_of_settings(), 0);
  fall.pass();
  EXPECT_EQ(maps_read_, 1);
  // One read for each of the two zones.
  EXPECT_EQ(reads_of_settings(), 2);
  fall.stop();
}

TEST_F(FallGlueTest, AZoneReadRecentlyIsNotReadAgainAndOneReadLongAgoIs) {
  FallCleanup fall(parts());
  EXPECT_EQ(fall.heights(config::Robot{.serial = CORE}), 2) << "never read: read on the first pass";
  EXPECT_EQ(store_.area_height_at(std::string(CORE), 1, clock_.wall()), 34);
  EXPECT_EQ(store_.area_height_at(std::string(CORE), 2, clock_.wall()), 43);
  EXPECT_EQ(reads_of_settings(), 2);

  // The steps add up, as the clock is never set back: the first pass comes 600 s after the reading
  // and asks nothing, the second 2400 s after it and reads both zones again.
  const struct {
    double later;
    int reads;
  } table[] = {{600.0, 0}, {1800.0, 2}};
  for (const auto& row : table) {
    cloud_.clear_published();
    clock_.advance(row.later);
    fall.heights(config::Robot{.serial = CORE});
    EXPECT_EQ(reads_of_settings(), row.reads) << row.later << " s after the last read";
  }
  EXPECT_EQ(edits_.size(), 1u) << "only the robot asked about is edited";
}

TEST_F(FallGlueTest, AZoneWhoseSettingsHoldNoHeightFilesNothing) {
  // Replaces zone 2's settings with ones that lack blade_height. The zone is still asked, but
  // heights() counts only heights filed, so it returns 1.
  keep(2, R"({"id": 2, "first_clean_params": {"speed": 2}})");
  FallCleanup fall(parts());
  EXPECT_EQ(fall.heights(config::Robot{.serial = CORE}), 1);
  EXPECT_FALSE(store_.area_height_at(std::string(CORE), 2, clock_.wall()));

  settings_.change([](config::Settings& s) { s.yarbo_password.clear(); });
  cloud_.clear_published();
  EXPECT_EQ(fall.heights(config::Robot{.serial = CORE}), 0) << "no account: the robot is not asked";
  EXPECT_EQ(reads_of_settings(), 0);
}

TEST_F(FallGlueTest, CutsAreFiledOnceWithTheHeightTheZoneHadThen) {
  const double now = clock_.wall();
  // Zone 1's height is noted five days before its mow, so it is known at the time of the cut. Zone
  // 2 gets none, and its cut is filed with an empty height.
  store_.note_area_height(std::string(CORE), 1, 34, now - 10 * 86400);
  mow(now - 5 * 86400, 1);
  mow(now - 2 * 86400, 2);
  FallCleanup fall(parts());
  EXPECT_EQ(fall.file_cuts(config::Robot{.serial = CORE}), 2);
  const auto cuts = store_.last_cut_per_area(std::string(CORE));
  EXPECT_EQ(cuts.at(1).height, 34);
  EXPECT_EQ(cuts.at(1).ts, now - 5 * 86400 + 300);
  EXPECT_FALSE(cuts.at(2).height) << "no height was known for zone 2 then";
  EXPECT_DOUBLE_EQ(*cuts.at(1).peak, 0.8);
  EXPECT_EQ(fall.file_cuts(config::Robot{.serial = CORE}), 0)
      << "a completion at the newest filed cut is not filed twice";

  // A second object over the same store has no memory of the first, so the cuts already filed must
  // be what stops it.
  FallCleanup restarted(parts());
  EXPECT_EQ(restarted.file_cuts(config::Robot{.serial = CORE}), 0) << "a restart repeats nothing";
}

TEST_F(FallGlueTest, WithNoCutFiledALaterPassReadsFromADayBeforeTheNewestRowSeen) {
  const double now = clock_.wall();
  progress(now - 3 * 86400, 1, 10);  // armed, never finished
  progress(now - 1000, 1, 20);
  FallCleanup fall(parts());
  // Files nothing, but remembers the newest row, at now - 1000. The next pass then reads from a
  // day before that, now - 87400.
  EXPECT_EQ(fall.file_cuts(config::Robot{.serial = CORE}), 0);
  // Rows that arrive late: one mow finishing within a day of the newest row read, one before.
  mow(now - 2 * 86400, 2);
  // Zone 3 finishes at now - 3300, inside that range; zone 2 finished at now - 172500, well before
  // it.
  mow(now - 3600, 3);
  EXPECT_EQ(fall.file_cuts(config::Robot{.serial = CORE}), 1);
  const auto cuts = store_.last_cut_per_area(std::string(CORE));
  EXPECT_TRUE(cuts.contains(3));
  EXPECT_FALSE(cuts.contains(2)) << "rows older than a day before the newest row read are not read again";
}

TEST_F(FallGlueTest, TheSuggestedStartIsTheCommonestHeightWhenTheSeasonBegan) {
  FallCleanup fall(parts());
  const Json zones = Json::parse(R"([{"id": 1, "included": true}, {"id": 2, "included": true},
      {"id": 3, "included": true}, {"id": 4, "included": false}])");
  EXPECT_FALSE(fall.suggest_start(CORE, zones, "fall")) << "no season began";
  const double began = clock_.wall() - 1000;
  settings_.change([&](config::Settings& s) { config::set_season_baseline(s, "fall", began, std::string_view(CORE)); });
  EXPECT_FALSE(fall.suggest_start(CORE, zones, "fall")) << "no zone had a height at the start";
  // Noted 60 s before the season began. Of the included zones two have 34 and one has 43, so 34
  // wins and gives 3.0. Counting zone 4 too would make it two against two, and the tie would go to
  // zone 1's 43.
  for (const auto& [zone, height] : std::vector<std::pair<int, int>>{{1, 43}, {2, 34}, {3, 34}, {4, 43}}) {
    store_.note_area_height(std::string(CORE), zone, height, began - 60);
  }
  // Noted after the start, so it must not replace the 43 that zone 1 had when the season began.
  store_.note_area_height(std::string(CORE), 1, 64, began + 60);
  EXPECT_EQ(fall.suggest_start(CORE, zones, "fall"), 3.0);
  EXPECT_EQ(
      fall.suggest_start(CORE, Json::parse(R"([{"id": 1, "included": true}, {"id": 2, "included": true}])"), "fall"),
      2.7)
      << "a tie goes to the first counted";
}

}  // namespace
}  // namespace corvale::fall_glue
