#include "tests/fakes/fake_clock.h"

namespace corvale::testing {

FakeClock::FakeClock(double wall_start, double monotonic_start) : wall_(wall_start), monotonic_(monotonic_start) {}

double FakeClock::wall() const {
  std::lock_guard lock(mutex_);
  return wall_;
}

double FakeClock::monotonic() const {
  std::lock_guard lock(mutex_);
  return monotonic_;
}

bool FakeClock::sleep_for(double seconds, std::stop_token stop) {
  std::unique_lock lock(mutex_);
  double deadline = monotonic_ + seconds;
  ++sleepers_;
  changed_.notify_all();
  bool reached = changed_.wait(lock, stop, [&] { return monotonic_ >= deadline; });
  --sleepers_;
  changed_.notify_all();
  return reached;
}

void FakeClock::advance(double seconds) {
  {
    std::lock_guard lock(mutex_);
    wall_ += seconds;
    monotonic_ += seconds;
  }
  changed_.notify_all();
}

void FakeClock::set_wall(double wall) {
  std::lock_guard lock(mutex_);
  wall_ = wall;
}

bool FakeClock::wait_for_sleepers(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return sleepers_ >= count; });
}

std::size_t FakeClock::sleepers() const {
  std::lock_guard lock(mutex_);
  return sleepers_;
}

}  // namespace corvale::testing
