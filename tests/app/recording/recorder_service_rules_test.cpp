// The supervisor's rules as tables: the back-off of rebuilds and looks, and the boundaries
// at which a silent or deaf service is rebuilt and a quiet robot looked for.
#include "app/recording/recorder_service_rules.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace corvale::recorder_service {
namespace {

// Stands for two absences in the tables below: as a silence, no message has been heard yet; as a
// time since the last attempt, there has been none.
constexpr std::optional<double> NEVER = std::nullopt;

TEST(SupervisorRules, WaitsDoubleUpToTheirCeilings) {
  struct Case {
    // Counts the attempts already made; a negative count gets the same waits as zero.
    int attempts;
    double reconnect;
    double heard;
    // Starts lowest, so it takes the most doublings to reach the shared 1800 s ceiling: 90 doubled
    // four times is 1440, and the fifth doubling, 2880, is cut to 1800.
    double never_heard;
  };
  const std::vector<Case> cases = {
      {-3, 300, 600, 90},   {0, 300, 600, 90},     {1, 600, 1200, 180},   {2, 1200, 1800, 360},
      {3, 1800, 1800, 720}, {4, 1800, 1800, 1440}, {5, 1800, 1800, 1800}, {40, 1800, 1800, 1800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("attempts " + std::to_string(c.attempts));
    EXPECT_EQ(reconnect_wait(c.attempts), c.reconnect);
    // The flag says whether the robot has been heard, which picks the starting wait: 600 s if it
    // has, 90 s if not.
    EXPECT_EQ(rediscovery_wait(true, c.attempts), c.heard);
    EXPECT_EQ(rediscovery_wait(false, c.attempts), c.never_heard);
  }
}

TEST(SupervisorRules, ASilentOrDeafServiceIsRebuiltOnceItsWaitIsOver) {
  struct Case {
    const char* name;
    bool connected;
    // Once there is a silence it decides alone, from 900 s on; uptime counts, from 120 s on, only
    // while this is empty.
    std::optional<double> silence;
    double uptime;
    // Holds back a rebuild that is otherwise due until reconnect_wait(attempts) has passed: with
    // one attempt that is 600 s, so 500 is too early and 600 is enough.
    std::optional<double> since_last;
    int attempts;
    bool rebuild;
  };
  // Rows come in pairs on either side of a limit, which pins each limit as inclusive: 119 against
  // 120, 899 against 900, 1799 against 1800.
  const std::vector<Case> cases = {
      {"never heard, just short of deaf", true, NEVER, 119, NEVER, 0, false},
      {"never heard, deaf", true, NEVER, 120, NEVER, 0, true},
      {"never heard, deaf, link down", false, NEVER, 120, NEVER, 0, true},
      {"heard, just short of silent", true, 899, 5000, NEVER, 0, false},
      {"heard, silent", true, 900, 5000, NEVER, 0, true},
      {"heard, silent, link down", false, 900, 5000, NEVER, 0, true},
      {"a long uptime does not make a talking robot deaf", false, 10, 100000, NEVER, 0, false},
      {"rebuilt 500 s ago, the second wait is 600 s", true, 5000, 5000, 500, 1, false},
      {"rebuilt 600 s ago after one attempt", true, 5000, 5000, 600, 1, true},
      {"rebuilt 299 s ago, first wait", true, NEVER, 5000, 299, 0, false},
      {"rebuilt 1799 s ago after many attempts", true, NEVER, 5000, 1799, 9, false},
      {"rebuilt 1800 s ago after many attempts", true, NEVER, 5000, 1800, 9, true},
      {"the wait is over but the robot talks again", true, 30, 5000, 4000, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(needs_reconnect(c.connected, c.silence, c.uptime, c.since_last, c.attempts), c.rebuild);
  }
}

TEST(SupervisorRules, AQuietRobotIsLookedForOnceItsWaitIsOver) {
  struct Case {
    const char* name;
    std::string_view state;
    std::optional<double> silence;
    double uptime;
    int attempts;
    // When set, this is measured against the wait in place of silence or uptime: 5000 s of silence
    // still gives no look 1199 s after the first one, as that wait is 1200 s. Here it follows
    // attempts, while needs_reconnect takes the two the other way round.
    std::optional<double> since_last;
    bool look;
  };
  const std::vector<Case> cases = {
      {"searching, never heard, up 95 s", STATE_SEARCHING, NEVER, 95, 0, NEVER, true},
      {"searching, never heard, up 89 s", STATE_SEARCHING, NEVER, 89, 0, NEVER, false},
      {"waiting, silent 300 s, no earlier look", STATE_WAITING, 300, 5000, 0, NEVER, false},
      {"waiting, silent 600 s", STATE_WAITING, 600, 5000, 0, NEVER, true},
      {"waiting, looked 1199 s ago once", STATE_WAITING, 5000, 5000, 1, 1199, false},
      {"waiting, looked 1200 s ago once", STATE_WAITING, 5000, 5000, 1, 1200, true},
      {"searching, looked 179 s ago once", STATE_SEARCHING, NEVER, 5000, 1, 179, false},
      {"searching, looked 180 s ago once", STATE_SEARCHING, NEVER, 5000, 1, 180, true},
      {"searching, looked 1799 s ago, attempts past the cap", STATE_SEARCHING, NEVER, 9000, 12, 1799, false},
      {"recording, whatever else", STATE_RECORDING, 100000, 100000, 0, NEVER, false},
      {"recording, never heard", STATE_RECORDING, NEVER, 100000, 0, 100000, false},
  };
  for (const Case& c : cases) {
    // All rows share one expectation, so the row's name is what tells a failure apart.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(needs_rediscovery(c.state, c.silence, c.uptime, c.attempts, c.since_last), c.look);
  }
}

}  // namespace
}  // namespace corvale::recorder_service
