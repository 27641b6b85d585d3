// A clock that moves only when the test says so, so loops with periods of minutes are tested in
// milliseconds. advance() moves time by a given amount; step() moves it straight to the earliest
// deadline among the sleepers, for code whose threads pace themselves on it (a watchdog ticking
// beside a caller that pauses between sends). Either wakes exactly the sleepers whose deadline
// has come, and a woken or stopped sleeper stops counting as asleep at once, so `sleepers()`
// after a move tells truly who still waits: a test that moves time only once every pacing
// thread is asleep fixes the order of events by their times alone, whatever the machine's load.
// For code that sleeps on the test's own thread, a clock made with Sleeps::pass has each sleep
// move it forward by the sleep's own length instead. Safe from any thread; it must outlive every thread that sleeps on it.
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

class FakeClock final : public Clock {
 public:
  // wait: a sleep waits for the test to move time; pass: it moves time forward by its own length
  // and returns at once (false, without moving, when its stop was asked for).
  enum class Sleeps { wait, pass };
  explicit FakeClock(double wall_start = 1'700'000'000.0, double monotonic_start = 1000.0,
                     Sleeps sleeps = Sleeps::wait);
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;

  double wall() const override;
  double monotonic() const override;
  // A sleep whose deadline has already come returns at once, as the machine's does.
  bool sleep_for(double seconds, std::stop_token stop) override;

  // Moves both clocks forward and wakes every sleeper whose deadline has passed.
  void advance(double seconds);
  // Moves to the earliest sleeper's deadline, no further than `limit` when given; false when
  // nobody sleeps (time stays).
  bool step(std::optional<double> limit = std::nullopt);
  // Sets the wall clock alone (a clock change); sleepers are not affected.
  void set_wall(double wall);

  // How many threads are asleep on this clock now.
  std::size_t sleepers() const;
  // How many sleeps were asked of this clock, the passed ones too.
  std::size_t sleeps_asked() const;
  // Waits in real time until at least `count` threads sleep on this clock; false on timeout.
  bool wait_for_sleepers(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

 private:
  void move(double seconds);  // mutex_ held; wakes those due

  mutable std::mutex mutex_;
  mutable std::condition_variable_any changed_;
  double wall_;
  double monotonic_;
  const Sleeps sleeps_;
  std::uint64_t next_id_ = 0;
  std::multimap<double, std::uint64_t> deadlines_;  // sleeping: deadline -> sleeper
  enum class State { asleep, woken, stopped };
  std::map<std::uint64_t, State> states_;
};

}  // namespace corvale::testing
