// A clock for code whose threads pace themselves on it (a watchdog ticking beside a caller
// that pauses between sends): time moves only on step(), straight to the earliest deadline
// among the sleepers, and wakes exactly those whose deadline it is. A woken sleeper stops
// counting as asleep at once, so `sleepers()` after a step tells truly who still waits, and a
// test can step only once every pacing thread is asleep: the order of events is then fixed
// by their times alone, whatever the machine's load. Safe from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include "app/base/clock.h"

namespace corvale::testing {

class SteppedClock final : public Clock {
 public:
  explicit SteppedClock(double wall_start = 1'700'000'000.0, double monotonic_start = 1000.0);
  SteppedClock(const SteppedClock&) = delete;
  SteppedClock& operator=(const SteppedClock&) = delete;

  double wall() const override;
  double monotonic() const override;
  bool sleep_for(double seconds, std::stop_token stop) override;

  // Moves to the earliest sleeper's deadline, no further than `limit` when given; false when
  // nobody sleeps (time stays).
  bool step(std::optional<double> limit = std::nullopt);
  // Moves time forward without waking anyone early (sleepers whose deadline passes wake).
  void advance(double seconds);
  std::size_t sleepers() const;
  // Waits in real time until at least `count` threads sleep; false on timeout.
  bool wait_for_sleepers(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

 private:
  void wake_due();  // mutex_ held

  mutable std::mutex mutex_;
  mutable std::condition_variable_any changed_;
  double wall_;
  double monotonic_;
  std::uint64_t next_id_ = 0;
  std::multimap<double, std::uint64_t> deadlines_;  // sleeping: deadline -> sleeper
  enum class State { asleep, woken, stopped };
  std::map<std::uint64_t, State> states_;
};

}  // namespace corvale::testing
