// What Home Assistant finds on the broker, read as Home Assistant reads it: the program itself
// (`serve`, with the bridge and its embedded broker switched on) records a mowing robot of the
// stand-in cloud, and a client with the generated login keeps every retained configuration,
// availability and state from before the robot is heard until the program stops. Each
// configuration is checked against Home Assistant's discovery rules, each state against every
// entity's template, and the availability against what the recording knows.
#include <signal.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>

#include "app/base/json_text.h"
#include "app/base/subprocess.h"
#include "app/store/storage.h"
#include "tests/app/bridge/ha_rules.h"
#include "tests/app/bridge/ha_watcher.h"
#include "tests/fakes/fake_mower.h"
#include "tests/fakes/fake_robot_cloud.h"
#include "tests/fakes/loopback_port.h"
#include "tests/fakes/sample_writer.h"
#include "tests/fakes/temp_dir.h"
#include "tests/fakes/wait.h"

namespace corvale::ha_published {
namespace {

namespace fs = std::filesystem;
using testing::HaWatcher;
namespace rules = testing::ha_rules;

const std::string SERIAL = "SERIALH0001";
const std::string NODE = "corvale_serialh0001";
const std::string BRIDGE_STATUS = "corvale/" + NODE + "/status";
const std::string ROBOT_STATUS = "corvale/" + NODE + "/robot_status";
const std::string STATE = "corvale/" + NODE + "/state";

// The generated password once the program has saved it, or "".
std::string saved_password(const fs::path& config) {
  std::ifstream in(config);
  const Json saved = Json::parse(in, nullptr, false);
  return saved.is_discarded() ? std::string() : saved.value("ha_password", "");
}

// The configurations (the newest of each topic) and every state seen, in order.
struct Seen {
  std::map<std::string, Json> configs;
  std::vector<Json> states;
};

Seen read(const HaWatcher& watcher) {
  Seen seen;
  for (const auto& [topic, payload] : watcher.seen()) {
    if (topic.ends_with("/config")) seen.configs[topic] = Json::parse(payload);
    if (topic == STATE) seen.states.push_back(Json::parse(payload));
  }
  return seen;
}

// Every broken rule of the configurations and of each state under each of them, and of the
// availability topics they name against what was published there.
rules::Problems problems_of(const HaWatcher& watcher) {
  const Seen seen = read(watcher);
  rules::Problems problems;
  std::set<std::string> unique_ids;
  std::set<std::string> entity_ids;
  std::set<std::string> devices;
  for (const auto& [topic, config] : seen.configs) {
    for (const std::string& problem : rules::config_problems(topic, config)) problems.push_back(problem);
    for (const Json& state : seen.states) {
      for (const std::string& problem : rules::state_problems(topic, config, state)) problems.push_back(problem);
    }
    for (const Json& entry : member_or_null(config, "availability")) {
      const std::string said = watcher.last(entry.value("topic", ""));
      if (said != entry.value("payload_available", "") && said != entry.value("payload_not_available", "")) {
        problems.push_back(topic + ": availability topic " + entry.value("topic", "") + " holds \"" + said + "\"");
      }
    }
    // Home Assistant keeps the first of two entities with one unique_id and refuses the other.
    if (!unique_ids.insert(config.value("unique_id", "")).second) {
      problems.push_back(topic + ": unique_id taken by another entity");
    }
    if (!entity_ids.insert(config.value("default_entity_id", "")).second) {
      problems.push_back(topic + ": default_entity_id taken by another entity");
    }
    devices.insert(json_text::compact(member_or_null(config, "device")["identifiers"]));
  }
  if (devices.size() != 1) problems.push_back("the entities name more than one device");
  return problems;
}

// The mower lives in step with real time, reporting each half second, until `done` or the limit.
template <typename Done>
bool live_until(testing::FakeMower& mower, Done&& done, double limit_s) {
  for (double lived = 0; lived < limit_s; lived += 0.5) {
    mower.advance(0.5);
    if (testing::eventually(done, std::chrono::milliseconds(500))) return true;
  }
  return false;
}

TEST(HomeAssistantAsItSeesTheBridge, EveryRetainedConfigurationAndStateKeepsTheRules) {
  testing::TempDir folder;
  const fs::path data = folder.path() / "data";
  const fs::path db = folder.path() / "corvale.db";
  fs::create_directories(data);
  // The recording heard the robot two minutes ago, before this start: it knows no battery yet.
  {
    storage::Storage(db).close();
    testing::SampleWriter writer(db);
    const double then = system_clock().wall() - 120;
    writer.add(writer.start_session(SERIAL, std::nullopt, then - 60), then, SERIAL, {{"working_state", 0}});
  }
  testing::FakeRobotCloud cloud(testing::FakeCloudAccount{"owner@example.com", "owner password"});
  testing::FakeRobotOptions robot_options;
  robot_options.firmware = "3.13.0";
  testing::FakeRobot& robot = cloud.add_robot(SERIAL, true, robot_options);
  testing::FakeMower mower(robot);
  const int ha_port = testing::free_loopback_port();
  std::ofstream(data / "config.json")
      << R"({"licence_accepted": true, "yarbo_email": "owner@example.com", "yarbo_password": "owner password",)"
      << R"( "enable_https": false, "auto_start": true, "recording_retention_days": 0, "raw_retention_days": 0,)"
      << R"( "retention_policy": 2, "robots": [{"host": "", "serial": ")" << SERIAL << R"(", "name": "Back yard"}],)"
      << R"( "ha_enabled": true, "ha_port": )" << ha_port << "}";
  subprocess::Child program({CORVALE_PROGRAM, "serve", "--db", db.string(), "--port",
                             std::to_string(testing::free_loopback_port()), "--bind", "127.0.0.1"},
                            {.environment = {{"CORVALE_DATA_DIR", data.string()},
                                             {"CORVALE_CLOUD_URL", cloud.api().base_url()},
                                             {"CORVALE_CLOUD_CA", cloud.ca_file()}}});
  std::string password;
  ASSERT_TRUE(testing::eventually([&] { return !(password = saved_password(data / "config.json")).empty(); },
                                  std::chrono::seconds(30)))
      << program.out_so_far() << program.err_so_far();

  // At once, as Home Assistant finds them: the robot unheard for two minutes is unavailable
  // but for its Online sensor, and the battery it never reported renders no value.
  HaWatcher watcher(ha_port, "homeassistant", password);
  ASSERT_TRUE(watcher.wait_configs(6)) << program.err_so_far();
  ASSERT_TRUE(watcher.wait_for(BRIDGE_STATUS, "online"));
  ASSERT_TRUE(watcher.wait_for(ROBOT_STATUS, "offline"));
  ASSERT_TRUE(testing::eventually([&] { return !read(watcher).states.empty(); }));
  EXPECT_EQ(read(watcher).states.front(),
            Json({{"online", false}, {"charging", false}, {"activity", "Standby"}, {"error_code", "OK"}}));
  const Json first = read(watcher).configs.at("homeassistant/sensor/" + NODE + "/battery/config");
  EXPECT_EQ(first["device"]["serial_number"], SERIAL);
  EXPECT_EQ(first["device"]["name"], "Back yard");
  EXPECT_FALSE(first["device"].contains("sw_version")) << "no firmware recorded yet";
  EXPECT_EQ(first["origin"]["name"], "Corvale");
  EXPECT_EQ(rules::Problems{}, problems_of(watcher));

  // The robot speaks: available again with its firmware and head, and a battery figure.
  const bool heard = live_until(
      mower, [&] { return watcher.last(ROBOT_STATUS) == "online" && watcher.count("homeassistant/") >= 12; }, 40);
  ASSERT_TRUE(heard) << program.err_so_far();
  const Json device = read(watcher).configs.at("homeassistant/sensor/" + NODE + "/battery/config")["device"];
  EXPECT_EQ(device["sw_version"], "3.13.0") << "the robot's own firmware, not the bridge's version";
  EXPECT_EQ(device["model"], "Yarbo Mower");
  ASSERT_TRUE(testing::eventually([&] {
    const auto states = read(watcher).states;
    return states.back().value("online", false) && states.back().contains("battery");
  }));

  // It mows: the activity is one of its enum's options.
  mower.start_plan(1);
  ASSERT_TRUE(live_until(mower, [&] { return read(watcher).states.back().value("activity", "") == "Working"; }, 30));

  // Home Assistant restarts and says so: everything again, under the same rules.
  const std::size_t configs = watcher.count("homeassistant/");
  watcher.publish("homeassistant/status", "online");
  ASSERT_TRUE(watcher.wait_configs(configs + 6));
  EXPECT_EQ(rules::Problems{}, problems_of(watcher));

  program.send(SIGTERM);
  EXPECT_EQ(program.wait(30.0).status, 0);
  EXPECT_TRUE(watcher.wait_for(BRIDGE_STATUS, "offline")) << "an orderly stop leaves every entity unavailable";
}

}  // namespace
}  // namespace corvale::ha_published
