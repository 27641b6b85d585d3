// The "weather" thread of the service: a pass of the server's weather feed at start and then
// every minute, until stop(), which joins it. A pass never throws, so the loop never ends by
// itself. start() and stop() are called by the service's start-up and shutdown only.
#pragma once

#include <atomic>
#include <stop_token>

#include "app/base/worker.h"
#include "app/web/services.h"
#include "app/yard/weather_feed.h"

namespace corvale::weather_loop {

class WeatherLoop final : public services::Weather {
 public:
  WeatherLoop() = default;
  ~WeatherLoop() override { stop(); }
  WeatherLoop(const WeatherLoop&) = delete;
  WeatherLoop& operator=(const WeatherLoop&) = delete;

  void start(weather_feed::WeatherFeed& feed, Clock& clock) override;
  void stop() override;
  // Both answer from the feed once started; before that, no source and no rain.
  bool source_on() override;
  services::RainHistory recent_rain(double now, int days_back) override;

 private:
  std::atomic<weather_feed::WeatherFeed*> feed_{nullptr};
  Worker thread_;
};

// The thread's body: passes until `stop`.
void run(weather_feed::WeatherFeed& feed, Clock& clock, std::stop_token stop);

}  // namespace corvale::weather_loop
