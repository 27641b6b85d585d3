#include "tests/fakes/settling_clock.h"

#include <pthread.h>

#include <algorithm>
#include <set>

namespace corvale::testing {

// The clocks a thread has slept on, told when the thread ends: a thread that ends after its
// last sleep is no longer awake.
struct ThreadMarks {
  std::set<SettlingClock*> clocks;
  ~ThreadMarks() {
    for (SettlingClock* clock : clocks) clock->forget(std::this_thread::get_id());
  }
};

namespace {

thread_local ThreadMarks marks;

std::string this_thread_name() {
  char name[32] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) return "?";
  return name;
}

}  // namespace

SettlingClock::SettlingClock(double wall_start, double monotonic_start)
    : wall_(wall_start), monotonic_(monotonic_start) {}

SettlingClock::~SettlingClock() { marks.clocks.erase(this); }

double SettlingClock::wall() const {
  std::lock_guard lock(mutex_);
  return wall_;
}

double SettlingClock::monotonic() const {
  std::lock_guard lock(mutex_);
  return monotonic_;
}

bool SettlingClock::sleep_for(double seconds, std::stop_token stop) {
  marks.clocks.insert(this);
  const std::thread::id me = std::this_thread::get_id();
  std::unique_lock lock(mutex_);
  const double deadline = monotonic_ + seconds;
  awake_.erase(me);
  asleep_[me] = Sleeper{deadline, this_thread_name()};
  changed_.notify_all();
  const bool reached = changed_.wait(lock, stop, [&] { return monotonic_ >= deadline; });
  // A sleeper that an advance passed is awake from that moment; one woken by its token is not
  // waited for.
  if (!reached) awake_.erase(me);
  asleep_.erase(me);
  changed_.notify_all();
  return reached;
}

void SettlingClock::advance(double seconds) {
  {
    std::lock_guard lock(mutex_);
    wall_ += seconds;
    monotonic_ += seconds;
    // Awake from this moment, though they may not have run yet.
    const auto now = std::chrono::steady_clock::now();
    for (const auto& [thread, sleeper] : asleep_) {
      if (sleeper.deadline <= monotonic_ && !awake_.contains(thread)) awake_[thread] = Awake{sleeper.name, now};
    }
  }
  changed_.notify_all();
}

bool SettlingClock::settle(std::chrono::milliseconds patience, std::vector<std::string>* given_up) {
  std::unique_lock lock(mutex_);
  bool all = true;
  while (!awake_.empty()) {
    const auto now = std::chrono::steady_clock::now();
    auto first = now;
    for (auto it = awake_.begin(); it != awake_.end();) {
      if (now - it->second.since < patience) {
        first = std::min(first, it->second.since);
        ++it;
        continue;
      }
      all = false;
      if (given_up) given_up->push_back(it->second.name);
      it = awake_.erase(it);
    }
    if (!awake_.empty()) changed_.wait_until(lock, first + patience);
  }
  return all;
}

std::size_t SettlingClock::sleepers() const {
  std::lock_guard lock(mutex_);
  return asleep_.size();
}

void SettlingClock::forget(std::thread::id thread) {
  {
    std::lock_guard lock(mutex_);
    awake_.erase(thread);
    asleep_.erase(thread);
  }
  changed_.notify_all();
}

}  // namespace corvale::testing
