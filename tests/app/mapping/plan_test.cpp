/*
 * Checks how mowing plans are validated, named, sorted and read back from a robot's JSON. The
 * inputs are mostly literal JSON with a broken or odd entry beside the good ones, so that one call
 * shows both what is read and what is passed over. The geometry tests share two frame fits with
 * the same offsets, so converted coordinates can be compared between them, while the difference in
 * fit quality decides whether routes, or only totals and zones, come through.
 */
#include "app/mapping/plan.h"

#include <gtest/gtest.h>

#include "app/robot/plan_rules.h"

namespace corvale::plan {
namespace {

// Both fits turn a robot's x, y into 5 - x, y - 3: x is mirrored and y only shifted. The route
// point (1, 2) becomes (4, -1), and the zone corner (-4, 4) becomes (9, 1).
const analysis::FrameFit TRUSTED{5.0, -3.0, 0.5, 1.0, 40};
const analysis::FrameFit ROUGH{5.0, -3.0, 3.0, 6.0, 40};  // usable, not trustworthy

TEST(Validate, Table) {
  const std::set<std::int64_t> areas = {3, 5, 7};
  // The trailing space in the second name is deliberate: the refusal has to quote it as “Front
  // Lawn”, without the space.
  const Json existing = Json::parse(R"([{"id": 4, "name": "Back"}, {"id": 9, "name": "Front Lawn "}])");
  std::string sixty(60, 'a');
  std::string sixty_one(61, 'a');
  Json many = Json::array();
  std::set<std::int64_t> all_areas;
  // 65 ids, each also put in `all_areas`, so the refusal further down can only come from the
  // number of areas and not from an area that is gone.
  for (int i = 1; i <= 65; ++i) {
    many.push_back(i);
    all_areas.insert(i);
  }
  // Without `plan_id` the plan is a new one and its name is compared with every existing plan.
  // With it, the plan of that id is left out of the comparison, and the id may be text: "4"
  // matches the stored 4.
  struct Case {
    const char* name;
    Json plan;
    std::optional<Json> plan_id;
    std::optional<Json> written;  // absent: refused with `refusal`
    const char* refusal;
  };
  const Case cases[] = {
      {"name squeezed",
       {{"name", "  Front   lawn "}, {"areaIds", {3}}},
       Json(9),
       Json{{"name", "Front lawn"}, {"areaIds", {3}}, {"enable_self_order", true}},
       ""},
      {"repeats dropped, text and reals read as ids",
       {{"name", "Mix"}, {"areaIds", {3, "3", 5.9, " 7 "}}},
       std::nullopt,
       Json{{"name", "Mix"}, {"areaIds", {3, 5, 7}}, {"enable_self_order", true}},
       ""},
      {"self order kept as passed",
       {{"name", "Order"}, {"areaIds", {5}}, {"enable_self_order", false}},
       std::nullopt,
       Json{{"name", "Order"}, {"areaIds", {5}}, {"enable_self_order", false}},
       ""},
      {"60 characters pass",
       {{"name", sixty}, {"areaIds", {3}}},
       std::nullopt,
       Json{{"name", sixty}, {"areaIds", {3}}, {"enable_self_order", true}},
       ""},
      {"no name", {{"name", "   "}, {"areaIds", {3}}}, std::nullopt, std::nullopt, "A plan needs a name."},
      {"name not a text", {{"name", 12}, {"areaIds", {3}}}, std::nullopt, std::nullopt, "A plan needs a name."},
      {"61 characters",
       {{"name", sixty_one}, {"areaIds", {3}}},
       std::nullopt,
       std::nullopt,
       "That name is too long. Keep it under 60 characters."},
      {"not an area", {{"name", "X"}, {"areaIds", {"x"}}}, std::nullopt, std::nullopt, "That is not an area."},
      {"a boolean is not an area",
       {{"name", "X"}, {"areaIds", {true}}},
       std::nullopt,
       std::nullopt,
       "That is not an area."},
      {"no areas",
       {{"name", "X"}, {"areaIds", Json::array()}},
       std::nullopt,
       std::nullopt,
       "Pick at least one area for this plan to mow."},
      {"one area gone",
       {{"name", "X"}, {"areaIds", {3, 8}}},
       std::nullopt,
       std::nullopt,
       "An area picked here is no longer on your map. Reload the page and try again."},
      {"several areas gone",
       {{"name", "X"}, {"areaIds", {8, 3, 11}}},
       std::nullopt,
       std::nullopt,
       "Some areas picked here are no longer on your map. Reload the page and try again."},
      {"duplicate name, case folded",
       {{"name", "front lawn"}, {"areaIds", {3}}},
       std::nullopt,
       std::nullopt,
       "You already have a plan called “Front Lawn”."},
      {"duplicate name of another plan on rename",
       {{"name", "BACK"}, {"areaIds", {3}}},
       Json(9),
       std::nullopt,
       "You already have a plan called “Back”."},
      {"renaming to its own name",
       {{"name", "Back"}, {"areaIds", {3}}},
       Json("4"),
       Json{{"name", "Back"}, {"areaIds", {3}}, {"enable_self_order", true}},
       ""},
  };
  for (const Case& c : cases) {
    if (c.written) {
      // The whole object is compared, so a missing `enable_self_order` has to come back as true,
      // and ids as integers in the order first picked: 3, "3", 5.9, " 7 " gives 3, 5, 7.
      EXPECT_EQ(validate(c.plan, areas, existing, c.plan_id), *c.written) << c.name;
      continue;
    }
    // Caught by hand because the sentence itself is checked. ADD_FAILURE records the failure
    // without leaving the loop, so the remaining cases still run.
    try {
      validate(c.plan, areas, existing, c.plan_id);
      ADD_FAILURE() << c.name << " was not refused";
    } catch (const PlanRefused& refused) {
      // Compares the characters; EXPECT_EQ on two `const char*` would compare addresses.
      EXPECT_STREQ(refused.what(), c.refusal) << c.name;
    }
  }
  EXPECT_THROW(validate({{"name", "Big"}, {"areaIds", many}}, all_areas), PlanRefused);
  // Dropping the last id leaves 64, the most a plan may hold.
  many.erase(many.size() - 1);
  EXPECT_NO_THROW(validate({{"name", "Big"}, {"areaIds", many}}, all_areas));
}

// Full folding turns ß into ss, so both names become "strasse". A one-to-one lower-casing would
// keep the ß and let the second name through.
TEST(Validate, FullCaseFolding) {
  const Json existing = Json::parse(R"([{"id": 1, "name": "Straße"}])");
  try {
    validate({{"name", "STRASSE"}, {"areaIds", {1}}}, {1}, existing);
    ADD_FAILURE() << "a name equal under full case folding was not refused";
  } catch (const PlanRefused& refused) {
    EXPECT_STREQ(refused.what(), "You already have a plan called “Straße”.");
  }
  // Sixty characters, not sixty bytes.
  std::string accented;
  for (int i = 0; i < 60; ++i) accented += "é";
  // Composed, é takes two bytes in UTF-8, so this name is 120 bytes long and would be refused if
  // the limit counted bytes.
  EXPECT_NO_THROW(validate({{"name", accented}, {"areaIds", {1}}}, {1}));
}

// The no-break space counts as space like the tab and the newline: runs shrink to one plain space
// and the ends are trimmed. A null name gives an empty text instead of an error.
TEST(CleanName, SqueezesUnicodeSpace) {
  EXPECT_EQ(clean_name("\u00a0 Back\t\n yard  "), "Back yard");
  EXPECT_EQ(clean_name(nullptr), "");
}

// Ids match across types, so the stored "4" answers to 4 and the stored -4 to "-4". A program
// without a name is listed as "a program", and an entry that is no object is skipped.
TEST(ProgramsUsing, NamesEachProgramThatChainsThePlan) {
  Json programs = Json::parse(R"([
    {"name": "Weekdays", "plans": [1, "4", 6]},
    {"plans": [4]},
    {"name": "Other", "plans": [-4, "x"]},
    "not a program"
  ])");
  EXPECT_EQ(programs_using(4, programs), (std::vector<std::string>{"Weekdays", "a program"}));
  EXPECT_EQ(programs_using("-4", programs), (std::vector<std::string>{"Other"}));
  // A text that is no number matches nothing, not even another such text in a list.
  EXPECT_TRUE(programs_using("four", programs).empty());
}

// The flag picks the sentence for a failed deletion (true) or a failed save (false). The robot's
// own words are squeezed like a name, and a fixed sentence stands in when it gave none.
TEST(WriteNotTaken, Sentences) {
  EXPECT_EQ(write_not_taken(true, "  plan   busy "),
            "The robot still has that plan. Nothing was deleted. The robot said: plan busy");
  EXPECT_EQ(write_not_taken(false),
            "The robot did not keep that plan. Nothing has changed. The robot answered without an error but kept it "
            "as it was.");
}

// Runs of digits compare as numbers, so 9-12 comes before 10-12. Case and outer spaces don't
// affect the order, yet the entries come back unchanged, spaces included. An object without a name
// sorts first.
TEST(ByName, NaturalOrder) {
  Json names = {"NO GRASS", "back field", "Zones 10-12", "Zones 9-12", " End of Driveway "};
  EXPECT_EQ(by_name(names), (Json{"back field", " End of Driveway ", "NO GRASS", "Zones 9-12", "Zones 10-12"}));
  Json plans = Json::parse(R"([{"name": "b2"}, {"name": "B10"}, {"id": 3}, {"name": "b1"}, {"name": "a"}])");
  EXPECT_EQ(by_name(plans),
            Json::parse(R"([{"id": 3}, {"name": "a"}, {"name": "b1"}, {"name": "b2"}, {"name": "B10"}])"));
  EXPECT_TRUE(sort_key("Zone 2") < sort_key("Zone a"));  // a number before letters
  EXPECT_TRUE(sort_key("007") < sort_key("8"));
  // Twenty nines don't fit in 64 bits, so digit runs have to be compared without converting them
  // to a machine integer.
  EXPECT_TRUE(sort_key("99999999999999999999") < sort_key("100000000000000000000"));
}

// A route needs two readable points. Area 3 loses its point without x and y and keeps two; area 4
// is left with one and is dropped, as is area 5, whose path is no list.
TEST(FromPayload, RoutesNeedATrustworthyFit) {
  Json payload = Json::parse(R"({
    "planId": 12, "actualCleanArea": 30.5, "totalCleanArea": 122, "leftTime": 600,
    "cleanPathProgress": [
      {"id": 3, "clean_index": 1, "clean_times": 2, "path": [{"x": 1, "y": 2}, {"x": 2, "y": 2}, {"z": 0}]},
      {"id": 4, "path": [{"x": 1, "y": 2}, "bad"]},
      {"id": 5, "path": "not a list"}
    ]
  })");
  std::optional<PlanSnapshot> snapshot = from_payload(payload, TRUSTED);
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->plan_id, 12);
  ASSERT_EQ(snapshot->areas.size(), 1u);
  EXPECT_EQ(snapshot->areas[0].area_id, 3);
  EXPECT_EQ(snapshot->areas[0].points, (std::vector<Point>{{4, -1}, {3, -1}}));
  // Index 1 out of 2.
  EXPECT_EQ(snapshot->areas[0].progress(), 0.5);
  EXPECT_EQ(snapshot->point_count(), 2u);
  EXPECT_EQ(snapshot->area_progress(), 30.5 / 122);

  // The rougher fit drops the routes only. Totals and time left don't depend on the frame, so they
  // are still read.
  std::optional<PlanSnapshot> rough = from_payload(payload, ROUGH);
  ASSERT_TRUE(rough);
  EXPECT_TRUE(rough->areas.empty());
  EXPECT_EQ(rough->area_total_m2, 122.0);
  EXPECT_EQ(rough->left_time_s, 600.0);

  // The progress list makes a payload a plan: without it there is no snapshot, while an empty list
  // is enough, even with no plan id and no fit.
  EXPECT_EQ(from_payload(Json{{"planId", 1}}, TRUSTED), std::nullopt);
  EXPECT_TRUE(from_payload(Json{{"cleanPathProgress", Json::array()}}, std::nullopt));
}

// 150 against 100 points would be 1.5 and is held at 1.0. With no points and no count, or with a
// total area of 0, the result is empty instead of a division by zero.
TEST(PlannedArea, ProgressIsCappedAtOne) {
  PlannedArea area{1, std::vector<Point>(100), 150, std::nullopt};
  EXPECT_EQ(area.progress(), 1.0);
  EXPECT_EQ((PlannedArea{1, {}, 3, std::nullopt}).progress(), std::nullopt);
  EXPECT_EQ((PlanSnapshot{nullptr, {}, 10, 0, std::nullopt}).area_progress(), std::nullopt);
}

// Area 1 gets its first point repeated at the end, three points becoming four; area 2 already ends
// where it began and stays at three. Area 3, with a single point, is left out, and areas come
// before sidewalks although the map lists the sidewalks first.
TEST(ZonesFromMap, ClosesPolygonsAndKeepsLinesOpen) {
  Json map = Json::parse(R"({
    "sidewalks": [{"id": 8, "range": [{"x": 0, "y": 0}, {"x": 1, "y": 0}]}],
    "areas": [
      {"id": 1, "name": "Front", "range": [{"x": 0, "y": 0}, {"x": -4, "y": 0}, {"x": -4, "y": 4}]},
      {"id": 2, "range": [{"x": 0, "y": 0}, {"x": 1, "y": 1}, {"x": 0, "y": 0}]},
      {"id": 3, "range": [{"x": 0, "y": 0}]}
    ],
    "nogozones": "not a list"
  })");
  std::vector<Zone> zones = zones_from_map(map, ROUGH);
  ASSERT_EQ(zones.size(), 3u);
  EXPECT_EQ(zones[0].kind, "areas");
  EXPECT_EQ(zones[0].name, "Front");
  EXPECT_TRUE(zones[0].closed);
  EXPECT_EQ(zones[0].points, (std::vector<Point>{{5, -3}, {9, -3}, {9, 1}, {5, -3}}));
  EXPECT_EQ(zones[1].points.size(), 3u);  // already closed
  EXPECT_EQ(zones[1].name, "");
  EXPECT_EQ(zones[2].kind, "sidewalks");
  EXPECT_EQ(zones[2].zone_id, 8);
  EXPECT_FALSE(zones[2].closed);
  EXPECT_TRUE(zones_from_map(map, std::nullopt).empty());
  // Zones accept a rougher fit than routes do, but not any fit: 3.0 passes above and 5.01 yields
  // nothing.
  EXPECT_TRUE(zones_from_map(map, analysis::FrameFit{0, 0, 5.01, 6, 40}).empty());
}

// The main dock at (1, 1) is repeated in the list and appears once, in front. The entry without a
// charging point is skipped, and a map that is no object gives no points.
TEST(ChargingPoints, MainDockFirstAndNoDuplicates) {
  Json map = Json::parse(R"({
    "chargingData": {"chargingPoint": {"x": 1, "y": 1}},
    "allchargingData": [{"chargingPoint": {"x": 1, "y": 1}}, {"chargingPoint": {"x": 2, "y": 0}}, {"other": 1}]
  })");
  EXPECT_EQ(charging_points(map, ROUGH), (std::vector<Point>{{4, -2}, {3, -3}}));
  EXPECT_TRUE(charging_points(Json::array(), ROUGH).empty());
}

}  // namespace
}  // namespace corvale::plan
