/*
 * Runs the passes that turn one compass bearing into a heading per zone, sync_all and
 * sync_measured, and restore_all, which writes recorded headings back. A zone's heading is
 * canon(-bearing - constant), folded into 0 up to 180, and reaches the robot as a value that is
 * 180 lower when the heading is large, so 130 is stored as -50. The fake robot logs reads and
 * saves, which lets the tests fix the order of zones and show when nothing was sent. A changed
 * zone costs read, save, read, an unchanged one a single read.
 */
#include "stripeway/passes.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "stripeway/errors.h"
#include "stripeway/zone_constant.h"
#include "tests/fakes/fake_zone_editor.h"

namespace stripeway {
namespace {

using corvale::testing::FakeZoneEditor;
using Log = std::vector<std::string>;

// Zones 3, 7 and 9, each with constant 20, at robot value 0.
struct Yard {
  Yard() { robot.set_zones({{3, 0}, {7, 0}, {9, 0}}); }
  FakeZoneEditor robot;
  Json offsets = {{"3", 20}, {"7", 20}, {"9", 20}};
};

// Keeps the order of the report rows, which the test below uses to show that the master comes
// last.
Json ids_of(const Json& report) {
  Json ids = Json::array();
  for (const Json& row : report["areas"]) ids.push_back(row["id"]);
  return ids;
}

// A master is written last even when it stands in the middle of the ids, and also when it is
// missing from them. Without a next heading it takes the followers' heading but keeps its last
// place. Master 0 or null means none, so zone 7 is then an ordinary zone in list order.
TEST(SyncAll, WritesTheFollowersAtTheHeadingThenTheMasterAtTheNext) {
  struct Case {
    const char* name;
    Json ids;
    Json next;
    Json master;
    Log log;
    Json master_value;  // robot value zone 7 holds afterwards
  };
  // Heading 30 gives each zone canon(-30 - 20) = 130, robot value -50; next 40 gives 120 (-60).
  const Log followers_first = {"read 3", "save 3", "read 3", "read 9", "save 9",
                               "read 9", "read 7", "save 7", "read 7"};
  const Case cases[] = {
      {"master among the ids", {3, 7, 9}, 40, 7, followers_first, -60.0},
      {"master not among the ids", {3, 9}, 40, 7, followers_first, -60.0},
      {"master given as text", {3, "7", 9}, 40, "7", followers_first, -60.0},
      {"no next heading", {3, 7, 9}, nullptr, 7, followers_first, -50.0},
      {"no master",
       {3, 7, 9},
       40,
       0,
       {"read 3", "save 3", "read 3", "read 7", "save 7", "read 7", "read 9", "save 9", "read 9"},
       -50.0},
      {"null master",
       {3, 7, 9},
       40,
       nullptr,
       {"read 3", "save 3", "read 3", "read 7", "save 7", "read 7", "read 9", "save 9", "read 9"},
       -50.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Yard yard;
    const Json got = sync_all(yard.robot, yard.offsets, c.ids, 30, c.next, c.master);
    EXPECT_EQ(yard.robot.log(), c.log);
    EXPECT_EQ(yard.robot.route_angle(3), -50.0);
    EXPECT_EQ(yard.robot.route_angle(9), -50.0);
    EXPECT_EQ(yard.robot.route_angle(7), c.master_value);
    // Three in each case, also where the ids name only 3 and 9, because the master's own write is
    // added to the count.
    EXPECT_EQ(got["changed"], 3);
    EXPECT_EQ(got["ok"], true);
    EXPECT_EQ(got["next"], 30.0) << "the report speaks of the followers' heading";
    EXPECT_EQ(got["bearing"], 30.0);
  }
}

// One zone for each outcome. Zone 3 has no constant and is skipped without a read. Zone 9 already
// holds -50 and needs one read. Zone 7's save gets no reply, so no second read follows it, and
// this one failure makes the report not ok.
TEST(SyncAll, AddsTheMastersCountsAndFailure) {
  Yard yard;
  yard.robot.time_out_saves(7);
  yard.robot.set_zone(9, FakeZoneEditor::mower_record(9, -50));  // already right
  yard.offsets.erase("3");
  const Json got = sync_all(yard.robot, yard.offsets, {3, 7, 9}, 30, 40, 7);
  EXPECT_EQ(ids_of(got), Json({3, 9, 7}));
  EXPECT_EQ(got["areas"][0]["skipped"], "not calibrated yet");
  EXPECT_EQ(got["areas"][2]["error"], "TerrasculptError: No reply to save_mower_area_params within 25s.");
  EXPECT_EQ(got["changed"], 0);
  EXPECT_EQ(got["unchanged"], 1);
  EXPECT_EQ(got["skipped"], 1);
  EXPECT_EQ(got["failed"], 1);
  EXPECT_EQ(got["ok"], false);
  EXPECT_EQ(yard.robot.log(), (Log{"read 9", "read 7", "save 7"}));
}

// The first call brings the zones to their headings. The second finds them right, which also shows
// that the value read back matches the one computed, with no rounding that would cause a new save.
TEST(SyncAll, APassThatChangesNothingSendsOneReadPerZone) {
  Yard yard;
  sync_all(yard.robot, yard.offsets, {3, 7, 9}, 30, 40, 7);
  yard.robot.clear_log();
  const Json again = sync_all(yard.robot, yard.offsets, {3, 7, 9}, 30, 40, 7);
  EXPECT_EQ(yard.robot.log(), (Log{"read 3", "read 9", "read 7"}));
  EXPECT_EQ(again["unchanged"], 3);
  EXPECT_EQ(again["changed"], 0);
}

// Zone 3 is valid and stands first, yet it is not read: the ids and the master are converted
// before the first message.
TEST(SyncAll, IdsThatAreNoWholeNumbersFailBeforeAnythingIsSent) {
  Yard yard;
  EXPECT_THROW(sync_all(yard.robot, yard.offsets, {3, "x"}, 30, 40, 7), ConversionError);
  EXPECT_THROW(sync_all(yard.robot, yard.offsets, {3}, 30, 40, "m"), ConversionError);
  EXPECT_TRUE(yard.robot.log().empty());
}

// With bearing 0 the heading is canon(-constant), rounded with halves going to the even degree:
// 167.5 gives 12.5 and 12, while 166.5 gives 13.5 and 14. 0.5 gives 179.5, which rounds to 180 and
// must wrap to 0. 60 gives 120, stored as -60. The zone starts at 45, which is no case's result,
// so each case has to write.
TEST(SyncMeasured, SetsEachZoneToItsWholeDegreeForTheBearing) {
  struct Case {
    const char* name;
    Json constant;
    Json robot_value;  // what the zone holds afterwards
  };
  const Case cases[] = {
      {"12.5 rounds down to 12", 167.5, 12.0},
      {"13.5 rounds up to 14", 166.5, 14.0},
      {"179.5 becomes 0", 0.5, 0.0},
      {"a constant as text", "167.5", 12.0},
      {"a negative heading goes out as a robot value", 60.0, -60.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeZoneEditor robot;
    robot.set_zones({{7, 45}});
    const Json got = sync_measured(robot, {{"7", c.constant}}, {7}, 0);
    EXPECT_EQ(robot.route_angle(7), c.robot_value);
    EXPECT_EQ(got["ok"], true);
  }
}

TEST(SyncMeasured, AZoneWithoutConstantIsSkippedAndSentNothing) {
  FakeZoneEditor robot;
  robot.set_zones({{3, 0}, {7, 0}});
  // Bearing 190 is folded to 10 in the report. Zone 7 is listed first and has a null constant; its
  // skip neither stops zone 3 nor makes the report fail.
  const Json got = sync_measured(robot, {{"3", 20}, {"7", nullptr}}, {7, 3}, 190);
  EXPECT_EQ(got["areas"][0], Json({{"id", 7}, {"ok", false}, {"skipped", "not calibrated yet"}}));
  EXPECT_EQ(got["skipped"], 1);
  EXPECT_EQ(got["failed"], 0);
  EXPECT_EQ(got["ok"], true);
  // This and the next check depend on Json keeping keys in the order they were added.
  EXPECT_EQ(got.items().begin().key(), "heading");
  EXPECT_EQ(got.back(), 10.0) << "bearing last";
  EXPECT_EQ(robot.log(), (Log{"read 3", "save 3", "read 3"}));
  EXPECT_THROW(sync_measured(robot, {{"3", "abc"}}, {3}, 10), ConversionError);
}

// Unlike the constant "abc" above, the text "nan" does not throw. The pass runs and reports the
// refusal in the zone's own row, and the angle stays at 25.
TEST(SyncMeasured, ABearingThatIsNoNumberWritesNothing) {
  FakeZoneEditor robot;
  robot.set_zones({{3, 25}});
  const Json got = sync_measured(robot, {{"3", 20}}, {3}, "nan");
  EXPECT_EQ(got["areas"][0]["error"], "the wanted heading is not a number — not writing");
  EXPECT_EQ(robot.saves(), 0);
  EXPECT_EQ(robot.route_angle(3), 25.0);
}

TEST(RestoreAll, WritesEachRecordedAngleBackInStoredOrder) {
  FakeZoneEditor robot;
  robot.set_zones({{3, 0}, {9, 0}});
  robot.time_out_saves(3);
  // The order 9, 3, 4 is that of the stored object, not of the ids. 150 goes out as -30. The save
  // of zone 3 times out and the pass still goes on to zone 4, which the robot does not have; that
  // one is read and then skipped.
  const Json results = restore_all(robot, {{"9", 150}, {"3", "20.5"}, {"4", 10}});
  EXPECT_EQ(results.size(), 3u);
  EXPECT_EQ(robot.route_angle(9), -30.0);
  EXPECT_EQ(results[0]["ok"], true);
  EXPECT_EQ(results[1]["ok"], false);
  EXPECT_EQ(results[2]["skipped"], "not a mower area");
  EXPECT_EQ(robot.log(), (Log{"read 9", "save 9", "read 9", "read 3", "save 3", "read 4"}));
  robot.clear_log();
  // Null and an empty object both mean nothing recorded and give an empty result without a
  // message. A key or an angle that is no number throws instead.
  EXPECT_TRUE(restore_all(robot, nullptr).empty());
  EXPECT_TRUE(restore_all(robot, Json::object()).empty());
  EXPECT_TRUE(robot.log().empty());
  EXPECT_THROW(restore_all(robot, {{"x", 10}}), ConversionError);
  EXPECT_THROW(restore_all(robot, {{"9", "south"}}), ConversionError);
}

}  // namespace
}  // namespace stripeway
