/*
 * Tests the joining of two neighbouring zones, first as pure geometry and record editing, then as
 * a whole run against a fake yard behind a fake cloud. The geometry tests compare exact rings and
 * refusal texts. The yard tests call plan, which reports what would change, or apply, which takes
 * a backup, saves the keeper, moves pathways and plans over to it and deletes the absorbed zone
 * last. They then check the order of the published commands and what the yard holds, also when a
 * step fails halfway.
 */
#include "app/yard/areamerge.h"

#include <gtest/gtest.h>

#include "app/base/protocol.h"
#include "terrasculpt/session.h"
#include "tests/fakes/failure.h"
#include "tests/fakes/yard_cloud.h"
#include "vandrel/exceptions.h"

namespace corvale::areamerge {
namespace {

using testing::FakeYard;
using testing::PublishedCommand;
using testing::YardCloud;

Ring ring(std::initializer_list<Point> points) { return Ring(points); }

// UNIT and RIGHT run anticlockwise and share the edge from (1, 0) to (1, 1). JOINED goes round
// UNIT from (1, 1) to (1, 0) and then through RIGHT's two outer corners: 4 + 4 points less the 2
// that are shared makes 6.
const Ring UNIT = ring({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
const Ring RIGHT = ring({{1, 0}, {2, 0}, {2, 1}, {1, 1}});
const Ring JOINED = ring({{1, 1}, {0, 1}, {0, 0}, {1, 0}, {2, 0}, {2, 1}});

// The refusals are compared word for word, so a change to the wording in the merge code has to be
// made here as well.
constexpr const char* NOT_TOUCHING =
    "these two zones do not touch. They can only be combined where they share a boundary.";
constexpr const char* SEVERAL_PLACES =
    "these two zones touch in more than one place. Combining them would leave a gap between them that cannot be part "
    "of one zone.";
constexpr const char* ONE_CORNER =
    "these two zones meet at a single corner, not along an edge. Joining them there would leave the robot no width "
    "to drive through.";
constexpr const char* OVERLAP =
    "these two zones overlap rather than sit side by side. Combining them is only supported where they meet along a "
    "shared edge.";

TEST(MergeRings, SplicesAlongTheSharedEdge) {
  struct Case {
    const char* what;
    Ring keeper;
    Ring absorbed;
  };
  // Each variation must give the very same ring, starting point and direction included. The
  // snapped corner (1.1, 0.1) takes the keeper's coordinates (1, 0), so no sliver is left between
  // the zones.
  const std::vector<Case> cases = {
      {"two squares", UNIT, RIGHT},
      {"a corner 0.141 m off snaps", UNIT, ring({{1.1, 0.1}, {2, 0}, {2, 1}, {1, 1}})},
      {"a clockwise keeper", ring({{0, 1}, {1, 1}, {1, 0}, {0, 0}}), RIGHT},
      {"a clockwise absorbed area", UNIT, ring({{1, 1}, {2, 1}, {2, 0}, {1, 0}})},
      {"repeats and a closing point", ring({{0, 0}, {1, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}}),
       ring({{1, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 1}})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(merge_rings(c.keeper, c.absorbed), JOINED) << c.what;
  }
}

TEST(MergeRings, RefusesWhatIsNoCleanSharedEdge) {
  struct Case {
    const char* what;
    Ring keeper;
    Ring absorbed;
    std::string reason;
  };
  // In the case with two stretches the zones meet from x 0 to 1 and from x 3 to 4 at y 1, which
  // would enclose a gap 2 m wide and 1 m high. Neighbours with the same winding run along a shared
  // edge in opposite directions, so an edge run the same way means both lie on one side of it and
  // overlap.
  const std::vector<Case> cases = {
      {"a corner 0.3 m off is not snapped: one shared corner", UNIT, ring({{1.3, 0}, {2, 0}, {2, 1}, {1, 1}}),
       ONE_CORNER},
      {"apart", UNIT, ring({{5, 0}, {6, 0}, {6, 1}, {5, 1}}), NOT_TOUCHING},
      {"one corner", UNIT, ring({{1, 1}, {2, 1}, {2, 2}, {1, 2}}), ONE_CORNER},
      {"two separate stretches", ring({{0, 0}, {4, 0}, {4, 1}, {3, 1}, {3, 2}, {1, 2}, {1, 1}, {0, 1}}),
       ring({{0, 1}, {1, 1}, {1, 3}, {3, 3}, {3, 1}, {4, 1}, {4, 4}, {0, 4}}), SEVERAL_PLACES},
      {"same direction", UNIT, ring({{1, 0}, {1, 1}, {0.5, 0.5}}), OVERLAP},
      {"a line", UNIT, ring({{1, 0}, {1, 1}}), "one of these zones does not have a real outline."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(testing::failure_text<MergeRefused>([&] { merge_rings(c.keeper, c.absorbed); }), c.reason) << c.what;
  }
}

TEST(MergedArea, KeepsTheKeepersRecordAndWritesPointsInOrder) {
  const Json keeper = FakeYard::seeded_map()["areas"][0];
  const Json absorbed = FakeYard::seeded_map()["areas"][1];
  const Json merged = merged_area(keeper, absorbed);
  EXPECT_EQ(merged["id"], 1);
  EXPECT_EQ(merged["name"], "Front lawn");
  EXPECT_EQ(merged["labels"], keeper["labels"]);
  // The two outlines have four points each and share two, so six remain. Identity, name and labels
  // come from the keeper's record.
  ASSERT_EQ(merged["range"].size(), 6u);
  // The point is compared as text, which also fixes the order of its keys and the decimal form of
  // its numbers.
  EXPECT_EQ(merged["range"][0].dump(), R"({"phi":0.0,"x":-12.0,"y":8.0})");
}

TEST(Replanned, NamesTheKeeperOnceWhereTheFirstStood) {
  const Json both = Json::parse(R"({"id": 4, "name": "All", "areaIds": [3, 2, 1], "x": true})");
  // The absorbed id comes before the keeper's here, the reverse of plan and apply. In [3, 2, 1]
  // the 2 becomes 1 and the later 1 is dropped as a repeat, which gives [3, 1].
  EXPECT_EQ(replanned(both, 2, 1)->at("areaIds"), Json::parse("[3, 1]"));
  EXPECT_EQ(replanned(both, 1, 2)->at("areaIds"), Json::parse("[3, 2]"));
  EXPECT_TRUE(replanned(both, 2, 1)->at("x").get<bool>());
  // A plan that does not name the absorbed zone gives no value, so the caller can tell that there
  // is nothing to save.
  EXPECT_FALSE(replanned(Json::parse(R"({"id": 5, "areaIds": [7]})"), 2, 1).has_value());
  const Json path = Json::parse(R"({"id": 9, "start_id": 2, "end_id": 2, "name": "p"})");
  // Both ends of the pathway stood on the absorbed zone, and both must move or one would point at
  // a deleted id.
  EXPECT_EQ(repointed(path, 2, 1), Json::parse(R"({"id": 9, "start_id": 1, "end_id": 1, "name": "p"})"));
}

// A yard whose extra plans cover two more situations: one names just the absorbed zone and one
// names neither.
class MergeOnTheYard : public ::testing::Test {
 protected:
  MergeOnTheYard() {
    Json plans = FakeYard::seeded_plans();
    plans.push_back(Json::parse(R"({"id": 2, "name": "Back only", "areaIds": [2], "enable_self_order": true})"));
    plans.push_back(Json::parse(R"({"id": 3, "name": "Elsewhere", "areaIds": [7], "enable_self_order": true})"));
    cloud_.yard().set_plans(plans);
    cloud_.yard().set_backups(FakeYard::seeded_backups());
    editor_ = cloud_.editor();
  }

  // Answers as the yard would, except for `command`, which gets `reply` instead.
  void answer(const std::string& command, std::function<std::vector<Json>(const PublishedCommand&)> reply) {
    // The command and the reply are captured by value because the handler runs later, after answer
    // has returned.
    cloud_.respond([this, command, reply](const PublishedCommand& c) {
      return c.name == command ? reply(c) : cloud_.yard_answer(c);
    });
  }

  // The cloud is declared before the editor it hands out, so it is destroyed after it.
  YardCloud cloud_;
  std::unique_ptr<terrasculpt::Terrasculptor> editor_;
};

TEST_F(MergeOnTheYard, PlanReadsAndWritesNothing) {
  const Json merge = plan(*editor_, 1, 2);
  EXPECT_EQ(merge["keeper"], Json::parse(R"({"id": 1, "name": "Front lawn", "points": 4})"));
  EXPECT_EQ(merge["absorbed"], Json::parse(R"({"id": 2, "name": "Back lawn", "points": 4})"));
  EXPECT_EQ(merge["points"], 6);
  EXPECT_EQ(merge["pathways"], Json::parse("[1]"));
  EXPECT_EQ(merge["sidewalks"], Json::array());
  EXPECT_EQ(merge["plans"], Json::parse("[1, 2]"));
  // "Back only" names zone 2 alone, so the merge would send it to a different zone. It is listed
  // by name for the owner to see before agreeing.
  EXPECT_EQ(merge["plansRetargeted"], Json::parse(R"(["Back only"])"));
  EXPECT_FALSE(without_merged(merge).contains("merged"));
  // The single command is a read, so a preview leaves the robot unchanged.
  EXPECT_EQ(cloud_.published_names(), (std::vector<std::string>{"read_all_plan"}));
}

TEST_F(MergeOnTheYard, RefusalsComeBeforeAnyRobotRead) {
  EXPECT_EQ(testing::failure_text<MergeRefused>([&] { plan(*editor_, 2, 2); }), "those are the same zone.");
  // Two equal ids can be refused without the map. The unknown ids below can be judged only against
  // it, yet they too end before a command is published.
  EXPECT_EQ(cloud_.map_reads(), 0);
  EXPECT_EQ(testing::failure_text<MergeRefused>([&] { apply(*editor_, 9, 2); }), "there is no zone 9 on this map.");
  EXPECT_EQ(testing::failure_text<MergeRefused>([&] { apply(*editor_, 1, 8); }), "there is no zone 8 on this map.");
  EXPECT_TRUE(cloud_.published_names().empty());
}

TEST_F(MergeOnTheYard, ApplyGoesInItsOrderAndLeavesOneArea) {
  const Json log = apply(*editor_, 1, 2);
  // The backup is saved and named before the first zone is written, so each later failure has
  // something to restore. The delete comes last because until then pathways and plans may still
  // point at the absorbed zone.
  EXPECT_EQ(cloud_.published_names(),
            (std::vector<std::string>{"read_all_plan", "get_all_map_backup",
                                      "save_map_backup_and_get_all_map_backup_nameandid", "get_all_map_backup",
                                      "rename_map_backup", "save_clean_area", "save_pathway", "read_all_plan",
                                      "save_plan", "save_plan", "del_clean_area"}));
  // The name puts the absorbed id first and the keeper second.
  EXPECT_EQ(log["backup"]["name"], "pre-merge-2-into-1");
  EXPECT_EQ(log["keeper"], Json::parse(R"({"id": 1, "points": 6})"));
  EXPECT_EQ(log["pathways"], Json::parse("[1]"));
  EXPECT_EQ(log["plans"], Json::parse(R"([{"id": 1, "name": "Whole yard", "areaIds": [1]},
                                          {"id": 2, "name": "Back only", "areaIds": [1]}])"));
  EXPECT_TRUE(log["deleted"].get<bool>());
  EXPECT_FALSE(log["plan"].contains("merged"));

  const Json map = cloud_.yard().map();
  ASSERT_EQ(map["areas"].size(), 1u);
  EXPECT_EQ(map["areas"][0]["range"].size(), 6u);
  EXPECT_EQ(map["pathways"][0]["start_id"], 1);
  EXPECT_EQ(map["pathways"][0]["end_id"], 1);
  EXPECT_EQ(cloud_.yard().plans()[2]["areaIds"], Json::parse("[7]")) << "a plan naming neither is left alone";
}

TEST_F(MergeOnTheYard, APointCountTheRobotChangedStopsAfterTheKeeper) {
  answer("save_clean_area", [this](const PublishedCommand& c) {
    PublishedCommand shorter = c;
    // The yard is handed the outline without its last point, as if the robot had stored 5 of the 6
    // sent.
    shorter.payload["range"].erase(shorter.payload["range"].size() - 1);
    return cloud_.yard_answer(shorter);
  });
  const std::string error = testing::failure_text<MergeRefused>([&] { apply(*editor_, 1, 2); });
  EXPECT_EQ(error,
            "the robot stored 5 points for the enlarged zone but we sent 6. Nothing else was changed; restore the "
            "backup. Part of the merge is already on the robot; restore the backup \u201cpre-merge-2-into-1\u201d to "
            "undo it.");
  // Going on would tie pathways and plans to a zone with a wrong outline, so the keeper's save is
  // the last command sent.
  EXPECT_EQ(cloud_.published_names().back(), "save_clean_area");
  EXPECT_EQ(cloud_.yard().map()["areas"].size(), 2u);
}

TEST_F(MergeOnTheYard, ARefusedPathwaySaveNamesTheBackupThatUndoesIt) {
  answer("save_pathway", [](const PublishedCommand& c) {
    return std::vector<Json>{protocol::reply_envelope(c.name, Json::object(), 1, "busy")};
  });
  // The failure keeps its own type and text, and the advice about the backup is added after it.
  const std::string error = testing::failure_text<terrasculpt::TerrasculptError>([&] { apply(*editor_, 1, 2); });
  EXPECT_EQ(error,
            "save_pathway failed: busy Part of the merge is already on the robot; restore the backup "
            "\u201cpre-merge-2-into-1\u201d to undo it.");
  EXPECT_EQ(cloud_.yard().map()["areas"].size(), 2u) << "the absorbed area is deleted last, so it stays";
}

TEST_F(MergeOnTheYard, ALinkFailurePastTheKeeperIsNotRunAgainBySession) {
  terrasculpt::Session session(
      [this](const std::string&, const std::string&, const std::string&) { return cloud_.editor(); });
  // The second map read falls after the keeper was saved, as the advice in the expected text
  // shows, so the merge is then half done.
  cloud_.on_map_read([](int read) {
    if (read == 2) throw vandrel::MqttConnectionError("MQTT not connected.");
  });
  const std::string error = testing::failure_text<vandrel::YarboSDKError>(
      [&] { session.call("owner@example.com", "pw", "", [](terrasculpt::Editor& e) { return apply(e, 1, 2); }); });
  EXPECT_EQ(error,
            "MQTT not connected. Part of the merge is already on the robot; restore the backup "
            "\u201cpre-merge-2-into-1\u201d to undo it.");
  int backups = 0;
  for (const std::string& name : cloud_.published_names()) {
    // The comparison adds 1 for a match and 0 otherwise. A second run would have taken another
    // backup, this time of a yard already half merged.
    backups += name == "save_map_backup_and_get_all_map_backup_nameandid";
  }
  EXPECT_EQ(backups, 1) << "one backup: the merge ran once";
}

TEST_F(MergeOnTheYard, AMergeRefusalCostsOneSignIn) {
  terrasculpt::Session session(
      [this](const std::string&, const std::string&, const std::string&) { return cloud_.editor(); });
  // The squares lie 4 m apart, so the refusal comes from the outlines and not from a missing zone.
  cloud_.yard().set_map(Json::parse(R"({"areas": [
      {"id": 1, "range": [{"x": 0, "y": 0}, {"x": 1, "y": 0}, {"x": 1, "y": 1}, {"x": 0, "y": 1}]},
      {"id": 2, "range": [{"x": 5, "y": 0}, {"x": 6, "y": 0}, {"x": 6, "y": 1}, {"x": 5, "y": 1}]}]})"));
  EXPECT_EQ(testing::failure_text<MergeRefused>([&] {
              session.call("owner@example.com", "pw", "", [](terrasculpt::Editor& e) { return plan(e, 1, 2); });
            }),
            NOT_TOUCHING);
  EXPECT_EQ(cloud_.logins(), 2) << "the fixture's editor and the session's one";
  // The same map would be refused again, so a second attempt would gain nothing and cost another
  // sign-in and read.
  EXPECT_EQ(cloud_.map_reads(), 1);
}

}  // namespace
}  // namespace corvale::areamerge
