/*
 * Runs changes to one zone's stripe angle against a scripted robot and checks the result row, the
 * commands sent and the angle left stored. A write goes through a read, a save and a second read,
 * and it counts only if that second read belongs to the zone, shows the wanted angle and differs
 * in nothing else. Later tests take the parts singly: whose record a reply is, the copy with the
 * new angle, the comparison of two records and the tally over many rows. Headings in results are
 * folded to half a turn, while the robot stores 90 and above as negative values.
 */
#include "stripeway/zone_write.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "stripeway/errors.h"
#include "stripeway/older_passes.h"
#include "stripeway/read_back.h"
#include "tests/fakes/fake_zone_editor.h"

namespace stripeway {
namespace {

using corvale::testing::FakeZoneEditor;
using Log = std::vector<std::string>;
// READ as the whole log proves that nothing was saved. WRITTEN ends with the read that confirms
// the save.
const Log READ = {"read 7"};
const Log WRITTEN = {"read 7", "save 7", "read 7"};

// Returns a script instead of acting at once, so each case can set up its own fresh robot. The
// value is captured by copy because the script outlives this call.
std::function<void(FakeZoneEditor&)> zone_at(double v) {
  return [v](FakeZoneEditor& e) { e.set_zone(7, FakeZoneEditor::mower_record(7, v)); };
}

// Zone 7 holds robot value 10 with blade height 60; each case scripts the robot otherwise.
TEST(SyncArea, CountsAWriteOnlyWhenTheReadBackIsTheZonesOwnWithTheAngleAndNothingElse) {
  struct Case {
    const char* name;
    std::function<void(FakeZoneEditor&)> robot;
    Json area_id;
    Json heading;
    Json result;
    Log log;
    Json stored_angle;  // null: not checked
  };
  // Stores the record as zone 7 while letting it claim another id, or none when null is given, so
  // that the identity check can be tried apart from the lookup.
  auto with_id = [](Json id) {
    return [id](FakeZoneEditor& e) {
      Json r = FakeZoneEditor::mower_record(7, 10);
      if (id.is_null())
        r.erase("id");
      else
        r["id"] = id;
      e.set_zone(7, r);
    };
  };
  // was and now are headings, not robot values: a stored -30 would show here as 150.
  const Json written = {{"id", 7}, {"ok", true}, {"was", 10.0}, {"now", 45.0}};
  const Case cases[] = {
      {"asked 190, already 10",
       zone_at(10),
       7,
       190,
       {{"id", 7}, {"ok", true}, {"was", 10.0}, {"now", 10.0}, {"unchanged", true}},
       READ,
       nullptr},
      {"within a millionth",
       zone_at(10.0000004),
       7,
       10,
       {{"id", 7}, {"ok", true}, {"was", 10.0000004}, {"now", 10.0000004}, {"unchanged", true}},
       READ,
       nullptr},
      {"a hundred-thousandth off is written",
       zone_at(10.00001),
       7,
       10,
       {{"id", 7}, {"ok", true}, {"was", 10.00001}, {"now", 10.0}},
       WRITTEN,
       10.0},
      {"90 goes out as -90",
       zone_at(10),
       7,
       90,
       {{"id", 7}, {"ok", true}, {"was", 10.0}, {"now", 90.0}},
       WRITTEN,
       -90.0},
      {"a robot value of -30 reads as 150",
       zone_at(-30),
       7,
       150,
       {{"id", 7}, {"ok", true}, {"was", 150.0}, {"now", 150.0}, {"unchanged", true}},
       READ,
       nullptr},
      {"id 0 is trusted", with_id(0), 7, 45, written, WRITTEN, 45.0},
      {"id \"0\" is trusted", with_id("0"), 7, 45, written, WRITTEN, 45.0},
      {"no id is trusted", with_id(nullptr), 7, 45, written, WRITTEN, 45.0},
      {"id \"7\" is trusted", with_id("7"), 7, 45, written, WRITTEN, 45.0},
      {"the zone asked for as text", zone_at(10), "7", 45, written, WRITTEN, 45.0},
      {"8 answering for 7",
       with_id(8),
       7,
       45,
       {{"id", 7}, {"ok", false}, {"error", "the robot answered with area 8 when asked for 7 — not writing"}},
       READ,
       nullptr},
      {"an empty reply",
       [](FakeZoneEditor& e) {
         e.set_zone(7, FakeZoneEditor::mower_record(7, 10));
         // The empty reply is limited to the first read, which is enough to end the attempt as
         // skipped.
         e.answer_empty(7, 1);
       },
       7,
       45,
       {{"id", 7}, {"ok", false}, {"skipped", "not a mower area"}},
       READ,
       nullptr},
      {"no stripe setting",
       [](FakeZoneEditor& e) {
         e.set_zone(7, {{"id", 7}, {"first_clean_params", {{"blade_height", 60}}}});
       },
       7,
       45,
       {{"id", 7}, {"ok", false}, {"skipped", "not a mower area"}},
       READ,
       nullptr},
      {"read-back of 44.9",
       [](FakeZoneEditor& e) {
         zone_at(10)(e);
         // Alters the record as it is stored, so the save itself succeeds and only the read-back
         // can reveal the difference.
         e.keep_on_save(7, [](Json& r) { r["first_clean_params"]["route_angle"] = 44.9; });
       },
       7,
       45,
       {{"id", 7}, {"ok", false}, {"was", 10.0}, {"now", 44.9}, {"error", "wrote 45 but the area reads 44.9"}},
       WRITTEN,
       44.9},
      {"read-back rounded to whole degrees",
       [](FakeZoneEditor& e) {
         zone_at(10)(e);
         // 44.6 comes back as 45.0. That gap of 0.4 is far beyond the millionth allowed, so
         // rounding by the robot is reported as a failure.
         e.round_saves(7, 0);
       },
       7,
       44.6,
       {{"id", 7}, {"ok", false}, {"was", 10.0}, {"now", 45.0}, {"error", "wrote 44.6 but the area reads 45.0"}},
       WRITTEN,
       45.0},
      {"read-back without route_angle",
       [](FakeZoneEditor& e) {
         zone_at(10)(e);
         // With no angle to report, now is null, yet it stays in the row because the read-back did
         // come from this zone.
         e.keep_on_save(7, [](Json& r) { r["first_clean_params"].erase("route_angle"); });
       },
       7,
       45,
       {{"id", 7}, {"ok", false}, {"was", 10.0}, {"now", nullptr}, {"error", "wrote 45 but the area reads None"}},
       WRITTEN,
       nullptr},
      {"read-back from zone 8",
       [](FakeZoneEditor& e) {
         zone_at(10)(e);
         // The 2 picks the second read, so the first passes and the save goes out. The row has no
         // now, since the value belongs to another zone, and it is not ok even though 45 was in
         // fact stored.
         e.answer_as(7, 8, 2);
       },
       7,
       45,
       {{"id", 7},
        {"ok", false},
        {"was", 10.0},
        {"error", "wrote 45 but the read-back came from area 8 — cannot confirm it landed"}},
       WRITTEN,
       45.0},
      {"blade height changed too",
       [](FakeZoneEditor& e) {
         zone_at(10)(e);
         // The angle is right, but any other changed field still makes the row fail. Each entry in
         // collateral lists the value before and after.
         e.keep_on_save(7, [](Json& r) { r["first_clean_params"]["blade_height"] = 55; });
       },
       7,
       45,
       {{"id", 7},
        {"ok", false},
        {"was", 10.0},
        {"now", 45.0},
        {"collateral", {{"first_clean_params.blade_height", {60.0, 55}}}},
        {"error", "1 unrelated field(s) also changed"}},
       WRITTEN,
       45.0},
      {"save times out",
       [](FakeZoneEditor& e) {
         zone_at(10)(e);
         // The exception becomes an error in the row instead of reaching the caller. No second
         // read follows, so the row has no now.
         e.time_out_saves(7);
       },
       7,
       45,
       {{"id", 7},
        {"ok", false},
        {"was", 10.0},
        {"error", "TerrasculptError: No reply to save_mower_area_params within 25s."}},
       {"read 7", "save 7"},
       10.0},
      {"first read times out",
       [](FakeZoneEditor& e) {
         zone_at(10)(e);
         e.time_out_reads(7, 1);
       },
       7,
       45,
       {{"id", 7}, {"ok", false}, {"error", "TerrasculptError: No reply to read_mower_area_params within 25s."}},
       READ,
       10.0},
      {"a heading that is no number",
       zone_at(10),
       7,
       "nan",
       {{"id", 7}, {"ok", false}, {"was", 10.0}, {"error", "the wanted heading is not a number — not writing"}},
       READ,
       10.0},
      {"a read-back that is no number",
       [](FakeZoneEditor& e) {
         zone_at(10)(e);
         // A value that is no number shows as null in now, while the message keeps the text nan.
         e.keep_on_save(7, [](Json& r) { r["first_clean_params"]["route_angle"] = "nan"; });
       },
       7,
       45,
       {{"id", 7}, {"ok", false}, {"was", 10.0}, {"now", nullptr}, {"error", "wrote 45 but the area reads nan"}},
       WRITTEN,
       "nan"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new robot for each case keeps scripts, stored zones and logs from leaking into the next
    // one.
    FakeZoneEditor robot;
    c.robot(robot);
    EXPECT_EQ(sync_area(robot, c.area_id, c.heading), c.result);
    EXPECT_EQ(robot.log(), c.log);
    if (!c.stored_angle.is_null()) {
      EXPECT_EQ(robot.route_angle(7), c.stored_angle);
    }
  }
}

TEST(SyncArea, WritesBackTheRecordAsReadWithOnlyTheAngleReplaced) {
  FakeZoneEditor robot;
  Json record = {{"id", 0},
                 {"first_clean_params", {{"blade_height", 60}, {"route_angle", 10.0}, {"speed", 2}}},
                 {"edge_cut", true},
                 {"plan", {{"laps", {1, 2}}}}};
  robot.set_zone(7, record);
  sync_area(robot, 7, 100);
  // Call 0 is the first read, so index 1 is the save.
  Json sent = robot.calls().at(1).record;
  Json want = record;
  want["id"] = 7;  // the editor names the zone it saves
  want["first_clean_params"]["route_angle"] = -80.0;
  EXPECT_EQ(sent, want);
  EXPECT_EQ(sent.dump(), want.dump()) << "member order kept";
}

// The id is converted before the robot is contacted, and a bad one throws. A bad heading, by
// contrast, is found after the first read and gives a failed row.
TEST(SyncArea, AZoneIdThatIsNoWholeNumberFailsBeforeAnythingIsRead) {
  FakeZoneEditor robot;
  EXPECT_THROW(sync_area(robot, "seven", 10), ConversionError);
  EXPECT_TRUE(robot.log().empty());
}

// An id that is missing, null or equal to zero in some form is accepted as unspecified. Otherwise
// its whole-number part must match the zone asked for, so 7.9 passes for 7. Text must be a number
// in full, and a wanted id that is no number matches nothing.
TEST(TrustRead, TakesTheZonesOwnIdOrNone) {
  for (const Json& id : {Json(0), Json(0.0), Json("0"), Json(false), Json(nullptr), Json(7), Json("7"), Json(7.9)})
    EXPECT_TRUE(trust_read({{"id", id}}, 7)) << id.dump();
  EXPECT_TRUE(trust_read(Json::object(), 7));
  for (const Json& id : {Json(8), Json("8"), Json("x"), Json(" 0.0x"), Json::array()})
    EXPECT_FALSE(trust_read({{"id", id}}, 7)) << id.dump();
  EXPECT_FALSE(trust_read(Json::array({1}), 7));
  EXPECT_FALSE(trust_read({{"id", 7}}, "x"));
}

// 135 is stored as 135 - 180 = -45. The original must keep its 1.0, as a shared inner block would
// change the caller's record too. A missing block throws and is not created.
TEST(WithHeading, CopiesDeeplyAndNeedsTheBlock) {
  const Json params = {{"id", 3}, {"first_clean_params", {{"route_angle", 1.0}, {"nested", {{"a", 1}}}}}};
  Json out = with_heading(params, 135);
  EXPECT_EQ(out["first_clean_params"]["route_angle"], -45.0);
  EXPECT_EQ(params["first_clean_params"]["route_angle"], 1.0);
  EXPECT_EQ(out["id"], 3);
  EXPECT_THROW(with_heading({{"first_clean_params", Json::array()}}, 10), corvale::ValueError);
  EXPECT_THROW(with_heading(Json::object(), 10), corvale::ValueError);
}

TEST(CollateralChanges, ComparesFlattenedValuesLeavingOutTheAngleAndTheId) {
  // Nested records become dotted names, lists stay whole as single values, and an empty record
  // leaves no entry.
  EXPECT_EQ(flat({{"a", {{"b", 1}, {"c", {{"d", Json::array({1})}}}, {"e", Json::object()}}}, {"f", nullptr}}),
            Json({{"a.b", 1}, {"a.c.d", Json::array({1})}, {"f", nullptr}}));
  const Json before = {{"id", 7},
                       {"first_clean_params", {{"route_angle", 10}, {"blade_height", 60}, {"id", 1}, {"list", {1, 2}}}},
                       {"gone", nullptr},
                       {"rec", Json::array({{{"a", 1}, {"b", 2}}})}};
  // These edits must all count as no change: the angle and the top-level id are left out, and the
  // rest are equal in value.
  Json after = before;
  after["id"] = 0;
  after["first_clean_params"]["route_angle"] = -45;
  after["first_clean_params"]["blade_height"] = 60.0;    // 1 equals 1.0
  after.erase("gone");                                   // missing equals null
  after["rec"] = Json::array({{{"b", 2.0}, {"a", 1}}});  // member order is no change
  EXPECT_EQ(collateral_changes(before, after), Json::object());
  after["first_clean_params"]["id"] = 2;  // a nested id counts
  after["first_clean_params"]["list"] = {1, 3};
  after["new"] = "x";
  // A list is reported whole, not item by item, and a field that is new has null as its earlier
  // value.
  EXPECT_EQ(collateral_changes(before, after), Json({{"first_clean_params.id", {1, 2}},
                                                     {"first_clean_params.list", {{1, 2}, {1, 3}}},
                                                     {"new", {nullptr, "x"}}}));
}

// Row 4 counts as failed because an empty skipped text is no skip, and row 5 counts as changed
// because 1 is taken as true. The headings are folded: 190 gives 10 and -10 gives 170. The failed
// row makes the whole report not ok.
TEST(Report, CountsChangedUnchangedSkippedAndFailed) {
  const Json rows = {{{"id", 1}, {"ok", true}},
                     {{"id", 2}, {"ok", true}, {"unchanged", true}},
                     {{"id", 3}, {"ok", false}, {"skipped", "not calibrated yet"}},
                     {{"id", 4}, {"ok", false}, {"skipped", ""}, {"error", "x"}},
                     {{"id", 5}, {"ok", 1}}};
  EXPECT_EQ(report(rows, 190, -10), Json({{"heading", 10.0},
                                          {"last", 10.0},
                                          {"next", 170.0},
                                          {"robotValue", 10.0},
                                          {"areas", rows},
                                          {"changed", 2},
                                          {"unchanged", 1},
                                          {"skipped", 1},
                                          {"failed", 1},
                                          {"ok", false}}));
  Json empty = report(Json::array(), 100, 100);
  // 100 is 90 or more, so the robot value is 100 - 180 = -80.
  EXPECT_EQ(empty["robotValue"], -80.0);
  EXPECT_EQ(empty["changed"], 0);
  EXPECT_EQ(empty["failed"], 0);
  EXPECT_EQ(empty["ok"], true);
}

}  // namespace
}  // namespace stripeway
