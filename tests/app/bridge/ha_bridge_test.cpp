// The bridge against real mosquitto (the embedded broker on a free loopback port), watched by
// a client with the generated login: what every connection publishes, the birth message, the
// last will on a dropped connection and on an orderly stop, a broker that comes back, and (on a
// fake clock) the robot's own availability and device entry following the recording.
#include "app/bridge/ha_bridge.h"

#include <signal.h>

#include <gtest/gtest.h>

#include "app/bridge/ha_entities.h"
#include "app/bridge/ha_service.h"
#include "app/bridge/latest_readings.h"
#include "app/store/storage.h"
#include "tests/app/bridge/ha_watcher.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/mosquitto_broker.h"
#include "tests/fakes/sample_writer.h"
#include "tests/fakes/tcp_relay.h"
#include "tests/fakes/temp_dir.h"
#include "tests/fakes/wait.h"

namespace corvale::homeassistant {
namespace {

using Watcher = testing::HaWatcher;

const std::string STATE = "corvale/corvale_sn_1/state";
const std::string STATUS = "corvale/corvale_sn_1/status";
const std::string ROBOT_STATUS = "corvale/corvale_sn_1/robot_status";

class HaBridgeTest : public ::testing::Test {
 protected:
  HaBridgeTest() : store_(folder_.path() / "corvale.db"), settings_(config::Settings{}) {
    testing::SampleWriter writer(folder_.path() / "corvale.db");
    const double now = system_clock().wall();
    const auto session = writer.start_session("SN-1", std::nullopt, now - 60);
    writer.add(session, now - 5, "SN-1", {{"battery_capacity", 55.5}, {"rtk_status", 4}, {"charge_state", 2}});
    settings_.change([](config::Settings& s) {
      s.ha_enabled = true;
      s.ha_port = testing::free_loopback_port();
    });
  }

  std::unique_ptr<Service> start(double interval_s = 600.0) {
    ServiceOptions options;
    options.serial = "SN-1";
    options.robot_name = "Back yard";
    options.version = "1.0.12";
    options.passwd_path = folder_.path() / "ha-passwd";
    options.probe_target = "127.0.0.1";
    options.broker.bind = "127.0.0.1";
    options.broker.restart_initial_s = 0.05;
    options.interval_s = interval_s;
    return start_service(settings_, store_, options);
  }
  int port() const { return static_cast<int>(settings_.copy().ha_port); }
  std::unique_ptr<Watcher> watch() {
    const auto s = settings_.copy();
    return std::make_unique<Watcher>(port(), s.ha_username, s.ha_password);
  }

  testing::TempDir folder_;
  storage::Storage store_;
  config::LiveSettings settings_;
};

TEST_F(HaBridgeTest, EveryConnectionPublishesAvailabilityDiscoveryAndState) {
  auto service = start();
  const auto s = settings_.copy();
  EXPECT_EQ(s.ha_username, "homeassistant") << "the generated login is in the live settings";
  EXPECT_EQ(s.ha_password.size(), 24u);
  auto watcher = watch();  // the retained messages, as Home Assistant finds them at its start
  ASSERT_TRUE(watcher->wait_configs(6));
  ASSERT_TRUE(watcher->wait_for(STATUS, "online"));
  ASSERT_TRUE(watcher->wait_for(ROBOT_STATUS, "online")) << "heard 5 s ago";
  ASSERT_TRUE(watcher->wait_for(STATE, R"({"online":true,"battery":56,"charging":true,"activity":"Charging",)"
                                       R"("rtk":"Fixed","error_code":"OK"})"));
  const std::string battery = watcher->last("homeassistant/sensor/corvale_sn_1/battery/config");
  EXPECT_NE(battery.find(R"("configuration_url":"http://127.0.0.1:8477/")"), std::string::npos) << battery;

  // Published live, in order: the six configs in table order, the robot's availability, then
  // the state.
  const std::size_t before = watcher->seen().size();
  watcher->publish("homeassistant/status", "offline");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(watcher->seen().size(), before + 1) << "offline only echoes back";
  watcher->publish("homeassistant/status", "online\n");
  ASSERT_TRUE(watcher->wait_configs(12));
  ASSERT_TRUE(testing::eventually([&] { return watcher->seen().back().first == STATE; }));
  std::vector<std::string> order;
  const auto seen = watcher->seen();
  for (std::size_t i = before + 2; i < seen.size(); ++i) order.push_back(seen[i].first);
  std::vector<std::string> expected;
  for (const auto& [topic, config] : discovery_messages({.serial = "SN-1"}, "1.0.12")) expected.push_back(topic);
  expected.push_back(ROBOT_STATUS);
  expected.push_back(STATE);
  EXPECT_EQ(order, expected);
}

TEST_F(HaBridgeTest, TheWillSaysOfflineWhenTheConnectionDropsAndAStopSaysItToo) {
  // The bridge reaches the embedded broker through a relay that can drop its connection.
  auto service = start();
  testing::TcpRelay relay(port());
  const auto s = settings_.copy();
  BridgeOptions options;
  options.host = "127.0.0.1";
  options.port = relay.port();
  options.serial = "SN-2";
  options.version = "1.0.12";
  options.username = s.ha_username;
  options.password = s.ha_password;
  options.interval_s = 600;
  options.retry_initial_s = 0.05;
  options.snapshot = [] { return std::optional<Snapshot>(); };
  const std::string status = availability_topic("SN-2");
  auto watcher = watch();
  Bridge bridge(options);
  bridge.start();
  ASSERT_TRUE(watcher->wait_for(status, "online"));
  EXPECT_EQ(watcher->last(state_topic("SN-2")), "") << "no snapshot, no state";
  relay.stop();  // the socket closes without DISCONNECT, and no reconnection gets through
  ASSERT_TRUE(watcher->wait_for(status, "offline"));
  EXPECT_EQ(watch()->wait_for(status, "offline"), true) << "retained";

  auto stopped = watch();
  ASSERT_TRUE(stopped->wait_for(STATUS, "online"));
  service->stop();  // the bridge of SN-1 says offline before it goes, then the broker ends
  EXPECT_EQ(stopped->last(STATUS), "offline");
}

TEST_F(HaBridgeTest, AKilledBrokerComesBackAndTheBridgePublishesAgain) {
  auto service = start();
  const auto first = service->broker()->child_pid();
  ASSERT_TRUE(first);
  ASSERT_TRUE(watch()->wait_configs(6));
  ::kill(*first, SIGKILL);
  // No persistence: what a new client finds was published again after the restart.
  ASSERT_TRUE(testing::eventually(
      [&] {
        const auto now = service->broker()->child_pid();
        if (!now || *now == *first) return false;
        try {
          return watch()->wait_configs(6);
        } catch (const mqtt::MqttError&) {
          return false;
        }
      },
      std::chrono::seconds(20)));
  EXPECT_TRUE(watch()->wait_for(STATUS, "online"));
}

TEST_F(HaBridgeTest, AnOwnersBrokerWithoutHostFailsBeforeAnythingStarts) {
  settings_.change([](config::Settings& s) { s.ha_run_broker = false; });
  try {
    start();
    ADD_FAILURE() << "started without a host";
  } catch (const ServiceError& e) {
    EXPECT_STREQ(e.what(), "external broker selected but no ha_host is set");
  }
  EXPECT_FALSE(std::filesystem::exists(folder_.path() / "ha-passwd"));
  EXPECT_EQ(settings_.copy().ha_password, "") << "no login made";
}

// On a fake clock: the robot goes quiet past 90 s, is heard again with a new firmware, and each
// change goes out at the next look (a second), not at the next 10 s state.
TEST(HaBridgeRobot, TheRobotsAvailabilityAndDeviceEntryFollowTheRecording) {
  testing::TempDir folder;
  // A woken sleeper stops counting at once, so waiting for the publish thread to sleep again
  // means its pass is over.
  testing::FakeClock clock;
  storage::Storage store(folder.path() / "corvale.db");
  testing::SampleWriter writer(folder.path() / "corvale.db");
  const auto session = writer.start_session("SN-1", std::nullopt, clock.wall() - 600);
  writer.add(session, clock.wall() - 80, "SN-1",
             {{"battery_capacity", 50}, {"head_type", 3}, {"fw_version", std::string("3.9.0")}});
  testing::MosquittoBroker broker;
  Watcher watcher(broker.port());
  auto readings = std::make_shared<LatestReadings>(store, "SN-1", clock);
  BridgeOptions options;
  options.host = "127.0.0.1";
  options.port = broker.port();
  options.serial = "SN-1";
  options.version = "1.0.12";
  options.interval_s = 10;
  options.snapshot = [readings] { return std::optional<Snapshot>(readings->read()); };
  Bridge bridge(options, clock);
  bridge.start();
  const std::string battery_config = "homeassistant/sensor/corvale_sn_1/battery/config";
  ASSERT_TRUE(watcher.wait_for(ROBOT_STATUS, "online"));
  ASSERT_TRUE(watcher.wait_configs(6));
  Json device = Json::parse(watcher.last(battery_config))["device"];
  EXPECT_EQ(device["sw_version"], "3.9.0");
  EXPECT_EQ(device["model"], "Yarbo Mower");
  EXPECT_EQ(device["serial_number"], "SN-1");

  // The connection's state goes out after the robot's status: seen here before it is counted.
  ASSERT_TRUE(testing::eventually([&] { return watcher.count_on(STATE) == 1; }));
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  const std::size_t states = watcher.count_on(STATE);
  clock.advance(1);
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  EXPECT_EQ(watcher.count_on(STATE), states) << "nothing changed and the state is not due";

  clock.advance(9);  // the sample is now 90 s old
  ASSERT_TRUE(watcher.wait_for(ROBOT_STATUS, "offline"));
  ASSERT_TRUE(watcher.wait_for(STATE, R"({"online":false,"battery":50,"charging":false,"activity":"Standby",)"
                                      R"("error_code":"OK"})"));
  EXPECT_EQ(watcher.count("homeassistant/"), 6u) << "the device entry did not change";

  ASSERT_TRUE(clock.wait_for_sleepers(1));
  writer.add(session, clock.wall(), "SN-1", {{"battery_capacity", 49}, {"fw_version", std::string("3.10.0")}});
  clock.advance(1);
  ASSERT_TRUE(watcher.wait_for(ROBOT_STATUS, "online"));
  ASSERT_TRUE(watcher.wait_configs(12)) << "published again for the new firmware";
  device = Json::parse(watcher.last(battery_config))["device"];
  EXPECT_EQ(device["sw_version"], "3.10.0");
  EXPECT_EQ(device["model"], "Yarbo Mower") << "the head is still the newest known";
  EXPECT_TRUE(watcher.wait_for(STATE, R"({"online":true,"battery":49,"charging":false,"activity":"Standby",)"
                                      R"("error_code":"OK"})"));
  bridge.stop();
}

}  // namespace
}  // namespace corvale::homeassistant
