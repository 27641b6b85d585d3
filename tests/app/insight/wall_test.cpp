/*
 * Checks what a wall display shows for each machine: one state word, and a record of figures drawn
 * from its stored rows. The first test passes ready-made state to the word chooser. The others
 * write rows to a store at chosen ages and read them back through the functions under test, so
 * carrying values forward, closing a job and naming areas are tested against real storage.
 */
#include "app/insight/wall.h"

#include <gtest/gtest.h>

#include "tests/app/store/storage_fixture.h"
#include "tests/fakes/sample_writer.h"

namespace corvale::wall {
namespace {

using testing::Columns;

TEST(WallState, OneWordPerMachineInOrderOfPrecedence) {
  struct Case {
    const char* why;
    Json state;
    std::optional<double> heard;
    std::string word;
  };
  // Several cases set more than one condition on purpose, to fix which one wins. Being out of
  // contact beats stuck, a fault beats charging, and planning beats a running plan. Contact is
  // lost only above 90 s. In the travelling case a recent top speed of 0.3 overrides wheel
  // readings of 0. A running plan reads as mowing even with the wheels still, but working_state 1
  // alone needs movement to count as work.
  const Case cases[] = {
      {"never heard", Json::object(), std::nullopt, "out of contact"},
      {"90 s is still in contact", {{"stuck", 1}}, 90.0, "stuck"},
      {"90.5 s is out of contact, stuck or not", {{"stuck", 1}}, 90.5, "out of contact"},
      {"stuck as the text 0 is not set", {{"stuck", "0"}, {"plan_state", 5}}, 1.0, "finished"},
      {"a fault", {{"error_code", 8}, {"recharge_state", 2}}, 1.0, "fault"},
      {"recharging 2 on the dock",
       {{"recharging_status", 2}, {"recharge_state", 0}, {"battery_charging", 0}},
       1.0,
       "charging"},
      {"battery charging 3", {{"battery_charging", 3}}, 1.0, "charging"},
      {"planning", {{"planning_status", 2}, {"plan_state", 1}}, 1.0, "planning route"},
      {"the recent top speed says it moves",
       {{"plan_state", 3}, {"wheel_left", 0.0}, {"wheel_right", 0.0}, {"_top_speed_recently", 0.3}},
       1.0,
       "travelling"},
      {"held and still, job open",
       {{"plan_state", 3}, {"planning_paused", 2}, {"planning_status", 0}, {"wheel_left", 0.0}, {"wheel_right", 0.0}},
       1.0,
       "paused"},
      {"wheel speeds never seen count as moving", {{"plan_state", 3}}, 1.0, "travelling"},
      {"plan columns frozen after the job",
       {{"plan_state", 3}, {"planning_status", 0}, {"planning_paused", 0}, {"working_state", 0}},
       1.0,
       "idle"},
      {"running with the wheels still",
       {{"plan_state", 1}, {"head_type", 3}, {"wheel_left", 0.0}, {"wheel_right", 0.0}},
       1.0,
       "mowing"},
      {"snow", {{"plan_state", 1}, {"head_type", 1}}, 1.0, "snow blowing"},
      {"an unknown head", {{"plan_state", 1}, {"head_type", 7}}, 1.0, "working"},
      {"no head recorded", {{"plan_state", 1}}, 1.0, "working"},
      {"working and moving", {{"working_state", 1}, {"head_type", 2}, {"_top_speed_recently", 0.2}}, 1.0, "blowing"},
      {"working but stopped", {{"working_state", 1}, {"head_type", 2}, {"_top_speed_recently", 0.01}}, 1.0, "idle"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(c.state, c.heard), c.word) << c.why;
  // plan_state by itself does not make a job read as open; planning_paused 2 does, and
  // planning_status 0 alone reads as closed.
  EXPECT_FALSE(job_open(Json{{"plan_state", 3}}));
  EXPECT_EQ(job_open(Json{{"planning_paused", 2}}), true);
  EXPECT_EQ(job_open(Json{{"planning_status", 0}}), false);
}

class WallMachine : public testing::StoreTest {
 protected:
  void SetUp() override {
    store_ = open();
    writer_ = std::make_unique<testing::SampleWriter>(db_path());
    session_ = writer_->start_session("SN1");
    // The time is read once, so rows written as seconds ago have exact ages when the same value is
    // passed to the function under test.
    now_ = clock_.wall();
  }
  void row(double ago, const std::string& serial, Columns columns) {
    writer_->add(session_, now_ - ago, serial.empty() ? storage::Serial() : storage::Serial(serial), columns);
  }

  std::unique_ptr<storage::Storage> store_;
  // Members are destroyed in reverse order, so the writer goes before the store opened on the same
  // test database.
  std::unique_ptr<testing::SampleWriter> writer_;
  std::int64_t session_ = 0;
  double now_ = 0;
};

TEST_F(WallMachine, ValuesAreCarriedForwardAndLastHeardIsTheNewestRow) {
  // gga_sats is null here, so the satellite count of 28 comes from rtk_sat_num.
  row(100, "SN1", {{"battery_capacity", 77}, {"gga_sats", nullptr}, {"rtk_sat_num", 28}, {"rtk_status", 4}});
  row(40, "SN1",
      {{"plan_state", 1},
       {"plan_area_done", 50.0},
       {"plan_area_total", 200.0},
       {"plan_area_id", -1},
       {"planning_status", 1},
       {"wheel_left", 0.4},
       {"wheel_right", 0.2},
       {"head_type", 3},
       {"plan_left_time_s", 600}});
  // This row carries no values but is still the newest, so it sets the last-heard time while the
  // figures come from older rows. The SN2 row is newer still and must not affect SN1.
  row(10, "SN1", {});
  row(5, "SN2", {{"battery_capacity", 10}});
  const auto [state, newest] = latest(*store_, "SN1");
  EXPECT_EQ(newest, now_ - 10);
  EXPECT_EQ(state["battery_capacity"], 77);
  // The wheel speeds were stored 40 s ago and the newest row 10 s ago, a gap of 30 s.
  EXPECT_FALSE(state.contains("_top_speed_recently")) << "no wheel speeds within 20 s of the newest row";

  const Json record = machine(*store_, "SN1", "Front mower", Json::array({{{"key", "stuck"}}}), now_);
  std::vector<std::string> keys;
  for (const auto& [key, value] : record.items()) keys.push_back(key);
  // Keys are compared in order, so adding, removing or moving a field in the record means updating
  // this list.
  EXPECT_EQ(keys, (std::vector<std::string>{"serial", "label", "state", "progress", "areaDone", "areaTotal", "areaName",
                                            "areaFinished", "speed", "battery", "batteryUsed", "elapsedS", "remainingS",
                                            "rtk", "satellites", "quality", "heardSecondsAgo", "stale", "alerts"}));
  EXPECT_EQ(record["state"], "mowing");
  // 50 of 200 is 0.25; the speed below is the mean of the two wheels, (0.4 + 0.2) / 2 = 0.3.
  EXPECT_EQ(record["progress"], 0.25);
  EXPECT_EQ(record["areaName"], nullptr) << "between areas";
  EXPECT_DOUBLE_EQ(record["speed"].get<double>(), 0.3);
  EXPECT_EQ(record["satellites"], 28.0);
  EXPECT_EQ(record["rtk"], 4);
  EXPECT_EQ(record["remainingS"], 600.0);
  EXPECT_EQ(record["heardSecondsAgo"], 10.0);
  EXPECT_EQ(record["stale"], false);
  EXPECT_EQ(record["alerts"].size(), 1u);
}

TEST_F(WallMachine, AClosedJobBlanksTheJobsFiguresAndNoRowsReadAsOutOfContact) {
  // With planning_status and planning_paused both 0 the job counts as closed, so its area and time
  // figures must come out null although the row holds them.
  row(30, "SN1",
      {{"plan_state", 3},
       {"plan_area_done", 120.0},
       {"plan_area_total", 0.0},
       {"planning_status", 0},
       {"planning_paused", 0},
       {"working_state", 0},
       {"plan_left_time_s", 90}});
  const Json closed = machine(*store_, "SN1", "M", std::nullopt, now_);
  EXPECT_EQ(closed["state"], "idle");
  for (const char* key : {"progress", "areaDone", "areaTotal", "remainingS", "elapsedS"}) {
    EXPECT_EQ(closed[key], nullptr) << key;
  }
  EXPECT_EQ(closed["alerts"], Json::array());

  // Only planning_paused is new in this row. The area figures are carried over from the row
  // before, so 120.0 reappears once the job counts as open.
  row(20, "SN1", {{"planning_paused", 2}});
  const Json parked = machine(*store_, "SN1", "M", std::nullopt, now_);
  EXPECT_EQ(parked["progress"], nullptr) << "a total of 0 gives no progress";
  EXPECT_EQ(parked["areaDone"], 120.0) << "the job is open again";

  // A serial with no rows still gets a full record, with null figures and the stale flag set.
  const Json nobody = machine(*store_, "SN9", "", std::nullopt, now_);
  EXPECT_EQ(nobody["state"], "out of contact");
  EXPECT_EQ(nobody["stale"], true);
  EXPECT_EQ(nobody["heardSecondsAgo"], nullptr);
  EXPECT_EQ(nobody["battery"], nullptr);
}

TEST_F(WallMachine, EachRobotNamesItsAreasFromItsOwnMap) {
  store_->save_map({{"areas", {{{"id", 3}, {"name", " Front lawn "}}, {{"id", 4}, {"name", "  "}}}}}, "SN1");
  // The second map is saved 10 s later, so it is clearly the newest one when SN3 falls back below.
  clock_.advance(10);
  store_->save_map({{"areas", {{{"id", 3}, {"name", "Orchard"}}}}}, "SN2");
  EXPECT_EQ(area_name(*store_, "SN1", 3), "Front lawn");
  // The same id 3 gives a different name for each robot, and an id stored as 3.0 matches too.
  EXPECT_EQ(area_name(*store_, "SN2", 3.0), "Orchard");
  EXPECT_EQ(area_name(*store_, "SN3", 3), "Orchard") << "a robot without a map of its own takes the newest";
  EXPECT_FALSE(area_name(*store_, "SN1", 4)) << "a blank name";
  // Ids missing from the robot's own map, -1 and text all give no name. SN1 has its own map here,
  // so the newest one is not consulted for it.
  EXPECT_FALSE(area_name(*store_, "SN1", 5));
  EXPECT_FALSE(area_name(*store_, "SN1", -1));
  EXPECT_FALSE(area_name(*store_, "SN1", "front"));
}

}  // namespace
}  // namespace corvale::wall
