/*
 * Checks the vault that keeps copies of each robot's plan list in one JSON file, from reading
 * damaged files to writing lost plans back to a robot. record() puts a new snapshot at the front
 * unless the robot's list is unchanged, and newest() and missing() search from there. restore()
 * and verify() work on plan lists and an editor instead of the file. The vault functions take the
 * path on every call, so the tests can write the file by hand between calls and see what the next
 * one makes of it.
 */
#include "app/schedule/planvault.h"

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/fakes/temp_dir.h"
#include "tests/fakes/yard_cloud.h"

namespace corvale::planvault {
namespace {

std::vector<std::int64_t> ids_of_plans(const std::vector<Plan>& plans) {
  std::vector<std::int64_t> ids;
  for (const Plan& plan : plans) ids.push_back(plan.id);
  return ids;
}

class PlanVaultTest : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return dir_.path() / std::string(STORE); }
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // next load().
  void write(const std::string& text) { std::ofstream(file()) << text; }
  // Ids in file order, which is newest first for a file that record() wrote.
  std::vector<std::string> ids() {
    std::vector<std::string> found;
    for (const Snapshot& snapshot : load(file())) found.push_back(snapshot.id);
    return found;
  }

  testing::TempDir dir_;
};

TEST_F(PlanVaultTest, AFileThatCannotBeReadHoldsNoSnapshots) {
  EXPECT_TRUE(load(file()).empty()) << "missing";
  // Covers an empty file, broken JSON, and valid JSON of the wrong shape: a number, snapshots that
  // are no list, and an object without the key.
  for (const char* text : {"", "{not json", "42", R"({"snapshots": 3})", R"({"other": []})"}) {
    write(text);
    EXPECT_TRUE(load(file()).empty()) << text;
  }
}

TEST_F(PlanVaultTest, SnapshotsComeFromTheObjectOrABareListInFileOrder) {
  write(R"({"snapshots": [{"id": "b2", "at": 20.5, "serial": "SN1", "count": 1, "plans": [{"id": 1}]},
                          "junk", {"id": "b9", "at": 9}, {"id": "b1", "at": 10, "plans": []}]})");
  EXPECT_EQ(ids(), (std::vector<std::string>{"b2", "b1"})) << "entries without plans are no snapshots";
  const Snapshot first = load(file()).front();
  EXPECT_DOUBLE_EQ(first.at, 20.5);
  EXPECT_EQ(first.serial, "SN1");
  EXPECT_EQ(first.count, 1);
  EXPECT_FALSE(first.name);

  write(R"([{"id": "b7", "plans": [], "name": "before editing plans"}])");
  ASSERT_EQ(ids(), (std::vector<std::string>{"b7"}));
  EXPECT_EQ(load(file()).front().name, "before editing plans");
  EXPECT_EQ(load(file()).front().serial, "") << "no serial reads as none";
}

TEST_F(PlanVaultTest, SnapshotsWithoutAnIdTakeTheFirstFreeOnesInOrder) {
  write(R"([{"plans": []}, {"id": "b1", "plans": []}, {"id": "", "plans": []}, {"id": "b3", "plans": []},
            {"plans": []}])");
  // Ids present in the file are reserved before gaps are filled: with b1 and b3 taken, the three
  // entries without one get b2, b4 and b5. An empty id counts as absent.
  EXPECT_EQ(ids(), (std::vector<std::string>{"b2", "b1", "b4", "b3", "b5"}));
}

TEST_F(PlanVaultTest, PlansAreNormalisedAndOrderedById) {
  const std::vector<Plan> plans = normalise(Json::parse(R"([
      {"id": 7, "name": "Back", "area_ids": [4, "5", "x"], "enable_self_order": false},
      "not a plan", {"name": "no id"}, {"id": true, "name": "a flag is no id"},
      {"id": "3", "name": "Front", "areaIds": [1, 2.0], "area_ids": [9]},
      {"id": 5.0, "areaIds": "none"}])"));
  // Three of the six entries have a usable id. Text "3" and the float 5.0 are read as whole
  // numbers, while true is refused.
  ASSERT_EQ(plans.size(), 3u);
  EXPECT_EQ(plans[0], (Plan{3, "Front", {1, 2}, true})) << "areaIds wins over area_ids";
  // An areaIds that is no list gives no areas and doesn't drop the plan; a missing
  // enable_self_order reads as true.
  EXPECT_EQ(plans[1], (Plan{5, "", {}, true}));
  EXPECT_EQ(plans[2], (Plan{7, "Back", {4, 5}, false}));
  EXPECT_EQ(plans[2].to_json().dump(), R"({"id":7,"name":"Back","areaIds":[4,5],"enable_self_order":false})");
  // Both spellings of the same plan must compare equal, because record() relies on that to
  // recognise an unchanged list.
  EXPECT_EQ(normalise(Json::parse(R"([{"id": 1, "areaIds": [2]}])")),
            normalise(Json::parse(R"([{"id": 1, "area_ids": [2], "enable_self_order": true}])")));
}

TEST_F(PlanVaultTest, NewestIsTheRobotsFirstSnapshotAndSkipsAWipeWhenAsked) {
  write(R"({"snapshots": [
      {"id": "b4", "at": 40, "serial": "SN2", "plans": [{"id": 9, "name": "Other", "areaIds": [1]}]},
      {"id": "b3", "at": 30, "serial": "SN1", "plans": []},
      {"id": "b2", "at": 20, "serial": "SN1", "plans": [{"id": 1, "name": "Front", "areaIds": [1, 2]}]},
      {"id": "b1", "at": 10, "plans": [{"id": 2, "name": "Unnamed robot", "areaIds": [3]}]}]})");
  // Without the flag an empty list is a valid answer; with it, the search goes on to the robot's
  // next snapshot that holds plans.
  EXPECT_EQ(newest(file(), "SN1")->id, "b3");
  EXPECT_EQ(newest(file(), "SN1", true)->id, "b2") << "the list read after a wipe is not the one to use";
  EXPECT_EQ(newest(file(), "SN2", true)->id, "b4");
  EXPECT_EQ(newest(file(), "", true)->id, "b1") << "absent and empty serials are the same";
  EXPECT_FALSE(newest(file(), "SN3"));
}

TEST_F(PlanVaultTest, PlansByAreaNameEachPlanOnceUnderEveryAreaItMows) {
  Snapshot snapshot;
  // Plan 1 lists area 1 twice but gives its name there once. Plans 1 and 3 share a name and still
  // each appear under their own areas.
  snapshot.plans = {{1, "Front", {1, 2, 1}, true}, {2, "Back", {2}, true}, {3, "Front", {3}, true}};
  const auto by_area = plans_by_area(snapshot);
  EXPECT_EQ(by_area.at(1), (std::vector<std::string>{"Front"}));
  EXPECT_EQ(by_area.at(2), (std::vector<std::string>{"Front", "Back"}));
  EXPECT_EQ(by_area.at(3), (std::vector<std::string>{"Front"}));
  EXPECT_EQ(by_area.size(), 3u);
}

// Plan n is named "Plan n" and mows area n alone, so lists with the same ids are equal and lists
// with different ids never are.
Json plans_of(std::initializer_list<std::int64_t> ids) {
  Json plans = Json::array();
  for (std::int64_t id : ids) {
    plans.push_back({{"id", id}, {"name", "Plan " + std::to_string(id)}, {"areaIds", {id}}});
  }
  return plans;
}

TEST_F(PlanVaultTest, TheSameListTwiceKeepsOneSnapshotAndANameKeepsASecond) {
  ASSERT_TRUE(record(file(), "SN1", plans_of({1, 2}), std::nullopt, 100.0));
  EXPECT_FALSE(record(file(), "SN1", plans_of({2, 1}), std::nullopt, 110.0)) << "order does not make it new";
  EXPECT_FALSE(record(file(), "SN1", Json::parse(R"([{"id": 1, "name": "Plan 1", "area_ids": [1]},
      {"id": 2, "name": "Plan 2", "areaIds": [2], "enable_self_order": true}])"),
                      std::nullopt, 115.0))
      << "area_ids and a spelled-out default are the same plans";
  // A name gets the list stored even though it equals the newest snapshot; the same call without a
  // name would return nothing.
  const std::optional<Snapshot> named = record(file(), "SN1", plans_of({1, 2}), "Before the update", 120.0);
  ASSERT_TRUE(named);
  EXPECT_EQ(named->id, "b2");
  EXPECT_EQ(ids(), (std::vector<std::string>{"b2", "b1"}));
  EXPECT_TRUE(record(file(), "SN2", plans_of({1, 2}), std::nullopt, 130.0)) << "another robot keeps its own";
}

TEST_F(PlanVaultTest, AWipeIsRecordedBesideTheFullListAndMissingNamesWhatWentAndWhatItBreaks) {
  record(file(), "SN1", plans_of({1, 2, 3}), std::nullopt, 100.0);
  // An empty list differs from the full one before it, so it is stored as a change of its own and
  // doesn't replace the full copy.
  ASSERT_TRUE(record(file(), "SN1", Json::array(), std::nullopt, 200.0));
  EXPECT_EQ(newest(file(), "SN1")->count, 0);
  EXPECT_EQ(newest(file(), "SN1", true)->count, 3);

  // Programs name their plans under several keys, as numbers or as text, and all of them are read.
  // Plan 7 was never in the snapshot, so it isn't counted as lost, and the entry that is no object
  // is passed over.
  const Json programs = Json::parse(R"([{"name": "Mondays", "plans": [3, "1"], "planIds": [2]},
      {"name": "Old style", "plans": [], "plan_ids": [7]}, {"planId": "2"}, "junk"])");
  const Lost lost = missing(file(), "SN1", Json::array(), programs);
  EXPECT_EQ(ids_of_plans(lost.gone), (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(lost.breaks_programs, (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(lost.had, 3);
  EXPECT_EQ(lost.now, 0);
  // The time is that of the full snapshot from 100, not of the wipe at 200: the comparison skips
  // empty lists.
  EXPECT_EQ(lost.to_json()["at"], 100.0);

  // With plan 2 still on the robot, 1 and 3 are gone, but only 3 is used by a program.
  const Lost partly = missing(file(), "SN1", plans_of({2}), Json::parse(R"([{"plans": [3]}])"));
  EXPECT_EQ(ids_of_plans(partly.gone), (std::vector<std::int64_t>{1, 3}));
  EXPECT_EQ(partly.breaks_programs, (std::vector<std::int64_t>{3}));
  EXPECT_EQ(partly.to_json()["gone"][0],
            Json::parse(R"({"id": 1, "name": "Plan 1", "areaIds": [1], "enable_self_order": true})"));

  // A robot without snapshots has nothing to lose; the current plan is still counted, and "at" is
  // left out as there is no snapshot to date.
  const Json none = missing(file(), "SN9", plans_of({4})).to_json();
  EXPECT_EQ(none, Json::parse(R"({"gone": [], "breaksPrograms": [], "had": 0, "now": 1})"));
}

TEST_F(PlanVaultTest, AutomaticSnapshotsAreCountedPerRobotAndNamedOnesSurvive) {
  record(file(), "SN1", plans_of({99}), "Spring copy", 1.0);
  record(file(), "SN2", plans_of({1}), std::nullopt, 2.0);
  record(file(), "SN2", plans_of({2}), std::nullopt, 3.0);
  record(file(), "SN2", plans_of({3}), std::nullopt, 4.0);
  // Each list differs from the one before, so none is skipped as a repeat. Of the 45 the five
  // oldest go, leaving those of plans 6 to 45.
  for (int n = 0; n < 45; ++n) record(file(), "SN1", plans_of({n + 1}), std::nullopt, 10.0 + n);
  std::map<std::string, int> automatic;
  int named = 0;
  for (const Snapshot& snapshot : load(file())) {
    if (snapshot.name) {
      ++named;
    } else {
      ++automatic[snapshot.serial];
    }
  }
  EXPECT_EQ(automatic["SN1"], 40);
  EXPECT_EQ(automatic["SN2"], 3) << "one robot's changes never push out another's copies";
  EXPECT_EQ(named, 1);
  EXPECT_EQ(newest(file(), "SN1")->plans.front().id, 45);
  // The named copy is older than everything that was dropped, so it outlasts the limit by its name
  // and not by its age.
  EXPECT_EQ(load(file()).back().name, "Spring copy") << "oldest last";
}

TEST_F(PlanVaultTest, PlanWritesKeepTheirNewestTwentySnapshotsPerRobot) {
  record(file(), "SN2", plans_of({7}), std::string(BEFORE_EDITING), 1.0);
  // The plans are the same each time; it is the name that gets each one stored. Times run from 10
  // to 34, and the newest twenty are 15 to 34.
  for (int n = 0; n < 25; ++n) record(file(), "SN1", plans_of({1}), std::string(BEFORE_EDITING), 10.0 + n);
  std::vector<double> kept;
  for (const Snapshot& snapshot : load(file())) {
    if (snapshot.serial == "SN1") kept.push_back(snapshot.at);
  }
  ASSERT_EQ(kept.size(), 20u);
  EXPECT_EQ(kept.front(), 34.0);
  EXPECT_EQ(kept.back(), 15.0);
  EXPECT_TRUE(newest(file(), "SN2")) << "the other robot's one stays";
}

TEST_F(PlanVaultTest, RenameCutsTheNameAndDeleteRemovesOnlyThatSnapshot) {
  record(file(), "SN1", plans_of({1}), std::nullopt, 1.0);
  record(file(), "SN1", plans_of({2}), std::nullopt, 2.0);
  // 80 letters and one of two bytes in UTF-8, cut to the first 60 characters.
  ASSERT_TRUE(rename(file(), "b1", std::string(80, 'x') + "\u00e9"));
  EXPECT_EQ(by_id(file(), "b1")->name, std::string(60, 'x'));
  // An emptied name also puts the snapshot back under the limit for automatic ones.
  ASSERT_TRUE(rename(file(), "b1", ""));
  EXPECT_FALSE(by_id(file(), "b1")->name) << "an empty name makes it automatic again";
  EXPECT_FALSE(rename(file(), "b9", "x"));
  EXPECT_FALSE(delete_snapshot(file(), "b9"));
  ASSERT_TRUE(delete_snapshot(file(), "b2"));
  EXPECT_EQ(ids(), (std::vector<std::string>{"b1"}));
}

TEST_F(PlanVaultTest, TheFileIsIndentedAndItsTextEscaped) {
  // The parser turns the escape into the letter itself, so the escape found in the file below was
  // made by the writer.
  record(file(), "SN1", Json::parse(R"([{"id": 1, "name": "Vorg\u00e4rten", "areaIds": [1]}])"), std::nullopt, 5.0);
  std::stringstream text;
  text << std::ifstream(file()).rdbuf();
  // Searching backwards from position 0 can match only at the start, which makes this a test of
  // the file's first characters.
  EXPECT_EQ(text.str().rfind("{\n \"snapshots\": [\n  {\n   \"id\": \"b1\",", 0), 0u) << text.str();
  EXPECT_NE(text.str().find("Vorg\\u00e4rten"), std::string::npos);
}

TEST_F(PlanVaultTest, AnUnreadableFileIsSetAsideBeforeANewOneIsWritten) {
  // Broken off inside a plan, as a write that was interrupted would leave it.
  const std::string cut_off = R"({"snapshots": [{"id": "b1", "at": 1, "serial": "SN1", "plans": [{"id": 1)";
  write(cut_off);
  // The recording goes through and starts a fresh file; the unreadable text is moved to a name
  // beside it and not overwritten.
  ASSERT_TRUE(record(file(), "SN1", Json::array(), std::nullopt, 10.0));
  std::filesystem::path aside = file();
  aside += ".unreadable-1";
  std::stringstream kept;
  kept << std::ifstream(aside).rdbuf();
  EXPECT_EQ(kept.str(), cut_off) << "the old copies are still there for the owner";
  EXPECT_EQ(load(file()).size(), 1u);

  write("not json either");
  record(file(), "SN1", plans_of({1}), std::nullopt, 20.0);
  std::filesystem::path second = file();
  second += ".unreadable-2";
  EXPECT_TRUE(std::filesystem::exists(second)) << "a second one does not overwrite the first";
}

TEST_F(PlanVaultTest, TwoThreadsRecordingLoseNothing) {
  std::vector<std::jthread> threads;
  for (const char* serial : {"SN1", "SN2"}) {
    threads.emplace_back([this, serial] {
      // 30 snapshots stay below the limit of 40 per robot, so a missing one can only be a lost
      // write and not a dropped old copy. Both threads read and rewrite the same file.
      for (int n = 0; n < 30; ++n) record(file(), serial, plans_of({n + 1}), std::nullopt, 1.0 + n);
    });
  }
  // Destroying the threads joins them, so the file is read only after both have finished.
  threads.clear();
  std::map<std::string, int> per_robot;
  std::set<std::string> unique;
  for (const Snapshot& snapshot : load(file())) {
    ++per_robot[snapshot.serial];
    unique.insert(snapshot.id);
  }
  EXPECT_EQ(per_robot["SN1"], 30);
  EXPECT_EQ(per_robot["SN2"], 30);
  EXPECT_EQ(unique.size(), 60u) << "every snapshot has an id of its own";
}

TEST(PlanVaultRestore, WritesOnlyTheMissingPlansUnderTheirIdsAndVerifyTellsOkFromWrong) {
  // The robot already has plan 2 exactly as wanted, so restore() must skip it and write only 1 and
  // 3.
  testing::YardCloud cloud({"SN1"}, testing::FakeYard::seeded_map(),
                           Json::parse(R"([{"id": 2, "name": "Plan 2", "areaIds": [2], "enable_self_order": true}])"));
  auto editor = cloud.editor("SN1");
  const Json wanted = plans_of({1, 2, 3});
  const Restored restored = restore(*editor, wanted, editor->read_plans());
  EXPECT_EQ(restored.written, (std::vector<std::int64_t>{1, 3}));
  EXPECT_EQ(restored.skipped, (std::vector<std::int64_t>{2}));
  EXPECT_EQ(restored.sorted, true);
  const Verified verified = verify(wanted, editor->read_plans());
  EXPECT_TRUE(verified.complete()) << verified.to_json().dump();
  EXPECT_EQ(verified.ok, (std::vector<std::int64_t>{1, 2, 3}));

  Json changed = editor->read_plans();
  for (Json& plan : changed) {
    // The plan is still there under its id but mows other areas, so verify() must report it as
    // wrong and not as missing, with what was found under "got".
    if (plan["id"] == 2) plan["areaIds"] = {1, 2};
  }
  const Verified against = verify(wanted, changed.is_array() ? changed : Json::array());
  ASSERT_EQ(against.wrong.size(), 1u);
  EXPECT_EQ(against.wrong[0]["id"], 2);
  EXPECT_EQ(against.wrong[0]["got"]["areaIds"], Json::parse("[1, 2]"));
  EXPECT_EQ(verify(wanted, plans_of({1})).missing, (std::vector<std::int64_t>{2, 3}));

  // The second list claims that plan 1 is on the robot already. restore() goes by the list it is
  // handed, so it writes nothing.
  const Restored nothing = restore(*editor, plans_of({1}), plans_of({1}));
  EXPECT_FALSE(nothing.sorted) << "nothing written asks for no sort";
  EXPECT_TRUE(nothing.written.empty());
}

}  // namespace
}  // namespace corvale::planvault
