// The demo yard's robot: a FakeMower behind the demo cloud's robot, living in real time (or
// `pace` times faster) on a thread of its own, so it obeys the service's commands as a robot
// does: it mows a plan, pauses, resumes, stops, drives home when told, charges on its dock,
// rests there for `rest_s` and then starts its yard's first plan again by itself. start() and
// stop() from one thread; the counts are safe from any thread. The robot and the clock must
// outlive this object.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "app/base/clock.h"
#include "app/base/json.h"
#include "app/recording/simulate.h"
#include "tests/fakes/fake_mower.h"
#include "tests/fakes/fake_robot.h"

namespace corvale::demo {

struct DemoOptions {
  double pace = 1.0;            // robot seconds per second
  double rest_s = 600.0;        // on the dock after a full charge
  bool mowing_at_start = true;  // the first plan starts at once, so the pages have a job to show
};

class DemoRobot {
 public:
  DemoRobot(testing::FakeRobot& robot, DemoOptions options = {}, Clock& clock = system_clock());
  ~DemoRobot();
  DemoRobot(const DemoRobot&) = delete;
  DemoRobot& operator=(const DemoRobot&) = delete;

  // Begins living on a thread of its own; returns at once.
  void start();
  // Ends it; nothing is published after it returns.
  void stop();

  // The reports sent so far (one status each).
  std::int64_t reports() const { return reports_.load(); }
  testing::FakeMower& mower() { return mower_; }

  // The yard the demo robot keeps, in the cloud's object form: the simulator's mowing
  // rectangle as two areas side by side and a dock just south of its first corner; plans
  // for the whole lawn and for the back half.
  static Json yard_map(const simulate::SimConfig& config = {});
  static Json yard_plans();

 private:
  void live(std::stop_token stop);

  testing::FakeMower mower_;
  const DemoOptions options_;
  Clock& clock_;
  std::atomic<std::int64_t> reports_{0};
  std::jthread thread_;
};

}  // namespace corvale::demo
