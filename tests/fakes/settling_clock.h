// A fake clock for a whole running service, whose threads do their work in real time between
// sleeps on it: advance() moves time and wakes the sleepers it passed, and settle() waits until
// each thread it woke is asleep on it again (or has ended), so the work a moment of time set off
// is done before time moves on. A thread woken otherwise (its stop token: a reply came, a stop
// was asked for) is not waited for, nor, after `patience`, is a thread that went on to wait for
// something else (a pooled request thread back in its pool). real_waits() is a clock for the
// parts that wait on other machines (the cloud client's reply waits): its wall time is this
// clock's, its waits are the machine's, so a reply that takes a moment of real time never finds
// its wait run out. Safe from any thread; it must outlive every thread that sleeps on it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/base/clock.h"

namespace corvale::testing {

class SettlingClock final : public Clock {
 public:
  explicit SettlingClock(double wall_start = 1'700'000'000.0, double monotonic_start = 1000.0);
  ~SettlingClock() override;
  SettlingClock(const SettlingClock&) = delete;
  SettlingClock& operator=(const SettlingClock&) = delete;

  double wall() const override;
  double monotonic() const override;
  bool sleep_for(double seconds, std::stop_token stop) override;

  // Moves both clocks forward and wakes every sleeper whose deadline has passed.
  void advance(double seconds);
  // Waits in real time until every thread an advance woke is asleep on this clock again, has
  // ended, or has been awake for `patience`; false when it gave up on one, whose names go to
  // `given_up`.
  bool settle(std::chrono::milliseconds patience, std::vector<std::string>* given_up = nullptr);

  // How many threads are asleep on this clock now.
  std::size_t sleepers() const;

  // This clock's wall time with the machine's monotonic time and waits.
  Clock& real_waits() { return real_waits_; }

 private:
  class RealWaits final : public Clock {
   public:
    explicit RealWaits(const SettlingClock& clock) : clock_(clock) {}
    double wall() const override { return clock_.wall(); }
    double monotonic() const override { return system_clock().monotonic(); }
    bool sleep_for(double seconds, std::stop_token stop) override { return system_clock().sleep_for(seconds, stop); }

   private:
    const SettlingClock& clock_;
  };

  struct Sleeper {
    double deadline;
    std::string name;
  };
  friend struct ThreadMarks;
  void forget(std::thread::id thread);

  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  double wall_;
  double monotonic_;
  std::map<std::thread::id, Sleeper> asleep_;
  struct Awake {
    std::string name;
    std::chrono::steady_clock::time_point since;
  };
  std::map<std::thread::id, Awake> awake_;  // woken by an advance and not asleep here again
  RealWaits real_waits_{*this};
};

}  // namespace corvale::testing
