/*
 * Runs sync, apply_master, apply_bearing and read_angles against a fake robot that holds a stripe
 * angle per zone and logs each read and save. A test sets the zones, runs one pass, then checks
 * the stored angles, the JSON report and often the log. A zone that gets changed shows as read,
 * save, read: the present value, the write, and a second read after it. The exact logs therefore
 * fix both the order of the zones and the number of messages.
 */
#include "stripeway/older_passes.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "stripeway/errors.h"
#include "tests/fakes/fake_zone_editor.h"

namespace stripeway {
namespace {

using corvale::testing::FakeZoneEditor;
using Log = std::vector<std::string>;

// Zone 9 already stands at 45, so it counts as unchanged, and its id is accepted as text. The log
// is cleared before the second call so that the empty check speaks for the empty list alone.
TEST(Sync, OneHeadingForEveryListedZone) {
  FakeZoneEditor robot;
  robot.set_zones({{3, 0}, {9, 45}});
  const Json got = sync(robot, {3, "9"}, 45);
  EXPECT_EQ(robot.route_angle(3), 45.0);
  EXPECT_EQ(got["changed"], 1);
  EXPECT_EQ(got["unchanged"], 1);
  robot.clear_log();
  const Json none = sync(robot, Json::array(), 45);
  EXPECT_EQ(none["areas"], Json::array());
  EXPECT_EQ(none["ok"], true);
  EXPECT_TRUE(robot.log().empty());
}

// Followers get 20 and the master 30, after them, whether or not its id is in the list. Listing it
// must not write it twice: each case with a master has nine log entries, three per zone. Master 0
// means none, which leaves six.
TEST(ApplyMaster, FollowersAtLastThenTheMasterAtNext) {
  struct Case {
    const char* name;
    Json master;
    Json followers;
    Log log;
  };
  const Case cases[] = {
      {"master among them",
       7,
       {3, 7, 9},
       {"read 3", "save 3", "read 3", "read 9", "save 9", "read 9", "read 7", "save 7", "read 7"}},
      {"ids as text",
       "7",
       {"3", "7", 9},
       {"read 3", "save 3", "read 3", "read 9", "save 9", "read 9", "read 7", "save 7", "read 7"}},
      {"master not among them",
       7,
       {3, 9},
       {"read 3", "save 3", "read 3", "read 9", "save 9", "read 9", "read 7", "save 7", "read 7"}},
      {"no master", 0, {3, 9}, {"read 3", "save 3", "read 3", "read 9", "save 9", "read 9"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeZoneEditor robot;
    robot.set_zones({{3, 0}, {7, 0}, {9, 0}});
    const Json got = apply_master(robot, c.master, c.followers, 20, 30);
    EXPECT_EQ(robot.log(), c.log);
    EXPECT_EQ(robot.route_angle(3), 20.0);
    EXPECT_EQ(got["next"], 30.0);
    EXPECT_EQ(got["heading"], 20.0);
    const Json& last_row = got["areas"].back();
    // The log length stands in for "this case has a master", so a new case with another number of
    // zones needs a different test here.
    EXPECT_EQ(last_row.value("master", false), c.log.size() == 9);
    if (c.log.size() == 9) {
      EXPECT_EQ(robot.route_angle(7), 30.0);
    }
  }
  FakeZoneEditor robot;
  // Zone 3 is valid and would come first, so the empty log shows that ids are converted before
  // anything is sent.
  EXPECT_THROW(apply_master(robot, "seven", {3}, 20, 30), ConversionError);
  EXPECT_THROW(apply_master(robot, 7, {"x"}, 20, 30), ConversionError);
  EXPECT_TRUE(robot.log().empty());
}

TEST(ApplyBearing, EachZoneFromItsOwnFirstEdge) {
  FakeZoneEditor robot;
  robot.set_zones({{1, 0}, {2, 0}});
  const Json east_west = {{"id", 1}, {"range", {{{"x", 0}, {"y", 0}}, {{"x", 10}, {"y", 0}}}}};  // first edge 90
  // One point makes no edge, so zone 2 gets a skipped row and is not even read. The next record
  // has a usable edge but no id; it and "junk" leave no row and are not in the skipped count.
  const Json no_edge = {{"id", 2}, {"range", {{{"x", 0}, {"y", 0}}}}};
  const Json no_id = {{"range", {{{"x", 0}, {"y", 0}}, {{"x", 0}, {"y", 5}}}}};
  const Json got = apply_bearing(robot, {east_west, no_edge, no_id, "junk"}, 30);
  // canon((30 + 90) - 61.5) = 58.5
  EXPECT_EQ(robot.route_angle(1), 58.5);
  EXPECT_EQ(got["areas"].size(), 2u);
  EXPECT_EQ(got["areas"][0]["bearing"], 30.0);
  EXPECT_EQ(got["areas"][0]["firstEdge"], 90.0);
  EXPECT_EQ(got["areas"][1], Json({{"id", 2}, {"ok", false}, {"skipped", "no usable geometry"}}));
  EXPECT_EQ(got["skipped"], 1);
  EXPECT_EQ(got["siteK"], 61.5);
  EXPECT_EQ(got["bearing"], 30.0);
  EXPECT_EQ(robot.log(), (Log{"read 1", "save 1", "read 1"}));
  // The last argument replaces the site constant of 61.5 used above when none is given.
  EXPECT_EQ(apply_bearing(robot, {east_west}, 30, 60)["siteK"], 60);
}

TEST(ReadAngles, TheZonesOwnHeadingOrNull) {
  FakeZoneEditor robot;
  robot.set_zones({{3, -30}, {7, 10}, {9, 10}});
  // Three different reasons for null: zone 7 replies with the record of zone 8, zone 9 does not
  // reply, and zone 4 has a record without a route angle. Zone 3 is fine, and its robot value of
  // -30 is reported as the heading 150.
  robot.answer_as(7, 8);
  robot.time_out_reads(9);
  robot.set_zone(4, {{"id", 4}, {"first_clean_params", {{"blade_height", 60}}}});
  const Json got = read_angles(robot, {3, "7", 9, 4});
  EXPECT_EQ(got, Json({{"3", 150.0}, {"7", nullptr}, {"9", nullptr}, {"4", nullptr}}));
  EXPECT_EQ(robot.saves(), 0);
  EXPECT_THROW(read_angles(robot, {"x"}), ConversionError);
}

}  // namespace
}  // namespace stripeway
