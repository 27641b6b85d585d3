// The editor over the real cloud client against the fake cloud's brokers and a fake robot.
#include <chrono>

#include <gtest/gtest.h>

#include "app/base/json_text.h"
#include "terrasculpt/backups.h"
#include "terrasculpt/session.h"
#include "terrasculpt/terrasculptor.h"
#include "tests/fakes/failure.h"
#include "tests/fakes/fake_robot_cloud.h"
#include "tests/fakes/fake_yard.h"
#include "tests/fakes/threads.h"
#include "tests/fakes/time_zone.h"
#include "tests/fakes/wait.h"
#include "tests/terrasculpt/editor_fixture.h"
#include "tests/vandrel/cloud_parts.h"

namespace terrasculpt {
namespace {

using corvale::testing::CommandScript;
using corvale::testing::FakeYard;

// Serial of the one robot this fixture adds to its account. It is not the SERIAL in
// terrasculpt::testing, which names the in-process yard robot.
constexpr const char* SERIAL = "SERIALE0001";
// Passed to threads_named to count the client's network threads, so that a count of zero stands
// for no open link.
constexpr std::string_view NETWORK_THREADS = "cloud-";

class CloudEditor : public ::testing::Test {
 protected:
  CloudEditor() : robot_(cloud_.add_robot(SERIAL, true, yard_options())) {}

  // Static, because it is called while the constructor is still initialising members. The map and
  // plans are the same seeds the tests later compare against, so a test can tell an untouched yard
  // by plain equality.
  static corvale::testing::FakeRobotOptions yard_options() {
    corvale::testing::FakeRobotOptions options;
    options.map = FakeYard::seeded_map();
    options.plans = FakeYard::seeded_plans();
    options.firmware = "3.9.51";  // a robot that compresses its own replies
    return options;
  }
  // Builds the editor without connecting it, so a test can watch connect() succeed or fail. With
  // no serial given, connect() settles on the account's robot, as the first test asserts.
  std::unique_ptr<Terrasculptor> editor(const std::string& serial = "") {
    return std::make_unique<Terrasculptor>(
        cloud_.api().account().email, cloud_.api().account().password, serial,
        EditorOptions{yarbo_links(vandrel::testing::client_options(cloud_.api(), cloud_.ca_file()))});
  }
  // Gathers ids into a set, so two maps can be compared whatever order their shapes come in. The
  // key must be present, since a const Json cannot add it.
  static std::set<Json> ids(const Json& map, const char* key) {
    std::set<Json> found;
    for (const Json& shape : map[key]) found.insert(shape["id"]);
    return found;
  }

  // Must stay above robot_: members are initialised in declaration order, and robot_ is a
  // reference obtained from cloud_.add_robot.
  corvale::testing::FakeRobotCloud cloud_;
  corvale::testing::FakeRobot& robot_;
};

// Saves an area, finds it by comparing ids before and after, then deletes it and expects the
// seeded map back. The area goes out with id 0, and the test takes the id it was stored under from
// the map instead of assuming one.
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
  // Fatal on failure, because the next line dereferences the first element.
  ASSERT_EQ(added.size(), 1u);
  const Json new_id = *added.begin();
  EXPECT_EQ(ed->delete_shape("areas", new_id)["state"], 0);
  EXPECT_EQ(ed->get_map(), FakeYard::seeded_map());

  std::vector<corvale::testing::ReceivedCommand> commands = robot_.commands();
  std::vector<std::string> names;
  for (const auto& command : commands) names.push_back(command.name);
  // The exact list also shows that a save and a delete each cost one command, with no extra read
  // around them. The indexes 1 and 3 used below depend on this order.
  EXPECT_EQ(names, (std::vector<std::string>{"get_map", "save_clean_area", "get_map", "del_clean_area", "get_map"}));
  const auto& save = commands[1];
  EXPECT_EQ(save.topic, std::string("snowbot/") + SERIAL + "/app/save_clean_area");
  // The fixture's firmware compresses its own replies, yet the command still goes out plain, which
  // is why raw can be compared with the compact text.
  EXPECT_FALSE(save.compressed);
  EXPECT_EQ(save.raw, corvale::json_text::compact(area));
  EXPECT_EQ(commands[3].raw, corvale::json_text::compact(Json{{"id", new_id}}));
}

// Each editor lives in its own block, so its destructor has run by the time the threads are
// counted.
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
    // Guards the zero counts: if the thread name stopped matching, they would pass without proving
    // anything.
    EXPECT_GT(corvale::testing::threads_named(NETWORK_THREADS), 0);
  }
  // Polled instead of read once, which gives the threads of a working link a moment to end.
  EXPECT_TRUE(corvale::testing::eventually([] { return corvale::testing::threads_named(NETWORK_THREADS) == 0; }));
}

// Each script is given a count of 1, so a fault is used up by one command and the next save starts
// from a normal robot.
TEST_F(CloudEditor, ScriptedRobotFaultsReachTheCallerAsTheEditorsOwn) {
  auto ed = editor();
  ed->connect();
  robot_.script("save_plan", CommandScript::refusing("busy", 1));
  EXPECT_EQ(corvale::testing::failure_text<TerrasculptError>([&] {
              ed->save_plan({{"id", 1}, {"name", "Whole yard"}, {"areaIds", {2}}});
            }),
            "save_plan failed: busy");
  // A reply to a different command is scripted ahead of the save's own. The save must pass over it
  // and still finish, which the stored name confirms.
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
  // The seeded pathway has two points. This makes three, the script stores two, and save() still
  // raises nothing, so the count read back below is 2 and not 3.
  line["range"].push_back({{"x", -6.0}, {"y", 16.0}, {"phi", 0.0}});
  ed->save("pathways", line);
  EXPECT_EQ(ed->get_map()["pathways"][0]["range"].size(), 2u);
}

// Runs a save through Session, which could reconnect and try again, and checks that a save with an
// unknown outcome reaches the robot once. The clock is declared before the session because the
// editors made by the factory hold its address.
TEST_F(CloudEditor, ASaveLeftUnconfirmedIsNeverSentAgain) {
  corvale::testing::FakeClock clock;
  Session session([this, &clock](const std::string& email, const std::string& password, const std::string& serial) {
    auto ed = std::make_unique<Terrasculptor>(
        email, password, serial,
        EditorOptions{yarbo_links(vandrel::testing::client_options(cloud_.api(), cloud_.ca_file())), &clock});
    ed->connect();
    return ed;
  });
  const Json area = Json::parse(R"({"id": 0, "name": "Herb bed", "range": [{"x": -1.0, "y": -2.0, "phi": 0.0},
      {"x": -3.0, "y": -2.0, "phi": 0.0}, {"x": -3.0, "y": -4.0, "phi": 0.0}]})");
  const std::vector<std::pair<const char*, CommandScript>> scripts = {
      {"silent", CommandScript::silent_for(1)},
      {"the link dropped", CommandScript::dropping_link(1)},
      // Last: its answer, released at the end, must not meet a later save's wait.
      {"late: stored, answer held back", CommandScript::late_for(1)},
  };
  for (const auto& [what, script] : scripts) {
    // Starts the record afresh, so the counts below belong to this script alone.
    robot_.clear_commands();
    robot_.script("save_clean_area", script);
    // Moving the fake clock by DEFAULT_TIMEOUT ends the wait without spending the 20 seconds named
    // in the error.
    const std::string error = testing::failure_after(clock, DEFAULT_TIMEOUT, [&] {
      session.call(cloud_.api().account().email, cloud_.api().account().password, SERIAL,
                   [&](Editor& editor) { return editor.save("areas", area); });
    });
    EXPECT_EQ(error, "No reply to save_clean_area within 20s.") << what;
    auto saves = [this] {
      int count = 0;
      for (const std::string& name : robot_.command_names()) count += name == "save_clean_area";
      return count;
    };
    // A second run would have published before the call returned; the broker may still carry it.
    EXPECT_TRUE(corvale::testing::eventually([&] { return saves() >= 1; })) << what;
    // Asks for one command more than have arrived, for example a second when one is there, and
    // expects the 300 ms to run out.
    EXPECT_FALSE(robot_.wait_for_commands(robot_.commands().size() + 1, std::chrono::milliseconds(300))) << what;
    EXPECT_EQ(saves(), 1) << what << ": the save went out once";
    robot_.release_late();
    // Needed before the next script, whose save has to reach the robot again.
    if (std::string(what) == "the link dropped") robot_.reconnect();
  }
  // Two seeded areas plus the late one make three. The silent and dropped rounds add nothing.
  EXPECT_TRUE(corvale::testing::eventually([this] { return robot_.yard().shapes("areas").size() == 3u; }))
      << "only the late save was stored, once";
}

// Samples the count after each of the 2000 reads and keeps the peak, so replies that pile up and
// are later cleared would show as well.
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

TEST_F(CloudEditor, ChangesOneSettingAndKeepsEveryOther) {
  auto ed = editor();
  ed->connect();
  // robotOwn stands for a member the editor has no use for; it must survive the round trip. Both
  // passes have a blade_height of 40, so a change landing in the wrong one would show.
  Json record = Json::parse(R"({"id": 1, "first_clean_params": {"route_angle": 35.0, "blade_height": 40, "speed": 0.5},
                                "double_clean_params": {"route_angle": 125.0, "blade_height": 40}, "edge_mowing": true,
                                "robotOwn": {"x": [1, 2]}})");
  ed->save_area_params(record, 1);
  // Drops the save that set the record up, so the final list covers just one read, one save and
  // one read back.
  robot_.clear_commands();

  Json read = ed->read_area_params(1);
  ASSERT_EQ(read, record);
  read["first_clean_params"]["blade_height"] = 25;
  ed->save_area_params(read, 1);
  Json back = ed->read_area_params(1);
  EXPECT_EQ(back["first_clean_params"]["blade_height"], 25);
  // Undoes the one intended change, so a single comparison covers the rest of the record.
  back["first_clean_params"]["blade_height"] = 40;
  EXPECT_EQ(back, record) << "every other member as it was";
  EXPECT_EQ(robot_.command_names(),
            (std::vector<std::string>{"read_mower_area_params", "save_mower_area_params", "read_mower_area_params"}));
}

// Ten backups are seeded and an eleventh is taken. Seven must go, leaving id 4, two other seeded
// ones and the new one.
TEST_F(CloudEditor, ThePreEditBackupSparesTheOwnersKeptOne) {
  corvale::testing::TimeZone zone("Europe/Amsterdam");
  Json backups = Json::array();
  for (int id = 1; id <= 10; ++id) {
    // Ids other than 4 get timestamps 101 to 110, while id 4 gets 1. By age it would be first to
    // go, so it survives just because its id is passed to auto_backup. A false is_auto_backup does
    // not save the others from pruning.
    backups.push_back({{"id", id},
                       {"name", id == 4 ? "CV-auto kept by the owner" : "CV-auto " + std::to_string(id)},
                       {"timestamp", id == 4 ? 1 : 100 + id},
                       {"is_auto_backup", false}});
  }
  robot_.yard().set_backups(backups);
  auto ed = editor();
  ed->connect();
  // The name comes from the wall clock, which may tick over during the backup, so the name from
  // just before and the one from just after are both accepted.
  const std::string before = pre_edit_name(corvale::system_clock().wall());
  Json taken = ed->auto_backup(AUTO_KEEP, Json::array({4}));
  const std::string name = taken["name"].get<std::string>();
  EXPECT_TRUE(name == before || name == pre_edit_name(corvale::system_clock().wall())) << name;
  std::set<Json> left;
  for (const Json& backup : robot_.yard().backups()) left.insert(backup["id"]);
  EXPECT_TRUE(left.contains(4)) << "the kept backup, though the oldest, stays";
  EXPECT_EQ(robot_.yard().backups().size(), 4u) << "the kept one, two own and the new one";
  EXPECT_EQ(robot_.yard().backups().back()["name"], name);
}

}  // namespace
}  // namespace terrasculpt
