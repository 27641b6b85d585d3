/*
 * Runs the local MQTT transport against a broker started for each test, with fake robots
 * publishing to it. Messages travel from a robot through the broker to the transport's callback,
 * where a collector keeps them for the checks. Subscriptions, retries and dropped payloads are
 * mostly followed through the captured log, so the capture has to exist before the transport
 * starts. Tests of retries and message age run on a fake clock, which may be advanced only when
 * the thread concerned is already asleep on it.
 */
#include "app/transport/local.h"

#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "app/base/codec.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_robot.h"
#include "tests/fakes/log_capture.h"
#include "tests/fakes/mosquitto_broker.h"
#include "tests/fakes/received.h"
#include "tests/fakes/wait.h"

namespace corvale::transport {
namespace {

using testing::eventually;
using testing::FakeRobot;
using testing::LogCapture;
using testing::MosquittoBroker;
using testing::Received;

// Options for a plain connection to the broker, without login. A serial of nullopt makes the
// transport listen to every robot.
LocalOptions local_to(const MosquittoBroker& broker, std::optional<std::string> serial) {
  LocalOptions options;
  options.host = broker.host();
  options.port = broker.port();
  options.serial = std::move(serial);
  return options;
}

// The firmware decides how the robot encodes its payloads: with 3.8.2, as one test below uses,
// encode gives plain JSON text.
testing::FakeRobotOptions robot_on(const MosquittoBroker& broker, std::string serial, std::string firmware = "3.9.51") {
  testing::FakeRobotOptions options;
  options.port = broker.port();
  options.serial = std::move(serial);
  options.firmware = std::move(firmware);
  return options;
}

// The subscription is not acknowledged to the transport, so publish until one arrives.
bool publish_until_received(FakeRobot& robot, const std::string& leaf, const std::string& bytes, const Received& got) {
  // Meant for the first message only: with something already in the collector it succeeds after a
  // single publish. Several copies may arrive, so callers look at the front entry or accept
  // repeats.
  return eventually([&] {
    robot.publish_bytes(leaf, bytes);
    return got.size() > 0;
  });
}

TEST(LocalTransport, WithASerialSubscribesItsFourTopicsAndKeepsTheWireBytes) {
  MosquittoBroker broker;
  LogCapture log;
  FakeRobot robot(robot_on(broker, "SIMULATED0001"));
  FakeRobot neighbour(robot_on(broker, "OTHER0002"));
  robot.start();
  neighbour.start();
  Received got;
  LocalMqttTransport transport(local_to(broker, "SIMULATED0001"));
  transport.start(got.callback());
  // This topic is the last of the four to be subscribed, so once its line is there the other three
  // have been logged as well and can be counted.
  ASSERT_TRUE(log.wait_for("subscribed snowbot/SIMULATED0001/device/cloud_points_feedback"));
  for (const std::string& topic : device_topics("SIMULATED0001")) EXPECT_EQ(log.count("subscribed " + topic), 1u);
  EXPECT_EQ(log.count("subscribed "), 4u);
  EXPECT_EQ(log.count("connecting to 127.0.0.1:" + std::to_string(broker.port()) + " as corvale_"), 1u);

  // Neither of these two may arrive: the first belongs to another serial, the second uses a leaf
  // outside the four. They go out before the wanted report, so if they got through they would show
  // up at the front.
  neighbour.publish("DeviceMSG", Json{{"from", "neighbour"}});
  robot.publish_bytes("data_feedback", robot.encode(Json{{"topic", "get_map"}}));
  // Encoded once and kept, so that raw() can be compared byte for byte with what went over the
  // wire.
  const std::string wire = codec::compress(Json{{"BatteryMSG", {{"capacity", 55}}}});
  ASSERT_TRUE(publish_until_received(robot, "DeviceMSG", wire, got));
  Message first = got.all().front();
  EXPECT_EQ(first.topic(), "snowbot/SIMULATED0001/device/DeviceMSG");
  EXPECT_EQ(first.serial(), "SIMULATED0001");
  EXPECT_EQ(first.kind(), DEVICE_MSG);
  ASSERT_NE(first.raw(), nullptr);
  EXPECT_EQ(*first.raw(), wire);
  EXPECT_EQ(first.data()["BatteryMSG"]["capacity"], 55);
  for (const Message& message : got.all()) EXPECT_EQ(message.serial(), "SIMULATED0001");
  EXPECT_TRUE(transport.connected());
  EXPECT_EQ(transport.host(), "127.0.0.1");
}

TEST(LocalTransport, WithoutASerialListensToEveryRobot) {
  MosquittoBroker broker;
  LogCapture log;
  FakeRobot plain_robot(robot_on(broker, "OLDFIRMWARE1", "3.8.2"));
  plain_robot.start();
  Received got;
  LocalMqttTransport transport(local_to(broker, std::nullopt));
  transport.start(got.callback());
  // One filter covers everything: + stands for any serial and # for whatever follows device/.
  ASSERT_TRUE(log.wait_for("subscribed snowbot/+/device/#"));
  EXPECT_EQ(log.count("subscribed "), 1u);
  ASSERT_TRUE(publish_until_received(plain_robot, "heart_beat", plain_robot.encode(Json{{"working_state", 1}}), got));
  Message beat = got.all().front();
  EXPECT_EQ(beat.serial(), "OLDFIRMWARE1");
  EXPECT_EQ(beat.kind(), HEART_BEAT);
  EXPECT_EQ(*beat.raw(), R"({"working_state":1})");
}

TEST(LocalTransport, LateBrokerGivesThreeWarningsAndOneReconnectedLine) {
  testing::BrokerOptions later;
  // The broker has its port from the beginning but does not listen yet, so the transport's
  // attempts are refused.
  later.start = false;
  MosquittoBroker broker(later);
  LogCapture log;
  testing::FakeClock clock;
  LocalMqttTransport transport(local_to(broker, "SIMULATED0001"), clock);
  transport.start(nullptr);
  const std::string where = "127.0.0.1:" + std::to_string(broker.port());
  // Each round waits for the attempt to be counted and the retry to be asleep, then skips 60
  // seconds to trigger the next. The fifth round does not advance, which leaves the count at five.
  for (int attempt = 1; attempt <= 5; ++attempt) {
    ASSERT_TRUE(eventually([&] { return transport.connect_attempts() == attempt; })) << attempt;
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    if (attempt < 5) clock.advance(60);
  }
  // Five refusals but only three lines: the warnings stop after the third while the attempts go
  // on.
  EXPECT_EQ(log.count("cannot reach " + where + " (rc=Connection refused) — retrying in the background"), 3u);
  EXPECT_FALSE(transport.connected());

  // The broker has to be up before the clock moves, or a sixth refusal would make the line below
  // say 6. The attempt that succeeds is not counted.
  broker.start();
  clock.advance(60);
  ASSERT_TRUE(log.wait_for("reconnected to " + where + " after 5 attempt(s)"));
  EXPECT_EQ(log.count("reconnected to"), 1u);
  ASSERT_TRUE(eventually([&] { return transport.connected(); }));
  ASSERT_TRUE(log.wait_for("subscribed ", 4));

  // A broker restart: the loss is logged, and the subscriptions come back with it.
  broker.stop();
  ASSERT_TRUE(log.wait_for("lost " + where + " (rc="));
  EXPECT_NE(log.lines().back().find("will keep retrying"), std::string::npos);
  broker.start();
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(1);
  // Eight in total: four from the first connection and four more after the restart.
  ASSERT_TRUE(log.wait_for("subscribed ", 8));
  EXPECT_EQ(log.count("reconnected to"), 1u);  // a loss is not a refusal: no attempt counted
}

TEST(LocalTransport, UndecodablePayloadsAreCountedLoggedThreeTimesAndDropped) {
  MosquittoBroker broker;
  LogCapture log;
  testing::FakeClock clock;
  FakeRobot robot(robot_on(broker, "SIMULATED0001"));
  robot.start();
  Received got;
  LocalMqttTransport transport(local_to(broker, "SIMULATED0001"), clock);
  transport.start(got.callback());
  ASSERT_TRUE(log.wait_for("subscribed ", 4));
  EXPECT_EQ(transport.seconds_since_message(), std::nullopt);
  // A readable report until one arrives: then the broker holds the subscription, and the
  // garbage, sent after on the same topic, comes after every copy of it.
  const std::string readable = robot.encode(Json{{"BatteryMSG", {{"capacity", 55}}}});
  ASSERT_TRUE(publish_until_received(robot, "DeviceMSG", readable, got));
  // One at a time, each seen before the next: none is still on its way when the clock moves.
  for (int sent = 1; sent <= 5; ++sent) {
    // The text is eight bytes long, which is the size the log line names. All five are counted as
    // failures, but only the first three are logged.
    robot.publish_bytes("DeviceMSG", "garbage!");
    ASSERT_TRUE(eventually([&] { return transport.decode_failures() >= sent; })) << sent;
  }
  EXPECT_EQ(transport.decode_failures(), 5);
  EXPECT_EQ(log.count("undecodable payload on snowbot/SIMULATED0001/device/DeviceMSG (8 bytes)"), 3u);
  for (const Message& message : got.all()) {
    EXPECT_TRUE(message.raw() != nullptr && *message.raw() == readable) << "only the readable reports";
  }
  EXPECT_EQ(transport.last_message_at(), clock.wall());
  clock.advance(12.5);
  EXPECT_EQ(transport.seconds_since_message(), 12.5);
}

TEST(LocalTransport, WaitIsFalseUntilStopAndStopIsIdempotent) {
  MosquittoBroker broker;
  LocalMqttTransport transport(local_to(broker, std::nullopt));
  EXPECT_EQ(transport.name(), "local");
  transport.start(nullptr);
  ASSERT_TRUE(eventually([&] { return transport.connected(); }));
  // No fake clock is passed here, so this waits 50 real milliseconds and reports that the
  // transport has not stopped.
  EXPECT_FALSE(transport.wait(0.05));
  transport.stop();
  EXPECT_TRUE(transport.wait(0));
  EXPECT_FALSE(transport.connected());
  transport.stop();
  EXPECT_TRUE(eventually([&] { return broker.log().find("disconnected.") != std::string::npos; }));
}

TEST(LocalTransport, StreamedTelemetryArrivesAtTheRobotsRate) {
  MosquittoBroker broker;
  LogCapture log;
  testing::FakeClock clock;
  // Only the robot gets the fake clock, so advancing it paces the beats and leaves the transport's
  // own timing alone.
  FakeRobot robot(robot_on(broker, "SIMULATED0001"), clock);
  robot.start();
  Received got;
  LocalMqttTransport transport(local_to(broker, "SIMULATED0001"));
  transport.start(got.callback());
  ASSERT_TRUE(log.wait_for("subscribed ", 4));
  // One beat at once, then one per half second of the robot's clock. The first may go
  // out before the broker holds the subscription, so it may or may not arrive.
  robot.stream("heart_beat", Json{{"working_state", 0}}, 2.0);
  for (std::size_t beat = 1; beat <= 4; ++beat) {
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    clock.advance(0.5);
    ASSERT_TRUE(eventually([&] { return got.size() >= beat; })) << beat;
  }
  // The robot asleep again means that its latest beat has been sent and no other is under way.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  // At most five: the one sent at once and one for each of the four half seconds.
  EXPECT_LE(got.size(), 5u);
  robot.stop_streams();
  EXPECT_EQ(got.all().back().kind(), HEART_BEAT);
}

TEST(LocalTransport, LogsInOverTlsWhenAsked) {
  testing::BrokerOptions secured;
  secured.tls = true;
  secured.users = {{"owner", "secret"}};
  MosquittoBroker broker(secured);
  LocalOptions options = local_to(broker, "SIMULATED0001");
  // local_to filled in the plain port, which has to be replaced by the TLS one. The broker's
  // certificate comes from its own authority, so the transport must be given that file to accept
  // it.
  options.port = broker.tls_port();
  options.use_tls = true;
  options.ca_file = broker.ca().cert_file().string();
  options.username = "owner";
  options.password = "secret";
  LocalMqttTransport transport(options);
  transport.start(nullptr);
  EXPECT_TRUE(eventually([&] { return transport.connected(); }));
  // Attempts count refusals, so a login that works the first time leaves zero.
  EXPECT_EQ(transport.connect_attempts(), 0);
}

}  // namespace
}  // namespace corvale::transport
