/*
 * Plays scripted days through the scheduler and compares the complete log of actions and notes,
 * then checks its saved state, history, labels and resume level directly. A script sets the zone,
 * date, programs and robot states at given times, and run_day ticks through it and returns the log
 * as text. The expected logs pin the scheduler's timing: the 30 s retry, the 90 s settle, the 120
 * s wait before a resume and the six-hour limit. A change to any wording or delay therefore shows
 * up here as a text difference.
 */
#include "app/schedule/scheduler.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/fakes/day_script.h"
#include "tests/fakes/time_zone.h"

namespace corvale::scheduler {
namespace {

// Every script starts from these lines: one program, two named plans, no quiet hours.
constexpr const char* YARD = R"(
tz UTC
date 2026-06-12
name 11 Front lawn
name 12 Back lawn
)";

// The three pointers are borrowed, not copied. Text built at run time must outlive the check, so a
// case made from a temporary string may only be used within the expression that creates it.
struct DayCase {
  const char* what;
  const char* script;
  const char* log;
};

// Each case runs as its own day, with the YARD lines first and its own lines after them, so a case
// can set another zone or date. Logs must match exactly: a missing, extra or reordered line fails,
// and an empty log means the scheduler did nothing at all. EXPECT rather than ASSERT lets the
// remaining cases run after a failure.
void expect_days(const std::vector<DayCase>& cases) {
  for (const DayCase& c : cases) {
    EXPECT_EQ(run_day(std::string(YARD) + c.script).text, c.log) << c.what;
  }
}

// A program may fire in its start minute or the one after, so a late tick does not lose the day.
// For 09:00 that means 09:01:40 still fires and 09:02:00 does not. The window does not wrap past
// midnight, which leaves 23:59 only its own minute.
TEST(SchedulerDay, FiresProgramsOncePerDayInTheirWindow) {
  // The last two cases treat a blocked start differently. Being offline at 09:00:00 uses up the
  // day: the robot is back at 09:00:30, inside the window, and still nothing fires. Being blocked
  // by another program does not: “Week” gets its note at 09:00:30, the other chain ends at
  // 09:01:00, and “Week” starts at 09:01:30 because that is still the minute after its start. Had
  // the chain ended after 09:01, the window would have closed.
  expect_days({
      {"a tick ten seconds into the start minute fires it",
       "program p_1 \"Lawn\" start 09:00 plans 11\nticks 09:00:10 until 09:00:10\n",
       "09:00:10 take\n"
       "09:00:10 start_plan 11 at 0%\n"
       "09:00:10 started [p_1/11] Started “Lawn” (“Front lawn”).\n"},
      {"a tick in the minute after still fires it",
       "program p_1 \"Lawn\" start 09:00 plans 11\nticks 09:01:40 until 09:01:40\n",
       "09:01:40 take\n"
       "09:01:40 start_plan 11 at 0%\n"
       "09:01:40 started [p_1/11] Started “Lawn” (“Front lawn”).\n"},
      {"a first tick two minutes late does not",
       "program p_1 \"Lawn\" start 09:00 plans 11\nticks 09:02:00 until 09:10:00\n", ""},
      {"23:59 fires only in its own minute, not after midnight",
       "program p_1 \"Lawn\" start 23:59 plans 11\nticks 2026-06-13T00:00:00 until 2026-06-13T00:02:00\n", ""},
      {"quiet hours until 09:00 hold a program at 08:59 until the minute after",
       "curfew 21:00 09:00\nprogram p_1 \"Lawn\" start 08:59 plans 11\nticks 08:58:30 until 09:00:00\n",
       "09:00:00 take\n"
       "09:00:00 start_plan 11 at 0%\n"
       "09:00:00 started [p_1/11] Started “Lawn” (“Front lawn”).\n"},
      {"a switched-off program, or one without plans, never fires",
       "program p_1 \"Lawn\" start 09:00 plans 11 off\nprogram p_2 \"Empty\" start 09:00 plans\n"
       "ticks 08:59:00 until 09:03:00\n",
       ""},
      {"an offline robot costs the day's run with one note",
       "program p_1 \"Lawn\" start 09:00 plans 11\nat 08:00:00 offline\nat 09:00:30 battery 90\n"
       "ticks 08:59:30 until 09:02:00\n",
       "09:00:00 skipped [p_1] “Lawn” was due, but the robot was offline. It will run at its next scheduled time.\n"},
      {"the interval program wins the minute; the other is noted once and fires when the chain has ended",
       "program p_week \"Week\" start 09:00 plans 11\nprogram p_three \"Three\" start 09:00 plans 12 every 3 anchor "
       "2026-06-12\nticks 09:00:00 until 09:02:30\n",
       "09:00:00 take\n"
       "09:00:00 start_plan 12 at 0%\n"
       "09:00:00 started [p_three/12] Started “Three” (“Back lawn”).\n"
       "09:00:30 skipped [p_week] “Week” was due, but “Three” was still running. It will run at its next scheduled "
       "time.\n"
       "09:00:30 take\n"
       "09:00:30 start_plan 12 at 0%\n"
       "09:00:30 retry [p_three/12] Still on the dock, so the start is going out again (“Back lawn”).\n"
       "09:01:00 start_failed [p_three/12] “Back lawn” did not leave the dock; moving to the next.\n"
       "09:01:00 lost [p_three] “Three” never got going: none of its plans left the dock. It will run at its next "
       "scheduled time.\n"
       "09:01:30 take\n"
       "09:01:30 start_plan 11 at 0%\n"
       "09:01:30 started [p_week/11] Started “Week” (“Front lawn”).\n"
       "09:02:00 take\n"
       "09:02:00 start_plan 11 at 0%\n"
       "09:02:00 retry [p_week/11] Still on the dock, so the start is going out again (“Front lawn”).\n"
       "09:02:30 start_failed [p_week/11] “Front lawn” did not leave the dock; moving to the next.\n"
       "09:02:30 lost [p_week] “Week” never got going: none of its plans left the dock. It will run at its next "
       "scheduled time.\n"},
  });
}

// Quiet hours act on the robot's state as well as on the chain, so a robot sent out by hand or by
// anything else is also called home.
TEST(SchedulerDay, QuietHoursDockTheRobotAndEndTheChain) {
  // Ticks come every 30 s, but the dock command repeats only at 21:00, 21:01 and 21:02, and the
  // note is not repeated with it. In the second case the parked chain is dropped at 21:00:00. The
  // robot is already charging and no chain is left, so 21:01:00 sends nothing more. Its battery
  // stays at 30, which keeps a resume from happening before quiet hours begin.
  expect_days({
      {"a robot running with no chain is docked at most once a minute, with one note",
       "curfew 21:00 07:00\nat 20:59:00 away running plan 11\nticks 20:59:30 until 21:02:30\n",
       "21:00:00 dock\n"
       "21:00:00 curfew [-] Quiet hours reached, so the robot is going back to the dock.\n"
       "21:01:00 dock\n"
       "21:02:00 dock\n"},
      {"a chain parked on the dock is dropped on the first quiet tick, naming its program",
       "curfew 21:00 07:00\nprogram p_1 \"Lawn\" start 20:00 plans 11\nat 20:00:30 away running plan 11 progress 0.2 "
       "battery 50\nat 20:10:00 away returning paused plan 11 progress 0.4 battery 30\nat 20:15:00 charging paused "
       "plan 11 progress 0.4 battery 30\nticks 19:59:30 until 21:01:30\n",
       "20:00:00 take\n"
       "20:00:00 start_plan 11 at 0%\n"
       "20:00:00 started [p_1/11] Started “Lawn” (“Front lawn”).\n"
       "20:11:30 suspended [p_1/11] “Front lawn” is not finished: the robot went back to the dock to charge part way "
       "through. It was 40% through. Holding the program until it carries on.\n"
       "21:00:00 dock\n"
       "21:00:00 curfew [p_1] Quiet hours reached, so the robot is going back to the dock.\n"},
  });
}

// A start from the dock is judged quickly, because a robot still docked after 30 s plainly did not
// leave: it gets a second start at 30 s and is given up at 60 s. A start from anywhere else gets
// no retry and is judged after six minutes, since the dock says nothing about whether it was
// obeyed.
TEST(SchedulerDay, ChainsAcknowledgeRetryAndMoveOn) {
  // One plan that ran is enough for the chain to end as finished, even if the last plan never left
  // the dock; with none, it ends as lost. A finished report closes the plan on the same tick,
  // while a bare stop must last 90 s: charging from 09:20:00 is done at 09:21:30. In the last case
  // the two earlier stops last 60 s each. Adding them up would reach 120 s and end the plan too
  // early, so the clock must restart whenever the robot runs.
  expect_days({
      {"a robot that stays on the dock gets one retry, then the next plan; a chain that ran ends complete",
       "program p_1 \"Lawn\" start 09:00 plans 11 12\nat 09:00:30 away running plan 11 progress 0.3\n"
       "at 09:30:00 finished charging plan 11 progress 1\nticks 09:00:00 until 09:33:00\n",
       "09:00:00 take\n"
       "09:00:00 start_plan 11 at 0%\n"
       "09:00:00 started [p_1/11] Started “Lawn” (“Front lawn”).\n"
       "09:30:00 plan_done [p_1/11] Finished “Front lawn”.\n"
       "09:30:00 take\n"
       "09:30:00 start_plan 12 at 0%\n"
       "09:30:00 started [p_1/12] Next in the chain: “Back lawn”.\n"
       "09:30:30 take\n"
       "09:30:30 start_plan 12 at 0%\n"
       "09:30:30 retry [p_1/12] Still on the dock, so the start is going out again (“Back lawn”).\n"
       "09:31:00 start_failed [p_1/12] “Back lawn” did not leave the dock; moving to the next.\n"
       "09:31:00 finished [p_1] “Lawn” complete.\n"},
      {"a chain none of whose plans left the dock ends lost, not complete",
       "program p_1 \"Lawn\" start 09:00 plans 11 12\nticks 09:00:00 until 09:03:00\n",
       "09:00:00 take\n"
       "09:00:00 start_plan 11 at 0%\n"
       "09:00:00 started [p_1/11] Started “Lawn” (“Front lawn”).\n"
       "09:00:30 take\n"
       "09:00:30 start_plan 11 at 0%\n"
       "09:00:30 retry [p_1/11] Still on the dock, so the start is going out again (“Front lawn”).\n"
       "09:01:00 start_failed [p_1/11] “Front lawn” did not leave the dock; moving to the next.\n"
       "09:01:00 take\n"
       "09:01:00 start_plan 12 at 0%\n"
       "09:01:00 started [p_1/12] Next in the chain: “Back lawn”.\n"
       "09:01:30 take\n"
       "09:01:30 start_plan 12 at 0%\n"
       "09:01:30 retry [p_1/12] Still on the dock, so the start is going out again (“Back lawn”).\n"
       "09:02:00 start_failed [p_1/12] “Back lawn” did not leave the dock; moving to the next.\n"
       "09:02:00 lost [p_1] “Lawn” never got going: none of its plans left the dock. It will run at its next scheduled "
       "time.\n"},
      {"started away from the dock and never running: lost after six minutes",
       "program p_1 \"Lawn\" start 09:00 plans 11 12\nat 08:00:00 away battery 90\nticks 09:00:00 until 09:07:00\n",
       "09:00:00 take\n"
       "09:00:00 start_plan 11 at 0%\n"
       "09:00:00 started [p_1/11] Started “Lawn” (“Front lawn”).\n"
       "09:06:00 lost [p_1/11] “Front lawn” was accepted but never started mowing. Stopping here rather than starting "
       "another plan while the robot is out.\n"},
      {"started away from the dock and heading home instead: parked",
       "program p_1 \"Lawn\" start 09:00 plans 11\nat 08:00:00 away battery 90\nat 09:03:00 away returning battery "
       "90\nticks 09:00:00 until 09:06:30\n",
       "09:00:00 take\n"
       "09:00:00 start_plan 11 at 0%\n"
       "09:00:00 started [p_1/11] Started “Lawn” (“Front lawn”).\n"
       "09:06:00 suspended [p_1/11] “Front lawn” was accepted, but the robot went back to the dock without starting "
       "it. Holding the program until it carries on.\n"},
      {"a plan that stops at 92 % is done; the settle clock restarts when it runs again",
       "program p_1 \"Lawn\" start 09:00 plans 11\nat 09:00:30 away running plan 11 progress 0.5\n"
       "at 09:10:00 away plan 11 progress 0.5\nat 09:11:00 away running plan 11 progress 0.55\n"
       "at 09:11:30 away plan 11 progress 0.6\nat 09:12:30 away running plan 11 progress 0.8\n"
       "at 09:20:00 charging plan 11 progress 0.92\nticks 09:00:00 until 09:23:00\n",
       "09:00:00 take\n"
       "09:00:00 start_plan 11 at 0%\n"
       "09:00:00 started [p_1/11] Started “Lawn” (“Front lawn”).\n"
       "09:21:30 plan_done [p_1/11] Finished “Front lawn”.\n"
       "09:21:30 finished [p_1] “Lawn” complete.\n"},
  });
}

// Covers what happens after a plan has been still for 90 s and is parked. It is sent out again
// from its progress, canceled when the pause is cleared on the robot, or given up as lost, which
// happens at the next tick with a nearly full battery and otherwise after six hours.
TEST(SchedulerDay, ParkedPlansResumeOrGiveUp) {
  // Shared opening for the two resume-level cases: stopped at 10:00:00 with half the plan left,
  // therefore parked at 10:01:30. Each case appends its own settings, charging steps and tick
  // range.
  const std::string parked_at_half =
      "program p_1 \"Lawn\" start 09:00 plans 11\nat 09:00:30 away running plan 11 progress 0.3 battery 80\n"
      "at 10:00:00 away returning paused plan 11 progress 0.5 battery 40\n";
  // The c_str() pointers point into temporary strings that live until this whole call ends; moving
  // the list into a named variable first would leave them dangling. In the first case a measured
  // need would be 60%, so waiting at 79% and going at 80% proves the usual level was used. Without
  // a battery reading the resume goes out at 10:03:30, 120 s after parking. The six hours also run
  // from parking, 10:01:30 to 16:01:30, and they keep running while the robot is offline.
  expect_days({
      {"smart resume off: the usual level, and no second sentence",
       (parked_at_half + "smart_resume off\nmeasured 11 7200\nconsumption 30\nat 10:05:00 charging paused plan 11 "
                         "progress 0.5 battery 79\nat 10:40:00 charging paused plan 11 progress 0.5 battery 80\n"
                         "ticks 09:00:00 until 10:40:00\n")
           .c_str(),
       "09:00:00 take\n"
       "09:00:00 start_plan 11 at 0%\n"
       "09:00:00 started [p_1/11] Started “Lawn” (“Front lawn”).\n"
       "10:01:30 suspended [p_1/11] “Front lawn” is not finished: the robot went back to the dock to charge part way "
       "through. It was 50% through. Holding the program until it carries on.\n"
       "10:40:00 take\n"
       "10:40:00 start_plan 11 at 50%\n"
       "10:40:00 resumed [p_1/11] Carrying on with “Front lawn” from 50%.\n"},
      {"no measured duration: the usual level",
       (parked_at_half + "consumption 30\nat 10:05:00 charging paused plan 11 progress 0.5 battery 79\n"
                         "at 10:40:00 charging paused plan 11 progress 0.5 battery 80\nticks 09:00:00 until 10:40:00\n")
           .c_str(),
       "09:00:00 take\n"
       "09:00:00 start_plan 11 at 0%\n"
       "09:00:00 started [p_1/11] Started “Lawn” (“Front lawn”).\n"
       "10:01:30 suspended [p_1/11] “Front lawn” is not finished: the robot went back to the dock to charge part way "
       "through. It was 50% through. Holding the program until it carries on.\n"
       "10:40:00 take\n"
       "10:40:00 start_plan 11 at 50%\n"
       "10:40:00 resumed [p_1/11] Carrying on with “Front lawn” from 50%.\n"},
      {"parked with 85 %: lost at the next tick",
       "program p_1 \"Lawn\" start 09:00 plans 11\nat 09:00:30 away running plan 11 progress 0.3 battery 95\n"
       "at 10:00:00 away plan 11 progress 0.5 battery 85\nticks 09:00:00 until 10:03:00\n",
       "09:00:00 take\n"
       "09:00:00 start_plan 11 at 0%\n"
       "09:00:00 started [p_1/11] Started “Lawn” (“Front lawn”).\n"
       "10:01:30 suspended [p_1/11] “Front lawn” stopped part way and the robot went back to the dock. It was 50% "
       "through. Holding the program until it carries on.\n"
       "10:02:00 lost [p_1/11] “Front lawn” stopped with a nearly full battery (85%), so it did not go home to charge. "
       "Corvale will not send it out again on its own: something stopped it, and it would meet the same thing. Start "
       "it again when you know the way is clear.\n"},
      {"parked on the pause flag alone: never resumed, lost after six hours",
       "program p_1 \"Lawn\" start 09:00 plans 11\nat 09:00:30 away running plan 11 battery 60\n"
       "at 10:00:00 away paused plan 11 battery 40\nticks 09:00:00 until 16:02:00\n",
       "09:00:00 take\n"
       "09:00:00 start_plan 11 at 0%\n"
       "09:00:00 started [p_1/11] Started “Lawn” (“Front lawn”).\n"
       "10:01:30 suspended [p_1/11] “Front lawn” was paused part way through. Holding the program until it carries "
       "on.\n"
       "16:01:30 lost [p_1/11] “Front lawn” never got going again after 6h waiting. Stopping the program; it will run "
       "at its next scheduled time.\n"},
      {"the pause flag cleared on the robot: canceled",
       "program p_1 \"Lawn\" start 09:00 plans 11\nat 09:00:30 away running plan 11 progress 0.3 battery 60\n"
       "at 10:00:00 away paused plan 11 progress 0.4 battery 40\nat 10:05:00 away unpaused plan 11 progress 0.4 "
       "battery 40\nticks 09:00:00 until 10:06:00\n",
       "09:00:00 take\n"
       "09:00:00 start_plan 11 at 0%\n"
       "09:00:00 started [p_1/11] Started “Lawn” (“Front lawn”).\n"
       "10:01:30 suspended [p_1/11] “Front lawn” was paused part way through. It was 40% through. Holding the program "
       "until it carries on.\n"
       "10:05:00 canceled [p_1/11] “Front lawn” was ended on the robot, so Corvale will not send it back out to "
       "finish. The program runs again at its next scheduled time.\n"},
      {"no battery reading at the decision: the resume goes out 120 s after parking",
       "program p_1 \"Lawn\" start 09:00 plans 11\nat 09:00:30 away running plan 11 progress 0.3 battery 60\n"
       "at 10:00:00 away plan 11 progress 0.4 battery 40\nat 10:01:00 plan 11 progress 0.4 battery 40\n"
       "at 10:02:00 plan 11 progress 0.4\nticks 09:00:00 until 10:03:30\n",
       "09:00:00 take\n"
       "09:00:00 start_plan 11 at 0%\n"
       "09:00:00 started [p_1/11] Started “Lawn” (“Front lawn”).\n"
       "10:01:30 suspended [p_1/11] “Front lawn” stopped part way and the robot went back to the dock. It was 40% "
       "through. Holding the program until it carries on.\n"
       "10:03:30 take\n"
       "10:03:30 start_plan 11 at 40%\n"
       "10:03:30 resumed [p_1/11] Carrying on with “Front lawn” from 40%.\n"},
      {"an unreachable robot is not resumed until it answers again",
       "program p_1 \"Lawn\" start 09:00 plans 11\nat 09:00:30 away running plan 11 progress 0.3 battery 60\n"
       "at 10:00:00 away plan 11 progress 0.4 battery 40\nat 10:02:00 offline\nat 11:00:00 charging plan 11 "
       "progress 0.4 battery 90\nticks 09:00:00 until 11:00:00\n",
       "09:00:00 take\n"
       "09:00:00 start_plan 11 at 0%\n"
       "09:00:00 started [p_1/11] Started “Lawn” (“Front lawn”).\n"
       "10:01:30 suspended [p_1/11] “Front lawn” stopped part way and the robot went back to the dock. It was 40% "
       "through. Holding the program until it carries on.\n"
       "11:00:00 take\n"
       "11:00:00 start_plan 11 at 40%\n"
       "11:00:00 resumed [p_1/11] Carrying on with “Front lawn” from 40%.\n"},
      {"an unreachable robot that never answers ends lost at six hours",
       "program p_1 \"Lawn\" start 09:00 plans 11\nat 09:00:30 away running plan 11 progress 0.3 battery 60\n"
       "at 10:00:00 away plan 11 progress 0.4 battery 40\nat 10:02:00 offline\nticks 09:00:00 until 16:03:00\n",
       "09:00:00 take\n"
       "09:00:00 start_plan 11 at 0%\n"
       "09:00:00 started [p_1/11] Started “Lawn” (“Front lawn”).\n"
       "10:01:30 suspended [p_1/11] “Front lawn” stopped part way and the robot went back to the dock. It was 40% "
       "through. Holding the program until it carries on.\n"
       "16:01:30 lost [p_1/11] “Front lawn” never got going again after 6h waiting. Stopping the program; it will run "
       "at its next scheduled time.\n"},
  });
}

// Two kinds of time meet here. Start times and the once-a-day rule follow the local wall clock,
// while retries and other waits count elapsed seconds. Mixing them up goes unnoticed except on the
// two nights a year when the clock changes.
TEST(SchedulerDay, ClockChangeNightsKeepCalendarRulesOnTheWallAndWaitsInRealSeconds) {
  // In autumn the first run is over by 02:31:00, so no active chain blocks the second 02:30; only
  // the record that the program already fired that day does. In spring the clock goes from 02:00
  // to 03:00, so neither 02:30 nor 02:31 exists and the window never opens. A start at 01:59:50
  // plus 30 real seconds is 03:00:20 on the wall, and the retry must come then, not be measured as
  // an hour late.
  expect_days({
      {"autumn: a 02:30 program fires once although 02:30 comes twice",
       "tz Europe/Berlin\ndate 2026-10-25\nprogram p_1 \"Lawn\" start 02:30 plans 11\n"
       "ticks 01:59:00 until 03:30:00\n",
       "02:30:00 take\n"
       "02:30:00 start_plan 11 at 0%\n"
       "02:30:00 started [p_1/11] Started “Lawn” (“Front lawn”).\n"
       "02:30:30 take\n"
       "02:30:30 start_plan 11 at 0%\n"
       "02:30:30 retry [p_1/11] Still on the dock, so the start is going out again (“Front lawn”).\n"
       "02:31:00 start_failed [p_1/11] “Front lawn” did not leave the dock; moving to the next.\n"
       "02:31:00 lost [p_1] “Lawn” never got going: none of its plans left the dock. It will run at its next scheduled "
       "time.\n"},
      {"spring: 02:30 never comes, so a 02:30 program does not fire",
       "tz Europe/Berlin\ndate 2026-03-29\nprogram p_1 \"Lawn\" start 02:30 plans 11\n"
       "ticks 01:50:00 until 03:40:00\n",
       ""},
      {"spring: a start just before the jump still gets its retry 30 s later",
       "tz Europe/Berlin\ndate 2026-03-29\nprogram p_1 \"Lawn\" start 01:59 plans 11\n"
       "ticks 01:59:50 until 03:01:30\n",
       "01:59:50 take\n"
       "01:59:50 start_plan 11 at 0%\n"
       "01:59:50 started [p_1/11] Started “Lawn” (“Front lawn”).\n"
       "03:00:20 take\n"
       "03:00:20 start_plan 11 at 0%\n"
       "03:00:20 retry [p_1/11] Still on the dock, so the start is going out again (“Front lawn”).\n"
       "03:00:50 start_failed [p_1/11] “Front lawn” did not leave the dock; moving to the next.\n"
       "03:00:50 lost [p_1] “Lawn” never got going: none of its plans left the dock. It will run at its next scheduled "
       "time.\n"},
  });
}

// The scripted robot keeps running whatever it is told, so a dock command is due every minute.
// Spacing measured on wall time would break when 03:00 becomes 02:00 again, because the last
// command would then seem to lie in the future.
TEST(SchedulerDay, RepeatDocksStaySixtyRealSecondsApartInTheRepeatedHour) {
  // From 01:58 summer time to 03:02 winter time is 124 real minutes of quiet hours.
  const std::string log =
      run_day(
          "tz Europe/Berlin\ndate 2026-10-25\ncurfew 22:00 07:00\nat 00:00:00 away running plan 11\n"
          "ticks 01:58:00 until 03:02:00\n")
          .text;
  std::istringstream lines(log);
  int docks = 0, notes = 0;
  for (std::string line; std::getline(lines, line);) {
    // The leading space and the line end matter: the quiet-hours note also ends in the word dock,
    // but with a full stop, so it is not counted.
    docks += line.ends_with(" dock");
    notes += line.find(" curfew [-] ") != std::string::npos;
  }
  // Both ends count: 124 minutes at one command a minute, plus the first at 01:58:00, makes 125.
  EXPECT_EQ(docks, 125);
  EXPECT_EQ(notes, 1);
}

// Saved state may be damaged or out of date, and loading must then leave the scheduler without a
// chain rather than with half of one.
TEST(SchedulerState, DropsAChainItCannotReadOrThatHasNoPlansLeft) {
  testing::TimeZone zone("UTC");
  const Json good = {{"program_id", "p_1"}, {"queue", {11}}, {"since", "2026-06-12T09:00:00"}, {"attempts", 0}};
  // State can be handed to the constructor as well as to load_state. The number stored for p_2 is
  // not a date text, so that entry is dropped while p_1 is kept.
  Scheduler engine({}, {}, {}, {{"active", good}, {"last_fired", {{"p_1", "2026-06-12"}, {"p_2", 7}}}});
  ASSERT_TRUE(engine.active);
  EXPECT_EQ(engine.active->attempts, 1);
  EXPECT_EQ(engine.last_fired, (std::map<std::string, std::string>{{"p_1", "2026-06-12"}}));
  // The engine still holds the good chain from above, so this also shows that loading clears an
  // old chain when the new one cannot be read.
  Json no_since = good;
  no_since.erase("since");
  engine.load_state({{"active", no_since}});
  EXPECT_FALSE(engine.active);
  // This record has all it needs to be read; it is dropped because a chain with no plans left has
  // nothing to start.
  Json empty_queue = good;
  empty_queue["queue"] = Json::array();
  engine.load_state({{"active", empty_queue}});
  EXPECT_FALSE(engine.active);
}

// JSON object keys are text, so each map turns them into numbers and skips a key such as x or y.
// One bad entry costs only itself: 10 goes because its value is text, 12 because it is null, and
// their neighbours stay.
TEST(SchedulerState, ZoneAndDurationMapsKeepOnlyReadableEntries) {
  Scheduler engine;
  engine.load_state(Json::parse(R"({"zone_applied": {"7": 1, "x": true, "8": false},
      "zone_missing": {"9": 1781258400.5, "10": "soon", "y": 1.0},
      "plan_durations": {"11": 7200, "12": null}})"));
  EXPECT_EQ(engine.zone_applied, (std::map<std::int64_t, bool>{{7, true}, {8, false}}));
  EXPECT_EQ(engine.zone_missing, (std::map<std::int64_t, double>{{9, 1781258400.5}}));
  EXPECT_EQ(engine.plan_durations, (std::map<std::int64_t, double>{{11, 7200.0}}));
  // The dump fixes the saved layout, including key order. Sections absent from the loaded state
  // are written empty, a missing chain is written as null, and the duration 7200 comes back as
  // 7200.0 because it is held as a double.
  EXPECT_EQ(engine.to_state().dump(),
            R"({"last_fired":{},"active":null,"history":[],"zone_applied":{"7":true,"8":false},)"
            R"("zone_missing":{"9":1781258400.5},"plan_durations":{"11":7200.0}})");
}

// New events go to the front and the oldest fall off the back. After 75 events numbered 0 to 74,
// the front is 74 and the back is 75 - 60 = 15.
TEST(SchedulerEvents, HistoryKeepsTheNewestSixty) {
  testing::TimeZone zone("UTC");
  Scheduler engine;
  for (int i = 0; i < 75; ++i) {
    // One call does both jobs: it stores the event in the history and returns the action for the
    // caller to pass on.
    const Action action = engine.event(LocalTime::at(1781258400.0 + i), "zone", std::nullopt, std::to_string(i));
    EXPECT_EQ(action.kind, "event");
  }
  ASSERT_EQ(engine.history.size(), HISTORY_MAX);
  EXPECT_EQ(engine.history.front()["text"], "74");
  EXPECT_EQ(engine.history.back()["text"], "15");
}

// Names are stored under text keys, so the number 11 and the text 11 must find the same entry. A
// plan without a name gets a plain, unquoted label instead of an empty one.
TEST(SchedulerLabels, NamePlansByIdOrByTheirTextForm) {
  Scheduler engine({}, {}, {{"11", "Front lawn"}, {"abc", "Side"}});
  EXPECT_EQ(engine.plan_label(11), "\u201cFront lawn\u201d");
  EXPECT_EQ(engine.plan_label("11"), "\u201cFront lawn\u201d");
  EXPECT_EQ(engine.plan_label("abc"), "\u201cSide\u201d");
  EXPECT_EQ(engine.plan_label(12), "plan 12");
}

// Starts with everything the measured level needs, then takes away one part at a time. Whichever
// part is missing, the answer falls back to the usual 80%.
TEST(ResumeThreshold, MeasuredNeedOnlyWithSmartResumeADurationAndAConsumption) {
  Scheduler engine;
  // Durations are in seconds: 7200 is two hours, and at 30% an hour the remaining half uses 30%,
  // for which the level is 60%.
  engine.plan_durations[11] = 7200.0;
  engine.set_consumption(30.0);
  engine.active = ScheduledRun{};
  engine.active->resume_percent = 50;
  EXPECT_EQ(engine.resume_threshold(11),
            (std::pair<double, std::string>{60.0, "60%, enough for the 50% still to mow rather than a full charge"}));
  EXPECT_EQ(engine.resume_threshold(12).first, 80.0);  // never measured: the seed is not trusted
  // Unreadable input keeps the last good reading, whereas the 0 further down clears it.
  engine.set_consumption("not a number");
  EXPECT_EQ(engine.consumption_pct_per_hour, 30.0);
  engine.smart_resume = false;
  EXPECT_EQ(engine.resume_threshold(11), (std::pair<double, std::string>{80.0, "the usual level"}));
  // Smart resume has to be back on here, or the last check would pass because of the switch and
  // prove nothing about the missing consumption.
  engine.smart_resume = true;
  engine.set_consumption(0);
  EXPECT_FALSE(engine.consumption_pct_per_hour);
  EXPECT_EQ(engine.resume_threshold(11).first, 80.0);
}

// Limits how often one plan may be sent out again, so a robot that keeps stopping at the same spot
// does not go on all day. Four resumes are allowed; the fifth parking ends the program.
TEST(SchedulerDay, TheFifthParkingOfOnePlanGivesUp) {
  std::string script = std::string(YARD) +
                       "program p_1 \"Lawn\" start 09:00 plans 11\nat 09:00:20 away running plan 11 progress 0.1 "
                       "battery 90\nticks 09:00:00 until 12:05:00\n";
  // Every half hour: stops part way, parks after 90 s, charges, and is sent out again.
  for (int k = 0; k < 5; ++k) {
    // Gives 10:00, 10:30, 11:00, 11:30 and 12:00 for k from 0 to 4. The progress digit below is
    // simply appended, which works up to k = 7; k = 8 would produce 0.10, a step backwards.
    const std::string half = std::to_string(10 + k / 2) + (k % 2 ? ":30" : ":00");
    const std::string progress = " progress 0." + std::to_string(2 + k);
    script += "at " + half + ":00 away plan 11" + progress + " battery 40\n";
    script += "at " + half.substr(0, 3) + (k % 2 ? "32" : "02") + ":00 charging plan 11" + progress + " battery 90\n";
    // Running starts again ten seconds after the resume that is expected 3:30 into each half hour:
    // 90 s to settle and 120 s parked. If either delay changes, these script times must move with
    // it.
    script +=
        "at " + half.substr(0, 3) + (k % 2 ? "33" : "03") + ":40 away running plan 11" + progress + " battery 85\n";
  }
  const std::string log = run_day(script).text;
  std::istringstream lines(log);
  std::vector<std::string> resumed;
  std::string last;
  // Copying in the loop's step keeps the final line available after the loop, since line itself is
  // gone by then.
  for (std::string line; std::getline(lines, line); last = line) {
    if (line.find(" resumed ") != std::string::npos) resumed.push_back(line.substr(0, 8));
  }
  EXPECT_EQ(resumed, (std::vector<std::string>{"10:03:30", "10:33:30", "11:03:30", "11:33:30"})) << log;
  // The fifth stop at 12:00:00 parks at 12:01:30, and at 12:03:30, when a fifth resume would have
  // been due, the program ends instead.
  EXPECT_EQ(last,
            "12:03:30 lost [p_1/11] \u201cFront lawn\u201d kept stopping early (4 restarts). Stopping the program "
            "rather than sending it out again.");
}

}  // namespace
}  // namespace corvale::scheduler
