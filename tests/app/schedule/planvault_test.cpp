#include "app/schedule/planvault.h"

#include <fstream>

#include <gtest/gtest.h>

#include "tests/fakes/temp_dir.h"

namespace corvale::planvault {
namespace {

class PlanVaultTest : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return dir_.path() / std::string(STORE); }
  void write(const std::string& text) { std::ofstream(file()) << text; }
  std::vector<std::string> ids() {
    std::vector<std::string> found;
    for (const Snapshot& snapshot : load(file())) found.push_back(snapshot.id);
    return found;
  }

  testing::TempDir dir_;
};

TEST_F(PlanVaultTest, AFileThatCannotBeReadHoldsNoSnapshots) {
  EXPECT_TRUE(load(file()).empty()) << "missing";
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
  EXPECT_EQ(ids(), (std::vector<std::string>{"b2", "b1", "b4", "b3", "b5"}));
}

TEST_F(PlanVaultTest, PlansAreNormalisedAndOrderedById) {
  const std::vector<Plan> plans = normalise(Json::parse(R"([
      {"id": 7, "name": "Back", "area_ids": [4, "5", "x"], "enable_self_order": false},
      "not a plan", {"name": "no id"}, {"id": true, "name": "a flag is no id"},
      {"id": "3", "name": "Front", "areaIds": [1, 2.0], "area_ids": [9]},
      {"id": 5.0, "areaIds": "none"}])"));
  ASSERT_EQ(plans.size(), 3u);
  EXPECT_EQ(plans[0], (Plan{3, "Front", {1, 2}, true})) << "areaIds wins over area_ids";
  EXPECT_EQ(plans[1], (Plan{5, "", {}, true}));
  EXPECT_EQ(plans[2], (Plan{7, "Back", {4, 5}, false}));
  EXPECT_EQ(plans[2].to_json().dump(), R"({"id":7,"name":"Back","areaIds":[4,5],"enable_self_order":false})");
  EXPECT_EQ(normalise(Json::parse(R"([{"id": 1, "areaIds": [2]}])")),
            normalise(Json::parse(R"([{"id": 1, "area_ids": [2], "enable_self_order": true}])")));
}

TEST_F(PlanVaultTest, NewestIsTheRobotsFirstSnapshotAndSkipsAWipeWhenAsked) {
  write(R"({"snapshots": [
      {"id": "b4", "at": 40, "serial": "SN2", "plans": [{"id": 9, "name": "Other", "areaIds": [1]}]},
      {"id": "b3", "at": 30, "serial": "SN1", "plans": []},
      {"id": "b2", "at": 20, "serial": "SN1", "plans": [{"id": 1, "name": "Front", "areaIds": [1, 2]}]},
      {"id": "b1", "at": 10, "plans": [{"id": 2, "name": "Unnamed robot", "areaIds": [3]}]}]})");
  EXPECT_EQ(newest(file(), "SN1")->id, "b3");
  EXPECT_EQ(newest(file(), "SN1", true)->id, "b2") << "the list read after a wipe is not the one to use";
  EXPECT_EQ(newest(file(), "SN2", true)->id, "b4");
  EXPECT_EQ(newest(file(), "", true)->id, "b1") << "absent and empty serials are the same";
  EXPECT_FALSE(newest(file(), "SN3"));
}

TEST_F(PlanVaultTest, PlansByAreaNameEachPlanOnceUnderEveryAreaItMows) {
  Snapshot snapshot;
  snapshot.plans = {{1, "Front", {1, 2, 1}, true}, {2, "Back", {2}, true}, {3, "Front", {3}, true}};
  const auto by_area = plans_by_area(snapshot);
  EXPECT_EQ(by_area.at(1), (std::vector<std::string>{"Front"}));
  EXPECT_EQ(by_area.at(2), (std::vector<std::string>{"Front", "Back"}));
  EXPECT_EQ(by_area.at(3), (std::vector<std::string>{"Front"}));
  EXPECT_EQ(by_area.size(), 3u);
}

}  // namespace
}  // namespace corvale::planvault
