// A clock that moves only when the test says so. Threads sleeping on it wake when
// advance() passes their deadline or their stop token fires, so loops with periods of
// minutes are tested in milliseconds. Safe from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "app/base/clock.h"

namespace corvale::testing {

class FakeClock final : public Clock {
 public:
  explicit FakeClock(double wall_start = 1'700'000'000.0, double monotonic_start = 1000.0);
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;

  double wall() const override;
  double monotonic() const override;
  bool sleep_for(double seconds, std::stop_token stop) override;

  // Moves both clocks forward and wakes every sleeper whose deadline has passed.
  void advance(double seconds);
  // Sets the wall clock alone (a clock change); sleepers are not affected.
  void set_wall(double wall);

  // Waits in real time until at least `count` threads sleep on this clock; false on timeout.
  bool wait_for_sleepers(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  std::size_t sleepers() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  double wall_;
  double monotonic_;
  std::size_t sleepers_ = 0;
};

}  // namespace corvale::testing
