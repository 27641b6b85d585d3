// A control link driving the fake robot over a real broker: what the robot receives is the
// exact sequence the link means to send, in order, every payload compressed.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/robot/control.h"
#include "tests/app/robot/control_fixture.h"
#include "tests/fakes/broker_carrier.h"
#include "tests/fakes/fake_robot.h"
#include "tests/fakes/mosquitto_broker.h"
#include "tests/fakes/wait.h"

namespace corvale::control::test {
namespace {

using testing::eventually;

TEST(ControlRoadTest, ADriveBurstThenReleaseReachesTheRobotInOrder) {
  testing::MosquittoBroker broker;
  testing::FakeRobotOptions options;
  options.port = broker.port();
  options.serial = "SIMULATED0001";
  testing::FakeRobot robot(options);  // its status says it is charging on the dock
  robot.start();

  testing::FakeClock clock;
  RobotControl link(broker.host(), options.serial, broker.port(), testing::BrokerCarrier::factory(), clock);
  link.start();
  double start = clock.monotonic();  // the watchdog ticks at start + 0.1, 0.2 ...
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  ASSERT_TRUE(eventually([&] { return !link.status()["charging"].is_null(); })) << "no snapshot heard";

  // The grant comes over the broker in real time; the clock waits for it before moving on.
  paced(clock, [&] { link.take_control(); },
        {{start, [&] { ASSERT_TRUE(eventually([&] { return link.controlling(); })); }}});
  // Each press starts between two ticks, so the link's own frames and the streamed ones
  // never share a moment.
  run_until(clock, start + 0.46);
  paced(clock, [&] { link.drive(0.3, 0.0); });  // wake sequence, frames at 0.81 .. 0.89
  run_until(clock, start + 1.11);               // streamed at 0.9, 1.0, 1.1
  paced(clock, [&] { link.drive(0.3, 0.0); });  // frames at 1.11 .. 1.19
  run_until(clock, start + 1.31);               // streamed at 1.2, 1.3
  paced(clock, [&] { link.release(); });

  const std::vector<std::string> expected = {"get_device_msg",    "get_controller",
                                             "set_working_state",  // connect, control
                                             "set_working_state", "wireless_charging_cmd",
                                             "emergency_unlock",  // first press
                                             "cmd_vel",           "cmd_vel",
                                             "cmd_vel",           "cmd_vel",
                                             "cmd_vel",           "cmd_vel",  // frames, stream
                                             "cmd_vel",           "cmd_vel",
                                             "cmd_vel",           "cmd_vel",
                                             "cmd_vel",  // second press, stream
                                             "cmd_vel",           "cmd_vel",
                                             "cmd_vel",           "dstop",
                                             "set_working_state"};  // release
  ASSERT_TRUE(robot.wait_for_commands(expected.size()));
  ASSERT_EQ(robot.command_names(), expected);

  std::vector<testing::ReceivedCommand> commands = robot.commands();
  for (const auto& command : commands) EXPECT_TRUE(command.compressed) << command.name;
  EXPECT_EQ(commands[4].payload, Json({{"cmd", 0}}));
  for (std::size_t i = 6; i < 17; ++i) EXPECT_EQ(commands[i].payload, Json({{"vel", 0.3}, {"rev", 0.0}})) << i;
  for (std::size_t i = 17; i < 20; ++i) EXPECT_EQ(commands[i].payload, Json({{"vel", 0.0}, {"rev", 0.0}})) << i;
  EXPECT_EQ(commands.back().payload, Json({{"state", 0}}));
  EXPECT_FALSE(link.controlling());

  close_paced(clock, link);
  EXPECT_FALSE(link.connected());
}

}  // namespace
}  // namespace corvale::control::test
