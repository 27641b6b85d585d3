/*
 * Runs survey against the fake robot and checks the report it builds from a map of zones and their
 * constants. A zone's robot value becomes a heading from 0 up to 180, and heading and constant
 * give the compass bearing canon(-heading - constant). Zones are then grouped by that bearing in
 * whole degrees and listed again by name. Zones without a constant keep a null bearing, and those
 * whose reply cannot be used drop out of both lists. The helpers zone and entry build the map
 * records going in and the report rows expected back.
 */
#include "stripeway/survey.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "stripeway/errors.h"
#include "tests/fakes/fake_zone_editor.h"

namespace stripeway {
namespace {

using corvale::testing::FakeZoneEditor;

// A null name leaves the key out altogether, which is a different input from the empty name used
// further down.
Json zone(std::int64_t id, const char* name) {
  Json z = {{"id", id}};
  if (name) z["name"] = name;
  return z;
}

// The keys stand in the order the report uses, because one test compares the dumped text.
// `calibrated` follows from whether there is a compass value.
Json entry(std::int64_t id, const char* name, double heading, Json compass) {
  const bool calibrated = !compass.is_null();
  return {{"id", id}, {"name", name}, {"heading", heading}, {"compass", compass}, {"calibrated", calibrated}};
}

// Robot value -9 is heading 171 and compass 9, -15 gives 165 and 15, and 80 gives 100. Zone 4
// answers with another zone's record and is listed as untrusted; zone 5 does not answer and
// appears nowhere. The last three map entries have no usable id and cause no read. Zone 6 has no
// constant, so its null group comes last and is left out of `distinct`.
TEST(Survey, ReadsEveryZoneOnceAndGroupsThemByWholeDegree) {
  FakeZoneEditor robot;
  robot.set_zones({{1, -9}, {2, -15}, {3, 80}, {4, 10}, {5, 0}, {6, 45}});
  robot.answer_as(4, 9);    // another zone's record
  robot.time_out_reads(5);  // no reply in time
  const Json map = {{"areas",
                     {zone(1, "Back"),
                      zone(2, "álder"),
                      zone(3, "orchard"),
                      zone(4, nullptr),
                      zone(5, "Side"),
                      zone(6, "Zen"),
                      Json("not a record"),
                      {{"name", "no id"}},
                      {{"id", "x"}}}}};
  // Constants are accepted as whole numbers, text and fractions. Zones 4 and 5 have one too, so
  // their absence from the groups comes from their replies.
  const Json offsets = {{"1", 0}, {"2", "0"}, {"3", 0.0}, {"4", 0}, {"5", 0}};

  const Json got = survey(robot, map, offsets);

  const Json back = entry(1, "Back", 171, 9.0), alder = entry(2, "álder", 165, 15.0),
             orchard = entry(3, "orchard", 80, 100.0), zen = entry(6, "Zen", 45, nullptr);
  const Json want = {{"headings",
                      {{{"compass", 100}, {"areas", {orchard}}, {"count", 1}},
                       {{"compass", 15}, {"areas", {alder}}, {"count", 1}},
                       {{"compass", 9}, {"areas", {back}}, {"count", 1}},
                       {{"compass", nullptr}, {"areas", {zen}}, {"count", 1}}}},
                     {"areas", {back, orchard, zen, alder}},  // "álder" sorts after "zen": code points
                     {"distinct", 3},
                     {"aligned", false},
                     {"untrusted", {4}}};
  EXPECT_EQ(got, want);
  EXPECT_EQ(got.dump(), want.dump()) << "key order";
  EXPECT_EQ(robot.log(), (std::vector<std::string>{"read 1", "read 2", "read 3", "read 4", "read 5", "read 6"}));
  EXPECT_EQ(robot.saves(), 0);
}

// The bearing is rounded first and wrapped after: 179.5 becomes 180 and then 0, where it meets
// 0.4. Halves go to the even degree, so 168.5 gives 168 and 169.5 gives 170. `aligned` looks at
// the buckets, not at the distance: 168.4 and 168.6 are 0.2 apart and not aligned, while 179.5 and
// 0.4 are. Groups are ordered as text, which puts 100 before 15 and 9.
TEST(Survey, BucketsRoundHalvesToEvenAndWrapAt180) {
  struct Case {
    const char* name;
    std::vector<double> constants;  // zones 1.. at heading 0, so the bearing is canon(-C)
    Json buckets;                   // "compass" of each group, in order
    bool aligned;
  };
  const Case cases[] = {
      {"29.5 goes up to 30", {150.5}, {30}, true},
      {"29.4 stays 29", {150.6}, {29}, true},
      {"179.5 wraps to 0 with 0.4", {0.5, 179.6}, {0}, true},
      {"168.5 and 169.5 go to the even neighbours", {11.5, 10.5}, {168, 170}, false},
      {"0.2 apart across a whole degree", {11.6, 11.4}, {168, 169}, false},
      {"buckets in text order", {171, 165, 80}, {100, 15, 9}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeZoneEditor robot;
    Json areas = Json::array(), offsets = Json::object();
    for (std::size_t i = 0; i < c.constants.size(); ++i) {
      const auto id = static_cast<std::int64_t>(i + 1);
      robot.set_zone(id, FakeZoneEditor::mower_record(id, 0));
      areas.push_back(zone(id, "z"));
      offsets[std::to_string(id)] = c.constants[i];
    }
    const Json got = survey(robot, {{"areas", areas}}, offsets);
    Json buckets = Json::array();
    for (const Json& group : got["headings"]) buckets.push_back(group["compass"]);
    EXPECT_EQ(buckets, c.buckets);
    EXPECT_EQ(got["distinct"], c.buckets.size());
    EXPECT_EQ(got["aligned"], c.aligned);
  }
}

// Robot value -50 is heading 130, and canon(-130 - 20) is 30. The constant may be text. A null
// constant, or one given for another zone only, leaves the zone uncalibrated. "abc" fails as a
// conversion, whereas "inf" is expected to raise ValueError.
TEST(Survey, TheZoneConstantOfTheSpecExample) {
  FakeZoneEditor robot;
  robot.set_zones({{12, -50}});
  const Json map = {{"areas", {zone(12, "front")}}};
  EXPECT_EQ(survey(robot, map, {{"12", 20}})["areas"][0], entry(12, "front", 130, 30.0));
  EXPECT_EQ(survey(robot, map, {{"12", "20"}})["areas"][0]["compass"], 30.0);
  EXPECT_EQ(survey(robot, map, {{"12", nullptr}})["areas"][0]["calibrated"], false);
  EXPECT_EQ(survey(robot, map, {{"13", 20}})["headings"][0]["compass"], nullptr);
  EXPECT_THROW(survey(robot, map, {{"12", "abc"}}), ConversionError);
  EXPECT_THROW(survey(robot, map, {{"12", "inf"}}), corvale::ValueError);
}

TEST(Survey, NamesSortInFullLowerCaseAndStably) {
  FakeZoneEditor robot;
  // Buckets 100, 15, 15, 100: zones 1 and 4 share the first group made.
  robot.set_zones({{1, 80}, {2, -15}, {3, -15}, {4, 80}, {5, 80}, {6, 80}, {7, 80}});
  const Json map = {{"areas",
                     {zone(1, "Lawn"), zone(2, "x"), zone(3, "lawn"), zone(4, "LAWN"), zone(5, "Ωmega"), zone(6, "ωa"),
                      zone(7, "")}}};
  Json offsets = Json::object();
  // With the constants at 0 the bearing follows from the heading alone: 80 gives 100 and -15 gives
  // 15.
  for (int id = 1; id <= 7; ++id) offsets[std::to_string(id)] = 0;
  const Json got = survey(robot, map, offsets);
  Json ids = Json::array();
  for (const Json& e : got["areas"]) ids.push_back(e["id"]);
  // "id 7", then the three lawns in group-then-map order (1, 4 of group 100 before 3 of group
  // 15), then x, then the omegas by their lower case.
  EXPECT_EQ(ids, Json({7, 1, 4, 3, 2, 6, 5}));
  // A name that is a number is refused rather than turned into text.
  EXPECT_THROW(survey(robot, {{"areas", {{{"id", 1}, {"name", 5}}}}}, offsets), corvale::ValueError);
}

// No map and a map without zones give the same report. With no zones there is nothing out of line,
// so `aligned` is true while `distinct` is 0.
TEST(Survey, NoZonesIsAlignedAndEmpty) {
  FakeZoneEditor robot;
  const Json empty = {{"headings", Json::array()},
                      {"areas", Json::array()},
                      {"distinct", 0},
                      {"aligned", true},
                      {"untrusted", Json::array()}};
  EXPECT_EQ(survey(robot, nullptr), empty);
  EXPECT_EQ(survey(robot, {{"areas", Json::array()}}), empty);
  EXPECT_TRUE(robot.log().empty());
}

// Zone 12 is answered with id 14 and is the one untrusted zone. A reply with id 0 or without an id
// is taken as the zone's own, so 13 and 15 stay. Zones 16, 17 and 18 give no stripe angle and drop
// out without being called untrusted.
TEST(Survey, OnlyAnotherZonesReplyIsUntrusted) {
  FakeZoneEditor robot;
  robot.set_zone(12, {{"id", 14}, {"first_clean_params", {{"route_angle", 0}}}});
  robot.set_zone(13, {{"id", 0}, {"first_clean_params", {{"route_angle", 0}}}});
  robot.set_zone(15, {{"first_clean_params", {{"route_angle", 0}}}});
  robot.set_zone(16, {{"id", 16}, {"first_clean_params", {{"blade_height", 60}}}});  // no stripe setting
  robot.time_out_reads(17);
  const Json got = survey(
      robot, {{"areas",
               {zone(12, "a"), zone(13, "b"), zone(15, "c"), zone(16, "d"), zone(17, "e"), zone(18, "never saved")}}});
  Json ids = Json::array();
  for (const Json& e : got["areas"]) ids.push_back(e["id"]);
  EXPECT_EQ(ids, Json({13, 15}));
  EXPECT_EQ(got["untrusted"], Json({12}));
  EXPECT_EQ(got["aligned"], false);
  // Once zone 12 answers under its own id the result is aligned, although zone 17 still does not
  // reply and 12 has no constant. The map id may be text as well.
  robot.answer_as(12, 12);
  EXPECT_EQ(survey(robot, {{"areas", {zone(17, "e"), {{"id", "12"}, {"name", "a"}}}}})["aligned"], true);
}

}  // namespace
}  // namespace stripeway
