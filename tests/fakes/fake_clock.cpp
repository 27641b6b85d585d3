#include "tests/fakes/fake_clock.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <stop_token>

namespace corvale::testing {

FakeClock::FakeClock(double wall_start, double monotonic_start, Sleeps sleeps)
    : wall_(wall_start), monotonic_(monotonic_start), sleeps_(sleeps) {}

double FakeClock::wall() const {
  std::lock_guard lock(mutex_);
  return wall_;
}

double FakeClock::monotonic() const {
  std::lock_guard lock(mutex_);
  return monotonic_;
}

bool FakeClock::sleep_for(double seconds, std::stop_token stop) {
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    id = next_id_++;
    if (seconds <= 0) return true;
    if (sleeps_ == Sleeps::pass) {
      if (stop.stop_requested()) return false;
      move(seconds);
      return true;
    }
  }
  // A stop takes the sleeper off the list at once, on the stopping thread, so that a test
  // moving time by the count of sleepers never counts one that is already on its way out. The
  // callback is in place before the sleeper is listed, so no stop falls between the two.
  std::optional<std::stop_callback<std::function<void()>>> on_stop;
  on_stop.emplace(stop, [this, id] {
    std::lock_guard lock(mutex_);
    auto state = states_.find(id);
    if (state == states_.end()) {
      states_[id] = State::stopped;  // stopped before it was listed
    } else if (state->second == State::asleep) {
      state->second = State::stopped;
      for (auto entry = deadlines_.begin(); entry != deadlines_.end(); ++entry) {
        if (entry->second == id) {
          deadlines_.erase(entry);
          break;
        }
      }
    }
    changed_.notify_all();
  });
  std::unique_lock lock(mutex_);
  if (!states_.count(id)) {
    deadlines_.emplace(monotonic_ + seconds, id);
    states_[id] = State::asleep;
    changed_.notify_all();
  }
  changed_.wait(lock, [&] { return states_[id] != State::asleep; });
  bool reached = states_[id] == State::woken;
  // Unregistered before the entry goes, so a late stop cannot leave one behind.
  lock.unlock();
  on_stop.reset();
  lock.lock();
  states_.erase(id);
  return reached;
}

void FakeClock::move(double seconds) {
  monotonic_ += seconds;
  wall_ += seconds;
  while (!deadlines_.empty() && deadlines_.begin()->first <= monotonic_) {
    states_[deadlines_.begin()->second] = State::woken;
    deadlines_.erase(deadlines_.begin());
  }
  changed_.notify_all();
}

void FakeClock::advance(double seconds) {
  std::lock_guard lock(mutex_);
  move(seconds);
}

bool FakeClock::step(std::optional<double> limit) {
  std::lock_guard lock(mutex_);
  if (deadlines_.empty()) return false;
  double target = deadlines_.begin()->first;
  if (limit) target = std::min(target, *limit);
  move(std::max(target - monotonic_, 0.0));
  return true;
}

void FakeClock::set_wall(double wall) {
  std::lock_guard lock(mutex_);
  wall_ = wall;
}

std::size_t FakeClock::sleeps_asked() const {
  std::lock_guard lock(mutex_);
  return next_id_;
}

std::size_t FakeClock::sleepers() const {
  std::lock_guard lock(mutex_);
  return deadlines_.size();
}

bool FakeClock::wait_for_sleepers(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return deadlines_.size() >= count; });
}

}  // namespace corvale::testing
