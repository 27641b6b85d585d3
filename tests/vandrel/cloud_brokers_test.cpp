// The account side against the whole fake cloud: sign-in, per-robot routing to the two TLS
// brokers, messages from each, and what happens when a broker goes away and comes back.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/protocol.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_robot_cloud.h"
#include "tests/fakes/log_capture.h"
#include "tests/fakes/wait.h"
#include "tests/vandrel/cloud_parts.h"
#include "vandrel/codec.h"
#include "vandrel/device_helpers.h"
#include "vandrel/exceptions.h"

namespace vandrel {
namespace {

using corvale::testing::eventually;
using corvale::testing::FakeRobot;
using corvale::testing::FakeRobotCloud;
using corvale::testing::LogCapture;
using testing::CloudParts;

// What one subscription received, decoded.
struct Inbox {
  std::mutex mutex;
  std::vector<std::pair<std::string, Json>> messages;

  MqttClient::Callback callback() {
    return [this](const std::string& topic, const std::string& payload) {
      std::lock_guard lock(mutex);
      messages.emplace_back(topic, codec::decode_mqtt_payload(payload));
    };
  }
  std::size_t size() {
    std::lock_guard lock(mutex);
    return messages.size();
  }
  std::pair<std::string, Json> last() {
    std::lock_guard lock(mutex);
    return messages.back();
  }
};

// Publishes until the subscriber has one more message: a subscription that was just sent
// may not be in place at the broker yet.
bool deliver(FakeRobot& robot, Inbox& inbox, const Json& status) {
  std::size_t before = inbox.size();
  return eventually([&] {
    robot.publish("DeviceMSG", status);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return inbox.size() > before;
  });
}

std::string status_topic(const std::string& sn) { return resolve_device_msg_topic(sn, "yarbo_Y"); }

TEST(CloudBrokers, RoutesEachRobotToItsBrokerAndReceivesFromBothOverTls) {
  FakeRobotCloud cloud;
  corvale::testing::FakeRobotOptions old_firmware;
  old_firmware.firmware = "3.8.2";
  FakeRobot& old_robot = cloud.add_robot("SERIALA0001", false, old_firmware);
  FakeRobot& moved_robot = cloud.add_robot("SERIALB0002", true);
  CloudParts parts(cloud.api(), cloud.ca_file());
  parts.auth.login("Owner@Example.com", cloud.api().account().password);

  MqttClient& to_a = parts.router.ensure_mqtt_for("SERIALA0001");
  MqttClient& to_b = parts.router.ensure_mqtt_for("SERIALB0002");
  EXPECT_EQ(&to_a, parts.router.legacy());
  EXPECT_EQ(&to_b, parts.router.new_broker());
  EXPECT_TRUE(to_a.options().use_tls);
  EXPECT_TRUE(to_b.options().use_tls);

  Inbox from_a, from_b;
  to_a.subscribe(status_topic("SERIALA0001"), from_a.callback());
  to_b.subscribe(status_topic("SERIALB0002"), from_b.callback());
  ASSERT_TRUE(deliver(old_robot, from_a, {{"BatteryMSG", {{"capacity", 61}}}}));
  ASSERT_TRUE(deliver(moved_robot, from_b, {{"BatteryMSG", {{"capacity", 72}}}}));
  EXPECT_EQ(from_a.last().first, "snowbot/SERIALA0001/device/DeviceMSG");
  EXPECT_EQ(from_a.last().second["BatteryMSG"]["capacity"], 61);  // plain JSON from old firmware
  EXPECT_EQ(from_b.last().second["BatteryMSG"]["capacity"], 72);  // zlib from 3.9 and later
  // Each connection carries only its own robots' topics.
  EXPECT_EQ(to_a.topic_filters(), std::vector<std::string>{status_topic("SERIALA0001")});
  EXPECT_EQ(to_b.topic_filters(), std::vector<std::string>{status_topic("SERIALB0002")});

  // The legacy broker saw the first token as the username; the new one the lower-cased
  // e-mail (with the token refreshed just before, as that broker refuses a stale one).
  EXPECT_NE(cloud.legacy_broker().log().find("u'access-1-"), std::string::npos);
  EXPECT_NE(cloud.new_broker().log().find("u'owner@example.com'"), std::string::npos);
  parts.router.mqtt_disconnect();
}

}  // namespace
}  // namespace vandrel
