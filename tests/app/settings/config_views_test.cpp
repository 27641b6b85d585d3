#include "app/settings/config_views.h"

#include <gtest/gtest.h>

#include "app/base/errors.h"
#include "app/base/json_text.h"
#include "app/settings/config_file.h"
#include "tests/fakes/temp_dir.h"

namespace corvale::config {
namespace {

TEST(StripewayView, ARobotNeverConfiguredReadsDefaultsAndGetsAnEntry) {
  Settings record;
  StripewayView view = record.stripeway("SN1");
  EXPECT_EQ(view.get("heading"), -1.0);
  EXPECT_EQ(view.get("step"), 10.0);
  EXPECT_EQ(view.get("north_offset"), 53.0);
  EXPECT_EQ(view.get("enabled"), false);
  EXPECT_EQ(view.get("master_area"), 0);
  EXPECT_EQ(record.stripeway_cores, (Json{{"SN1", Json::object()}}));
  EXPECT_EQ(record.stripeway_serials(), std::vector<std::string>{"SN1"});
  EXPECT_THROW(view.get("speed"), ValueError);
  EXPECT_THROW(view.set("speed", 1), ValueError);
}

TEST(StripewayView, WritesLandInTheRobotsMapAndPersist) {
  testing::TempDir dir;
  Settings record;
  StripewayView first = record.stripeway("A");
  record.stripeway("B").set("step", 15.0);  // another entry added after the first view was made
  first.set("heading", 168);
  Json areas = first.get("areas");
  areas.push_back(4);
  EXPECT_EQ(first.get("areas"), Json::array()) << "a default container is a copy";
  first.set("areas", areas);
  first.set("enabled", true);

  save(record, {.path = dir.path() / "config.json"});
  Settings loaded = load(dir.path() / "config.json");
  EXPECT_EQ(loaded.stripeway_cores["A"]["heading"], 168);
  EXPECT_EQ(loaded.stripeway_cores["A"]["areas"], Json::array({4}));
  EXPECT_EQ(loaded.stripeway_cores["B"]["step"], 15.0);
  StripewayView again = loaded.stripeway("A");
  EXPECT_TRUE(again.enabled());
  EXPECT_TRUE(again.raw_enabled());
  Json all = again.as_dict();
  ASSERT_EQ(all.size(), STRIPEWAY_CORE_FIELDS.size());
  EXPECT_EQ(all.begin().key(), "enabled");
  EXPECT_EQ(all["heading"], 168);
  EXPECT_EQ(all["withdraw_restored"], false);
  EXPECT_EQ(loaded.stripeway_serials(), (std::vector<std::string>{"A", "B"}));
}

TEST(AerialOffset, ReadsNumbersOnlyAndRemovesAZeroNudge) {
  Settings record;
  EXPECT_EQ(record.aerial_offset("SN1"), std::pair(0.0, 0.0));
  record.set_aerial_offset("SN1", 1.5, -2);
  EXPECT_EQ(record.aerial_offset("SN1"), std::pair(1.5, -2.0));
  record.aerial_offsets[""] = Json{{"east", 3}};
  EXPECT_EQ(record.aerial_offset(), std::pair(3.0, 0.0));
  record.aerial_offsets["bad"] = Json{{"east", "far"}, {"north", 1.0}};
  EXPECT_EQ(record.aerial_offset("bad"), std::pair(0.0, 0.0));
  record.set_aerial_offset("SN1", 0, 0);
  EXPECT_FALSE(record.aerial_offsets.contains("SN1"));
}

Settings one_robot_with_flat_fall_step() {
  Settings record;
  record.robots = {Robot{.host = "", .serial = "A"}};
  record.fall_step = 3.5;
  return record;
}

TEST(Seasons, TheOwnerReadsTheFlatFieldsUntilAnotherRobotWrites) {
  Settings record = one_robot_with_flat_fall_step();
  EXPECT_EQ(season_step(record, "fall", "A"), 3.5);
  EXPECT_EQ(season_step(record, "fall", "B"), 0.0);
  EXPECT_EQ(season_step(record, "fall"), 3.5);

  set_season_step(record, "fall", 3.0, "B");
  EXPECT_EQ(season_step(record, "fall", "A"), 3.5);
  EXPECT_EQ(season_step(record, "fall", "B"), 3.0);
  EXPECT_EQ(record.season_cores["A"]["fall_step"], 3.5) << "the owner's values were seeded";
  EXPECT_EQ(record.fall_step, 3.5) << "the flat fields are not cleared";

  set_season_baseline(record, "spring", 1700000000.0, "A");
  EXPECT_EQ(season_baseline(record, "spring", "A"), 1700000000.0);
  EXPECT_EQ(record.spring_baseline, 0.0);
}

TEST(Seasons, NothingIsSeededWithoutAnOwnerOrWithoutFlatValues) {
  Settings no_values;
  no_values.robots = {Robot{.host = "", .serial = "A"}};
  set_season_start(no_values, "fall", 2.0, "B");
  EXPECT_EQ(no_values.season_cores, (Json{{"B", Json{{"fall_start", 2.0}}}}));

  Settings no_owner;
  no_owner.fall_step = 4.0;
  set_season_step(no_owner, "fall", 2.5, "B");
  EXPECT_FALSE(no_owner.season_cores.contains("A"));
  EXPECT_EQ(season_step(no_owner, "fall", "B"), 2.5);
}

TEST(Seasons, TextsOtherThanSpringAddressFall) {
  Settings record;
  set_season_start(record, "autumn", 2.75);
  EXPECT_EQ(record.fall_start, 2.75);
  EXPECT_EQ(season_start(record, "fall"), 2.75);
  EXPECT_EQ(season_start(record, "spring"), 0.0);
  set_season_step(record, "spring", 1.25);
  EXPECT_EQ(record.spring_step, 1.25);
}

TEST(Seasons, SkipListsAreSortedWithoutRepeatsAndReadLeniently) {
  Settings record = one_robot_with_flat_fall_step();
  set_season_skip(record, {5, 2, 5});
  EXPECT_EQ(record.season_skip, Json::array({2, 5}));
  EXPECT_EQ(season_skip(record, "A"), (std::vector<std::int64_t>{2, 5}));

  record.season_cores["C"] = Json{{"skip", Json::array({"3", "x", 7.9, nullptr})}};
  EXPECT_EQ(season_skip(record, "C"), (std::vector<std::int64_t>{3, 7}));
  set_season_skip(record, {9}, "C");
  EXPECT_EQ(season_skip(record, "C"), std::vector<std::int64_t>{9});
  EXPECT_EQ(season_skip(record, "D"), std::vector<std::int64_t>{});
}

}  // namespace
}  // namespace corvale::config
