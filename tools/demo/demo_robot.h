// A simulated robot for the demo yard: plays a simulator capture on a FakeRobot in real
// time (each status and heartbeat when its captured moment comes) and, when the capture
// ends, plays it again as the next day's session, so a recording of it keeps growing. It
// answers the status question with the status it sent last; the robot's other answers are
// its own. start() and stop() from one thread; the counts are safe from any thread. The
// robot and the clock must outlive this object.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include "app/base/clock.h"
#include "app/base/json.h"
#include "app/recording/simulate.h"
#include "tests/fakes/fake_robot.h"

namespace corvale::demo {

// Each pass of the capture is the robot's next day.
inline constexpr double ROBOT_DAY_S = 86400.0;

class DemoRobot {
 public:
  DemoRobot(testing::FakeRobot& robot, std::filesystem::path capture, Clock& clock = system_clock());
  ~DemoRobot();
  DemoRobot(const DemoRobot&) = delete;
  DemoRobot& operator=(const DemoRobot&) = delete;

  // Begins the first pass on a thread of its own; returns at once.
  void start();
  // Ends the pass under way; nothing is published after it returns.
  void stop();

  // Passes begun so far (1 during the first). A capture that gives no message ends the
  // playing after its pass instead of starting again at once, forever.
  int passes() const { return passes_.load(); }
  std::int64_t published() const { return published_.load(); }
  // The robot's own time of the last message it sent: the captured time, a day later for
  // each pass before; absent before the first.
  std::optional<double> robot_time() const;

  // The yard map the demo robot answers with, in the cloud's object form: the simulator's
  // mowing rectangle as one area and a dock just south of its first corner.
  static Json yard_map(const simulate::SimConfig& config = {});

 private:
  struct Shared;
  void play(std::stop_token stop);

  testing::FakeRobot& robot_;
  const std::filesystem::path capture_;
  Clock& clock_;
  // Shared with the status handler, which runs on the robot's MQTT thread and may outlive
  // this object by one call.
  std::shared_ptr<Shared> shared_;
  std::atomic<int> passes_{0};
  std::atomic<std::int64_t> published_{0};
  std::jthread thread_;
};

}  // namespace corvale::demo
