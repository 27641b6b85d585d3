// The editor over the real cloud client against the fake cloud's brokers and a fake robot.
#include <chrono>

#include <gtest/gtest.h>

#include "app/base/json_text.h"
#include "terrasculpt/session.h"
#include "terrasculpt/terrasculptor.h"
#include "tests/fakes/failure.h"
#include "tests/fakes/fake_robot_cloud.h"
#include "tests/fakes/fake_yard.h"
#include "tests/fakes/threads.h"
#include "tests/fakes/wait.h"
#include "tests/vandrel/cloud_parts.h"

namespace terrasculpt {
namespace {

using corvale::testing::CommandScript;
using corvale::testing::FakeYard;

constexpr const char* SERIAL = "SERIALE0001";
constexpr std::string_view NETWORK_THREADS = "cloud-";

class CloudEditor : public ::testing::Test {
 protected:
  CloudEditor() : robot_(cloud_.add_robot(SERIAL, true, yard_options())) {}

  static corvale::testing::FakeRobotOptions yard_options() {
    corvale::testing::FakeRobotOptions options;
    options.map = FakeYard::seeded_map();
    options.plans = FakeYard::seeded_plans();
    options.firmware = "3.9.51";  // a robot that compresses its own replies
    return options;
  }
  std::unique_ptr<Terrasculptor> editor(const std::string& serial = "") {
    return std::make_unique<Terrasculptor>(
        cloud_.api().account().email, cloud_.api().account().password, serial,
        EditorOptions{yarbo_links(vandrel::testing::client_options(cloud_.api(), cloud_.ca_file()))});
  }
  static std::set<Json> ids(const Json& map, const char* key) {
    std::set<Json> found;
    for (const Json& shape : map[key]) found.insert(shape["id"]);
    return found;
  }

  corvale::testing::FakeRobotCloud cloud_;
  corvale::testing::FakeRobot& robot_;
};

TEST_F(CloudEditor, CreatesFindsAndDeletesAnArea) {
  auto ed = editor();
  ed->connect();
  ASSERT_EQ(ed->serial(), SERIAL);
  Json before = ed->get_map();
  EXPECT_EQ(before, FakeYard::seeded_map());

  const Json area = Json::parse(R"({"id": 0, "name": "Herb bed", "range": [{"x": -1.0, "y": -2.0, "phi": 0.0},
      {"x": -3.0, "y": -2.0, "phi": 0.0}, {"x": -3.0, "y": -4.0, "phi": 0.0}]})");
  EXPECT_EQ(ed->save("areas", area)["state"], 0);
  Json after = ed->get_map();
  std::set<Json> added;
  for (const Json& id : ids(after, "areas")) {
    if (!ids(before, "areas").contains(id)) added.insert(id);
  }
  ASSERT_EQ(added.size(), 1u);
  const Json new_id = *added.begin();
  EXPECT_EQ(ed->delete_shape("areas", new_id)["state"], 0);
  EXPECT_EQ(ed->get_map(), FakeYard::seeded_map());

  std::vector<corvale::testing::ReceivedCommand> commands = robot_.commands();
  std::vector<std::string> names;
  for (const auto& command : commands) names.push_back(command.name);
  EXPECT_EQ(names, (std::vector<std::string>{"get_map", "save_clean_area", "get_map", "del_clean_area", "get_map"}));
  const auto& save = commands[1];
  EXPECT_EQ(save.topic, std::string("snowbot/") + SERIAL + "/app/save_clean_area");
  EXPECT_FALSE(save.compressed);
  EXPECT_EQ(save.raw, corvale::json_text::compact(area));
  EXPECT_EQ(commands[3].raw, corvale::json_text::compact(Json{{"id", new_id}}));
}

TEST_F(CloudEditor, AnUnknownSerialLeavesNoLinkAndADroppedEditorClosesItsOwn) {
  {
    auto ed = editor("NOSUCHROBOT");
    EXPECT_EQ(corvale::testing::failure_text<TerrasculptError>([&] { ed->connect(); }),
              "Serial NOSUCHROBOT not on this account.");
  }
  EXPECT_EQ(corvale::testing::threads_named(NETWORK_THREADS), 0);
  {
    auto ed = editor();
    ed->connect();
    EXPECT_EQ(ed->read_plans(), FakeYard::seeded_plans());
    EXPECT_GT(corvale::testing::threads_named(NETWORK_THREADS), 0);
  }
  EXPECT_TRUE(corvale::testing::eventually([] { return corvale::testing::threads_named(NETWORK_THREADS) == 0; }));
}

TEST_F(CloudEditor, ScriptedRobotFaultsReachTheCallerAsTheEditorsOwn) {
  auto ed = editor();
  ed->connect();
  robot_.script("save_plan", CommandScript::refusing("busy", 1));
  EXPECT_EQ(corvale::testing::failure_text<TerrasculptError>([&] {
              ed->save_plan({{"id", 1}, {"name", "Whole yard"}, {"areaIds", {2}}});
            }),
            "save_plan failed: busy");
  robot_.script("save_plan", CommandScript::answering_first("read_all_plan", 1));
  ed->save_plan({{"id", 1}, {"name", "Back only"}, {"areaIds", {2}}});
  EXPECT_EQ(robot_.yard().plans()[0]["name"], "Back only");
  // A robot that keeps less than it was sent: only reading back tells.
  robot_.script("save_pathway", CommandScript::storing(
                                    [](const Json& line) {
                                      Json kept = line;
                                      kept["range"].erase(kept["range"].size() - 1);
                                      return kept;
                                    },
                                    1));
  Json line = FakeYard::seeded_map()["pathways"][0];
  line["range"].push_back({{"x", -6.0}, {"y", 16.0}, {"phi", 0.0}});
  ed->save("pathways", line);
  EXPECT_EQ(ed->get_map()["pathways"][0]["range"].size(), 2u);
}

TEST_F(CloudEditor, ManyMapReadsKeepOneEditorsRepliesFlat) {
  auto ed = editor();
  ed->connect();
  std::size_t most = 0;
  for (int i = 0; i < 2000; ++i) {
    ed->get_map();
    most = std::max(most, ed->retained_replies());
  }
  EXPECT_EQ(most, 0u) << "no command waited, so no reply needed keeping";
}

}  // namespace
}  // namespace terrasculpt
