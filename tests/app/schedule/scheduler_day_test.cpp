/*
 * Replays a scripted day from a text fixture through the scheduler and compares the log with the
 * expected text in the same fixture, then replays it with reloads added and requires the same log.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <sstream>

#include "app/schedule/scheduler.h"
#include "tests/fakes/day_script.h"
#include "tests/fakes/time_zone.h"

namespace corvale::scheduler {
namespace {

struct Fixture {
  std::string script;
  std::string expected;
};

Fixture read_fixture() {
  std::ifstream in(std::string(CORVALE_SOURCE_DIR) + "/tests/app/schedule/scheduler_day.txt");
  std::stringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  const auto split = all.find("\nexpect\n");
  if (split == std::string::npos) return {all, ""};
  // The separator is 8 characters long. The script keeps its first newline, so reload lines can be
  // appended directly, and the expected log starts right after its last one.
  return {all.substr(0, split + 1), all.substr(split + 8)};
}

std::string with_reloads(const std::string& script, std::initializer_list<const char*> times) {
  std::string out = script;
  for (const char* when : times) out += std::string("reload ") + when + "\n";
  return out;
}

TEST(scheduler_day, ReplaysTheFixtureDay) {
  const Fixture fixture = read_fixture();
  ASSERT_FALSE(fixture.script.empty());
  const std::string log = run_day(fixture.script).text;
  std::cout << log;
  EXPECT_EQ(log, fixture.expected);
}

TEST(scheduler_day, ContinuesIdenticallyThroughItsStoredState) {
  const Fixture fixture = read_fixture();
  const std::string straight = run_day(fixture.script).text;
  // Parked, just resumed, and between the two plans.
  EXPECT_EQ(run_day(with_reloads(fixture.script, {"10:03:00", "11:00:10", "12:05:10"})).text, straight);
}

}  // namespace
}  // namespace corvale::scheduler
