/*
 * Sends read-only commands through a broker to a fake robot, and checks what comes back or how the
 * failure reads. The fixture holds the broker and starts a robot on its port; a test may script
 * the robot's answers, asks, and then reads the robot's own record of the commands it received.
 * The last test decodes map replies built by hand, with neither broker nor robot. Failures are
 * compared as one text of kind and message, so both are held to.
 */
#include "app/robot/request.h"

#include <gtest/gtest.h>

#include "app/base/base64.h"
#include "app/base/codec.h"
#include "app/base/protocol.h"
#include "tests/fakes/fake_robot.h"
#include "tests/fakes/mosquitto_broker.h"

namespace corvale::request {
namespace {

using testing::FakeRobot;
using testing::MosquittoBroker;

// Turns a thrown Error into text such as "not_allowed: ...". A call that wrongly succeeds gives
// "no error", so the comparison fails and shows it. An exception of another type passes through to
// the test framework.
template <typename Call>
std::string error_of(Call&& call) {
  try {
    call();
  } catch (const Error& e) {
    return std::string(e.kind()) + ": " + e.what();
  }
  return "no error";
}

class Request : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::FakeRobotOptions options;
    options.port = broker_.port();
    options.serial = "SIMULATED0001";
    robot_ = std::make_unique<FakeRobot>(options);
    robot_->start();
  }

  Json ask(std::string_view command, double timeout = 5.0) {
    return request(broker_.host(), "SIMULATED0001", command, Json::object(), broker_.port(), timeout);
  }

  // Declared before robot_, so the robot is destroyed first, while its broker still stands.
  MosquittoBroker broker_;
  std::unique_ptr<FakeRobot> robot_;
};

TEST_F(Request, RefusesACommandOutsideTheAllowListBeforeConnecting) {
  int before = broker_.connections();
  EXPECT_EQ(error_of([&] { ask("dstop"); }),
            "not_allowed: 'dstop' is not a read-only command. This tool will only send: get_connect_wifi_name, "
            "get_device_msg, get_map, read_all_plan, read_gps_ref");
  EXPECT_EQ(broker_.connections(), before);
  EXPECT_TRUE(robot_->commands().empty());
  ask("get_device_msg");  // the count does move for a request that is sent
  EXPECT_EQ(broker_.connections(), before + 1);
}

TEST_F(Request, FetchMapReturnsTheDecodedMapAndSendsACompressedEmptyObject) {
  Json map = fetch_map(broker_.host(), "SIMULATED0001", broker_.port(), 5.0);
  EXPECT_EQ(map, FakeRobot::default_map());
  ASSERT_EQ(robot_->command_names(), std::vector<std::string>{"get_map"});
  EXPECT_TRUE(robot_->commands()[0].compressed);
  EXPECT_EQ(robot_->commands()[0].payload, Json::object());
}

TEST_F(Request, AReplyToAnotherCommandArrivingFirstIsIgnored) {
  // Each answer is preceded by a reply to the other command on the same channel.
  auto crossed = [](std::string other, Json data) {
    return [other, data](const testing::ReceivedCommand& command) {
      // The wrong reply stands first, so a client that took the first message on the channel would
      // return {"wrong": true}.
      return std::vector<Json>{protocol::reply_envelope(other, Json{{"wrong", true}}),
                               protocol::reply_envelope(command.name, data)};
    };
  };
  Json plans = FakeRobot::default_plans();
  robot_->on("read_all_plan", crossed("get_map", plans));
  // The map is sent compressed and in base64, the form fetch_map decodes, because a handler set
  // here takes the place of the fake's own answer.
  robot_->on("get_map", crossed("read_all_plan", base64::encode(codec::compress(FakeRobot::default_map()))));

  Json reply = ask("read_all_plan");
  EXPECT_EQ(reply["topic"], "read_all_plan");
  EXPECT_EQ(reply["data"], plans);
  EXPECT_EQ(fetch_map(broker_.host(), "SIMULATED0001", broker_.port(), 5.0), FakeRobot::default_map());
  EXPECT_EQ(robot_->command_names(), (std::vector<std::string>{"read_all_plan", "get_map"}));
}

TEST_F(Request, FailuresNameTheCommandTheTimeAndTheState) {
  robot_->on("read_all_plan", [](const testing::ReceivedCommand& command) {
    return std::vector<Json>{protocol::reply_envelope(command.name, nullptr, 2, "busy")};
  });
  EXPECT_EQ(error_of([&] { ask("read_all_plan"); }), "request_error: read_all_plan failed with state=2: busy");

  robot_->set_asleep(true);
  EXPECT_EQ(error_of([&] { ask("get_map", 0.3); }),
            "request_error: no reply to 'get_map' within 0.3s. The robot answers only while it is awake.");
  // The sleeping robot did receive the command, so the failure above is a missing answer and not a
  // lost request. The 0.3 s limit keeps the wait short.
  EXPECT_EQ(robot_->command_names().back(), "get_map");

  // With no listener on the port the connection is refused at once, so the 2 s limit plays no
  // part.
  int nobody = testing::free_loopback_port();
  EXPECT_EQ(error_of([&] { request("127.0.0.1", "SIMULATED0001", "get_map", Json::object(), nobody, 2.0); }),
            "request_error: could not reach the robot at 127.0.0.1:" + std::to_string(nobody) + ": Connection refused");
}

TEST_F(Request, ARobotOnOlderFirmwareAnswersPlainAndIsStillUnderstood) {
  testing::FakeRobotOptions options;
  options.port = broker_.port();
  options.serial = "OLDFIRMWARE1";
  options.firmware = "3.8.4";
  FakeRobot old_robot(options);
  old_robot.start();
  Json reply = request(broker_.host(), "OLDFIRMWARE1", "get_device_msg", Json::object(), broker_.port(), 5.0);
  EXPECT_EQ(protocol::firmware_of(reply["data"]), (protocol::Firmware{3, 8, 4}));
  EXPECT_FALSE(old_robot.compresses());
}

Json reply_with(Json data) { return protocol::reply_envelope("get_map", std::move(data)); }

std::string base64_zlib(std::string_view text) { return base64::encode(codec::deflate(text)); }

TEST(DecodeMapReply, ReadsEveryFormAndNamesEachFault) {
  Json empty_areas = {{"areas", Json::array()}};
  EXPECT_EQ(decode_map_reply(reply_with(empty_areas)), empty_areas);
  EXPECT_EQ(decode_map_reply(reply_with(base64_zlib(R"({"areas":[]})"))), empty_areas);

  struct Case {
    Json data;
    std::string error;
  } cases[] = {
      {nullptr, "unexpected get_map data type: null"},
      {Json::array(), "unexpected get_map data type: array"},
      {42, "unexpected get_map data type: number"},
      {"@@not base64@@", "could not decode the map payload: the text is not base64"},
      {base64::encode("plain, not zlib"), "could not decode the map payload: not a complete zlib stream"},
      {base64_zlib("{not json"), "map payload was not JSON: "},
      {base64_zlib("[" + std::string(codec::MAX_INFLATED_BYTES, ' ') + "]"),
       "could not decode the map payload: not a complete zlib stream, or larger than 64 MiB inflated"},
  };
  // The last case inflates to two brackets around MAX_INFLATED_BYTES spaces, two bytes over the
  // limit. It is otherwise a valid empty array, so its size alone can refuse it.
  for (const Case& c : cases) {
    std::string error = error_of([&] { decode_map_reply(reply_with(c.data)); });
    // Searching back from position 0 is a prefix test. The "not JSON" fault goes on in words that
    // are not pinned here.
    EXPECT_EQ(error.rfind("request_error: " + c.error, 0), 0u) << error;
  }
  // A reply with no data key at all fails just as one whose data is null.
  EXPECT_EQ(error_of([] {
              decode_map_reply(Json{{"topic", "get_map"}});
            }),
            "request_error: unexpected get_map data type: null");
}

}  // namespace
}  // namespace corvale::request
