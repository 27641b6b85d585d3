/*
 * Checks that a sleep ends at its deadline or at a stop, on the system clock and on the fake
 * clocks the other tests rely on. sleep_for() answers true when the time was reached and false
 * when a stop ended it. With a fake, the sleeper usually runs on its own thread: the test waits
 * until it is counted as asleep, moves the time, and then looks at who woke. SettlingClock adds a
 * wait for the work that the woken threads do.
 */
#include "app/base/clock.h"

#include <pthread.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fakes/fake_clock.h"
#include "tests/fakes/settling_clock.h"

namespace corvale {
namespace {

TEST(SystemClock, StopEndsASleepEarly) {
  std::stop_source stop;
  std::jthread stopper([&] { stop.request_stop(); });
  double start = system_clock().monotonic();
  EXPECT_FALSE(system_clock().sleep_for(30.0, stop.get_token()));
  // The stop may come before or during the sleep. Five seconds leaves room for a slow machine and
  // is still far from the full 30.
  EXPECT_LT(system_clock().monotonic() - start, 5.0);
  EXPECT_TRUE(system_clock().sleep_for(0.001, std::stop_token()));
}

TEST(FakeClock, SleepersWakeOnlyWhenTimeReachesTheirDeadline) {
  testing::FakeClock clock;
  std::atomic<bool> woke{false};
  std::jthread sleeper([&] { woke = clock.sleep_for(300.0, std::stop_token()); });
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(299.0);
  EXPECT_EQ(clock.sleepers(), 1u);
  clock.advance(1.0);
  sleeper.join();
  EXPECT_TRUE(woke);
  // The fake's monotonic time starts at 1000, so 299 and 1 make 1300.
  EXPECT_DOUBLE_EQ(clock.monotonic(), 1300.0);
}

TEST(FakeClock, StopTokenEndsAFakeSleep) {
  testing::FakeClock clock;
  // Starts as true, so the false checked at the end can only come from the sleep.
  bool result = true;
  std::jthread sleeper([&](std::stop_token stop) { result = clock.sleep_for(60.0, stop); });
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  sleeper.request_stop();
  EXPECT_EQ(clock.sleepers(), 0u);  // out of the count on the stopping thread, before it runs on
  sleeper.join();
  EXPECT_FALSE(result);
}

TEST(FakeClock, StepWakesOnlyTheEarliestSleeperAndItStopsCountingAtOnce) {
  testing::FakeClock clock;
  std::promise<void> first_done;
  std::jthread early([&] { clock.sleep_for(10.0, std::stop_token()); first_done.get_future().wait(); });
  std::jthread late([&] { clock.sleep_for(30.0, std::stop_token()); });
  ASSERT_TRUE(clock.wait_for_sleepers(2));
  ASSERT_TRUE(clock.step());
  EXPECT_DOUBLE_EQ(clock.monotonic(), 1010.0);
  // Counted out while its thread has not yet run on: it is blocked on the promise.
  EXPECT_EQ(clock.sleepers(), 1u);
  // The next deadline is 1030, so a step limited to 1020 moves the time and wakes nobody. The step
  // after it reaches 1030, and with no sleeper left step() answers false.
  ASSERT_TRUE(clock.step(1020.0));
  EXPECT_DOUBLE_EQ(clock.monotonic(), 1020.0);
  EXPECT_EQ(clock.sleepers(), 1u);
  ASSERT_TRUE(clock.step());
  late.join();
  EXPECT_DOUBLE_EQ(clock.monotonic(), 1030.0);
  EXPECT_FALSE(clock.step());
  // Must come before the scope ends: `early` is blocked on this promise and its destructor joins
  // it.
  first_done.set_value();
}

TEST(FakeClock, AWallChangeLeavesSleepersAndASleepDueAlreadyReturnsAtOnce) {
  testing::FakeClock clock(100.0);
  std::jthread sleeper([&] { clock.sleep_for(5.0, std::stop_token()); });
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.set_wall(50.0);
  EXPECT_DOUBLE_EQ(clock.wall(), 50.0);
  EXPECT_DOUBLE_EQ(clock.monotonic(), 1000.0);
  EXPECT_EQ(clock.sleepers(), 1u);
  EXPECT_TRUE(clock.sleep_for(0.0, std::stop_token()));
  // Moves both times: the wall goes from the 50 set above to 55, and the sleeper reaches its
  // deadline of 1005.
  clock.advance(5.0);
  sleeper.join();
  EXPECT_DOUBLE_EQ(clock.wall(), 55.0);
}

TEST(FakeClock, PassedSleepsMoveTimeByTheirOwnLengthUnlessStopped) {
  testing::FakeClock clock(100.0, 0.0, testing::FakeClock::Sleeps::pass);
  EXPECT_TRUE(clock.sleep_for(1.5, std::stop_token()));
  EXPECT_TRUE(clock.sleep_for(0.5, std::stop_token()));
  std::stop_source stop;
  stop.request_stop();
  EXPECT_FALSE(clock.sleep_for(60.0, stop.get_token()));
  // 1.5 and 0.5 add up to 2; the stopped sleep of 60 s moves nothing but still counts as asked
  // for.
  EXPECT_DOUBLE_EQ(clock.monotonic(), 2.0);
  EXPECT_DOUBLE_EQ(clock.wall(), 102.0);
  EXPECT_EQ(clock.sleeps_asked(), 3u);
  EXPECT_EQ(clock.sleepers(), 0u);
}

// A loop as the service's are: asleep on the clock, then a moment of real work, then asleep again.
TEST(SettlingClock, SettleWaitsForTheWorkAMomentSetOff) {
  testing::SettlingClock clock(100.0);
  std::atomic<int> passes{0};
  std::jthread loop([&](std::stop_token stop) {
    while (clock.sleep_for(10.0, stop)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ++passes;
    }
  });
  while (clock.sleepers() == 0) std::this_thread::yield();
  const auto patience = std::chrono::milliseconds(10'000);
  for (int step = 1; step <= 4; ++step) {
    clock.advance(5.0);
    ASSERT_TRUE(clock.settle(patience));
    // Sleeps of 10 s against steps of 5 s give 0, 1, 1 and 2 passes. Without settle() the count
    // could be read during the loop's 5 ms of work.
    EXPECT_EQ(passes, step / 2) << "after " << step * 5 << " s";
  }
  EXPECT_EQ(clock.real_waits().wall(), clock.wall());
  loop.request_stop();
}

TEST(SettlingClock, AThreadGoneToWaitForSomethingElseIsGivenUpOnAndOneThatEndedIsNot) {
  testing::SettlingClock clock;
  std::promise<void> answer;
  std::jthread waiter([&] {
    pthread_setname_np(pthread_self(), "waiter");
    if (clock.sleep_for(1.0, std::stop_token())) answer.get_future().wait();
  });
  std::jthread ender([&] { clock.sleep_for(1.0, std::stop_token()); });
  while (clock.sleepers() < 2) std::this_thread::yield();
  clock.advance(1.0);
  std::vector<std::string> given_up;
  // The waiter has left its sleep and blocks on the promise, so settle() gives up after 50 ms and
  // lists it by its thread name. The ended thread is not listed.
  EXPECT_FALSE(clock.settle(std::chrono::milliseconds(50), &given_up));
  EXPECT_EQ(given_up, std::vector<std::string>{"waiter"});
  answer.set_value();
  waiter.join();
  ender.join();
  // Both threads have ended, so there is nothing left to wait for.
  clock.advance(1.0);
  EXPECT_TRUE(clock.settle(std::chrono::milliseconds(50)));
}

}  // namespace
}  // namespace corvale
