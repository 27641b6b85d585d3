/*
 * Reads several clocks at a steady interval and reports the gaps that a detector finds between
 * them. A worker thread calls tick, which passes the wall, running and, where there is one,
 * continuous readings to the detector, stores a gap and hands it to the callback. One mutex guards
 * the thread and another the last gap, so last_gap can be asked from other threads.
 */
#include "app/host/sleep_watcher.h"

#include <time.h>

#include "app/base/log.h"

namespace corvale::hostsleep {
namespace {

Reading posix_clock(clockid_t id) {
  return [id] {
    timespec now{};
    clock_gettime(id, &now);
    // 12 s and 500,000,000 ns give 12.5.
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
  };
}

// This build's reading of the platform's continuous clock; none where the build cannot read
// the one the platform names (the Windows tick count is read only by a Windows build).
Reading continuous_reading(Continuous kind) {
  switch (kind) {
    case Continuous::BootTime:
#ifdef CLOCK_BOOTTIME
      return posix_clock(CLOCK_BOOTTIME);
#else
      return {};
#endif
    case Continuous::Monotonic:
      return posix_clock(CLOCK_MONOTONIC);
    case Continuous::TickCount:
    case Continuous::None:
      break;
  }
  return {};
}

// NoClock turns the continuous clock off, a given Reading is used as it is, and an unset choice
// takes the platform's.
Reading chosen_continuous(const std::variant<std::monostate, NoClock, Reading>& choice) {
  if (std::holds_alternative<NoClock>(choice)) return {};
  if (const Reading* given = std::get_if<Reading>(&choice)) return *given;
  return continuous_reading(continuous_clock(config::current_platform()));
}

}  // namespace

Continuous continuous_clock(config::Platform platform) {
  switch (platform) {
    case config::Platform::Linux:
      // On Linux the boot-time clock counts suspended time, which CLOCK_MONOTONIC leaves out.
      return Continuous::BootTime;
    case config::Platform::MacOS:
      return Continuous::Monotonic;
    case config::Platform::Windows:
      return Continuous::TickCount;
    case config::Platform::OtherUnix:
      break;
  }
  return Continuous::None;
}

// The detector's last argument reads continuous_, so the class must declare continuous_ before
// detector_. The clock is kept by reference and must outlive the watcher.
SleepWatcher::SleepWatcher(std::function<void(const Gap&)> on_gap, Clock& clock, WatcherOptions options)
    : on_gap_(std::move(on_gap)),
      clock_(clock),
      tick_s_(options.tick_s),
      wall_(options.wall ? std::move(options.wall) : Reading([&clock] { return clock.wall(); })),
      running_(options.running ? std::move(options.running) : posix_clock(CLOCK_MONOTONIC)),
      continuous_(chosen_continuous(options.continuous)),
      detector_(options.tick_s, options.min_gap_s, static_cast<bool>(continuous_)) {}

SleepWatcher::~SleepWatcher() { stop(); }

void SleepWatcher::start() {
  std::lock_guard lock(thread_mutex_);
  if (thread_.alive()) return;
  thread_ = Worker("sleepwatch", [this](std::stop_token stop) { run(stop); });
}

void SleepWatcher::stop(double timeout) {
  std::lock_guard lock(thread_mutex_);
  if (!thread_.started()) return;
  thread_.request_stop();
  thread_.wait_done(timeout);
}

std::optional<Gap> SleepWatcher::last_gap() const {
  std::lock_guard lock(gap_mutex_);
  return last_gap_;
}

std::optional<Gap> SleepWatcher::tick() {
  const double wall = wall_();
  const double running = running_();
  std::optional<double> continuous;
  if (continuous_) continuous = continuous_();
  std::optional<Gap> gap = detector_.observe(wall, running, continuous);
  if (!gap) return gap;
  {
    std::lock_guard lock(gap_mutex_);
    last_gap_ = gap;
  }
  try {
    on_gap_(*gap);
  } catch (const std::exception& failure) {
    log::named<"sleepwatch">()->error("gap handler failed: {}", failure.what());
  }
  return gap;
}

void SleepWatcher::run(std::stop_token stop) {
  // The first tick comes before any wait, giving the detector a reading at once.
  do {
    tick();
  } while (clock_.sleep_for(tick_s_, stop));
}

}  // namespace corvale::hostsleep
