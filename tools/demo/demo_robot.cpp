#include "tools/demo/demo_robot.h"

#include <pthread.h>

#include <mutex>

#include "app/base/log.h"
#include "app/base/protocol.h"
#include "app/transport/replay.h"

namespace corvale::demo {

namespace {

// How often a pass looks at its stop token while the capture plays.
constexpr double STOP_POLL_S = 0.1;

std::string leaf_of(const std::string& topic) {
  const auto slash = topic.rfind('/');
  return slash == std::string::npos ? topic : topic.substr(slash + 1);
}

Json point(double x, double y) { return Json{{"x", x}, {"y", y}, {"phi", 0.0}}; }

}  // namespace

struct DemoRobot::Shared {
  std::mutex mutex;
  Json last_status;  // null before the first status
  std::optional<double> robot_time;
};

DemoRobot::DemoRobot(testing::FakeRobot& robot, std::filesystem::path capture, Clock& clock)
    : robot_(robot), capture_(std::move(capture)), clock_(clock), shared_(std::make_shared<Shared>()) {
  const std::string firmware = robot_.options().firmware;
  robot_.on(std::string(protocol::command::GET_DEVICE_MSG),
            [shared = shared_, firmware](const testing::ReceivedCommand& command) {
              std::lock_guard lock(shared->mutex);
              const Json status =
                  shared->last_status.is_null() ? testing::FakeRobot::default_status(firmware) : shared->last_status;
              return std::vector<Json>{protocol::reply_envelope(command.name, status)};
            });
}

DemoRobot::~DemoRobot() { stop(); }

void DemoRobot::start() {
  if (thread_.joinable()) return;
  thread_ = std::jthread([this](std::stop_token stop) { play(stop); });
  pthread_setname_np(thread_.native_handle(), "demo-robot");
}

void DemoRobot::stop() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
}

std::optional<double> DemoRobot::robot_time() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->robot_time;
}

void DemoRobot::play(std::stop_token stop) {
  while (!stop.stop_requested()) {
    const int pass = ++passes_;
    const double shift = (pass - 1) * ROBOT_DAY_S;
    auto replay = std::make_shared<transport::ReplayTransport>(capture_, 1.0, clock_);
    replay->start([this, shift](const transport::Message& message) {
      const std::string leaf = leaf_of(message.topic());
      if (message.raw()) {
        robot_.publish_bytes(leaf, *message.raw());
      } else {
        robot_.publish(leaf, message.data());
      }
      std::lock_guard lock(shared_->mutex);
      if (leaf == protocol::LEAF_DEVICE_MSG) shared_->last_status = message.data();
      shared_->robot_time = message.ts() + shift;
      ++published_;
    });
    while (!replay->wait(STOP_POLL_S)) {
      if (stop.stop_requested()) break;
    }
    replay->stop();
    if (replay->delivered() == 0) {
      log::named<"demo">()->error("the capture {} gave no message; the robot stops playing", capture_.string());
      return;
    }
    if (!stop.stop_requested()) {
      log::named<"demo">()->info("the capture ended; the robot starts its session again a day later");
    }
  }
}

Json DemoRobot::yard_map(const simulate::SimConfig& config) {
  const double w = config.width, h = config.height;
  Json map = testing::FakeRobot::default_map();
  map["areas"] = Json::array({Json{
      {"id", 1}, {"name", "Demo lawn"}, {"range", Json::array({point(0, 0), point(w, 0), point(w, h), point(0, h)})}}});
  map["allchargingData"] = Json::array(
      {Json{{"id", 9}, {"name", "Dock"}, {"range", Json::array({Json{{"x", 0.0}, {"y", -1.5}, {"phi", 1.57}}})}}});
  return map;
}

}  // namespace corvale::demo
