/*
 * Puts a RobotControl through its paces over a fake line and a clock that moves only when a test
 * moves it, so commands, payloads and sending times can be checked exactly. A test feeds in what
 * the robot says with push, reply or grant, calls the link, then reads back what the line
 * recorded. Calls that wait on the clock run inside paced, which moves time on for them; run_until
 * passes time so that the link's watchdog can tick. Tests that check an exact sequence clear the
 * line first when earlier traffic would get in the way.
 */
#include "app/robot/control.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/app/robot/control_fixture.h"
#include "tests/fakes/failure.h"
#include "tests/fakes/log_capture.h"

namespace corvale::control::test {
namespace {

using testing::failure_text;
using Names = std::vector<std::string>;

// Moments are sums of doubles such as start + 5.0 + 0.45, which need not come out exact, so times
// are compared within this margin.
constexpr double EPSILON = 1e-9;

// The first of `commands` at or after `from` whose payload has `key` equal to `value`.
std::optional<Sent> first_with(const std::vector<Sent>& commands, std::string_view key, const Json& value,
                               double from = 0) {
  for (const Sent& s : commands) {
    // The match is handed back as a copy, so a caller may pass a temporary list, as the held
    // blades test does, and still read the result.
    if (s.at >= from && member_or_null(s.payload, key) == value) return s;
  }
  return std::nullopt;
}

// ---- connecting and hearing the robot ----

TEST_F(ControlTest, ConnectSubscribesTheRepliesAndStatusAndAsksForASnapshot) {
  // The whole list is compared, so a third topic or a change in the order of subscribing fails
  // here too.
  EXPECT_EQ(line.subscriptions(),
            (Names{"snowbot/TESTROBOT0001/device/data_feedback", "snowbot/TESTROBOT0001/device/DeviceMSG"}));
  EXPECT_TRUE(link.connected());
  EXPECT_FALSE(link.controlling());
}

TEST_F(ControlTest, StatusPushesMergeAndASnapshotReplacesTheState) {
  line.push({{"HeadMsg", {{"head_type", 3}}}, {"BatteryMSG", {{"capacity", 80}}}});
  line.push({{"BatteryMSG", {{"capacity", 79}}}});
  // The second push named only the battery. The head type still reads 3 because a push changes the
  // parts it carries and leaves the rest.
  EXPECT_EQ(link.head_type(), 3);
  EXPECT_EQ(link.status()["battery"], 79);

  // This snapshot has no battery part. Had it been merged like a push, the battery would still
  // read 79 instead of null.
  line.reply("get_device_msg", {{"HeadMsg", {{"head_type", 2}}}});
  EXPECT_EQ(link.head_type(), 2);
  EXPECT_TRUE(link.status()["battery"].is_null());
}

TEST_F(ControlTest, OnlyAControllerStateReadingZeroIsAGrant) {
  struct Case {
    Json state;
    bool grant;
  };
  for (const Case& c : std::vector<Case>{{1, false}, {"x", false}, {nullptr, false}, {"0", true}, {0, true}}) {
    // Control left over from an earlier row has to go first. Without this the number 0 would pass
    // on the grant already given by the text "0".
    link.let_go();
    line.reply("get_controller", Json::object(), c.state);
    EXPECT_EQ(link.controlling(), c.grant) << c.state.dump();
  }
  // The last row of the table ended in a grant, which would otherwise still be held when the check
  // below is made.
  link.let_go();
  line.deliver(protocol::reply_topic(line.serial), {{"topic", "get_controller"}});  // no state: not granted
  EXPECT_FALSE(link.controlling());
}

TEST_F(ControlTest, StatusOfALinkThatHeardNothing) {
  Json status = link.status();
  EXPECT_TRUE(status["headType"].is_null());
  // With no head type heard, the name carries no number, and the capabilities fall back to those
  // every head shares.
  EXPECT_EQ(status["headName"], "Unknown attachment");
  EXPECT_EQ(status["capabilities"], Json({"drive", "stop", "pause", "resume", "lights", "start_plan", "dock"}));
  EXPECT_TRUE(status["heardSecondsAgo"].is_null());
  EXPECT_TRUE(status["error"].is_null());
  EXPECT_EQ(status["serial"], "TESTROBOT0001");
  // The array keeps its two places even when neither speed is known, so a reader can index left
  // and right without checking the length.
  EXPECT_EQ(status["wheels"], Json::array({nullptr, nullptr}));
  EXPECT_EQ(status["velocity"], Json({{"linear", 0.0}, {"angular", 0.0}}));
}

TEST_F(ControlTest, StatusTellsHowLongAgoTheRobotWasHeard) {
  line.push({{"StateMSG", {{"charging_status", 2}}}, {"WheelSpeedMSG", {{"left", 1}, {"right", 2}}}});
  run_until(clock, start + 0.3);
  Json status = link.status();
  // The clock stood still at start while the push was heard, so moving it to start + 0.3 makes the
  // age 0.3.
  EXPECT_NEAR(status["heardSecondsAgo"].get<double>(), 0.3, EPSILON);
  EXPECT_EQ(status["wheels"], Json::array({1, 2}));
  // Charging brings advice but does not block: the advice is filled in while the blocked reason
  // stays null.
  EXPECT_EQ(status["advice"], CHARGING_ADVICE);
  EXPECT_TRUE(status["blocked"].is_null());
}

TEST_F(ControlTest, NothingToStopOnlyWhenParkedChargingAndIdle) {
  struct Case {
    Json state_msg;
    bool nothing;
  };
  // A charging status of 2 is required, and a text in its place does not count. Planning fields
  // that are absent read as idle, so the second row is true, but without a charging status the
  // answer is false: when in doubt there is something to stop.
  const std::vector<Case> cases = {
      {{{"charging_status", 2}, {"on_going_planning", 0}, {"planning_paused", 0}}, true},
      {{{"charging_status", 2}}, true},
      {{{"charging_status", 2}, {"on_going_planning", 1}, {"planning_paused", 0}}, false},
      {{{"charging_status", 0}, {"on_going_planning", 0}}, false},
      {{{"charging_status", "x"}, {"on_going_planning", 0}}, false},
      {Json::object(), false},
      {nullptr, false},
  };
  for (const Case& c : cases) {
    // A snapshot replaces the state, so no row inherits fields from the one before, as it would
    // with a push. The null row sends only a battery part, which tests a state message that is
    // absent instead of empty.
    line.reply("get_device_msg",
               c.state_msg.is_null() ? Json{{"BatteryMSG", {{"capacity", 50}}}} : Json{{"StateMSG", c.state_msg}});
    EXPECT_EQ(link.nothing_to_stop(), c.nothing) << c.state_msg.dump();
  }
}

TEST(ControlLinkTest, WithoutACarrierCommandsAreRefused) {
  testing::FakeClock clock;
  FakeLine line(clock);
  // The link is built but never started, so it has no carrier to send through.
  RobotControl link("192.0.2.10", line.serial, DEFAULT_PORT, line.factory(), clock);
  EXPECT_EQ(failure_text<ControlError>([&] { link.lights(true); }), NOT_CONNECTED);
}

TEST(ControlLinkTest, ACarrierThatCannotConnectIsDisconnectedAndForgotten) {
  testing::FakeClock clock;
  FakeLine line(clock);
  line.connect_failure = "The robot's broker refused the connection.";
  RobotControl link("192.0.2.10", line.serial, DEFAULT_PORT, line.factory(), clock);
  EXPECT_EQ(failure_text<transport::TransportError>([&] { link.start(); }), line.connect_failure);
  // Even a carrier whose connect failed is told to disconnect, and just once.
  EXPECT_EQ(line.disconnects, 1);
  // The refusal is the link's own and not a transport error, which shows that start() did not keep
  // the failed carrier.
  EXPECT_EQ(failure_text<ControlError>([&] { link.pause(); }), NOT_CONNECTED);
  EXPECT_EQ(clock.sleepers(), 0u);  // no watchdog
}

// ---- the controller role ----

TEST_F(ControlTest, TakeControlRepeatsEveryTwoSecondsAndGivesUpAfterNine) {
  // take_control waits on the clock between requests, so it has to run inside paced or the time it
  // waits for would never come.
  std::string failure = failure_text<ControlError>([&] { paced(clock, [&] { link.take_control(); }); });
  EXPECT_EQ(failure, NO_HANDOVER);
  std::vector<double> asked;
  for (const Sent& s : line.sent_of("get_controller")) asked.push_back(s.at - start);
  ASSERT_EQ(asked.size(), 5u);
  // The requests go out at 0, 2, 4, 6 and 8 seconds. The wait ends at 9, before a sixth would be
  // due at 10.
  for (std::size_t i = 0; i < asked.size(); ++i) EXPECT_NEAR(asked[i], 2.0 * static_cast<double>(i), EPSILON);
  EXPECT_NEAR(clock.monotonic() - start, 9.0, EPSILON);
  // The robot is not woken unless control was granted.
  EXPECT_TRUE(line.sent_of("set_working_state").empty());
}

TEST_F(ControlTest, ALateGrantEndsTheWaitAndTheRobotIsWokenSoonAfter) {
  // By 5.0 the link has asked at 0, 2 and 4 seconds, hence three requests. The grant ends the
  // wait, so the one due at 6 is never sent, and the wake command follows 0.45 seconds after the
  // grant.
  paced(clock, [&] { link.take_control(); }, {{start + 5.0, [&] { line.grant(); }}});
  EXPECT_TRUE(link.controlling());
  EXPECT_EQ(line.names(), (Names{"get_controller", "get_controller", "get_controller", "set_working_state"}));
  EXPECT_NEAR(line.sent_of("set_working_state").at(0).at - start, 5.45, EPSILON);
  EXPECT_EQ(line.sent_of("set_working_state").at(0).payload, Json({{"state", 1}, {"source", "app"}}));
}

TEST_F(ControlTest, ArmingCarriesOnWithoutAGrant) {
  // Unlike take_control, starting a plan does not fail when nobody grants control. It asks once,
  // wakes the robot regardless and sends the plan 3 seconds after the call.
  paced(clock, [&] { link.start_plan("7"); });
  EXPECT_EQ(line.names(), (Names{"get_controller", "set_working_state", "start_plan"}));
  EXPECT_NEAR(line.sent_of("start_plan").at(0).at - start, 3.0, EPSILON);
  EXPECT_FALSE(link.controlling());
}

TEST_F(ControlTest, ReleaseHaltsThenIdlesAndLeavesControlEvenWhenSendingFails) {
  line.grant();
  paced(clock, [&] { link.release(); });
  // A halt is three zero speed frames and a dstop. It comes before the idle state, so the robot is
  // told to stand still before the link gives it up.
  EXPECT_EQ(line.names(), (Names{"cmd_vel", "cmd_vel", "cmd_vel", "dstop", "set_working_state"}));
  EXPECT_EQ(line.sent_of("set_working_state").at(0).payload, Json({{"state", 0}}));
  EXPECT_FALSE(link.controlling());

  line.grant();
  line.fail_publish = true;
  // The error reaches the caller, yet control is dropped all the same. Otherwise a failed release
  // would leave the link believing it may still drive.
  EXPECT_THROW(paced(clock, [&] { link.release(); }), transport::TransportError);
  EXPECT_FALSE(link.controlling());
  line.fail_publish = false;
}

TEST_F(ControlTest, KeepAliveRenewsAHeldControlWhileStandingStill) {
  take_control();
  double taken = clock.monotonic();
  run_until(clock, taken + 29.9);
  EXPECT_TRUE(line.sent().empty());
  // Control was taken at start + 0.45 and ticks fall on tenths of a second, so the first tick more
  // than 30 seconds later is at start + 30.5, which is taken + 30.05 and inside this window.
  run_until(clock, taken + 30.15);
  ASSERT_EQ(line.names(), (Names{"set_working_state"}));
  EXPECT_GT(line.sent().at(0).at - taken, KEEPALIVE_S);
  link.let_go();
  // A second renewal would be due shortly after 60 seconds, so waiting until 65 shows that letting
  // go has ended them.
  run_until(clock, taken + 65);
  EXPECT_EQ(line.names().size(), 1u);  // nothing once control is let go
}

// ---- driving ----

TEST_F(ControlTest, TheFirstDriveFromTheDockWakesTheRobotInOrderAndTheSecondOnlyDrives) {
  line.push({{"StateMSG", {{"charging_status", 2}}}});
  take_control();  // taken at start + 0.45; the watchdog ticks at start + 0.1, 0.2 ...
  // Start between ticks so that no streamed frame falls among the drive's own three.
  run_until(clock, start + 0.46);
  paced(clock, [&] { link.drive(0.2, 0.1); });
  EXPECT_EQ(line.names(),
            (Names{"set_working_state", "wireless_charging_cmd", "emergency_unlock", "cmd_vel", "cmd_vel", "cmd_vel"}));
  std::vector<Sent> sent = line.sent();
  EXPECT_EQ(sent[1].payload, Json({{"cmd", 0}}));
  // The gaps add up: 0.2 and 0.15 seconds after a start at 0.46 put the first speed frame at 0.81,
  // and the other two follow at 0.85 and 0.89.
  EXPECT_NEAR(sent[2].at - sent[1].at, 0.2, EPSILON);
  EXPECT_NEAR(sent[3].at - sent[2].at, 0.15, EPSILON);
  EXPECT_NEAR(sent[4].at - sent[3].at, 0.04, EPSILON);
  EXPECT_EQ(sent[3].payload, Json({{"vel", 0.2}, {"rev", 0.1}}));
  EXPECT_TRUE(link.driving());

  // This passes the streamed frame at 0.9, which the clear below then removes. The second drive's
  // frames fit between 0.91 and 0.99, before the tick at 1.0.
  run_until(clock, start + 0.91);
  line.clear();
  paced(clock, [&] { link.drive(0.2, 0.1); });
  EXPECT_EQ(line.names(), (Names{"cmd_vel", "cmd_vel", "cmd_vel"}));
}

TEST_F(ControlTest, DriveIsClampedAndStreamedWhileConfirmed) {
  line.grant();
  paced(clock, [&] { link.drive(2.0, -3.0); });
  // Each axis has its own limit and keeps its sign: 2.0 becomes 0.5 and -3.0 becomes -0.8.
  EXPECT_EQ(line.sent_of("cmd_vel").back().payload, Json({{"vel", 0.5}, {"rev", -0.8}}));
  line.clear();
  // Three watchdog ticks fall within 0.3 seconds, and each repeats the limited speed, not the one
  // asked for.
  run_until(clock, clock.monotonic() + 0.3);
  std::vector<Sent> streamed = line.sent_of("cmd_vel");
  ASSERT_EQ(streamed.size(), 3u);
  for (const Sent& s : streamed) EXPECT_EQ(s.payload, Json({{"vel", 0.5}, {"rev", -0.8}}));
  // Calls are counted, not frames, so the streamed repeats leave this at 1.
  EXPECT_EQ(link.status()["driveCalls"], 1);
}

TEST_F(ControlTest, AfterTheLastDriveTheDeadManHaltsBetweenPointSevenAndPointEight) {
  testing::LogCapture log;
  line.grant();
  paced(clock, [&] { link.drive(0.3, 0.0); });
  double last_drive = line.sent_of("cmd_vel").front().at;
  line.clear();
  run_until(clock, last_drive + 2.0);

  std::vector<Sent> sent = line.sent();
  auto halt = std::find_if(sent.begin(), sent.end(), [](const Sent& s) {
    return s.payload == Json({{"vel", 0.0}, {"rev", 0.0}});
  });
  ASSERT_NE(halt, sent.end()) << "never halted";
  // The watchdog looks only when it ticks, so the halt comes after the limit has passed but no
  // more than one tick late.
  EXPECT_GT(halt->at - last_drive, DEADMAN_S);
  EXPECT_LE(halt->at - last_drive, DEADMAN_S + WATCHDOG_TICK_S + EPSILON);
  // Until the halt the link goes on streaming the last speed; it neither slows down nor falls
  // silent.
  for (auto s = sent.begin(); s != halt; ++s) EXPECT_EQ(s->payload, Json({{"vel", 0.3}, {"rev", 0.0}}));
  std::vector<std::string> after;
  for (auto s = halt; s != sent.end(); ++s) after.push_back(s->command);
  EXPECT_EQ(after, (Names{"cmd_vel", "cmd_vel", "cmd_vel", "dstop"}));
  EXPECT_LE(sent.back().at - last_drive, 0.8 + EPSILON + 0.04);
  // The clock ran well past the halt, so a single log entry shows that later ticks do not fire the
  // dead-man again.
  EXPECT_EQ(log.count("dead-man: nothing from the browser"), 1u);
  EXPECT_FALSE(link.driving());
}

TEST_F(ControlTest, LettingGoOfTheButtonHaltsAtOnce) {
  line.grant();
  paced(clock, [&] { link.drive(0.3, 0.0); });
  line.clear();
  double released = clock.monotonic();
  // A drive at zero speed is a halt. It sends the same four commands, the first at the very moment
  // of the call, without waiting for the dead-man.
  paced(clock, [&] { link.drive(0.0, 0.0); });
  EXPECT_EQ(line.names(), (Names{"cmd_vel", "cmd_vel", "cmd_vel", "dstop"}));
  EXPECT_NEAR(line.sent().front().at, released, EPSILON);
}

TEST_F(ControlTest, DriveRefusals) {
  EXPECT_EQ(failure_text<ControlError>([&] { link.drive(0.1, 0); }), TAKE_CONTROL_FIRST);
  line.grant();
  line.push({{"BodyMsg", {{"body_stop_button_state", true}}}});
  EXPECT_EQ(failure_text<ControlError>([&] { link.drive(0.1, 0); }), STOP_BUTTON_PRESSED);
  EXPECT_EQ(link.status()["blocked"], STOP_BUTTON_PRESSED);
  // The button state may arrive as true or as the number 1, and both block.
  line.push({{"BodyMsg", {{"body_stop_button_state", 1}}}});
  EXPECT_EQ(link.blocked_reason(), std::string(STOP_BUTTON_PRESSED));
  line.push({{"BodyMsg", {{"body_stop_button_state", false}}}});
  // The button is released first, so this refusal can only come from the speed. NaN fails every
  // ordered comparison and cannot be brought within limits, so it is refused outright.
  EXPECT_EQ(failure_text<ControlError>([&] { link.drive(std::nan(""), 0); }), "The speed is not a number.");
  EXPECT_TRUE(line.sent().empty());
}

// ---- blades and blower ----

TEST_F(ControlTest, BladesStopTwoAndAHalfSecondsAfterTheLastConfirmation) {
  testing::LogCapture log;
  line.push({{"HeadMsg", {{"head_type", 3}}}});
  line.grant();
  link.blades(true);
  double on = clock.monotonic();
  run_until(clock, on + 3.0);
  std::vector<Sent> speed = line.sent_of("mower_speed_cmd");
  auto off = first_with(speed, "state", 0);
  ASSERT_TRUE(off) << "blades never stopped";
  EXPECT_GT(off->at - on, BLADE_DEADMAN_S);
  // As with driving, the stop is found on a tick, so it may come up to one tick after the limit.
  EXPECT_LE(off->at - on, BLADE_DEADMAN_S + WATCHDOG_TICK_S + EPSILON);
  int zeros = 0;
  for (const Sent& s : speed) zeros += s.payload == Json({{"state", 0}});
  // The stop is sent three times and then no more, although ticks remain before the 3 seconds are
  // up.
  EXPECT_EQ(zeros, 3);
  EXPECT_EQ(speed.front().payload, Json({{"state", 80}}));
  EXPECT_EQ(log.count("blade dead-man"), 1u);
  EXPECT_FALSE(link.status()["blades"].get<bool>());
}

TEST_F(ControlTest, HeldBladesRunUntilSwitchedOff) {
  line.push({{"HeadMsg", {{"head_type", 5}}}});
  line.grant();
  // The hold exempts the blades from their dead-man, so they run on without being confirmed again.
  link.set_hold("blades", true);
  link.blades(true);
  run_until(clock, start + 6.0);
  EXPECT_FALSE(first_with(line.sent_of("mower_speed_cmd"), "state", 0));
  // Six seconds hold about 60 ticks, so 55 leaves a little room while still proving a steady
  // stream.
  EXPECT_GE(line.sent_of("mower_speed_cmd").size(), 55u);
  paced(clock, [&] { link.blades(false); });
  EXPECT_EQ(line.sent_of("mower_speed_cmd").back().payload, Json({{"state", 0}}));
  line.clear();
  // Switching off also ends the stream, even though the hold was never lifted.
  run_until(clock, start + 7.0);
  EXPECT_TRUE(line.sent().empty());
}

TEST_F(ControlTest, HaltStopsARunningBlower) {
  line.push({{"HeadMsg", {{"head_type", 2}}}});
  line.grant();
  link.blower(5000);
  EXPECT_EQ(line.sent_of("blower_speed").at(0).payload, Json({{"vel", 2000}}));
  paced(clock, [&] { link.halt(); });
  // The wheels are halted first, then the blower gets its zero three times. The first blower_speed
  // is the start, where 5000 was cut to 2000.
  EXPECT_EQ(line.names(), (Names{"blower_speed", "cmd_vel", "cmd_vel", "cmd_vel", "dstop", "blower_speed",
                                 "blower_speed", "blower_speed"}));
  EXPECT_EQ(line.sent().back().payload, Json({{"vel", 0}}));
}

TEST_F(ControlTest, ABlowerNobodyConfirmsStops) {
  line.push({{"HeadMsg", {{"head_type", 2}}}});
  line.grant();
  link.blower(700.9);
  run_until(clock, start + 3.0);
  std::vector<Sent> speed = line.sent_of("blower_speed");
  // The fraction is dropped, not rounded, so 700.9 is sent as 700.
  EXPECT_EQ(speed.front().payload, Json({{"vel", 700}}));
  EXPECT_EQ(speed.back().payload, Json({{"vel", 0}}));
  EXPECT_EQ(link.status()["blower"], 0);
}

// ---- head controls and plan starts ----

TEST_F(ControlTest, HeadControlsAreRefusedByTheHeadsName) {
  struct Case {
    Json head;
    std::function<void()> call;
    std::string failure;
  };
  const std::vector<Case> cases = {
      {3, [&] { link.blower(5000); }, "Mower does not have a blower."},
      {3, [&] { link.chute_angle(10); }, "Mower does not have that control."},
      {3, [&] { link.head_lift(10); }, "Mower does not raise its head."},
      {2, [&] { link.blades(true); }, "Leaf blower does not have blades."},
      {1, [&] { link.blade_height(2.5); }, "Snow blower does not have that control."},
      {nullptr, [&] { link.blade_height(2.5); }, "Unknown attachment does not have that control."},
      {9, [&] { link.chute_angle(5); }, "Unknown attachment (9) does not have that control."},
  };
  // Control is held throughout the table, so the head is the only thing left to refuse a call.
  line.grant();
  for (const Case& c : cases) {
    line.reply("get_device_msg", {{"HeadMsg", {{"head_type", c.head}}}});
    EXPECT_EQ(failure_text<ControlError>(c.call), c.failure) << c.head.dump();
  }
  EXPECT_TRUE(line.sent().empty());
  link.let_go();
  // Now the head is right and only control is lacking, so the refusal changes its reason.
  line.reply("get_device_msg", {{"HeadMsg", {{"head_type", 3}}}});
  EXPECT_EQ(failure_text<ControlError>([&] { link.blades(true); }), TAKE_CONTROL_FIRST);
}

TEST_F(ControlTest, HeadControlsSendClampedWholeValues) {
  struct Case {
    int head;
    std::function<void()> call;
    std::string command;
    Json payload;
  };
  // Values are limited and then cut towards zero: -45.7 becomes -45, not -46, and 12.9 becomes 12.
  // Blade height runs the other way, as a greater height gives a smaller target, so 9 inches ends
  // at 0.
  const std::vector<Case> cases = {
      {3, [&] { link.blade_height(2.25); }, "mower_target_cmd", {{"target", 56}}},
      {5, [&] { link.blade_height(9); }, "mower_target_cmd", {{"target", 0}}},
      {1, [&] { link.chute_angle(-120); }, "set_chute_angle", {{"angle", -90}}},
      {1, [&] { link.chute_angle(-45.7); }, "set_chute_angle", {{"angle", -45}}},
      {2, [&] { link.head_lift(70); }, "push_rod_target", {{"push_rod_target", 64}}},
      {2, [&] { link.head_lift(12.9); }, "push_rod_target", {{"push_rod_target", 12}}},
  };
  line.grant();
  for (const Case& c : cases) {
    line.reply("get_device_msg", {{"HeadMsg", {{"head_type", c.head}}}});
    line.clear();
    c.call();
    ASSERT_EQ(line.names(), (Names{c.command}));
    EXPECT_EQ(line.sent().at(0).payload, c.payload) << c.command;
  }
}

TEST_F(ControlTest, StartPlanCoercesTheIdAndTheStartPoint) {
  struct Case {
    Json plan_id;
    double percent;
    Json id;
    int sent_percent;
  };
  // Text that reads as a whole number becomes one, with spaces around it ignored, while other text
  // is kept as it is. The percentage is held within 0 to 100 and loses its fraction, so 99.99 is
  // sent as 99.
  const std::vector<Case> cases = {
      {"12", 150, 12, 100}, {"abc", 0, "abc", 0}, {7, 33.9, 7, 33}, {12.0, -4, 12, 0}, {" 5 ", 99.99, 5, 99},
  };
  line.grant();
  for (const Case& c : cases) {
    line.clear();
    link.start_plan(c.plan_id, c.percent);
    ASSERT_EQ(line.names(), (Names{"start_plan"}));
    EXPECT_EQ(line.sent().at(0).payload, Json({{"id", c.id}, {"percent", c.sent_percent}})) << c.plan_id.dump();
  }
  EXPECT_EQ(failure_text<ControlError>([&] { link.start_plan(nullptr); }), "Choose a plan to start.");
}

TEST_F(ControlTest, DockEndsTheJobBeforeSendingTheRobotHome) {
  line.grant();
  paced(clock, [&] { link.dock(); });
  EXPECT_EQ(line.names(), (Names{"cmd_vel", "cmd_vel", "cmd_vel", "dstop", "stop", "cmd_recharge"}));
  std::vector<Sent> sent = line.sent();
  // The job is ended with stop, and the robot gets 0.3 seconds before it is sent home.
  EXPECT_NEAR(sent[5].at - sent[4].at, 0.3, EPSILON);
  EXPECT_EQ(sent[5].payload, Json({{"cmd", 2}}));
}

TEST_F(ControlTest, DockWithoutControlTakesItFirst) {
  paced(clock, [&] { link.dock(); }, {{start + 0.5, [&] { line.grant(); }}});
  Names names = line.names();
  // This has to be an ASSERT, since indexing a shorter list below would be undefined.
  ASSERT_GE(names.size(), 3u);
  EXPECT_EQ(names.front(), "get_controller");
  EXPECT_EQ(names[1], "set_working_state");
  EXPECT_EQ(names.back(), "cmd_recharge");
}

TEST_F(ControlTest, LightsCameraPauseAndResume) {
  // Nothing has been granted yet, so these four calls show that lights, pause and resume work
  // without control.
  link.lights(true);
  link.lights(false);
  link.pause();
  link.resume();
  line.grant();
  link.camera(true);
  std::vector<Sent> sent = line.sent();
  EXPECT_EQ(line.names(),
            (Names{"light_ctrl", "light_ctrl", "pause", "resume", "set_manul_camera_check", "camera_toggle"}));
  EXPECT_EQ(sent[0].payload["led_head"], 255);
  // Each light command names all seven lamps, so none keeps an earlier setting.
  EXPECT_EQ(sent[0].payload.size(), 7u);
  EXPECT_EQ(sent[1].payload["tail_right_r"], 0);
  EXPECT_EQ(sent[4].payload, Json({{"state", 1}, {"overtime", 30}}));
  EXPECT_EQ(sent[5].payload, Json({{"enabled", true}}));
}

}  // namespace
}  // namespace corvale::control::test
