// A day of scheduler ticks written as a short script, for tests and for replaying by hand:
// the owner's programs and the robot's readings go in as lines, the driver ticks a
// Scheduler every 30 s on a fake clock and gives back the log of every action. Lines:
//   tz Europe/Berlin                      time zone for the run (default: as the test runs)
//   date 2026-06-12                       the day that bare times belong to
//   program p_1 "Name" start 09:00 plans 11 12 [days 0 1 ...] [every 2 anchor 2026-06-10] [off]
//   curfew 21:00 07:00 | name 11 Front lawn | measured 11 7200 | consumption 30 | smart_resume off
//   state {...}                           an engine state record to start from
//   ticks 08:59:00 until 22:00:00         first tick and last (an earlier end is the next day)
//   at 09:00:40 away running plan 11 progress 0.1 battery 90
//   reload 10:00:00                       the engine goes through its JSON state at that tick
// An "at" line replaces the readings from the first tick at or after its wall-clock time
// ("at 2026-06-13T06:00:00" for another day). Words: offline, running, finished, charging,
// away (off the dock), returning, paused / unpaused (a fresh pause reading, set or clear),
// battery N, progress F, plan N. Unknown words throw, naming the line.
#pragma once

#include <string>
#include <string_view>

namespace corvale::scheduler {

struct DayLog {
  std::string text;        // one line per action: "09:00:00 start_plan 11 at 0%"
  std::string state_json;  // the engine's state after the last tick
};

DayLog run_day(std::string_view script);

}  // namespace corvale::scheduler
