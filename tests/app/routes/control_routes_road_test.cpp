// The control routes end to end: a request through the real gates and the real fleet reaches
// the fake robot over a loopback mosquitto broker in the order the dock needs.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/base/json_text.h"
#include "app/robot/control_fleet.h"
#include "app/routes/control_routes.h"
#include "tests/fakes/broker_carrier.h"
#include "tests/fakes/fake_robot.h"
#include "tests/fakes/mosquitto_broker.h"
#include "tests/fakes/site_fixture.h"
#include "tests/fakes/wait.h"

namespace corvale::control_routes {
namespace {

// A single browser request passes through the registered routes and a fleet whose links use broker
// carriers, and the robot's own list of received commands then serves as the evidence. The broker
// comes first because its port goes into both the robot's options and the settings, and all three
// agree on one serial. The reply is checked before the robot's list, and the fleet is closed last.
struct Signed {};

TEST(ControlRoad, DockFromTheBrowserTakesControlHaltsEndsTheJobThenSendsItHome) {
  testing::MosquittoBroker broker;
  testing::FakeRobotOptions options;
  options.port = broker.port();
  options.serial = "SIMULATED0001";
  testing::FakeRobot robot(options);
  robot.start();

  config::Settings settings;
  settings.licence_accepted = true;
  settings.robots = {{.host = broker.host(), .serial = options.serial, .port = broker.port()}};
  testing::SiteFixture site(settings);
  // The carrier factory ignores both of its arguments, so an empty session object is enough to
  // count as signed in.
  control::BasicControlFleet<Signed> fleet(
      [](std::shared_ptr<Signed>, std::string) { return testing::BrokerCarrier::factory(); });
  fleet.set_session(std::make_shared<Signed>());
  recorders::Table recorders;
  Context context{site.site,
                  site.settings,
                  site.services,
                  recorders,
                  &fleet,
                  [] { return true; },
                  [] { return Json::object(); },
                  [] {},
                  [] { return std::vector<std::string>{}; }};
  register_routes(site.site.routes, context);

  const web::Reply reply = site.post("/api/control/dock", R"({"serial": "SIMULATED0001"})");
  const Json answer = json_text::parse(reply.body);
  ASSERT_EQ(answer["ok"], true) << reply.body;

  const std::vector<std::string> tail = {"cmd_vel", "cmd_vel", "cmd_vel", "dstop", "stop", "cmd_recharge"};
  // Commands travel through the broker, so the list can lag behind the reply. Waiting for the last
  // expected name keeps the snapshot below from being taken halfway.
  ASSERT_TRUE(testing::eventually([&] {
    const auto names = robot.command_names();
    return !names.empty() && names.back() == "cmd_recharge";
  }));
  const std::vector<std::string> names = robot.command_names();
  const auto take = std::find(names.begin(), names.end(), "get_controller");
  ASSERT_NE(take, names.end()) << "control was taken";
  ASSERT_GE(names.size(), tail.size());
  EXPECT_EQ(std::vector<std::string>(names.end() - static_cast<std::ptrdiff_t>(tail.size()), names.end()), tail);
  // Taking control must come before the six closing commands: with seven names the tail starts at
  // index 1, so get_controller has to be at 0.
  EXPECT_LT(take - names.begin(), static_cast<std::ptrdiff_t>(names.size() - tail.size()));
  EXPECT_EQ(robot.commands().back().payload, Json({{"cmd", 2}}));
  fleet.close();
}

}  // namespace
}  // namespace corvale::control_routes
