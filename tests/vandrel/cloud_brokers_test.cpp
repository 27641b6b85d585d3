// The account side against the whole fake cloud: sign-in, per-robot routing to the two TLS
// brokers, messages from each, and what happens when a broker goes away and comes back.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/base/protocol.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_robot_cloud.h"
#include "tests/fakes/log_capture.h"
#include "tests/fakes/wait.h"
#include "tests/vandrel/cloud_parts.h"
#include "tests/vandrel/inbox.h"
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
using testing::deliver;
using testing::Inbox;

// For this model the helper gives "snowbot/SERIALA0001/device/DeviceMSG" for the serial
// SERIALA0001, as the first test checks.
std::string status_topic(const std::string& sn) { return resolve_device_msg_topic(sn, "yarbo_Y"); }

// One robot sits on each broker, told apart by the second argument of add_robot, and the two also
// differ in firmware, so routing and both payload forms are covered in one run.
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
  // Addresses are compared, not settings: the router must hand out the very client it keeps for
  // that broker, or later calls would open further sessions.
  EXPECT_EQ(&to_a, parts.router.legacy());
  EXPECT_EQ(&to_b, parts.router.new_broker());
  EXPECT_TRUE(to_a.options().use_tls);
  EXPECT_TRUE(to_b.options().use_tls);

  Inbox from_a, from_b;
  to_a.subscribe(status_topic("SERIALA0001"), from_a.raw_callback());
  to_b.subscribe(status_topic("SERIALB0002"), from_b.raw_callback());
  // Separate inboxes show which connection a message came through. ASSERT is needed because last()
  // below relies on something having arrived.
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

// The fake clock goes only to the router's clients, so their retry delays pass when the test says
// so, while the servers and threads run in real time.
TEST(CloudBrokers, ReconnectsWithARefreshedTokenAfterTheBrokerRestarts) {
  FakeRobotCloud cloud;
  FakeRobot& robot = cloud.add_robot("SERIALB0002", true);
  corvale::testing::FakeClock clock;
  CloudParts parts(cloud.api(), cloud.ca_file(), {}, clock);
  parts.login(cloud.api());
  MqttClient& mqtt = parts.router.ensure_mqtt_for("SERIALB0002");
  Inbox inbox;
  mqtt.subscribe(status_topic("SERIALB0002"), inbox.raw_callback());
  ASSERT_TRUE(deliver(robot, inbox, {{"seq", 1}}));
  // Copied by value, because the refresh replaces the token this is later compared with.
  std::string before = *parts.auth.token();
  auto lookups = [&] { return cloud.api().server().count("GET", corvale::testing::FakeCloudApi::MIGRATION_PATH); };
  // Taken after the first routing, so the differences below count only lookups caused by the drop
  // and by the disconnect.
  std::size_t lookups_before = lookups();

  // From here the broker refuses the token the session was opened with.
  cloud.api().expire_access_tokens();
  // The tokens are expired before the stop. The other way round, the client might come back with
  // the old token and the test would prove nothing about the refresh.
  cloud.new_broker().stop();
  // The drop refreshes the token; then the client waits out its first retry delay.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  EXPECT_NE(*parts.auth.token(), before);
  cloud.new_broker().start();
  // The client sleeps on the fake clock, which nothing else moves, so each poll pushes it on by 2
  // seconds while someone is sleeping. The number of retries is left open, since an attempt may
  // come before the broker listens again.
  ASSERT_TRUE(eventually([&] {
    if (clock.sleepers() > 0) clock.advance(2.0);
    return mqtt.is_connected();
  }));
  EXPECT_NE(cloud.new_broker().log().rfind("u'owner@example.com'"), std::string::npos);
  ASSERT_TRUE(deliver(robot, inbox, {{"seq", 2}}));  // subscribed again on the new session
  EXPECT_EQ(inbox.last().second["seq"], 2);

  // The unexpected drop cleared the lookup's memory: the next call asks again.
  parts.router.ensure_mqtt_for("SERIALB0002");
  EXPECT_EQ(lookups(), lookups_before + 1);
  // A disconnect asked for keeps it.
  mqtt.disconnect();
  EXPECT_FALSE(mqtt.is_connected());
  // The same client is reused and reconnected by this call. The count stays at one above the
  // start, so the remembered lookup answered.
  EXPECT_EQ(&parts.router.ensure_mqtt_for("SERIALB0002"), &mqtt);
  EXPECT_TRUE(mqtt.is_connected());
  EXPECT_EQ(lookups(), lookups_before + 1);
  // The filter was subscribed once, before the broker stopped, and has outlived both the drop and
  // the requested disconnect.
  EXPECT_EQ(mqtt.topic_filters(), std::vector<std::string>{status_topic("SERIALB0002")});
  parts.router.mqtt_disconnect();
}

// Two threads ask for the same robot at once. They must share one refresh and one session instead
// of racing to set up the client twice.
TEST(CloudBrokers, ACallMadeWhileTheConnectionOpensWaitsForIt) {
  FakeRobotCloud cloud;
  cloud.add_robot("SERIALB0002", true);
  CloudParts parts(cloud.api(), cloud.ca_file());
  parts.login(cloud.api());
  // Asked beforehand so that the answer is already remembered and the two threads go straight to
  // the connection set-up.
  parts.migration.query("SERIALB0002");

  // Hold the refresh that precedes the new broker's connection, so the first caller is
  // inside the set-up when the second one arrives.
  std::atomic<bool> release{false};
  std::atomic<int> refreshes{0};
  auto& server = cloud.api().server();
  // Counts the call first, then blocks until released, so a count of 1 tells the test that the
  // first caller is inside. The reply repeats the newest token the fake has issued, which the
  // broker still accepts.
  auto refresh = [&](const corvale::testing::HttpRequest&) {
    ++refreshes;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return corvale::testing::HttpReply::json(
        {{"code", 0}, {"data", {{"accessToken", cloud.api().newest_access_token()}}}});
  };
  server.route("POST", corvale::testing::FakeCloudApi::REFRESH_PATH, refresh);
  int sessions_before = cloud.new_broker().connections();
  // Each pointer is written by one thread and read here only after that thread is joined, so
  // neither needs to be atomic.
  MqttClient* first = nullptr;
  MqttClient* second = nullptr;
  std::jthread a([&] { first = &parts.router.ensure_mqtt_for("SERIALB0002"); });
  ASSERT_TRUE(eventually([&] { return refreshes == 1; }));
  std::jthread b([&] { second = &parts.router.ensure_mqtt_for("SERIALB0002"); });
  // Waiting inside the router can't be observed from here, so the pause merely gives the second
  // caller time to get there before the first is let go.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  release = true;
  a.join();
  b.join();
  EXPECT_EQ(first, second);
  EXPECT_EQ(refreshes, 1);
  EXPECT_EQ(cloud.new_broker().connections(), sessions_before + 1);
  EXPECT_TRUE(first->is_connected());
  parts.router.mqtt_disconnect();
}

// This second router shares the configuration, sign-in and lookup with the first but has its own
// clients, so the trust setting is the only thing that differs.
TEST(CloudBrokers, AFailedTlsConnectionIsReportedAndNeverRetriedInThePlain) {
  FakeRobotCloud cloud;
  cloud.add_robot("SERIALA0001", false);
  CloudParts parts(cloud.api(), cloud.ca_file());
  parts.login(cloud.api());
  // Trusting only the system's roots, the test broker's certificate does not verify.
  BrokerRouter untrusting(parts.config, parts.auth, parts.migration, BrokerSettings{"", 5.0});
  int sessions_before = cloud.legacy_broker().connections();
  // FAIL() returns from the test if nothing is thrown, and an exception of another type is not
  // caught here and fails the test as well.
  try {
    untrusting.ensure_mqtt_for("SERIALA0001");
    FAIL() << "connected without a trusted certificate";
  } catch (const MqttConnectionError& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("MQTT connection failed: ")) << e.what();
    EXPECT_NE(std::string(e.what()).find("certificate verify failed"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(untrusting.legacy()->is_connected());
  // An unchanged count rules out a fallback: a second attempt without TLS would have shown up as a
  // session.
  EXPECT_EQ(cloud.legacy_broker().connections(), sessions_before);
}

TEST(CloudBrokers, PlainMqttOnlyWhenTheConfigurationSaysSoAndThenWarnsOnce) {
  FakeRobotCloud cloud;
  FakeRobot& robot = cloud.add_robot("SERIALA0001", false);
  ConfigValues plain;
  // Only the port and the TLS switch are given. The host still comes from the fake's configuration
  // document.
  plain.mqtt_port = cloud.legacy_broker().port();
  plain.mqtt_use_tls = false;
  CloudParts parts(cloud.api(), cloud.ca_file(), plain);
  parts.login(cloud.api());
  // Starts after sign-in but before the first connection, which is where the warning is due.
  LogCapture log;
  MqttClient& mqtt = parts.router.ensure_mqtt_for("SERIALA0001");
  EXPECT_FALSE(mqtt.options().use_tls);
  Inbox inbox;
  mqtt.subscribe(status_topic("SERIALA0001"), inbox.raw_callback());
  ASSERT_TRUE(deliver(robot, inbox, {{"seq", 1}}));
  // The second connection is plain too, yet the count below stays at 1, so the warning is not
  // repeated on reconnecting.
  mqtt.disconnect();
  parts.router.ensure_mqtt_for("SERIALA0001");
  EXPECT_EQ(log.count("crosses the network unencrypted"), 1u) << log.text();
  parts.router.mqtt_disconnect();
}

// The robot is not known to the cloud either, so the message also shows that the missing sign-in
// is noticed before any lookup.
TEST(CloudBrokers, RefusesToRouteOrConnectBeforeSignIn) {
  FakeRobotCloud cloud;
  CloudParts parts(cloud.api(), cloud.ca_file());
  try {
    parts.router.ensure_mqtt_for("SERIALA0001");
    FAIL();
  } catch (const YarboSDKError& e) {
    EXPECT_STREQ(e.what(), "Not authenticated. Call login() first.");
  }
  // Built without the router, to reach the client's own checks. Subscribing, publishing and
  // unsubscribing throw when there is no connection instead of queueing the request.
  MqttClient unsigned_client(parts.auth, MqttClientOptions{});
  EXPECT_THROW(unsigned_client.connect(), MqttConnectionError);
  try {
    unsigned_client.subscribe("snowbot/+/device/DeviceMSG", [](const std::string&, const std::string&) {});
    FAIL();
  } catch (const MqttConnectionError& e) {
    EXPECT_STREQ(e.what(), "MQTT not connected. Call mqtt_connect() first.");
  }
  EXPECT_THROW(unsigned_client.publish("snowbot/X/app/stop", "{}"), MqttConnectionError);
  try {
    unsigned_client.unsubscribe("snowbot/+/device/DeviceMSG");
    FAIL();
  } catch (const MqttConnectionError& e) {
    EXPECT_STREQ(e.what(), "MQTT not connected.");
  }
}

// Unlike the new broker's host, this one has no built-in default, so its absence must surface as
// an error when a robot is routed there.
TEST(CloudBrokers, TheLegacyBrokerNeedsItsAddressFromTheConfiguration) {
  FakeRobotCloud cloud;
  Json config = cloud.client_config();
  config.erase("mqtt_host");
  // Must come before CloudParts is built: its constructor already reads rsa_public_key, which
  // fetches the document, and the provider keeps what it fetched.
  cloud.api().set_config(config);
  cloud.add_robot("SERIALA0001", false);
  CloudParts parts(cloud.api(), cloud.ca_file());
  parts.login(cloud.api());
  try {
    parts.router.ensure_mqtt_for("SERIALA0001");
    FAIL();
  } catch (const YarboSDKError& e) {
    EXPECT_STREQ(e.what(),
                 "legacy broker config missing: mqtt_host/mqtt_port not provided via constructor or /sdk/config");
  }
}

}  // namespace
}  // namespace vandrel
