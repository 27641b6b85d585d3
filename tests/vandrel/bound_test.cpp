// Every command of the facades, sent through a real client to a fake robot on the fake
// cloud: the topic it arrives on (the robot listens on snowbot/<serial>/app/+ and logs the
// last segment) and the payload, members in order.
#include "vandrel/bound.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/base/json_text.h"
#include "tests/fakes/fake_robot_cloud.h"
#include "tests/vandrel/cloud_parts.h"
#include "vandrel/client.h"

namespace vandrel {
namespace {

using corvale::testing::FakeRobot;
using corvale::testing::FakeRobotCloud;

TEST(BoundFacades, EachCommandReachesTheRobotOnItsTopicWithItsPayload) {
  FakeRobotCloud cloud;
  // The second argument marks the robot as migrated, so the commands here do not go through the
  // legacy broker.
  FakeRobot& robot = cloud.add_robot("SERIALB0002", true);
  YarboClient client(testing::client_options(cloud.api(), cloud.ca_file()));
  client.login(cloud.api().account().email, cloud.api().account().password);
  std::vector<Device> devices = client.get_devices();
  ASSERT_EQ(devices.size(), 1u);
  // One bound device gives out the core, plow, mower and blower facades used below, although the
  // status it is bound with names a single head_type.
  BoundYarboDevice device = client.device(devices[0], Json{{"HeadMsg", {{"head_type", 5}}}});
  BoundCoreModule core = device.core();

  struct Case {
    // The closures capture by reference, so the client, the device and its core module must
    // outlive the loop that calls them.
    std::function<void()> send;
    std::string command;
    std::string payload;  // compact JSON as it goes out
  };
  // The payloads also fix what the facades fill in or convert. A start without a percent leaves
  // the member out, and 42.9 goes out as 42, cut and not rounded. Some switches become 1 or 0,
  // while the child lock, the sound and the fence keep true or false.
  const Case cases[] = {
      {[&] { core.start_plan(7); }, "start_plan", R"({"id":7})"},
      {[&] { core.start_plan("plan-b", 42.9); }, "start_plan", R"({"id":"plan-b","percent":42})"},
      {[&] { core.pause(); }, "pause", "{}"},
      {[&] { core.resume(); }, "resume", "{}"},
      {[&] { core.stop(); }, "stop", "{}"},
      {[&] { core.return_to_charge(); }, "cmd_recharge", R"({"cmd":2})"},
      {[&] { core.song_cmd(); }, "song_cmd", R"({"song_name":"find yarbo"})"},
      {[&] { core.set_sound_param(true, 0.5); }, "set_sound_param", R"({"enable":true,"vol":0.5,"mode":0})"},
      {[&] { core.set_headlight(true); }, "light_ctrl", R"({"led_head":1})"},
      {[&] { core.set_headlight(false); }, "light_ctrl", R"({"led_head":0})"},
      {[&] { core.set_child_lock(true); }, "set_child_lock", R"({"state":true})"},
      {[&] { core.set_person_detect(true); }, "set_person_detect", R"({"state":1})"},
      {[&] { core.set_follow_state(false); }, "set_follow_state", R"({"state":0})"},
      {[&] { core.save_global_params(true); }, "save_global_params", R"({"id":1,"enable_elec_fence":true})"},
      {[&] { core.set_map_obstacle_switch(true); }, "set_map_obstacle_switch", R"({"switch":1})"},
      {[&] { core.clear_obstacle_zones(); }, "ignore_obstacles", R"({"zone":[]})"},
      {[&] { core.wireless_charging_cmd(1); }, "wireless_charging_cmd", R"({"cmd":1})"},
      {[&] { device.plow().set_working_state(0); }, "set_working_state", R"({"state":0,"source":"smart_home"})"},
      {[&] { device.mower().set_blade_height(55); }, "mower_target_cmd", R"({"target":55})"},
      {[&] { device.mower().set_blade_speed(80); }, "mower_speed_cmd", R"({"state":80})"},
      {[&] {
         // The generic call passes the name and the payload through unchanged.
         device.blower().publish_command("song_cmd", {{"song_name", "charging"}});
       },
       "song_cmd", R"({"song_name":"charging"})"},
      {[&] {
         // This facade comes from the client and is not bound, so the serial and type are given by
         // hand. Only the angle reaches the payload.
         client.snow_blower().set_chute_angle("SERIALB0002", 30, "yarbo_Y", {Json(1), std::nullopt});
       },
       "cmd_set_chute_angle", R"({"cmd":30})"},
  };
  // The commands are sent in table order and compared by index below, so their order of arrival
  // matters too.
  for (const Case& c : cases) c.send();
  ASSERT_TRUE(robot.wait_for_commands(std::size(cases)));
  std::vector<corvale::testing::ReceivedCommand> received = robot.commands();
  // An exact count catches a facade that sends twice, and keeps the indexing below within the
  // table.
  ASSERT_EQ(received.size(), std::size(cases));
  for (std::size_t i = 0; i < received.size(); ++i) {
    SCOPED_TRACE(cases[i].command);
    EXPECT_EQ(received[i].name, cases[i].command);
    // Comparing text and not parsed values also pins the member order and the number form, such as
    // 42 and not 42.0.
    EXPECT_EQ(corvale::json_text::compact(received[i].payload), cases[i].payload);
    EXPECT_FALSE(received[i].compressed);  // no status heard from the robot yet
  }
  client.close();
}

}  // namespace
}  // namespace vandrel
