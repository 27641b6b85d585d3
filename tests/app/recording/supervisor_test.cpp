/*
 * Drives the supervisor over a table of fake recorders on a fake clock, so a rebuild depends only
 * on the time moved and the health a fake reports. The tests fill the table, change the clock or
 * the health, run a pass and read the stop count, which rises when a connection is rebuilt. The
 * last test puts the loop on its own thread, and there the clock may move only once that thread
 * sleeps on it.
 */
#include "app/recording/supervisor.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_recorder.h"
#include "tests/fakes/log_capture.h"
#include "tests/fakes/wait.h"

namespace corvale::supervisor {
namespace {

using testing::FakeClock;
using testing::FakeRecorder;

// A running recorder that never hears its robot, on 60 s rounds of the fake clock: the
// times (seconds after its start) at which it was rebuilt.
TEST(Supervisor, NeverHeardRobotIsRebuiltOnAWideningSchedule) {
  FakeClock clock;
  recorders::Table table;
  auto deaf = std::make_shared<FakeRecorder>(clock, "SN1");
  deaf->start(std::nullopt);
  table.add("SN1", deaf);
  testing::LogCapture log;
  Supervisor supervisor(table, clock);
  const double begin = clock.monotonic();
  std::vector<double> rebuilt;
  // The 95 rounds reach 5700 s. The gaps between rebuilds are 600, 1200, 1800 and 1800 s, so the
  // run is long enough to show the gap stop growing.
  for (int round = 1; round <= 95; ++round) {
    clock.advance(SUPERVISE_INTERVAL_S);
    // A rebuild stops the recorder and starts it again, so running() cannot reveal one; a higher
    // stop count does.
    const int before = deaf->stops();
    supervisor.pass();
    if (deaf->stops() > before) rebuilt.push_back(clock.monotonic() - begin);
  }
  EXPECT_EQ(rebuilt, (std::vector<double>{120, 720, 1920, 3720, 5520}));
  EXPECT_EQ(supervisor.attempts("SN1"), 5);
  EXPECT_TRUE(log.contains("SN1 has heard nothing at all (socket down); rebuilding the connection, attempt 1"));
  EXPECT_TRUE(deaf->running());
  EXPECT_EQ(deaf->notes().back(), std::string(REBUILD_NOTE));
}

TEST(Supervisor, SilenceRebuildsAndAMessageResetsTheCount) {
  FakeClock clock;
  recorders::Table table;
  auto quiet = std::make_shared<FakeRecorder>(clock, "SN2");
  quiet->start(std::nullopt);
  table.add("SN2", quiet);
  testing::LogCapture log;
  Supervisor supervisor(table, clock);
  quiet->set_health({true, "waiting", 899.0, std::nullopt});
  supervisor.pass();
  EXPECT_EQ(quiet->stops(), 0);
  // 899.0 s was left alone and 900.4 s is acted on, which places the limit between them; the log
  // gives the silence in whole seconds.
  quiet->set_health({true, "waiting", 900.4, std::nullopt});
  supervisor.pass();
  EXPECT_EQ(quiet->stops(), 1);
  EXPECT_TRUE(log.contains("SN2 has heard nothing for 900s (socket up); rebuilding the connection, attempt 1"));
  quiet->set_health({true, "recording", 1.0, std::nullopt});
  supervisor.pass();
  EXPECT_EQ(supervisor.attempts("SN2"), 0) << "recording again forgets the attempts";
}

TEST(Supervisor, StoppedRecordersAreNeverStartedAndFailuresDoNotStopTheRound) {
  FakeClock clock;
  recorders::Table table;
  auto stopped = std::make_shared<FakeRecorder>(clock, "SN3");
  stopped->set_health({false, "stopped", std::nullopt, std::nullopt});
  table.add("SN3", stopped);
  auto deaf = std::make_shared<FakeRecorder>(clock, "SN4");
  deaf->start(std::nullopt);
  table.add("SN4", deaf);
  Supervisor supervisor(table, clock);
  // An hour is far beyond the 120 s after which a deaf recorder is first rebuilt, so one pass must
  // act on SN4 while leaving SN3 stopped.
  clock.advance(3600);
  supervisor.pass();
  EXPECT_EQ(stopped->starts(), 0);
  EXPECT_EQ(deaf->stops(), 1);
}

TEST(Supervisor, RunWaitsARoundBetweenPassesAndStops) {
  FakeClock clock;
  recorders::Table table;
  auto deaf = std::make_shared<FakeRecorder>(clock, "SN5");
  deaf->start(std::nullopt);
  table.add("SN5", deaf);
  Supervisor supervisor(table, clock);
  // Declared last, so it is joined before the supervisor, table and clock it uses are destroyed.
  std::jthread thread([&supervisor](std::stop_token stop) { supervisor.run(stop); });
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(60);
  // Real time for the woken thread to make its pass and go back to sleep; without it the next wait
  // could be met by the sleep that is just ending.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  EXPECT_EQ(deaf->stops(), 0) << "the pass at 60 s: up too short";
  clock.advance(60);
  EXPECT_TRUE(testing::eventually([&] { return deaf->stops() == 1; })) << "the pass at 120 s";
  thread.request_stop();
}

}  // namespace
}  // namespace corvale::supervisor
