/*
 * Runs a WeatherLoop against a real WeatherFeed whose fetch is replaced by a counter, so each pass
 * shows up as one more fetch. The loop sleeps on the fake clock, and the test waits for that sleep
 * before moving time. Thread names show that stop() really ends the worker.
 */
#include "app/service/weather_loop.h"

#include <atomic>

#include <gtest/gtest.h>

#include "tests/app/store/storage_fixture.h"
#include "tests/fakes/threads.h"
#include "tests/fakes/wait.h"

namespace corvale::weather_loop {
namespace {

class WeatherLoopTest : public testing::StoreTest {
 protected:
  void SetUp() override {
    store_ = open();
    settings_.change([](config::Settings& s) {
      s.weather_station_id = "12345";
      s.weather_token = "secret";
    });
    feed_ = std::make_unique<weather_feed::WeatherFeed>(
        weather_feed::FeedParts{*store_, settings_, clock_, dir_.path(), nullptr, [this](const weather::Ask&) {
                                  // Counts the pass and returns no data.
                                  ++fetches_;
                                  return std::optional<Json>();
                                }});
  }

  std::unique_ptr<storage::Storage> store_;
  config::LiveSettings settings_{config::Settings{}, dir_.path() / "config.json"};
  std::atomic<int> fetches_{0};
  // Declared last so that it is destroyed first, before the store, the settings and the counter it
  // was given.
  std::unique_ptr<weather_feed::WeatherFeed> feed_;
};

TEST_F(WeatherLoopTest, PassesAtOnceThenEveryMinuteUntilStopped) {
  WeatherLoop loop;
  loop.start(*feed_, clock_);
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  EXPECT_EQ(fetches_.load(), 1);
  EXPECT_EQ(testing::threads_named("weather"), 1);
  // Stops one second short, so the next advance lands exactly on the interval.
  clock_.advance(weather_feed::PASS_EVERY_S - 1);
  EXPECT_EQ(fetches_.load(), 1);
  clock_.advance(1);
  ASSERT_TRUE(testing::eventually([this] { return fetches_.load() == 2; }));
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  loop.stop();
  EXPECT_EQ(testing::threads_named("weather"), 0);
  clock_.advance(weather_feed::PASS_EVERY_S);
  EXPECT_EQ(fetches_.load(), 2) << "no pass after stop";
}

}  // namespace
}  // namespace corvale::weather_loop
