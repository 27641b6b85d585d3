/*
 * Checks how a sleep watcher tells a suspended machine from a changed wall clock, using clocks
 * that move only when a test moves them. Each tick compares the readings with those of the tick
 * before, and a large enough difference becomes a gap that is returned, handed to the handler and
 * kept as the last gap. Two tests call ticks directly; the threaded one must wait for the sleeper
 * before it moves time. The last test fixes which continuous clock belongs to which platform.
 */
#include "app/host/sleep_watcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "tests/fakes/fake_clock.h"
#include "tests/fakes/log_capture.h"
#include "tests/fakes/wait.h"

namespace corvale::hostsleep {
namespace {

// Three clocks the test sets by hand.
struct Clocks {
  // Atomic because the watcher's own thread reads these while the test thread sets them.
  std::atomic<double> wall = 1000;
  std::atomic<double> running = 500;
  std::atomic<double> continuous = 2000;

  void pass(double wall_s, double running_s, double continuous_s) {
    wall = wall + wall_s;
    running = running + running_s;
    continuous = continuous + continuous_s;
  }
  // The readers capture this object, so it must outlive the watcher and stay where it is.
  WatcherOptions options(bool with_continuous = true) {
    WatcherOptions options;
    options.wall = [this] { return wall.load(); };
    options.running = [this] { return running.load(); };
    if (with_continuous) {
      options.continuous = Reading([this] { return continuous.load(); });
    } else {
      options.continuous = NO_CLOCK;
    }
    return options;
  }
};

TEST(SleepWatcher, TicksReportEachGapAndAThrowingHandlerIsLogged) {
  testing::FakeClock pacing;
  testing::LogCapture logs;
  Clocks clocks;
  std::vector<Gap> seen;
  SleepWatcher watcher(
      [&seen](const Gap& gap) {
        seen.push_back(gap);
        if (seen.size() == 1) throw std::runtime_error("the store is closed");
      },
      pacing, clocks.options());
  EXPECT_EQ(watcher.tick(), std::nullopt);  // the first tick never reports
  // Wall and continuous time move 85 s but running time only 20 s, so the machine slept from 1000
  // to 1085.
  clocks.pass(85, 20, 85);
  EXPECT_EQ(watcher.tick(), (Gap{1000, 1085, "suspended"}));
  EXPECT_TRUE(logs.contains("gap handler failed: the store is closed")) << logs.text();
  clocks.pass(20, 20, 20);
  EXPECT_EQ(watcher.tick(), std::nullopt);
  // Only the wall clock jumps: 1105 becomes 1305 while the other two agree on 20 s, hence a clock
  // change.
  clocks.pass(200, 20, 20);
  EXPECT_EQ(watcher.tick(), (Gap{1105, 1305, "clock-change"}));
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_EQ(watcher.last_gap(), seen.back());
}

TEST(SleepWatcher, WithoutAContinuousClockEveryGapIsUnknown) {
  testing::FakeClock pacing;
  Clocks clocks;
  SleepWatcher watcher([](const Gap&) {}, pacing, clocks.options(false));
  watcher.tick();
  clocks.pass(85, 20, 85);
  EXPECT_EQ(watcher.tick(), (Gap{1000, 1085, "unknown"}));
}

TEST(SleepWatcher, TheThreadTicksAtOnceThenEveryTick) {
  testing::FakeClock pacing;
  Clocks clocks;
  std::atomic<int> reads = 0;
  WatcherOptions options = clocks.options();
  options.wall = [&] {
    ++reads;
    return clocks.wall.load();
  };
  std::atomic<int> gaps = 0;
  SleepWatcher watcher([&gaps](const Gap&) { ++gaps; }, pacing, options);
  watcher.start();
  watcher.start();  // a second start while it runs does nothing
  // The first tick must have taken its baseline of 1000 before the clocks move, or there would be
  // no gap to find.
  ASSERT_TRUE(pacing.wait_for_sleepers(1));
  EXPECT_EQ(reads, 1);
  clocks.pass(300, 20, 300);
  pacing.advance(TICK_S);
  ASSERT_TRUE(testing::eventually([&] { return gaps == 1; }));
  ASSERT_TRUE(pacing.wait_for_sleepers(1));
  EXPECT_EQ(reads, 2);
  watcher.stop();
  EXPECT_EQ(pacing.sleepers(), 0u);
  EXPECT_EQ(watcher.last_gap()->kind, "suspended");
}

TEST(SleepWatcher, ContinuousClockPerPlatform) {
  EXPECT_EQ(continuous_clock(config::Platform::Linux), Continuous::BootTime);
  EXPECT_EQ(continuous_clock(config::Platform::MacOS), Continuous::Monotonic);
  EXPECT_EQ(continuous_clock(config::Platform::Windows), Continuous::TickCount);
  EXPECT_EQ(continuous_clock(config::Platform::OtherUnix), Continuous::None);
}

}  // namespace
}  // namespace corvale::hostsleep
