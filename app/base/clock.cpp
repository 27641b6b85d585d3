/*
 * Implements the Clock interface over the standard library's clocks, as one shared instance, and
 * formats epoch times in the local zone.
 */
#include "app/base/clock.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <ctime>
#include <mutex>

namespace corvale {
namespace {

class SystemClock final : public Clock {
 public:
  double wall() const override {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(now).count();
  }

  double monotonic() const override {
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration<double>(now).count();
  }

  // True means the time ran out with no stop requested, false that a stop was requested.
  bool sleep_for(double seconds, std::stop_token stop) override {
    if (seconds <= 0) return !stop.stop_requested();
    std::mutex mutex;
    // The _any variant is needed because its waits accept a stop token.
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    // Nothing notifies `woken`: the wait ends at the deadline or when stop is requested.
    woken.wait_for(lock, stop, std::chrono::duration<double>(seconds), [] { return false; });
    return !stop.stop_requested();
  }
};

}  // namespace

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

std::string local_time_text(double epoch_seconds, const char* layout) {
  // Floor keeps times before 1970 in the right second: -0.5 becomes -1, where the cast alone would
  // give 0.
  std::time_t when = static_cast<std::time_t>(std::floor(epoch_seconds));
  std::tm local{};
  localtime_r(&when, &local);
  char text[128];
  // strftime returns 0 when the text does not fit the buffer, so the result is then empty.
  std::size_t length = std::strftime(text, sizeof text, layout, &local);
  return std::string(text, length);
}

}  // namespace corvale
