// The bridge against real mosquitto (the embedded broker on a free loopback port), watched by
// a client with the generated login: what every connection publishes, the birth message, the
// last will on a dropped connection and on an orderly stop, and a broker that comes back.
#include "app/bridge/ha_bridge.h"

#include <signal.h>

#include <gtest/gtest.h>

#include "app/bridge/ha_entities.h"
#include "app/bridge/ha_service.h"
#include "app/store/storage.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/mosquitto_broker.h"
#include "tests/fakes/sample_writer.h"
#include "tests/fakes/tcp_relay.h"
#include "tests/fakes/temp_dir.h"
#include "tests/fakes/wait.h"

namespace corvale::homeassistant {
namespace {

using Message = std::pair<std::string, std::string>;

// A client subscribed to everything the bridge publishes, keeping what arrives in order.
class Watcher {
 public:
  Watcher(int port, const std::string& username, const std::string& password) {
    mqtt::Options options;
    options.host = "127.0.0.1";
    options.port = port;
    options.client_id = "watcher-" + std::to_string(++count_);
    options.login = mqtt::Login{username, password};
    mqtt::Handlers handlers;
    handlers.on_message = [this](const std::string& topic, const mqtt::Payload& payload) {
      std::lock_guard lock(mutex_);
      seen_.emplace_back(topic, *payload);
    };
    client_ = std::make_unique<mqtt::Client>(options, handlers);
    client_->connect(5.0);
    client_->subscribe_and_wait("homeassistant/#", 5.0, 1);
    client_->subscribe_and_wait("corvale/#", 5.0, 1);
  }
  std::vector<Message> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  std::size_t count(std::string_view prefix) const {
    std::size_t n = 0;
    for (const auto& [topic, payload] : seen()) n += topic.starts_with(prefix) && topic.ends_with("/config");
    return n;
  }
  // The last payload seen on `topic`, or "".
  std::string last(const std::string& topic) const {
    std::string found;
    for (const auto& [t, payload] : seen()) {
      if (t == topic) found = payload;
    }
    return found;
  }
  bool wait_for(const std::string& topic, const std::string& payload) const {
    return testing::eventually([&] { return last(topic) == payload; }, std::chrono::seconds(10));
  }
  bool wait_configs(std::size_t n) const {
    return testing::eventually([&] { return count("homeassistant/") >= n; }, std::chrono::seconds(10));
  }
  void publish(const std::string& topic, const std::string& payload) { client_->publish(topic, payload, 1); }

 private:
  static inline int count_ = 0;
  // Declared last so it is destroyed first: its loop thread may still deliver a message
  // into seen_ until it stops.
  mutable std::mutex mutex_;
  std::vector<Message> seen_;
  std::unique_ptr<mqtt::Client> client_;
};

const std::string STATE = "corvale/corvale_sn_1/state";
const std::string STATUS = "corvale/corvale_sn_1/status";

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
  ASSERT_TRUE(watcher->wait_for(STATE, R"({"online":true,"battery":56,"charging":true,"activity":"Charging",)"
                                       R"("rtk":"Fixed","error_code":"OK"})"));
  const std::string battery = watcher->last("homeassistant/sensor/corvale_sn_1/battery/config");
  EXPECT_NE(battery.find(R"("configuration_url":"http://127.0.0.1:8477/")"), std::string::npos) << battery;

  // Published live, in order: availability, the six configs in table order, then the state.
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
  for (const auto& [topic, config] : discovery_messages("SN-1", "Back yard", "1.0.12", "http://127.0.0.1:8477/")) {
    expected.push_back(topic);
  }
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

}  // namespace
}  // namespace corvale::homeassistant
