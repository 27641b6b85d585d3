// The cloud transport against the fake cloud and its robots: start and its failures (which
// leave nothing behind), the messages of each leaf, the data saver's subscriptions as the
// broker holds them, the four questions with their failures, and the plan list's unwrapping.
#include "app/transport/cloud.h"

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/base/errors.h"
#include "app/base/protocol.h"
#include "tests/app/transport/cloud_fixture.h"
#include "tests/fakes/failure.h"
#include "tests/fakes/log_capture.h"
#include "tests/fakes/received.h"
#include "tests/fakes/threads.h"
#include "tests/fakes/wait.h"
#include "vandrel/codec.h"
#include "vandrel/exceptions.h"

namespace corvale::transport {
namespace {

using testing::CLOUD_SN;
using testing::eventually;
using testing::failure_text;
using testing::FakeRobot;
using testing::FakeRobotCloud;
using testing::Received;
using testing::ReceivedCommand;

// The second robot of the account. Tests add it with true as the second argument, which puts it on
// the cloud's new broker, while CLOUD_SN stays on the legacy one.
const std::string MIGRATED = "SERIALB0002";

// Expands leaves into the full topics of one robot. The result is a set, so comparing it with what
// the broker holds does not depend on the order of subscribing.
std::set<std::string> filters(const std::string& serial, std::vector<std::string_view> leaves) {
  std::set<std::string> topics;
  for (std::string_view leaf : leaves) topics.insert(protocol::device_topic(serial, leaf));
  return topics;
}

// What stays subscribed while the data saver is on: the heartbeat, which proves the robot is
// alive, and data_feedback, on which the replies to the four questions come back.
const std::vector<std::string_view> ALWAYS = {protocol::LEAF_HEART_BEAT, protocol::LEAF_DATA_FEEDBACK};
const std::vector<std::string_view> EVERYTHING = {protocol::LEAF_HEART_BEAT, protocol::LEAF_DATA_FEEDBACK,
                                                  protocol::LEAF_DEVICE_MSG, protocol::LEAF_PLAN_FEEDBACK,
                                                  protocol::LEAF_CLOUD_POINTS_FEEDBACK};

class CloudTest : public testing::CloudRobotTest {
 protected:
  // Builds a transport without starting it. A serial of nullopt means every robot of the account;
  // a password of nullopt means the fixture's own, reached through this-> because the parameter
  // hides the method of the same name.
  std::unique_ptr<CloudTransport> make(std::optional<std::string> serial = CLOUD_SN,
                                       std::optional<std::string> password = {}) {
    return std::make_unique<CloudTransport>(email(), password.value_or(this->password()), std::move(serial),
                                            client_options());
  }
  // Starts a transport on received_. That collector belongs to the fixture and the transport is a
  // local of the test body, so the collector outlives it.
  std::unique_ptr<CloudTransport> started(std::optional<std::string> serial = CLOUD_SN) {
    auto transport = make(std::move(serial));
    transport->start(received_.callback());
    return transport;
  }
  // Publishes until the transport delivered one more message (a subscription
  // just sent may not be in place at the broker yet). Late copies of an earlier
  // delivery's repeats land first, so they are not taken for this one.
  bool deliver(const std::function<void()>& publish) {
    // The count is taken only after the stragglers have landed. The loop below may publish the
    // same message several times, so callers should look at last() and not expect exactly one new
    // entry.
    settle();
    std::size_t before = received_.size();
    return eventually([&] {
      publish();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return received_.size() > before;
    });
  }
  // Waits in real time, not on clock_, until a whole 100 ms window brings no new message. Each
  // arrival opens another window, so the robot must not be streaming when this is called.
  void settle() {
    for (std::size_t seen = received_.size();;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      std::size_t now = received_.size();
      if (now == seen) return;
      seen = now;
    }
  }
  bool deliver(std::string_view leaf, const Json& data) {
    return deliver([&] { robot_.publish(std::string(leaf), data); });
  }
  Received received_;
};

// ---- start ----

TEST_F(CloudTest, AFailedStartRaisesItsCauseAndLeavesNothingBehind) {
  // The transport comes from a function, not a ready object, so that each one is built inside the
  // loop, after the account and the brokers have been set up.
  struct Case {
    const char* name;
    std::function<std::unique_ptr<CloudTransport>()> make;
    std::string kind;
    std::string error;
  };
  // Declared before the table because the last case holds a reference to it, and its transport
  // talks to it during start.
  FakeRobotCloud empty_cloud;
  const std::vector<Case> cases = {
      {"the password is refused", [&] { return make(CLOUD_SN, "wrong"); }, "AuthenticationError",
       "Invalid username or password"},
      {"the serial is not on the account", [&] { return make("SERIALZ9999"); }, "transport_error",
       "serial SERIALZ9999 not on this account (found: SERIALA0001, SERIALB0002)"},
      {"the second robot's broker is down, after the first one's connected", [&] { return make(std::nullopt); },
       "MqttConnectionError", "MQTT connection failed"},
      {"the account has no robots",
       [&] {
         return std::make_unique<CloudTransport>(
             empty_cloud.api().account().email, empty_cloud.api().account().password, CLOUD_SN,
             vandrel::testing::client_options(empty_cloud.api(), empty_cloud.ca_file(), clock_));
       },
       "transport_error", "no devices on this Yarbo account"},
  };
  // Both steps apply to every case. The extra robot is why the second case lists two serials as
  // found, and its stopped broker is what makes the third fail after CLOUD_SN's link is already
  // up.
  cloud_.add_robot(MIGRATED, true);
  cloud_.new_broker().stop();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto transport = c.make();
    try {
      transport->start(received_.callback());
      // Reached only when start returned normally. The failure is recorded without leaving the
      // loop, so the remaining cases still run.
      ADD_FAILURE() << "started";
    } catch (const Error& error) {
      EXPECT_EQ(error.kind(), c.kind);
      EXPECT_TRUE(std::string(error.what()).starts_with(c.error)) << error.what();
    }
    // These checks matter most for the third case, where one robot was already connected: its
    // network thread and its subscriptions at the legacy broker must be undone before the error
    // leaves start.
    EXPECT_EQ(testing::threads_named(testing::CLOUD_NETWORK_THREADS), 0);
    EXPECT_TRUE(legacy_holds({}));
    EXPECT_FALSE(transport->connected());
    EXPECT_TRUE(transport->serials().empty());
    // With no robot recorded, a question is refused by its serial instead of being sent and waited
    // for.
    EXPECT_EQ(failure_text<TransportError>([&] { transport->fetch_plans(CLOUD_SN); }), "not recording " + CLOUD_SN);
  }
}

TEST_F(CloudTest, DeliversEveryLeafWithoutWireBytesAndIsConnectedOnlyOnceItHeardTheRobot) {
  testing::LogCapture log;
  auto transport = started();
  EXPECT_EQ(transport->name(), "cloud");
  EXPECT_EQ(transport->serials(), std::vector<std::string>{CLOUD_SN});
  EXPECT_TRUE(transport->streaming());
  EXPECT_TRUE(log.contains("subscribed cloud telemetry for SERIALA0001 (Robot SERIALA0001)"));
  EXPECT_TRUE(log.contains("cloud: subscribed plan_feedback for SERIALA0001"));
  // The broker is up, but nothing proves the robot is.
  EXPECT_FALSE(transport->connected());
  // Nothing heard yet is nullopt, not zero, so a silent robot cannot be taken for one that has
  // just spoken.
  EXPECT_EQ(transport->last_message_at(), std::nullopt);
  EXPECT_EQ(transport->seconds_since_message(), std::nullopt);

  struct Case {
    std::string_view leaf;
    std::string_view kind;
  };
  for (Case c : {Case{protocol::LEAF_DEVICE_MSG, DEVICE_MSG}, Case{protocol::LEAF_HEART_BEAT, HEART_BEAT},
                 Case{protocol::LEAF_PLAN_FEEDBACK, PLAN_FEEDBACK},
                 Case{protocol::LEAF_CLOUD_POINTS_FEEDBACK, "cloud_points_feedback"}}) {
    SCOPED_TRACE(std::string(c.leaf));
    // The leaf is written into the payload so that each round's data differs. A leftover message
    // from the round before would then fail the comparison below.
    Json data = {{"leaf", c.leaf}, {"BatteryMSG", {{"capacity", 55}}}};
    ASSERT_TRUE(deliver(std::string(c.leaf), data));
    Message message = received_.last();
    EXPECT_EQ(message.topic(), protocol::device_topic(CLOUD_SN, c.leaf));
    EXPECT_EQ(message.serial(), CLOUD_SN);
    EXPECT_EQ(message.kind(), c.kind);
    EXPECT_EQ(message.data(), data);
    // Exact equality holds because the fake clock stands still until the test advances it. For the
    // same reason the age further down is exactly 7.5 seconds.
    EXPECT_EQ(message.ts(), clock_.wall());
    EXPECT_EQ(message.raw(), nullptr);
  }
  EXPECT_TRUE(transport->connected());
  EXPECT_EQ(transport->last_message_at(), clock_.wall());
  clock_.advance(7.5);
  EXPECT_EQ(transport->seconds_since_message(), 7.5);

  // Status the client cannot decode arrives as its text; progress that cannot be decoded is
  // dropped without a word.
  ASSERT_TRUE(deliver([&] { robot_.publish_bytes("DeviceMSG", "garbled status"); }));
  EXPECT_TRUE(received_.last().data().contains("_raw"));
  // The heartbeat serves as a marker behind the bad progress message. Had that message been
  // delivered too, the count would have grown by two instead of one.
  std::size_t before = received_.size();
  robot_.publish_bytes("plan_feedback", "not json");
  ASSERT_TRUE(deliver(protocol::LEAF_HEART_BEAT, {{"working_state", 1}}));
  EXPECT_EQ(received_.size(), before + 1);
  EXPECT_EQ(received_.last().kind(), HEART_BEAT);

  // Having heard the robot once is not enough: losing the broker must turn connected() off again,
  // even though the last message is still remembered.
  cloud_.legacy_broker().stop();
  EXPECT_TRUE(eventually([&] { return !transport->connected(); }));

  transport->stop();
  // A timeout of zero only asks whether the transport has stopped, and after stop() the answer is
  // already yes.
  EXPECT_TRUE(transport->wait(0.0));
  EXPECT_FALSE(transport->connected());
  EXPECT_TRUE(transport->serials().empty());
  EXPECT_EQ(testing::threads_named(testing::CLOUD_NETWORK_THREADS), 0);
  transport->stop();  // twice is harmless
}

TEST_F(CloudTest, RecordsEveryRobotOfTheAccountWithoutASerial) {
  // One robot on each broker makes the single transport hold two links, so the two deliveries
  // below travel by different connections.
  FakeRobot& migrated = cloud_.add_robot(MIGRATED, true);
  auto transport = started(std::nullopt);
  EXPECT_EQ(transport->serials(), (std::vector<std::string>{CLOUD_SN, MIGRATED}));
  ASSERT_TRUE(deliver([&] { migrated.publish("heart_beat", {{"working_state", 0}}); }));
  EXPECT_EQ(received_.last().serial(), MIGRATED);
  ASSERT_TRUE(deliver("heart_beat", {{"working_state", 0}}));
  EXPECT_EQ(received_.last().serial(), CLOUD_SN);
  EXPECT_TRUE(transport->connected());  // both links are up
}

// ---- the data saver ----

TEST_F(CloudTest, WithTheDataSaverOnOnlyHeartbeatsAndRepliesAreSubscribedUntilTheStreamIsSwitchedOn) {
  // Capturing begins before start, because the data saver line is logged while start runs.
  testing::LogCapture log;
  auto transport = make();
  transport->set_stream(false);  // before start: only the flag
  EXPECT_FALSE(transport->stream());
  EXPECT_FALSE(transport->streaming());
  transport->start(received_.callback());
  EXPECT_TRUE(log.contains("cloud: 4G data saver on; not subscribing the running stream for SERIALA0001"));
  EXPECT_FALSE(transport->streaming());
  EXPECT_TRUE(legacy_holds(filters(CLOUD_SN, ALWAYS))) << cloud_.legacy_broker().log();

  // On a running transport the switch acts at the broker at once: the three streaming leaves are
  // added to the two that were already held, without a restart.
  transport->set_stream(true);
  EXPECT_TRUE(transport->streaming());
  EXPECT_TRUE(legacy_holds(filters(CLOUD_SN, EVERYTHING)));
  EXPECT_TRUE(log.contains("cloud: running stream on for SERIALA0001"));
  ASSERT_TRUE(deliver("DeviceMSG", {{"BatteryMSG", {{"capacity", 40}}}}));
  EXPECT_EQ(received_.last().kind(), DEVICE_MSG);

  transport->set_stream(false);
  EXPECT_FALSE(transport->streaming());
  EXPECT_TRUE(legacy_holds(filters(CLOUD_SN, ALWAYS)));
  EXPECT_TRUE(log.contains("cloud: running stream off for SERIALA0001 (4G data saver)"));
  // Switching to what already holds changes nothing.
  transport->set_stream(false);
  // Still one line, from the switch just above. The set_stream(false) before start does not count,
  // since the line logged at start is worded differently.
  EXPECT_EQ(log.count("running stream off"), 1u);
  // Heartbeats still arrive.
  ASSERT_TRUE(deliver("heart_beat", {{"working_state", 1}}));
}

// ---- the questions ----

TEST_F(CloudTest, AnswersTheFourQuestionsOfARecordedRobot) {
  auto transport = started();
  EXPECT_EQ(transport->fetch_map(CLOUD_SN), FakeRobot::default_map());
  EXPECT_EQ(transport->fetch_device_msg(CLOUD_SN), FakeRobot::default_status("3.9.51"));
  // fetch_plans returns the unwrapped list, hence the ["data"] on the expected side, while the
  // other three questions are compared with the whole default reply.
  EXPECT_EQ(transport->fetch_plans(CLOUD_SN), FakeRobot::default_plans()["data"]);
  EXPECT_EQ(transport->fetch_plan_feedback(CLOUD_SN), FakeRobot::default_plan_feedback());
  // The client has not heard the robot's firmware from a status message yet, so the plan
  // and progress asks went as plain "{}".
  std::vector<ReceivedCommand> commands = robot_.commands();
  ASSERT_EQ(commands.size(), 4u);
  // The robot keeps commands in the order they were asked: the map is 0, the status 1, the plans 2
  // and the progress 3.
  EXPECT_EQ(commands[2].name, "read_all_plan");
  EXPECT_EQ(commands[2].raw, "{}");

  // A status message carrying the version tells the client the firmware. The same plan question
  // then goes out compressed, and its payload is still an empty object.
  ASSERT_TRUE(deliver("DeviceMSG", {{"version", "3.9.51"}}));
  transport->fetch_plans(CLOUD_SN);
  EXPECT_TRUE(robot_.commands().back().compressed);
  EXPECT_EQ(robot_.commands().back().payload, Json::object());
  EXPECT_EQ(transport->waiting_replies(CLOUD_SN), 0u);
  EXPECT_EQ(failure_text<TransportError>([&] { transport->fetch_map("SERIALZ9999"); }), "not recording SERIALZ9999");
}

TEST_F(CloudTest, AQuestionFailsWithItsOwnWordsAndLeavesNoListener) {
  auto transport = started();
  // Scripts the robot's answer to one command. The inner lambda copies data, state and msg because
  // the robot calls it later, when this call has long returned. State 0 is success; any other
  // state used here is a failure.
  auto reply = [&](const std::string& command, Json data, Json state = 0, std::string msg = "") {
    robot_.on(command, [=](const ReceivedCommand& received) {
      return std::vector<Json>{protocol::reply_envelope(received.name, data, state, msg)};
    });
  };
  struct Case {
    const char* name;
    std::function<void()> script;
    std::function<void()> ask;
    std::string error;
  };
  // A failing reply is explained by its msg, or by the state number when msg is empty, so state 7
  // without words ends in ": 7". A reply with state 0 can still fail, when its content is empty or
  // of the wrong type.
  const std::vector<Case> cases = {
      {"read_all_plan busy", [&] { reply("read_all_plan", Json::array(), 1, "busy"); },
       [&] { transport->fetch_plans(CLOUD_SN); }, "read_all_plan failed for SERIALA0001: busy"},
      {"get_plan_feedback failing without words", [&] { reply("get_plan_feedback", Json::object(), 7); },
       [&] { transport->fetch_plan_feedback(CLOUD_SN); }, "get_plan_feedback failed for SERIALA0001: 7"},
      {"progress empty", [&] { reply("get_plan_feedback", Json::object()); },
       [&] { transport->fetch_plan_feedback(CLOUD_SN); }, "no progress in the reply for SERIALA0001"},
      {"map empty", [&] { reply("get_map", Json::object()); }, [&] { transport->fetch_map(CLOUD_SN); },
       "no yard map in the reply for SERIALA0001"},
      {"status not an object", [&] { reply("get_device_msg", "asleep"); },
       [&] { transport->fetch_device_msg(CLOUD_SN); }, "no device message in the reply for SERIALA0001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.script();
    EXPECT_EQ(failure_text<Error>(c.ask), c.error);
    // A listener left behind by a failed question could catch the answer to a later one, so none
    // may remain after each case.
    EXPECT_EQ(transport->waiting_replies(CLOUD_SN), 0u);
  }
  // Plans from an object whose "data" holds a plan and a number.
  reply("read_all_plan", Json{{"data", Json::array({Json{{"id", 4}}, 5})}});
  EXPECT_EQ(transport->fetch_plans(CLOUD_SN), Json::array({Json{{"id", 4}}}));
}

TEST_F(CloudTest, ASleepingRobotTimesOutWithTheTimeWaited) {
  auto transport = started();
  robot_.set_asleep(true);
  struct Case {
    const char* name;
    std::function<Json()> ask;
    double timeout;
    std::string error;
  };
  // The first and third cases use the default timeout of 20 seconds. The second passes 12.5 and
  // expects "12s", because the text shows whole seconds only.
  const std::vector<Case> cases = {
      {"plans", [&] { return transport->fetch_plans(CLOUD_SN); }, 20, "no plan list reply from SERIALA0001 within 20s"},
      {"progress", [&] { return transport->fetch_plan_feedback(CLOUD_SN, 12.5); }, 12.5,
       "no progress reply from SERIALA0001 within 12s"},
      {"status", [&] { return transport->fetch_device_msg(CLOUD_SN); }, 20,
       "No data_feedback response for 'get_device_msg' within 20"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The question blocks until the fake clock moves, so it runs on its own thread while this one
    // moves the clock.
    auto asking = std::async(std::launch::async, [&] { return failure_text<TimeoutError>([&] { c.ask(); }); });
    // The clock may move only once the question is asleep. An earlier advance would pass before
    // its deadline was set, and it would then wait for time that never comes.
    ASSERT_TRUE(clock_.wait_for_sleepers(1));
    EXPECT_EQ(transport->waiting_replies(CLOUD_SN), 1u);
    // Stops half a second short of the deadline, at 19.5 of 20 seconds, to show that the question
    // does not give up early. The second advance lands exactly on it.
    clock_.advance(c.timeout - 0.5);
    ASSERT_TRUE(clock_.wait_for_sleepers(1));  // still waiting
    clock_.advance(0.5);
    EXPECT_TRUE(asking.get().starts_with(c.error));
    EXPECT_EQ(transport->waiting_replies(CLOUD_SN), 0u);
  }
}

// Each step down counts as a look. In data within data the outer object is the first, the inner
// object the second and the list the third, so it is found. One more level puts the list at a
// fourth look, and the result is empty.
TEST(UnwrapPlans, FindsThePlanListWithinThreeLooks) {
  const Json plan = {{"id", 1}, {"name", "Front"}};
  struct Case {
    const char* name;
    Json data;
    Json plans;
  };
  // Input without a usable list gives an empty list, not an error. Entries that are not objects
  // are dropped, and an empty or unsuitable value under one key lets the search go on to the next
  // key.
  const std::vector<Case> cases = {
      {"a list keeps its objects", Json::array({plan, 3, "x", plan}), Json::array({plan, plan})},
      {"a text", "plans", Json::array()},
      {"null", nullptr, Json::array()},
      {"data holding a plan and a number", {{"data", Json::array({plan, 2})}}, Json::array({plan})},
      {"the robot's nesting: data within data", {{"data", {{"data", Json::array({plan})}}}}, Json::array({plan})},
      {"older replies: plans", {{"plans", Json::array({plan})}}, Json::array({plan})},
      {"older replies: plan", {{"plan", Json::array({plan})}}, Json::array({plan})},
      {"an empty plans list falls through to plan",
       {{"plans", Json::array()}, {"plan", Json::array({plan})}},
       Json::array({plan})},
      {"an empty plans list and no plan", {{"plans", Json::array()}}, Json::array()},
      {"data that is a text is passed over", {{"data", "none"}, {"plans", Json::array({plan})}}, Json::array({plan})},
      {"a list three objects deep", {{"data", {{"data", {{"data", Json::array({plan})}}}}}}, Json::array()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(unwrap_plans(c.data), c.plans);
  }
}

}  // namespace
}  // namespace corvale::transport
