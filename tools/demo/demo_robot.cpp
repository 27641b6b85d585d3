/*
 * Moves a simulated mower forward in real time on a background thread and supplies the yard it
 * works in. start() may set the first plan going and then launches live(), which advances the
 * mower once per second until a stop is requested. stop() joins that thread, and the destructor
 * calls it.
 */
#include "tools/demo/demo_robot.h"

#include <pthread.h>

#include "app/base/log.h"

namespace corvale::demo {

namespace {

// A status each second of real time, as the robot sends its own.
constexpr double REPORT_EVERY_S = 1.0;

Json point(double x, double y) { return Json{{"x", x}, {"y", y}, {"phi", 0.0}}; }

// Corners run from (x0, 0) along the x axis and back at `height`; the first is not repeated at the
// end.
Json rectangle(int id, const char* name, double x0, double x1, double height) {
  return Json{{"id", id},
              {"name", name},
              {"range", Json::array({point(x0, 0), point(x1, 0), point(x1, height), point(x0, height)})}};
}

testing::FakeMowerOptions mower_options(const DemoOptions& options) {
  testing::FakeMowerOptions mower;
  mower.rest_s = options.rest_s;
  mower.starts_by_itself = true;
  return mower;
}

}  // namespace

DemoRobot::DemoRobot(testing::FakeRobot& robot, DemoOptions options, Clock& clock)
    : mower_(robot, mower_options(options), clock), options_(options), clock_(clock) {}

DemoRobot::~DemoRobot() { stop(); }

void DemoRobot::start() {
  if (thread_.joinable()) return;
  // Runs before the thread exists, so it cannot overlap with advance().
  if (options_.mowing_at_start) mower_.start_plan(yard_plans()[0]["id"]);
  thread_ = std::jthread([this](std::stop_token stop) { live(stop); });
  pthread_setname_np(thread_.native_handle(), "demo-robot");
}

void DemoRobot::stop() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
}

void DemoRobot::live(std::stop_token stop) {
  while (clock_.sleep_for(REPORT_EVERY_S, stop)) {
    try {
      // Pace stretches the step, not the rate: at 10, each real second moves the robot on by 10
      // seconds.
      mower_.advance(REPORT_EVERY_S * options_.pace);
      // Reached only when advance() did not throw, so failed reports are not counted.
      ++reports_;
    } catch (const std::exception& error) {
      // The broker is away for a moment: the robot goes on living and reports again next time.
      log::named<"demo">()->warn("the demo robot could not report: {}", error.what());
    }
  }
}

Json DemoRobot::yard_map(const simulate::SimConfig& config) {
  const double w = config.width, h = config.height;
  Json map = testing::FakeRobot::default_map();
  map["areas"] = Json::array({rectangle(1, "Front lawn", 0, w / 2, h), rectangle(2, "Back lawn", w / 2, w, h)});
  map["allchargingData"] = Json::array(
      {Json{{"id", 9}, {"name", "Dock"}, {"range", Json::array({Json{{"x", 0.0}, {"y", -1.5}, {"phi", 1.57}}})}}});
  return map;
}

// The area ids refer to yard_map(), and start() takes the first entry, so the order matters.
Json DemoRobot::yard_plans() {
  return Json::array({Json{{"id", 1}, {"name", "Whole lawn"}, {"areaIds", {1, 2}}, {"enable_self_order", false}},
                      Json{{"id", 2}, {"name", "Back lawn"}, {"areaIds", {2}}, {"enable_self_order", false}}});
}

}  // namespace corvale::demo
