// The shared cloud session and the carriers control links run over, against the fake cloud
// and a robot on it: one sign-in for every holder, the close with the last, the bytes going
// out as given, and a disconnected carrier that hears nothing, sends nothing and leaves no
// callback on the shared connection.
#include "app/transport/cloud_session.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/base/protocol.h"
#include "app/transport/transport.h"
#include "tests/app/transport/cloud_fixture.h"
#include "tests/fakes/failure.h"
#include "tests/fakes/log_capture.h"
#include "tests/fakes/threads.h"
#include "tests/fakes/wait.h"
#include "vandrel/codec.h"
#include "vandrel/exceptions.h"

namespace corvale::transport {
namespace {

using testing::CLOUD_SN;
using testing::eventually;
using testing::failure_text;

const std::string REPLIES = protocol::device_topic(CLOUD_SN, protocol::LEAF_DATA_FEEDBACK);
const std::string HEARTBEATS = protocol::device_topic(CLOUD_SN, protocol::LEAF_HEART_BEAT);
constexpr const char* CLOSED = "The control link to the robot is closed.";

// What one carrier's hooks saw.
struct Hooked {
  std::mutex mutex;
  std::vector<CarrierMessage> messages;
  std::atomic<int> connects{0};
  std::atomic<int> disconnects{0};
  // Runs after noting, when set; set before the carrier connects.
  std::function<void(Carrier&, const CarrierMessage&)> on_message;

  CarrierHooks hooks() {
    CarrierHooks hooks;
    hooks.on_connect = [this](Carrier&, int reason) { connects += reason == 0 ? 1 : 100; };
    hooks.on_disconnect = [this](Carrier&, int reason) { disconnects += reason == 0 ? 1 : 100; };
    hooks.on_message = [this](Carrier& carrier, const CarrierMessage& message) {
      {
        std::lock_guard lock(mutex);
        messages.push_back(message);
      }
      if (on_message) on_message(carrier, message);
    };
    return hooks;
  }
  std::size_t size() {
    std::lock_guard lock(mutex);
    return messages.size();
  }
  CarrierMessage last() {
    std::lock_guard lock(mutex);
    return messages.back();
  }
};

class CloudSessionTest : public testing::CloudRobotTest {
 protected:
  CloudSessionTest()
      : session_(std::make_shared<CloudSession>(email(), password(), client_options())),
        factory_(factory_for(session_, CLOUD_SN)) {}

  // A carrier of the robot, connected, with `hooked` watching it.
  std::unique_ptr<Carrier> connected(Hooked& hooked) {
    std::unique_ptr<Carrier> carrier = factory_();
    carrier->set_hooks(hooked.hooks());
    carrier->connect("ignored.example", 1, 60);
    return carrier;
  }
  // Sends a read command through `carrier` until `hooked` heard one more reply (the reply
  // subscription just sent may not be in place at the broker yet).
  bool ask_until_heard(Carrier& carrier, Hooked& hooked, std::size_t want) {
    return eventually([&] {
      carrier.publish(protocol::command_topic(CLOUD_SN, "get_controller"), "{}");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return hooked.size() >= want;
    });
  }
  std::size_t logins() { return cloud_.api().login_usernames().size(); }

  std::shared_ptr<CloudSession> session_;
  CarrierFactory factory_;
};

TEST_F(CloudSessionTest, TwoLinksSignInOnceAndTheClientClosesWithTheLast) {
  EXPECT_EQ(session_->username(), email());
  EXPECT_FALSE(session_->signed_in());
  Hooked first_hooks, second_hooks;
  auto first = connected(first_hooks);
  auto second = connected(second_hooks);
  EXPECT_EQ(logins(), 1u);
  EXPECT_EQ(session_->holders(), 2);
  EXPECT_EQ(first_hooks.connects, 1);
  second->subscribe(REPLIES);
  EXPECT_TRUE(eventually([] { return testing::threads_named(testing::CLOUD_NETWORK_THREADS) == 1; }));

  first->disconnect();
  first->disconnect();  // once only
  EXPECT_EQ(first_hooks.disconnects, 1);
  EXPECT_EQ(session_->holders(), 1);
  EXPECT_TRUE(session_->signed_in());
  ASSERT_TRUE(ask_until_heard(*second, second_hooks, 1));

  second->disconnect();
  EXPECT_EQ(second_hooks.disconnects, 1);
  EXPECT_FALSE(session_->signed_in());
  EXPECT_EQ(session_->holders(), 0);
  EXPECT_EQ(testing::threads_named(testing::CLOUD_NETWORK_THREADS), 0);

  // The next link signs in afresh.
  Hooked third_hooks;
  auto third = connected(third_hooks);
  EXPECT_EQ(logins(), 2u);
  EXPECT_EQ(session_->holders(), 1);
  // A link going away with its carrier open gives the hold back, without a call into it.
  third.reset();
  EXPECT_EQ(third_hooks.disconnects, 0);
  EXPECT_FALSE(session_->signed_in());
}

TEST_F(CloudSessionTest, SendsTheBytesAsGivenAndDeliversTheRepliesUnchanged) {
  Hooked hooked;
  auto carrier = connected(hooked);
  carrier->subscribe(REPLIES);
  carrier->subscribe(REPLIES);  // once per topic
  ASSERT_TRUE(ask_until_heard(*carrier, hooked, 1));
  EXPECT_EQ(robot_.commands().back().raw, "{}");
  CarrierMessage reply = hooked.last();
  EXPECT_EQ(reply.topic, REPLIES);
  // The payload is the robot's wire bytes (a zlib stream from this firmware), not decoded.
  ASSERT_TRUE(robot_.compresses());
  EXPECT_EQ(reply.payload.substr(0, 1), "\x78");
  EXPECT_EQ(vandrel::codec::decode_mqtt_payload(reply.payload)["topic"], "get_controller");

  // Bytes the link encoded already are not wrapped again.
  std::string compressed = robot_.encode(Json{{"state", 1}});
  carrier->publish(protocol::command_topic(CLOUD_SN, "light_ctrl"), compressed);
  ASSERT_TRUE(eventually([&] { return robot_.commands().back().name == "light_ctrl"; }));
  EXPECT_EQ(robot_.commands().back().raw, compressed);
  EXPECT_EQ(robot_.commands().back().payload, (Json{{"state", 1}}));
}

TEST_F(CloudSessionTest, ADisconnectedCarrierHearsNothingSendsNothingAndLeavesNoCallbackBehind) {
  Hooked leaving_hooks, staying_hooks;
  auto leaving = connected(leaving_hooks);
  auto staying = connected(staying_hooks);
  leaving->subscribe(REPLIES);
  leaving->subscribe(HEARTBEATS);
  staying->subscribe(REPLIES);
  ASSERT_TRUE(ask_until_heard(*staying, staying_hooks, 1));
  ASSERT_TRUE(eventually([&] { return leaving_hooks.size() >= 1; }));

  leaving->disconnect();
  std::size_t heard = leaving_hooks.size();
  ASSERT_TRUE(ask_until_heard(*staying, staying_hooks, staying_hooks.size() + 1));
  EXPECT_EQ(leaving_hooks.size(), heard);
  EXPECT_EQ(failure_text<TransportError>([&] { leaving->publish(protocol::command_topic(CLOUD_SN, "dstop"), "{}"); }),
            CLOSED);
  const std::string status = protocol::device_topic(CLOUD_SN, protocol::LEAF_DEVICE_MSG);
  leaving->subscribe(status);  // nothing

  // Its topics are off the shared connection: the heartbeat filter only it held is gone,
  // the reply filter the other link shares stays.
  vandrel::MqttClient& link = session_->ensure()->ensure_mqtt_for(CLOUD_SN);
  session_->release();
  std::vector<std::string> filters = link.topic_filters();
  EXPECT_EQ(std::count(filters.begin(), filters.end(), HEARTBEATS), 0);
  EXPECT_EQ(std::count(filters.begin(), filters.end(), status), 0);
  EXPECT_EQ(std::count(filters.begin(), filters.end(), REPLIES), 1);
  EXPECT_TRUE(legacy_holds({REPLIES}));
}

TEST_F(CloudSessionTest, AFailingHookIsLoggedAndDeliveriesGoOn) {
  testing::LogCapture log;
  Hooked hooked;
  hooked.on_message = [](Carrier&, const CarrierMessage&) { throw ValueError("unreadable reply"); };
  auto carrier = connected(hooked);
  carrier->subscribe(REPLIES);
  ASSERT_TRUE(ask_until_heard(*carrier, hooked, 1));
  EXPECT_TRUE(log.wait_for("control: failed handling " + REPLIES + ": unreadable reply"));
  ASSERT_TRUE(ask_until_heard(*carrier, hooked, hooked.size() + 1));
}

TEST_F(CloudSessionTest, DisconnectWaitsForADeliveryUnderWay) {
  Hooked hooked;
  std::atomic<bool> in_hook{false}, hook_done{false};
  hooked.on_message = [&](Carrier&, const CarrierMessage&) {
    if (in_hook.exchange(true)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    hook_done = true;
  };
  auto carrier = connected(hooked);
  session_->ensure();  // another holder, so the connection stays up and nothing else waits
  carrier->subscribe(REPLIES);
  ASSERT_TRUE(ask_until_heard(*carrier, hooked, 1));
  ASSERT_TRUE(eventually([&] { return in_hook.load(); }));
  carrier->disconnect();
  EXPECT_TRUE(hook_done);
  session_->release();
}

TEST_F(CloudSessionTest, WithoutASignInNothingIsSentAndARefusalHoldsNothing) {
  EXPECT_EQ(failure_text<TransportError>([&] { session_->publish(CLOUD_SN, REPLIES, "{}"); }),
            "Not signed in to Yarbo.");
  EXPECT_EQ(failure_text<TransportError>([&] { session_->subscribe(CLOUD_SN, REPLIES, nullptr); }),
            "Not signed in to Yarbo.");
  session_->release();  // without a holder: nothing
  EXPECT_EQ(session_->holders(), 0);

  auto refused = std::make_shared<CloudSession>(email(), "wrong", client_options());
  Hooked hooked;
  auto carrier = factory_for(refused, CLOUD_SN)();
  carrier->set_hooks(hooked.hooks());
  EXPECT_THROW(carrier->connect("", 0, 60), vandrel::AuthenticationError);
  EXPECT_EQ(refused->holders(), 0);
  EXPECT_EQ(hooked.connects, 0);
  carrier->disconnect();  // gives back no hold it never took
  EXPECT_EQ(hooked.disconnects, 1);
  EXPECT_EQ(refused->holders(), 0);
}

}  // namespace
}  // namespace corvale::transport
