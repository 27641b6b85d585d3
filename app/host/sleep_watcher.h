// The watcher that notices when this computer was not running: a thread ("sleepwatch")
// that ticks every TICK_S, reads three clocks and feeds a GapDetector, so a lid closed or a
// chosen Sleep shows up as a gap instead of reading like a robot with nothing to say. No
// system log is read. on_gap runs on the watcher thread, once per gap, and must not block for
// long; a handler that throws is logged and the watcher goes on. start, stop and last_gap are
// safe from any thread. The clock (which paces the ticks) must outlive the watcher.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <variant>

#include "app/base/clock.h"
#include "app/base/worker.h"
#include "app/insight/hostsleep.h"
#include "app/settings/config_paths.h"

namespace corvale::hostsleep {

// The clock that keeps counting through a suspend and ignores clock setting, per platform.
enum class Continuous { BootTime, Monotonic, TickCount, None };
Continuous continuous_clock(config::Platform platform);

using Reading = std::function<double()>;  // seconds on one clock

// Tells the watcher that this machine has no continuous clock (rather than leaving the choice
// to the platform): every gap is then "unknown".
struct NoClock {};
inline constexpr NoClock NO_CLOCK{};

struct WatcherOptions {
  double tick_s = TICK_S;
  double min_gap_s = MIN_GAP_S;
  Reading wall;     // the wall clock; the pacing clock's wall() when empty
  Reading running;  // the running clock; CLOCK_MONOTONIC when empty
  // Unset: the platform's continuous clock; NO_CLOCK: none; a Reading: used as it is.
  std::variant<std::monostate, NoClock, Reading> continuous;
};

class SleepWatcher {
 public:
  SleepWatcher(std::function<void(const Gap&)> on_gap, Clock& clock, WatcherOptions options = {});
  ~SleepWatcher();
  SleepWatcher(const SleepWatcher&) = delete;
  SleepWatcher& operator=(const SleepWatcher&) = delete;

  // Starts the thread, which ticks at once and then every tick; nothing while it runs.
  void start();
  // Asks the thread to end and waits up to `timeout` seconds for it.
  void stop(double timeout = 5.0);
  // The most recent gap of any kind.
  std::optional<Gap> last_gap() const;
  // One observation on the calling thread; the gap it found, if any.
  std::optional<Gap> tick();

 private:
  void run(std::stop_token stop);

  std::function<void(const Gap&)> on_gap_;
  Clock& clock_;
  double tick_s_;
  Reading wall_;
  Reading running_;
  Reading continuous_;  // empty: none
  GapDetector detector_;
  mutable std::mutex gap_mutex_;
  std::optional<Gap> last_gap_;
  std::mutex thread_mutex_;  // start and stop; never held by the thread itself
  Worker thread_;
};

}  // namespace corvale::hostsleep
