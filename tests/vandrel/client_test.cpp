// The cloud client against the fake cloud and its robots: construction from the cloud
// document, the robot list, the firmware rule for commands, requests with their replies,
// time-outs and failures, and the subscriptions with their tokens.
#include "vandrel/client.h"

#include <atomic>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/base/errors.h"
#include "app/base/protocol.h"
#include "tests/fakes/failure.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_robot_cloud.h"
#include "tests/fakes/wait.h"
#include "tests/vandrel/cloud_parts.h"
#include "tests/vandrel/inbox.h"
#include "vandrel/device_helpers.h"
#include "vandrel/exceptions.h"

namespace vandrel {
namespace {

using corvale::testing::eventually;
using corvale::testing::failure_text;
using corvale::testing::FakeClock;
using corvale::testing::FakeCloudApi;
using corvale::testing::FakeRobot;
using corvale::testing::FakeRobotCloud;
using corvale::testing::HttpReply;
using corvale::testing::ReceivedCommand;
using testing::client_options;
using testing::deliver;
using testing::Inbox;

constexpr std::string_view TYPE = "yarbo_Y";
const std::string SN = "SERIALA0001";

// One robot on the legacy broker and a client signed in to its account.
struct SignedIn {
  // The order matters: the robot is a reference into the cloud, and the client is built from the
  // cloud's API and CA file. Destruction runs backwards, so the client goes while its cloud still
  // stands.
  FakeRobotCloud cloud;
  FakeRobot& robot;
  YarboClient client;

  // A test that needs time-outs passes a fake clock, while the others run on the system clock. The
  // login happens here, so each test starts with a client ready to send.
  explicit SignedIn(corvale::Clock& clock = corvale::system_clock(), bool migrated = false)
      : robot(cloud.add_robot(SN, migrated)), client(client_options(cloud.api(), cloud.ca_file(), clock)) {
    client.login(cloud.api().account().email, cloud.api().account().password);
  }
  // A test may already have closed the client itself, so close has to bear a second call.
  ~SignedIn() { client.close(); }

  // The robot's answer to `command` replaced by these envelopes.
  void answer(const std::string& command, std::vector<Json> envelopes) {
    // The envelopes are captured by value because the handler outlives this call. Each later
    // `command` gets the same list again, in the same order.
    robot.on(command, [envelopes](const ReceivedCommand&) { return envelopes; });
  }
  std::size_t listeners() { return client.feedback_listeners().count(SN); }
  // The count is the running total since the robot was added, not the number of new commands: a
  // test that sends three in turn asks for 1, 2 and 3. Waiting for the total makes the newest
  // entry the one just sent.
  ReceivedCommand last_command(std::size_t count) {
    EXPECT_TRUE(robot.wait_for_commands(count));
    return robot.commands().back();
  }
};

TEST(YarboClient, IsBuiltFromTheCloudDocumentOrFromWhatTheCallerGives) {
  testing::FakeApi fake;
  ClientOptions options = client_options(fake.api, fake.ca_file());

  // A well-formed document with empty data leaves the client without a key, and the constructor
  // fails there and not at the first login.
  fake.answer("GET", FakeCloudApi::CONFIG_PATH, HttpReply::json({{"code", 0}, {"data", Json::object()}}));
  EXPECT_EQ(failure_text<YarboSDKError>([&] { YarboClient client(options); }),
            "rsa_public_key is required: pass via constructor or ensure cloud config provides it");

  fake.answer("GET", FakeCloudApi::CONFIG_PATH, HttpReply::text("down", 500));
  EXPECT_TRUE(
      failure_text<YarboSDKError>([&] { YarboClient client(options); }).starts_with("Failed to fetch cloud config: "));

  // With the key and the lookup given, the document is never needed.
  std::size_t fetches = fake.count("GET", FakeCloudApi::CONFIG_PATH);
  options.config.rsa_public_key = fake.api.key().public_pem();
  options.config.emqx_migration_query_url = fake.api.migration_url();
  YarboClient client(options);
  // Compared with the count taken before, not with zero, because the two failed constructions
  // above did fetch the document.
  EXPECT_EQ(fake.count("GET", FakeCloudApi::CONFIG_PATH), fetches);

  // The key and the lookup are still set, so the empty base URL is the only thing left to refuse.
  options.config.api_base_url = "";
  EXPECT_EQ(failure_text<YarboSDKError>([&] { YarboClient unusable(options); }), "api_base_url is required");
}

TEST(YarboClient, ListsTheAccountsRobotsInTheCloudsOrder) {
  testing::FakeApi fake;
  // The serials are deliberately out of alphabetical order, so a client that sorted them would
  // fail the comparison below.
  for (const char* sn : {"SERIALC0003", "SERIALA0001", "SERIALB0002"}) {
    fake.api.add_device(FakeRobotCloud::device_entry(sn), false);
  }
  Json unnamed_type = FakeRobotCloud::device_entry("SERIALD0004");
  unnamed_type["type_id"] = "";
  unnamed_type["user_type"] = "owner";
  fake.api.add_device(unnamed_type, false);
  YarboClient client(client_options(fake.api, fake.ca_file()));
  // The same client lists the robots after its login below, so a refused call leaves it usable.
  EXPECT_THROW(client.get_devices(), AuthenticationError);
  client.login(fake.api.account().email, fake.api.account().password);

  std::vector<Device> devices = client.get_devices();
  std::vector<std::string> serials;
  for (const Device& device : devices) serials.push_back(device.sn);
  EXPECT_EQ(serials, (std::vector<std::string>{"SERIALC0003", "SERIALA0001", "SERIALB0002", "SERIALD0004"}));
  EXPECT_EQ(devices[0], (Device{"SERIALC0003", "yarbo_Y", "Robot SERIALC0003", "Y", true, ""}));
  EXPECT_EQ(devices[3].user_type, "owner");
  // A robot whose type the cloud leaves empty is commanded and subscribed as the default type.
  EXPECT_EQ(client.device(devices[3]).core().type_id(), "yarbo_Y");
  EXPECT_EQ(client.token(), fake.api.newest_access_token());
}

TEST(YarboClient, CommandsGoPlainUntilAStatusNamesFirmwareThatReadsZlib) {
  SignedIn s;
  Inbox status;
  // This subscription is also how the client learns the firmware: each status that passes through
  // it may carry a version.
  s.client.subscribe_device_message(SN, TYPE, status.callback());
  // The robot runs 3.9.51, but this client has not heard so yet.
  s.client.mqtt_publish_command(SN, TYPE, "pause", Json::object());
  ReceivedCommand plain = s.last_command(1);
  EXPECT_EQ(plain.name, "pause");
  EXPECT_FALSE(plain.compressed);
  EXPECT_EQ(plain.raw, "{}");

  // The version is read as soon as the inbox has the message, so the client must have noted it
  // before it runs the caller's callback. From 3.9.0 on record, the next command goes out
  // compressed.
  ASSERT_TRUE(deliver(s.robot, status, {{"version", "3.9.0"}, {"BatteryMSG", {{"capacity", 80}}}}));
  EXPECT_EQ(status.last().first, "snowbot/SERIALA0001/device/DeviceMSG");
  EXPECT_EQ(status.last().second["BatteryMSG"]["capacity"], 80);
  EXPECT_EQ(s.client.firmware_version(SN), (codec::Version{3, 9, 0}));
  s.client.mqtt_publish_command(SN, TYPE, "song_cmd", {{"song_name", "find yarbo"}});
  ReceivedCommand compressed = s.last_command(2);
  EXPECT_TRUE(compressed.compressed);
  EXPECT_EQ(compressed.payload, (Json{{"song_name", "find yarbo"}}));

  // A version of two parts is unreadable and keeps what was known.
  ASSERT_TRUE(deliver(s.robot, status, {{"version", "3.9"}}));
  EXPECT_EQ(s.client.firmware_version(SN), (codec::Version{3, 9, 0}));
  s.client.mqtt_publish_command(SN, TYPE, "resume", Json::object());
  EXPECT_TRUE(s.last_command(3).compressed);
  // Versions are kept by serial: what one robot reported says nothing about another.
  EXPECT_EQ(s.client.firmware_version("SERIALB0002"), std::nullopt);
}

TEST(YarboClient, ARequestSucceedsWithState0NullOrAbsentAndTakesOnlyItsOwnReply) {
  SignedIn s;
  // The empty callback asks for no deliveries to the caller but still opens the reply topic.
  // Without that topic open, a request would wait out its time-out.
  s.client.subscribe_data_feedback(SN, TYPE, {});
  Json map = FakeRobot::default_map();
  struct Case {
    const char* name;
    Json envelope;
  };
  // The envelope is built with a state member, so the case without one has to erase it.
  Json absent = corvale::protocol::reply_envelope("get_map", map);
  absent.erase("state");
  const Case cases[] = {
      {"state 0", corvale::protocol::reply_envelope("get_map", map, 0)},
      {"state null", corvale::protocol::reply_envelope("get_map", map, nullptr)},
      {"no state", absent},
  };
  for (const Case& c : cases) {
    // The reply must match on its topic: the first envelope names read_all_plan and carries state
    // 1. If the request took it, the result would not equal the case's envelope.
    SCOPED_TRACE(c.name);
    // A reply to another command comes first and completes nothing.
    s.answer("get_map", {corvale::protocol::reply_envelope("read_all_plan", Json::array(), 1, "other"), c.envelope});
    Json reply = s.client.get_map(SN, TYPE, 30.0);
    EXPECT_EQ(reply, c.envelope);
    EXPECT_EQ(s.listeners(), 0u);
  }
  // Called through the core facade, the request needs neither type nor time-out. Only get_map was
  // given a scripted answer, so the robot replies with its own status.
  EXPECT_EQ(s.client.core().get_device_msg(SN)["data"]["HeadMsg"]["head_type"], 1);
}

TEST(YarboClient, AFailingStateRaisesTheRobotsWordsAndLeavesNoListener) {
  SignedIn s;
  s.client.subscribe_data_feedback(SN, TYPE, {});
  s.answer("get_map", {corvale::protocol::reply_envelope("get_map", nullptr, 2, "busy")});
  EXPECT_EQ(failure_text<YarboSDKError>([&] { s.client.get_map(SN, TYPE, 30.0); }),
            "Command 'get_map' failed with state=2: busy");
  Json no_msg = corvale::protocol::reply_envelope("read_all_plan", nullptr, 5);
  // With no msg to quote, the text still ends in the colon and space, and the missing member
  // raises no error of its own.
  no_msg.erase("msg");
  s.answer("read_all_plan", {no_msg});
  EXPECT_EQ(failure_text<YarboSDKError>([&] { s.client.read_all_plan(SN, TYPE, 10.0); }),
            "Command 'read_all_plan' failed with state=5: ");
  EXPECT_EQ(s.listeners(), 0u);
}

TEST(YarboClient, AnUnansweredRequestTimesOutOnTheClockAndLeavesNoListener) {
  FakeClock clock;
  SignedIn s(clock);
  // The request blocks its thread until the clock moves, so it runs on a second one while this
  // thread moves the time. Advancing before the request sleeps would spend the time too early and
  // leave it waiting for ever, hence the wait for one sleeper first.
  auto timed_out = [&](double timeout) {
    auto request = std::async(std::launch::async, [&] {
      return failure_text<corvale::TimeoutError>([&] { s.client.get_map(SN, TYPE, timeout); });
    });
    EXPECT_TRUE(clock.wait_for_sleepers(1));
    EXPECT_EQ(s.listeners(), 1u);  // registered while it waits
    clock.advance(timeout);
    return request.get();
  };
  // The robot answers, but nobody subscribed its replies.
  EXPECT_EQ(timed_out(30.0), "No data_feedback response for 'get_map' within 30.0s");
  // The command did arrive, so the time-out came from the unheard reply and not from a failed
  // send.
  ASSERT_TRUE(s.robot.wait_for_commands(1));
  EXPECT_EQ(s.robot.command_names(), std::vector<std::string>{"get_map"});
  EXPECT_EQ(s.listeners(), 0u);
  // Subscribed, but the robot sleeps.
  s.client.subscribe_data_feedback(SN, TYPE, {});
  // Now the topic is open and the robot is silent, which must end in the same error. The text
  // follows the time-out given, here 2.5s.
  s.robot.set_asleep(true);
  EXPECT_EQ(timed_out(2.5), "No data_feedback response for 'get_map' within 2.5s");
  EXPECT_EQ(s.listeners(), 0u);
}

TEST(YarboClient, ARequestWhosePublishFailsLeavesNoListener) {
  SignedIn s;
  s.client.subscribe_data_feedback(SN, TYPE, {});
  // The type is looked up when the topic is built, and the unknown one stops the request before
  // anything is sent. An error on this path must leave no listener, just as a time-out must not.
  EXPECT_EQ(failure_text<YarboSDKError>([&] { s.client.get_map(SN, "yarbo_Z", 30.0); }),
            "Unknown device type: yarbo_Z");
  EXPECT_EQ(s.listeners(), 0u);

  s.client.close();  // forgets the migration answer, so the next call asks the lookup
  s.cloud.api().server().route("GET", FakeCloudApi::MIGRATION_PATH,
                               [](const auto&) { return HttpReply::text("unavailable", 503); });
  EXPECT_EQ(failure_text<YarboSDKError>([&] { s.client.get_map(SN, TYPE, 30.0); }),
            "emqx-migration query for sn=SERIALA0001 returned HTTP 503");
  EXPECT_EQ(s.listeners(), 0u);

  // A client that never logged in fails before it has a connection, and its own listener table
  // must be empty too.
  YarboClient signed_out(client_options(s.cloud.api(), s.cloud.ca_file()));
  EXPECT_EQ(failure_text<YarboSDKError>([&] { signed_out.get_device_msg(SN, TYPE, 10.0); }),
            "Not authenticated. Call login() first.");
  EXPECT_EQ(signed_out.feedback_listeners().count(SN), 0u);
}

TEST(YarboClient, RepliesSubscribedTwiceReachTheListenersOnceAndEachCallbackOnce) {
  SignedIn s;
  Inbox first, second;
  s.client.subscribe_data_feedback(SN, TYPE, {});
  s.client.subscribe_data_feedback(SN, TYPE, first.callback());
  s.client.subscribe_data_feedback(SN, TYPE, second.callback());
  // Atomic because the listener runs on the connection's thread while the test reads the count
  // from its own.
  std::atomic<int> heard{0};
  auto id = s.client.feedback_listeners().add(SN, "get_device_msg", [&](const std::string&, const Json&) { ++heard; });

  for (int round = 1; round <= 2; ++round) {
    s.client.get_device_msg(SN, TYPE, 10.0);
    // Callbacks of one connection run in order, so the second round's reply follows every
    // delivery of the first.
    ASSERT_TRUE(eventually([&] { return first.size() == std::size_t(round) && second.size() == std::size_t(round); }));
  }
  // One for each round. Had each of the three subscriptions fed the listeners, two replies would
  // have counted as 6.
  EXPECT_EQ(heard, 2);
  EXPECT_EQ(first.last().second["topic"], "get_device_msg");
  EXPECT_EQ(s.client.ensure_mqtt_for(SN).topic_filters(),
            std::vector<std::string>{"snowbot/SERIALA0001/device/data_feedback"});
  // The listener holds a reference to `heard`, which is destroyed before the client in `s`, so it
  // is taken off while both exist.
  s.client.feedback_listeners().remove(SN, id);
}

TEST(YarboClient, ASubscriberTakesItsOwnCallbackOffAgain) {
  SignedIn s;
  Inbox kept, removed;
  Subscription gone = s.client.subscribe_device_message(SN, TYPE, removed.callback());
  Subscription stays = s.client.subscribe_device_message(SN, TYPE, kept.callback());
  // The first call reports that it took something off; the second finds nothing left and returns
  // false without touching the other callback.
  EXPECT_TRUE(gone.remove());
  EXPECT_FALSE(gone.remove());
  ASSERT_TRUE(deliver(s.robot, kept, {{"seq", 1}}));
  EXPECT_EQ(removed.size(), 0u);

  // The last callback of a topic takes the topic with it.
  MqttClient& link = s.client.ensure_mqtt_for(SN);
  std::string status_topic = resolve_device_msg_topic(SN, TYPE);
  EXPECT_EQ(link.topic_filters(), std::vector<std::string>{status_topic});
  EXPECT_TRUE(stays.remove());
  EXPECT_TRUE(link.topic_filters().empty());

  // A reply subscriber's token takes only its callback: requests are still answered.
  Inbox replies;
  Subscription reply_callback = s.client.subscribe_data_feedback(SN, TYPE, replies.callback());
  EXPECT_TRUE(s.client.subscribe_data_feedback(SN, TYPE, {}).id == 0);  // nothing of the caller's to remove
  EXPECT_TRUE(reply_callback.remove());
  // The client's own feed to the listeners stays on the topic after the last caller's callback has
  // gone. Otherwise this request would time out.
  EXPECT_EQ(s.client.get_map(SN, TYPE, 30.0)["topic"], "get_map");
  EXPECT_EQ(replies.size(), 0u);

  // A topic unsubscribed whole is fed afresh by the next reply subscription.
  link.unsubscribe(resolve_topic_by_name(SN, TYPE, "data_feedback"));
  s.client.subscribe_data_feedback(SN, TYPE, {});
  EXPECT_EQ(s.client.get_map(SN, TYPE, 30.0)["topic"], "get_map");
}

TEST(YarboClient, UndecodablePayloadsReachTheCallbacksAsTextAndAnswerNothing) {
  SignedIn s;
  Inbox status, replies;
  s.client.subscribe_device_message(SN, TYPE, status.callback());
  s.client.subscribe_data_feedback(SN, TYPE, replies.callback());
  std::atomic<int> heard{0};
  auto id = s.client.feedback_listeners().add(SN, "", [&](const std::string&, const Json&) { ++heard; });

  // The payload starts with the byte 0xFF, which is never valid in UTF-8, and its brace is not
  // closed. It is handed on under _raw with that byte turned into U+FFFD, the three bytes EF BF
  // BD, and the rest kept.
  ASSERT_TRUE(deliver(status, [&] { s.robot.publish_bytes("DeviceMSG", "\xff{\"version\": \"4.0.0\""); }));
  EXPECT_EQ(status.last().second, (Json{{"_raw", "\xEF\xBF\xBD{\"version\": \"4.0.0\""}}));
  // The text does contain a version, but only a decoded status may set the firmware.
  EXPECT_EQ(s.client.firmware_version(SN), std::nullopt);
  ASSERT_TRUE(deliver(replies, [&] { s.robot.publish_bytes("data_feedback", "no reply"); }));
  EXPECT_EQ(replies.last().second, (Json{{"_raw", "no reply"}}));
  // A reply without a topic is offered under the empty name; a payload that is no reply never.
  std::size_t before = replies.size();
  s.robot.publish("data_feedback", {{"state", 0}});
  ASSERT_TRUE(eventually([&] { return replies.size() > before; }));
  // One and not two: the plain text "no reply" reached the callback above but was not offered to
  // this listener, and only the envelope with a state was.
  EXPECT_EQ(heard, 1);
  s.client.feedback_listeners().remove(SN, id);
}

}  // namespace
}  // namespace vandrel
