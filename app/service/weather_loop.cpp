/*
 * Keeps the weather feed's passes running on a worker, and answers rain queries through an atomic
 * pointer to that feed, set by start() and cleared by stop().
 */
#include "app/service/weather_loop.h"

namespace corvale::weather_loop {

void run(weather_feed::WeatherFeed& feed, Clock& clock, std::stop_token stop) {
  while (!stop.stop_requested()) {
    feed.pass();
    if (!clock.sleep_for(weather_feed::PASS_EVERY_S, stop)) return;
  }
}

void WeatherLoop::start(weather_feed::WeatherFeed& feed, Clock& clock) {
  // Stopping first joins any earlier thread, so a second start never leaves two loops making
  // passes side by side.
  stop();
  feed_.store(&feed);
  thread_ = Worker("weather", [&feed, &clock](std::stop_token stop) { run(feed, clock, stop); });
}

bool WeatherLoop::source_on() {
  weather_feed::WeatherFeed* feed = feed_.load();
  return feed != nullptr && feed->source_on();
}

services::RainHistory WeatherLoop::recent_rain(double now, int days_back) {
  weather_feed::WeatherFeed* feed = feed_.load();
  if (feed == nullptr) return {};
  std::optional<weather::DailyRain> rain = feed->recent_rain(now, days_back);
  if (!rain) return {};
  return {rain->inches, rain->fresh};
}

void WeatherLoop::stop() {
  feed_.store(nullptr);
  thread_ = Worker();  // the running one is asked to stop and joined
}

}  // namespace corvale::weather_loop
