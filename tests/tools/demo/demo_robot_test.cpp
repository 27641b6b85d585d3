// The demo robot on a loopback broker: it plays the simulator's capture as the robot sends
// it, starts again a robot day later when the capture ends, answers the status question with
// the status it sent last, and sends nothing once stopped.
#include "tools/demo/demo_robot.h"

#include <map>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "app/base/codec.h"
#include "app/base/mqtt.h"
#include "app/base/protocol.h"
#include "tests/fakes/mosquitto_broker.h"
#include "tests/fakes/temp_dir.h"
#include "tests/fakes/wait.h"

namespace corvale::demo {
namespace {

constexpr const char* SERIAL = "DEMOROBOT0001";

// What a listener on the robot's device topics heard, by leaf.
class Heard {
 public:
  explicit Heard(int port) {
    mqtt::Options options;
    options.host = "127.0.0.1";
    options.port = port;
    options.client_id = "demo_listener";
    mqtt::Handlers handlers;
    handlers.on_message = [this](const std::string& topic, const mqtt::Payload& payload) {
      std::lock_guard lock(mutex_);
      by_leaf_[topic.substr(topic.rfind('/') + 1)].push_back(*payload);
    };
    client_ = std::make_unique<mqtt::Client>(options, handlers);
    client_->connect(5.0);
    client_->subscribe_and_wait(std::string("snowbot/") + SERIAL + "/device/#", 5.0);
  }
  std::vector<std::string> of(const std::string& leaf) const {
    std::lock_guard lock(mutex_);
    const auto found = by_leaf_.find(leaf);
    return found == by_leaf_.end() ? std::vector<std::string>{} : found->second;
  }
  mqtt::Client& client() { return *client_; }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<std::string>> by_leaf_;
  std::unique_ptr<mqtt::Client> client_;
};

class DemoRobotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Four status lines at 20 a second: a pass takes a fifth of a second of real time.
    config_.serial = SERIAL;
    config_.hz = 20.0;
    simulate::generate(capture_, config_, simulate::DEFAULT_DEAD_ZONES, LINES);
    testing::FakeRobotOptions options;
    options.port = broker_.port();
    options.serial = SERIAL;
    options.firmware = "3.13.0";
    robot_ = std::make_unique<testing::FakeRobot>(options);
    robot_->start();
  }

  static constexpr int LINES = 4;
  testing::TempDir folder_;
  const std::filesystem::path capture_ = folder_.path() / "capture.jsonl";
  simulate::SimConfig config_;
  testing::MosquittoBroker broker_;
  Heard heard_{broker_.port()};
  std::unique_ptr<testing::FakeRobot> robot_;
};

TEST_F(DemoRobotTest, PlaysTheCaptureAgainADayLaterInRobotTimeEachTimeItEnds) {
  DemoRobot player(*robot_, capture_);
  EXPECT_EQ(player.robot_time(), std::nullopt);
  player.start();
  // The third pass is two robot days after the first.
  ASSERT_TRUE(testing::eventually([&] { return player.robot_time().value_or(0) >= config_.start_ts + 2 * ROBOT_DAY_S; },
                                  std::chrono::seconds(10)));
  EXPECT_GE(player.passes(), 3);
  player.stop();

  ASSERT_TRUE(testing::eventually([&] { return heard_.of("DeviceMSG").size() >= 2 * LINES; }));
  // The captured bytes as the robot compresses them, pass after pass in the captured order.
  const std::vector<std::string> all = heard_.of("DeviceMSG");
  for (std::size_t i = 0; i < all.size(); ++i) {
    const Json status = codec::decode(all[i]);
    EXPECT_NEAR(status["CombinedOdom"]["y"].get<double>(), (i % LINES) * config_.speed / config_.hz, 1e-9) << i;
  }
  EXPECT_FALSE(heard_.of("heart_beat").empty());

  const std::int64_t after_stop = player.published();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(player.published(), after_stop) << "nothing is sent once stopped";
}

TEST_F(DemoRobotTest, AnswersTheStatusQuestionWithTheStatusItSentLast) {
  DemoRobot player(*robot_, capture_);
  player.start();
  ASSERT_TRUE(testing::eventually([&] { return player.published() >= LINES; }, std::chrono::seconds(10)));
  player.stop();
  heard_.client().subscribe_and_wait(protocol::device_topic(SERIAL, protocol::LEAF_DATA_FEEDBACK), 5.0);
  const std::string command(protocol::command::GET_DEVICE_MSG);
  heard_.client().publish(protocol::command_topic(SERIAL, command), codec::compress(Json::object()));
  ASSERT_TRUE(testing::eventually([&] { return !heard_.of("data_feedback").empty(); }));
  const Json reply = codec::decode(heard_.of("data_feedback").front());
  // The robot sent its statuses before the reply, so the listener has them all by now.
  const Json last = codec::decode(heard_.of("DeviceMSG").back());
  EXPECT_EQ(reply["topic"], command);
  EXPECT_EQ(reply["data"], last);
}

}  // namespace
}  // namespace corvale::demo
