/*
 * Runs a Keeper against a real settings file and store in a temporary directory, with a fake zone
 * editor standing in for the robot. A test calls make() before it touches the keeper, since make()
 * builds both the settings and the keeper on them, and it puts progress rows in through the sample
 * writer or the store's queue. The outcome is then read from the live settings, from config.json
 * and from the fake robot's zones and log. Times are written as offsets from T0, the moment the
 * fake clock starts at.
 */
#include "app/service/mowing_direction.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/base/json_text.h"
#include "app/base/protocol.h"
#include "app/settings/config_views.h"
#include "app/store/storage.h"
#include "app/transport/messages.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_zone_editor.h"
#include "tests/fakes/sample_writer.h"
#include "tests/fakes/temp_dir.h"

namespace corvale::mowing_direction {
namespace {

using testing::FakeZoneEditor;
using Log = std::vector<std::string>;

constexpr const char* SN = "SN1";
constexpr double T0 = 1'780'000'000.0;

// One robot with zones 3 (the master) and 9, both at robot value 0 with constant 20, a recording
// and the settings file; the editor call runs on the fake zone editor.
class DirectionTest : public ::testing::Test {
 protected:
  DirectionTest() {
    // With the flush timer off, queued rows are not written just because time passes, so a test
    // decides when they reach the file.
    store_ = std::make_unique<storage::Storage>(dir_.path() / "corvale.db",
                                                storage::StorageOptions{.flush_timer = false}, clock_);
    writer_ = std::make_unique<testing::SampleWriter>(dir_.path() / "corvale.db");
    session_ = writer_->start_session(std::string(SN), std::nullopt, T0 - 3600);
    robot_.set_zones({{3, 0}, {9, 0}});
    robot_.set_map({{"areas", {{{"id", 3}, {"name", "Front"}}, {{"id", 9}, {"name", "Back"}}}}});
  }

  // Can be called again within a test, which replaces settings and keeper together. The fields go
  // in through the view before the settings are moved into LiveSettings, and the keeper comes last
  // because its Parts refer to *settings_.
  void make(Json fields) {
    config::Settings settings;
    config::StripewayView view = settings.stripeway(SN);
    for (const auto& [key, value] : fields.items()) view.set(key, value);
    settings_ = std::make_unique<config::LiveSettings>(std::move(settings), dir_.path() / "config.json");
    keeper_ = std::make_unique<Keeper>(
        Parts{*settings_, *store_, clock_,
              [this](const std::string&, const EditorFn& fn) {
                // The hook runs before the keeper's function gets the robot, so it sees what was
                // saved ahead of the call. If it throws, the function never runs, which is how a
                // session that cannot be opened is played.
                if (on_call_) on_call_();
                fn(robot_);
              },
              [this](const std::string& title, const std::string&, const std::string&) { notices_.push_back(title); }});
  }
  static Json on_with_master() {
    return {{"enabled", true}, {"master_area", 3}, {"heading", 30.0}, {"offsets", {{"3", 20}, {"9", 20}}}};
  }

  // Reads the value held in memory; comparing it with on_disk() shows whether a change was saved
  // as well as made.
  Json stored(const std::string& key) {
    return settings_->change([&](config::Settings& s) { return s.stripeway(SN).get(key); });
  }
  Json on_disk(const std::string& key) {
    auto file = json_text::parse_file(dir_.path() / "config.json");
    return file ? member_or_null(member_or_null(member_or_null(*file, "stripeway_cores"), SN), key) : Json();
  }
  // The flush puts rows still queued in the store into the file before the writer adds its own to
  // the same file.
  void sample(double ts, testing::Columns columns) {
    store_->flush();
    writer_->add(session_, ts, std::string(SN), columns);
  }
  // One whole mow of a zone: progress 0 to 100 % over 26 rows, 4 m2 a row, from `start`.
  void mow(std::int64_t zone, double start) {
    for (int k = 0; k <= 25; ++k) {
      const double done = 4.0 * k;
      sample(
          start + k,
          {{"plan_area_id", zone}, {"plan_area_done", done}, {"plan_area_total", 100.0}, {"plan_area_finished", done}});
    }
    // A row for zone 5 shows the robot off the mowed zone. The finishing row is thus at start + 25
    // and the first row elsewhere at start + 30; the tests tell the two apart by these offsets.
    sample(start + 30,
           {{"plan_area_id", 5}, {"plan_area_done", 0.0}, {"plan_area_total", 100.0}, {"plan_area_finished", 0.0}});
  }

  testing::TempDir dir_;
  testing::FakeClock clock_{T0};
  std::unique_ptr<storage::Storage> store_;
  std::unique_ptr<testing::SampleWriter> writer_;
  std::int64_t session_ = 0;
  FakeZoneEditor robot_;
  std::unique_ptr<config::LiveSettings> settings_;
  std::unique_ptr<Keeper> keeper_;
  std::function<void()> on_call_;
  std::vector<std::string> notices_;
};

TEST_F(DirectionTest, TheFirstCheckOnlySetsTheBaseline) {
  mow(3, T0 - 600);  // finished before the feature was on
  make(on_with_master());
  keeper_->check_master_completion(SN);
  // No last_complete_ts was set, so the finished mow becomes the starting point: T0 - 600 + 25 =
  // T0 - 575. The second check below finds nothing newer and leaves the heading alone.
  EXPECT_EQ(stored("last_complete_ts"), T0 - 600 + 25);
  EXPECT_EQ(on_disk("last_complete_ts"), T0 - 600 + 25);
  EXPECT_EQ(stored("heading"), 30.0);
  EXPECT_TRUE(robot_.log().empty());
  keeper_->check_master_completion(SN);
  EXPECT_EQ(stored("heading"), 30.0) << "the mow before the baseline never counts";
}

TEST_F(DirectionTest, TwoMasterMowsWhileTheServiceWasDownAdvanceTwiceEachSavedFirst) {
  Json fields = on_with_master();
  fields["last_complete_ts"] = T0 - 1000;
  make(fields);
  mow(3, T0 - 900);
  mow(3, T0 - 500);
  std::vector<Json> seen;  // what the file held at each robot call
  // Reading the file from inside the robot call proves the order: the advance is on disk before
  // the robot is told, so a stop between the two cannot make the same mow count again.
  on_call_ = [&] { seen.push_back({on_disk("last_complete_ts"), on_disk("heading"), on_disk("next")}); };
  keeper_->check_master_completion(SN);
  ASSERT_EQ(seen.size(), 2u);
  // With no next set, the first mow keeps heading 30 and sets next to 30 + 10 = 40. The second
  // makes that 40 the heading and moves next on to 50.
  EXPECT_EQ(seen[0], Json({T0 - 900 + 25, 30.0, 40.0}));
  EXPECT_EQ(seen[1], Json({T0 - 500 + 25, 40.0, 50.0}));
  EXPECT_EQ(stored("heading"), 40.0);
  EXPECT_EQ(stored("next"), 50.0);
  // Followers at 40 (canon(-40 - 20) = 120, robot -60); the master one step ahead at 50 (110, -70).
  EXPECT_EQ(robot_.route_angle(9), -60.0);
  EXPECT_EQ(robot_.route_angle(3), -70.0);
  EXPECT_EQ(stored("last_complete_ts"), T0 - 500 + 30) << "moved on to the newest row off the master";
  robot_.clear_log();
  keeper_->check_master_completion(SN);
  EXPECT_TRUE(robot_.log().empty()) << "nothing counts twice";
}

// The recorder's rows wait in the store's queue until a batch fills; a check that read only
// those already written would take part of a moment's rows as all of them and lose the rest.
TEST_F(DirectionTest, AMowStillQueuedInTheStoreCounts) {
  Json fields = on_with_master();
  fields["last_complete_ts"] = T0 - 1000;
  make(fields);
  auto report = [this](double ts, std::int64_t zone, double done) {
    store_->add(transport::Message(protocol::device_topic(SN, protocol::LEAF_PLAN_FEEDBACK), ts,
                                   {{"cleanAreaId", zone},
                                    {"actualCleanArea", done},
                                    {"totalCleanArea", 100.0},
                                    {"finishCleanArea", done}}),
                session_);
  };
  for (int k = 0; k <= 25; ++k) report(T0 - 900 + k, 3, 4.0 * k);
  report(T0 - 870, 5, 0.0);
  // Guards the test itself: if the rows had been written already, the check would pass without
  // having to deal with the queue.
  ASSERT_GT(store_->queued_rows(), 0u);
  keeper_->check_master_completion(SN);
  EXPECT_EQ(stored("next"), 40.0) << "the master turns a step for its next mow";
  EXPECT_EQ(stored("last_complete_ts"), T0 - 870);
}

// Rows are stamped as they are heard, on more than one thread: the robot's departure can reach
// the store after a row of the same moment that a check has read already, and still counts.
TEST_F(DirectionTest, ARowThatArrivesAfterOthersOfItsMomentCounts) {
  Json fields = on_with_master();
  fields["last_complete_ts"] = T0 - 1000;
  make(fields);
  // 100 m2 cut on the master, the plan far from its end: only leaving the master counts it.
  auto row = [](std::int64_t zone, double finished) {
    return testing::Columns{{"plan_area_id", zone},
                            {"plan_area_done", finished},
                            {"plan_area_total", 1000.0},
                            {"plan_area_finished", finished}};
  };
  for (int k = 0; k <= 25; ++k) sample(T0 - 60 + k, row(3, 4.0 * k));
  sample(T0 - 5, row(3, 100.0));
  keeper_->check_master_completion(SN);
  // Carries the same timestamp as the master row the previous check could read. A check that had
  // moved its mark to T0 - 5 and then asked for later rows would miss this one.
  sample(T0 - 5, row(5, 0.0));
  keeper_->check_master_completion(SN);
  EXPECT_EQ(stored("next"), -1.0) << "the newest seconds wait";
  // Once the clock has moved on by the margin, rows stamped T0 - 5 are old enough to be judged,
  // and the departure to zone 5 completes the mow.
  clock_.advance(ARRIVAL_MARGIN_S);
  keeper_->check_master_completion(SN);
  EXPECT_EQ(stored("next"), 40.0);
  EXPECT_EQ(stored("last_complete_ts"), T0 - 5);
}

TEST_F(DirectionTest, ASnowHeadBlocksTheSync) {
  sample(T0 - 10, {{"head_type", 1}});
  make(on_with_master());
  EXPECT_EQ(keeper_->sync(SN, "test"),
            Json({{"blocked", "snow module attached; mowing direction only applies to the mower"}}));
  EXPECT_TRUE(robot_.log().empty());
  // The newer row replaces the attachment seen before. Both zones stand at robot value 0 and need
  // -50, hence two changes.
  sample(T0 - 5, {{"head_type", 5}});
  EXPECT_EQ(keeper_->sync(SN, "test")["changed"], 2);
}

TEST_F(DirectionTest, AMasterIsNeverTurnedByChoosingIt) {
  robot_.set_zone(3, FakeZoneEditor::mower_record(3, -50));  // heading 130: with constant 20 it stripes at 30
  // No heading is given, so it is worked out from the master's own angle: canon(-130 - 20) = -150
  // + 180 = 30. Zone 9 has the same constant and has to move from 0 to -50; the master already
  // stands there.
  make({{"enabled", true}, {"master_area", 3}, {"offsets", {{"3", 20}, {"9", 20}}}});
  const Json result = keeper_->sync(SN, "test");
  EXPECT_EQ(stored("heading"), 30.0);
  EXPECT_EQ(on_disk("heading"), 30.0);
  EXPECT_EQ(result["changed"], 1);
  EXPECT_EQ(result["unchanged"], 1);
  EXPECT_EQ(robot_.route_angle(3), -50.0);
  EXPECT_EQ(robot_.route_angle(9), -50.0);
  // The angle checks alone would not notice a save that wrote the master's old value back, so the
  // calls are searched as well.
  for (const auto& call : robot_.calls()) EXPECT_FALSE(call.op == "save" && call.id == 3);
}

TEST_F(DirectionTest, WithoutADirectionNothingIsWritten) {
  struct Case {
    const char* name;
    Json fields;
  };
  const Case cases[] = {
      {"a master without constant", {{"enabled", true}, {"master_area", 3}, {"offsets", {{"9", 20}}}}},
      {"no master and no heading", {{"enabled", true}, {"offsets", {{"3", 20}, {"9", 20}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    robot_.clear_log();
    make(c.fields);
    EXPECT_EQ(keeper_->sync(SN, "test"), Json({{"blocked", "no direction chosen yet"}}));
    EXPECT_EQ(robot_.saves(), 0);
    EXPECT_EQ(stored("heading"), -1.0);
  }
  // A heading without the enabled flag is not enough, and this reason is given instead of the
  // missing direction.
  make({{"heading", 30.0}});
  EXPECT_EQ(keeper_->sync(SN, "test"), Json({{"blocked", "not enabled"}}));
}

TEST_F(DirectionTest, OriginalsAreRecordedOnceAndARestoreWithAFailureKeepsThemAll) {
  robot_.set_zone(9, FakeZoneEditor::mower_record(9, -30));  // its own heading: 150
  Json fields = on_with_master();
  fields["next"] = 40.0;
  make(fields);
  keeper_->sync(SN, "test");
  keeper_->sync(SN, "again");
  // By the second sync both zones have been turned, yet the angles from before the first one are
  // still what is recorded.
  EXPECT_EQ(stored("original"), Json({{"3", 0.0}, {"9", 150.0}}));
  // Zone 3 goes back and zone 9 fails. The whole record stays, zone 3 included, and the feature
  // stays enabled with its heading, so a later restore can still cover both zones.
  robot_.time_out_saves(9);
  const Json failed = keeper_->restore(SN);
  EXPECT_EQ(failed["failed"], 1);
  EXPECT_EQ(failed["restored"], 1);
  EXPECT_EQ(failed["ok"], false);
  EXPECT_EQ(stored("original"), Json({{"3", 0.0}, {"9", 150.0}}));
  EXPECT_EQ(stored("enabled"), true);
  EXPECT_EQ(stored("heading"), 30.0);
  robot_.time_out_saves(9, false);  // the robot answers again
  const Json done = keeper_->restore(SN);
  EXPECT_EQ(done["ok"], true);
  EXPECT_EQ(robot_.route_angle(9), -30.0);
  EXPECT_EQ(stored("original"), Json::object());
  EXPECT_EQ(stored("enabled"), false);
  EXPECT_EQ(stored("heading"), -1.0);
  EXPECT_EQ(stored("next"), -1.0) << "switched on again, the master is not turned to where it was headed";
  EXPECT_EQ(keeper_->restore(SN), Json({{"skipped", "nothing was recorded to go back to"}}));
}

TEST_F(DirectionTest, AZoneThatDidNotTakeTheHeadingIsToldToTheOwner) {
  // The fake alters the record it keeps, so what the robot holds afterwards differs from what was
  // sent. The sync counts that zone as failed, even though the save was answered.
  robot_.keep_on_save(9, [](Json& r) { r["first_clean_params"]["blade_height"] = 55; });
  make(on_with_master());
  const Json result = keeper_->sync(SN, "test");
  EXPECT_EQ(result["failed"], 1);
  EXPECT_EQ(notices_, (std::vector<std::string>{"Mowing direction not fully applied"}));
}

// What the owner and another thread save while the keeper talks to the robot stays: the
// keeper's own saves are merged into the settings as they stand then, never written over them.
TEST_F(DirectionTest, WhatWasSavedMeanwhileSurvivesTheKeepersSaves) {
  make({{"enabled", true}, {"master_area", 3}, {"heading", 30.0}, {"offsets", {{"3", 20}}}});
  // Zone 9 planned in stripes 0.5 m apart, its robot value 0 then.
  Json path = Json::array();
  // Builds 12 stripes at x = 0 to 5.5 m with 21 points each. Odd stripes run from y = 10 down to
  // 0, so the path goes back and forth as a mower does.
  for (int stripe = 0; stripe < 12; ++stripe)
    for (int k = 0; k <= 20; ++k) path.push_back({{"x", stripe * 0.5}, {"y", stripe % 2 ? 10 - k * 0.5 : k * 0.5}});
  store_->add(transport::Message(protocol::device_topic(SN, protocol::LEAF_PLAN_FEEDBACK), T0 - 100,
                                 {{"state", 1}, {"cleanPathProgress", Json::array({{{"id", 9}, {"path", path}}})}}),
              session_);
  store_->flush();
  auto meanwhile = [this](const char* key, Json value) {
    settings_->change_and_save([&](config::Settings& s) { s.stripeway(SN).set(key, value); });
  };
  // Changes the step and the constants just as establish() reaches the robot. Zone 5's constant
  // exists only from this moment, so a keeper saving back an earlier copy of the offsets would
  // drop it.
  on_call_ = [&] {
    meanwhile("step", 45.0);
    meanwhile("offsets", {{"3", 20}, {"5", 33}});
  };
  EXPECT_EQ(keeper_->establish(SN, false), std::vector<std::int64_t>{9});
  const Json learned = stored("offsets");
  EXPECT_EQ(member_or_null(learned, "3"), 20);
  EXPECT_EQ(member_or_null(learned, "5"), 33);
  EXPECT_TRUE(member_or_null(learned, "9").is_number());
  EXPECT_EQ(on_disk("offsets"), learned);
  EXPECT_EQ(on_disk("step"), 45.0);

  // Left in place, the hook would set the offsets to zones 3 and 5 again during the sync and drop
  // the constant just learned for zone 9.
  on_call_ = nullptr;
  // Recorded by another thread while the keeper reads zone 9's own angle.
  bool recorded = false;
  robot_.on_read([&](std::int64_t zone) {
    // std::exchange returns the old flag while setting it, so the competing save happens on the
    // first read of zone 9 and not on later ones.
    if (zone == 9 && !std::exchange(recorded, true)) meanwhile("original", {{"9", 111.0}});
  });
  keeper_->sync(SN, "test");
  EXPECT_EQ(member_or_null(stored("original"), "9"), 111.0) << "an angle recorded meanwhile is kept";
  EXPECT_EQ(member_or_null(stored("original"), "3"), 0.0);
  EXPECT_EQ(on_disk("original"), stored("original"));
}

TEST_F(DirectionTest, ASessionFailureComesBackAsAnError) {
  make(on_with_master());
  // The exception leaves the editor call before the robot is used; sync() and survey() both hand
  // its text back under "error" instead of letting it through.
  on_call_ = [] { throw std::runtime_error("Not signed in to a Yarbo account."); };
  EXPECT_EQ(keeper_->sync(SN, "test"), Json({{"error", "Not signed in to a Yarbo account."}}));
  EXPECT_EQ(keeper_->survey(SN), Json({{"error", "Not signed in to a Yarbo account."}}));
}

}  // namespace
}  // namespace corvale::mowing_direction
