// The demo yard's robot on a loopback broker, as the service hears it: every report it sends
// is recorded, and the wall record and the job state the pages show are read from that
// recording. It obeys start, pause, resume, stop and the drive home; charges, rests and
// starts again by itself; a start part-way in counts the part before as mown; its route
// stays inside each area's outline; and the demo lives on its clock until stopped.
#include "tools/demo/demo_robot.h"

#include <map>
#include <mutex>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "app/base/codec.h"
#include "app/base/mqtt.h"
#include "app/base/protocol.h"
#include "app/insight/jobstate.h"
#include "app/insight/wall.h"
#include "stripeway/feedback_paths.h"
#include "stripeway/master_mows.h"
#include "stripeway/zone_constant.h"
#include "tests/app/store/storage_fixture.h"
#include "tests/fakes/mosquitto_broker.h"
#include "tests/fakes/mower_route.h"
#include "tests/fakes/wait.h"

namespace corvale::demo {
namespace {

using testing::FakeMower;
using Doing = FakeMower::Doing;

constexpr const char* SERIAL = "DEMOROBOT0001";

// Everything the robot sends on its device topics, in order.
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
      heard_.emplace_back(topic, *payload);
      if (topic.ends_with(protocol::LEAF_DEVICE_MSG)) ++statuses_;
    };
    client_ = std::make_unique<mqtt::Client>(options, handlers);
    client_->connect(5.0);
    client_->subscribe_and_wait(std::string("snowbot/") + SERIAL + "/device/#", 5.0);
  }
  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return heard_.size();
  }
  std::size_t statuses() const {
    std::lock_guard lock(mutex_);
    return statuses_;
  }
  std::vector<std::pair<std::string, std::string>> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(heard_, {});
  }
  void send(const std::string& command, const Json& payload) {
    client_->publish(protocol::command_topic(SERIAL, command), codec::compress(payload), protocol::QOS);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> heard_;
  std::size_t statuses_ = 0;
  std::unique_ptr<mqtt::Client> client_;
};

testing::FakeRobotOptions robot_options(int port, Json map) {
  testing::FakeRobotOptions options;
  options.port = port;
  options.serial = SERIAL;
  options.firmware = "3.13.0";
  options.map = std::move(map);
  options.plans = DemoRobot::yard_plans();
  return options;
}

class DemoYardRobot : public testing::StoreTest {
 protected:
  explicit DemoYardRobot(Json map = DemoRobot::yard_map(), testing::FakeMowerOptions mower = {})
      : robot_(robot_options(broker_.port(), std::move(map))), mower_options_(mower) {}

  void SetUp() override {
    robot_.start();
    mower_options_.starts_by_itself = true;
    mower_ = std::make_unique<FakeMower>(robot_, mower_options_, clock_);
    store_ = open();
    session_ = store_->start_session("demo", std::string(SERIAL));
    // The service keeps the robot's map, which names the areas on the pages.
    store_->save_map(robot_.yard().map(), std::string(SERIAL));
  }

  // `seconds` of the robot's life in reports `every` seconds apart, each recorded at the
  // moment it was sent, as the service records what it hears.
  void live(double seconds, double every = 5) {
    for (double lived = 0; lived < seconds; lived += every) {
      const std::size_t before = heard_.statuses();
      clock_.advance(every);
      mower_->advance(every);
      // The status is the last report of a step: with it, the listener has them all.
      ASSERT_TRUE(testing::eventually([&] { return heard_.statuses() > before; }));
      for (const auto& [topic, bytes] : heard_.take()) {
        store_->add(transport::Message(topic, clock_.wall(), codec::decode(bytes)), session_);
      }
    }
    store_->flush();
  }

  // A command as the service's control link sends it, once the robot has acted on it.
  void command(const std::string& name, const Json& payload = Json::object()) {
    const std::size_t before = robot_.commands().size();
    heard_.send(name, payload);
    ASSERT_TRUE(robot_.wait_for_handled(before + 1));
  }

  Json wall() { return wall::machine(*store_, SERIAL, "Demo", std::nullopt, clock_.wall()); }

  bool job_active() {
    auto query = [this](std::string_view sql, const sqlite::Params& params) { return store_->query(sql, params); };
    const auto state = jobstate::current(query, std::string(SERIAL), clock_.wall());
    return state && state->active;
  }

  testing::MosquittoBroker broker_;
  Heard heard_{broker_.port()};
  testing::FakeRobot robot_;
  testing::FakeMowerOptions mower_options_;
  std::unique_ptr<FakeMower> mower_;
  std::unique_ptr<storage::Storage> store_;
  std::int64_t session_ = 0;
};

TEST_F(DemoYardRobot, ObeysEachCommandAndThePagesShowWhatItDid) {
  EXPECT_EQ(mower_->doing(), Doing::docked);
  struct Step {
    const char* command;
    Json payload;
    double then_s;
    Doing doing;
    const char* word;
    bool job;
  };
  const Step steps[] = {
      {"start_plan", {{"id", 1}, {"percent", 0}}, 60, Doing::mowing, "mowing", true},
      {"pause", Json::object(), 30, Doing::paused, "paused", true},
      {"resume", Json::object(), 30, Doing::mowing, "mowing", true},
      // Heading home reads as charging, as the robot's own recharge flag says.
      {"cmd_recharge", {{"cmd", 2}}, 5, Doing::going_home, "charging", false},
      {nullptr, nullptr, 120, Doing::docked, "charging", false},
  };
  double battery_out = 0;
  for (const Step& step : steps) {
    const std::string name = step.command ? step.command : "(nothing)";
    if (step.command) command(step.command, step.payload);
    live(step.then_s);
    EXPECT_EQ(FakeMower::word(mower_->doing()), FakeMower::word(step.doing)) << name;
    const Json machine = wall();
    EXPECT_EQ(machine["state"], step.word) << name << ": " << machine.dump();
    EXPECT_EQ(job_active(), step.job) << name;
    if (std::string(step.word) == "mowing") {
      EXPECT_EQ(machine["areaName"], "Front lawn") << name;
      EXPECT_NEAR(machine["speed"].get<double>(), 0.4, 1e-9) << name;
      EXPECT_GT(machine["progress"].get<double>(), 0.0) << name;
      EXPECT_GT(machine["remainingS"].get<double>(), 3600.0) << "two 20 by 25 m lawns take hours: " << name;
      battery_out = machine["battery"].get<double>();
    }
    if (!step.job) {
      EXPECT_TRUE(machine["progress"].is_null()) << "no job, no progress: " << name;
    }
  }
  EXPECT_GT(wall()["battery"].get<double>(), battery_out) << "charging on the dock";
  EXPECT_NEAR(mower_->x(), 0.0, 1e-9);
  EXPECT_NEAR(mower_->y(), -1.5, 1e-9) << "at the dock of its yard";

  // The status question is answered with the robot as it is now.
  command("get_device_msg");
  ASSERT_TRUE(testing::eventually([&] { return heard_.count() > 0; }));
  const Json reply = codec::decode(heard_.take().back().second);
  EXPECT_EQ(reply["data"]["BodyMsg"]["recharge_state"], 2) << reply.dump();
  EXPECT_EQ(reply["data"]["BatteryMSG"]["status"], 3) << "taking charge";
}

TEST_F(DemoYardRobot, StopLeavesItStandingWhereItIsAndNothingRuns) {
  command("start_plan", {{"id", 1}, {"percent", 0}});
  live(40);
  command("stop");
  live(5);
  const double x = mower_->x(), y = mower_->y();
  live(60);
  EXPECT_EQ(mower_->doing(), Doing::standing);
  EXPECT_EQ(mower_->x(), x);
  EXPECT_EQ(mower_->y(), y);
  EXPECT_EQ(wall()["state"], "idle") << wall().dump();
  EXPECT_FALSE(job_active());
  // Pause and resume have nothing to act on; an unknown plan starts nothing.
  command("pause");
  command("resume");
  command("start_plan", {{"id", 77}, {"percent", 0}});
  live(10);
  EXPECT_EQ(mower_->doing(), Doing::standing);
}

TEST_F(DemoYardRobot, AStartPartWayInCountsThePartBeforeAsMown) {
  command("start_plan", {{"id", "2"}, {"percent", 50}});
  live(5);
  EXPECT_EQ(mower_->plan_id(), 2) << "a plan id sent as text";
  EXPECT_NEAR(mower_->progress(), 0.5, 0.02);
  // It drives to the middle of the back lawn before it mows on.
  live(60);
  EXPECT_EQ(wall()["areaName"], "Back lawn");
  EXPECT_GT(mower_->x(), 29.0);
}

// A yard small enough to finish: one 2 by 2 m area beside the dock.
class SmallYardRobot : public DemoYardRobot {
 protected:
  static Json small_map() {
    Json map = DemoRobot::yard_map();
    map["areas"] = Json::parse(R"([{"id": 1, "name": "Patch", "range": [{"x": 0, "y": 0}, {"x": 2, "y": 0},
                                   {"x": 2, "y": 2}, {"x": 0, "y": 2}]}])");
    return map;
  }
  static testing::FakeMowerOptions fast_charge() {
    testing::FakeMowerOptions options;
    options.charge_per_hour = 3600;  // a percent a second
    options.rest_s = 120;
    return options;
  }
  SmallYardRobot() : DemoYardRobot(small_map(), fast_charge()) {}
};

TEST_F(SmallYardRobot, FinishesGoesHomeChargesRestsAndStartsAgainByItself) {
  command("start_plan", {{"id", 1}, {"percent", 0}});
  live(60);  // four stripes of 2 m at 0.4 m/s and the drives
  EXPECT_EQ(mower_->doing(), Doing::docked);
  EXPECT_FALSE(job_active());
  live(30);  // full again
  // On the dock its recharge flag still reads as charging, as the scheduler reads it as docked.
  EXPECT_EQ(wall()["state"], "charging") << wall().dump();
  EXPECT_DOUBLE_EQ(mower_->battery(), 100.0);
  live(60);
  EXPECT_EQ(mower_->doing(), Doing::docked) << "resting: two minutes after the pack was full";
  double waited = 0;
  while (mower_->doing() == Doing::docked && waited < 60) {
    live(5);
    waited += 5;
  }
  EXPECT_NE(mower_->doing(), Doing::docked) << "the rest is over: the first plan again";
  EXPECT_EQ(mower_->plan_id(), 1);
  EXPECT_LT(mower_->progress(), 0.5) << "a new run, from the start";
}

// Two 8 by 8 m squares beside the dock, each with a stripe constant of its own.
class StripedYardRobot : public DemoYardRobot {
 protected:
  static Json two_squares() {
    Json map = DemoRobot::yard_map();
    map["areas"] = Json::parse(R"([
        {"id": 1, "name": "West", "range": [{"x": 0, "y": 0}, {"x": 8, "y": 0}, {"x": 8, "y": 8}, {"x": 0, "y": 8}]},
        {"id": 2, "name": "East", "range": [{"x": 10, "y": 0}, {"x": 18, "y": 0}, {"x": 18, "y": 8}, {"x": 10, "y": 8}]}])");
    return map;
  }
  static testing::FakeMowerOptions constants() {
    testing::FakeMowerOptions options;
    options.stripe_constants = {{1, 20.0}, {2, 45.0}};
    return options;
  }
  StripedYardRobot() : DemoYardRobot(two_squares(), constants()) {}

  // Each area's fullest route among the recorded plan progress, newest first, as the service
  // reads them.
  std::map<std::int64_t, Json> recorded_routes() {
    std::vector<std::string> payloads;
    for (const sqlite::Row& row : store_->query("SELECT r.payload FROM raw_messages r JOIN samples s ON s.id = "
                                                "r.sample_id WHERE s.kind = 'plan_feedback' ORDER BY s.ts DESC",
                                                {})) {
      payloads.push_back(*row["payload"].text());
    }
    return stripeway::paths_from_feedback(payloads, [this](const std::string& digest) -> std::optional<std::string> {
      const sqlite::Rows rows = store_->query("SELECT payload FROM plan_paths WHERE hash = ?", {digest});
      if (rows.empty()) return std::nullopt;
      return rows[0]["payload"].text();
    });
  }
};

// The West square set to -30 (the heading 150) stripes along 150 + 20 = 170; the East square
// on the yard's default setting 0 along its constant, 45. The routes it reports as it goes
// give back each square's constant, and its progress in each square tells when it was done.
TEST_F(StripedYardRobot, EachAreaStripesAlongItsSettingAndReportsTheRouteAhead) {
  ASSERT_TRUE(robot_.yard().handle(
      "save_mower_area_params", {{"id", 1}, {"first_clean_params", {{"route_angle", -30.0}, {"blade_height", 40}}}}));
  command("start_plan", {{"id", 1}, {"percent", 0}});
  live(60);
  EXPECT_EQ(mower_->stripe_axis(1), 170.0);
  EXPECT_EQ(mower_->stripe_axis(2), 45.0);
  const Json progress = mower_->plan_feedback();
  ASSERT_EQ(progress["cleanPathProgress"].size(), 2u) << "both squares are still ahead";
  EXPECT_EQ(progress["cleanPathProgress"][0]["id"], 1);
  EXPECT_EQ(progress["cleanPathProgress"][0]["path"][0], Json({{"x", mower_->x()}, {"y", mower_->y()}}))
      << "the route ahead starts where the robot stands";
  EXPECT_GT(progress["finishCleanArea"].get<double>(), 0.0) << "the part of the West square behind it";
  EXPECT_LT(progress["finishCleanArea"].get<double>(), 64.0);
  while (mower_->doing() != Doing::docked) live(60);

  const std::map<std::int64_t, Json> routes = recorded_routes();
  ASSERT_EQ(routes.size(), 2u);
  for (const auto& [area, setting, axis, constant] :
       {std::tuple{1, 150.0, 170.0, 20.0}, std::tuple{2, 0.0, 45.0, 45.0}}) {
    SCOPED_TRACE(area);
    const Json& route = routes.at(area);
    EXPECT_GE(route.size(), 100u) << "as many points as the service needs to learn from";
    const stripeway::Established learned = stripeway::establish(route, setting);
    ASSERT_TRUE(learned.constant) << learned.meta.dump();
    // The hops between stripes run along the outline, a little off square to stripes that cross it.
    EXPECT_NEAR(learned.meta["axis"].get<double>(), axis, 0.5);
    EXPECT_NEAR(*learned.constant, constant, 0.5);
    EXPECT_GT(learned.meta["R"].get<double>(), 0.8);
  }
  const sqlite::Rows rows = store_->query(
      "SELECT ts, plan_area_id, plan_area_done, plan_area_total, plan_area_finished FROM samples "
      "WHERE plan_area_id IS NOT NULL ORDER BY ts",
      {});
  for (int area : {1, 2}) {
    EXPECT_EQ(stripeway::master_mows(rows, area, {.area_size = 64.0}).completions.size(), 1u)
        << "the square " << area << " was mown once, all of it";
  }
}

TEST(MowerRoute, StripesStayInsideEachOutlineAndTheAreasAdd) {
  // A right triangle: every stripe ends on its outline, and they go north and south in turn.
  const Json map = Json::parse(R"({"areas": [
      {"id": 4, "name": "Wedge", "range": [{"x": 0, "y": 0}, {"x": 10, "y": 0}, {"x": 0, "y": 10}]},
      {"id": 5, "name": "Square", "range": [{"x": 20, "y": 0}, {"x": 22, "y": 0}, {"x": 22, "y": 2}, {"x": 20, "y": 2}]},
      {"id": 6, "name": "Sliver", "range": [{"x": 0, "y": 0}, {"x": 1, "y": 1}]}]})");
  const testing::MowerRoute route = testing::plan_route(map, {4, 9, 6, 5}, 1.0);
  EXPECT_DOUBLE_EQ(route.area_m2, 50.0 + 4.0) << "an unknown id and a two-point outline are passed over";
  int stripes = 0;
  for (std::size_t i = 0; i + 1 < route.legs.size(); i += 2) {
    const testing::RouteLeg& from = route.legs[i];
    const testing::RouteLeg& to = route.legs[i + 1];
    EXPECT_EQ(from.to.x, to.to.x) << "a stripe runs north or south";
    const double top = from.to.x < 20 ? 10 - from.to.x : 2;
    EXPECT_NEAR(std::max(from.to.y, to.to.y), top, 1e-9) << i;
    EXPECT_NEAR(std::min(from.to.y, to.to.y), 0, 1e-9) << i;
    EXPECT_EQ(to.to.y > from.to.y, stripes % 2 == 0 || from.to.x == 20.5) << i;
    ++stripes;
  }
  EXPECT_EQ(stripes, 10 + 2);
  EXPECT_FALSE(route.legs.front().mowing) << "the way to the first stripe is a drive";
  EXPECT_FALSE(route.legs[20].mowing) << "so is the way to the next area";
  EXPECT_EQ(route.legs[20].area_id, -1);
}

TEST(DemoRobotLife, StartsMowingAndReportsOnItsClockUntilStopped) {
  testing::MosquittoBroker broker;
  Heard heard(broker.port());
  testing::FakeRobot robot(robot_options(broker.port(), DemoRobot::yard_map()));
  robot.start();
  testing::FakeClock clock;
  DemoRobot demo(robot, {.pace = 10}, clock);
  demo.start();
  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    clock.advance(1);
    ASSERT_TRUE(testing::eventually([&] { return demo.reports() == i; }));
  }
  EXPECT_EQ(demo.mower().doing(), Doing::mowing) << "ten robot seconds a second: past the drive to the lawn";
  demo.stop();
  // Each report ends with its status: with the third status, everything sent is heard.
  ASSERT_TRUE(testing::eventually([&] { return heard.statuses() == 3; }));
  const std::size_t after = heard.count();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(heard.count(), after) << "nothing is sent once stopped";
}

}  // namespace
}  // namespace corvale::demo
