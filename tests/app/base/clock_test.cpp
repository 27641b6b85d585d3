#include "app/base/clock.h"

#include <thread>

#include <gtest/gtest.h>

#include "tests/fakes/fake_clock.h"

namespace corvale {
namespace {

TEST(SystemClock, StopEndsASleepEarly) {
  std::stop_source stop;
  std::jthread stopper([&] { stop.request_stop(); });
  double start = system_clock().monotonic();
  EXPECT_FALSE(system_clock().sleep_for(30.0, stop.get_token()));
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
  EXPECT_DOUBLE_EQ(clock.monotonic(), 1300.0);
}

TEST(FakeClock, StopTokenEndsAFakeSleep) {
  testing::FakeClock clock;
  bool result = true;
  std::jthread sleeper([&](std::stop_token stop) { result = clock.sleep_for(60.0, stop); });
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  sleeper.request_stop();
  sleeper.join();
  EXPECT_FALSE(result);
}

}  // namespace
}  // namespace corvale
