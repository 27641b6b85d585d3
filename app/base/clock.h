// The one source of time for engines, loops and timeouts. Code that waits or reads the
// time takes a Clock&, so tests drive it with a fake clock instead of sleeping.
// Implementations are safe to call from any thread.
#pragma once

#include <stop_token>
#include <string>

namespace corvale {

class Clock {
 public:
  virtual ~Clock() = default;

  // Seconds since the epoch, as a real number.
  virtual double wall() const = 0;

  // Seconds on a clock that never goes back; only differences mean anything.
  virtual double monotonic() const = 0;

  // Waits `seconds` of monotonic time or until `stop` is requested, whichever comes
  // first. Returns true when the full time passed, false when stopped.
  virtual bool sleep_for(double seconds, std::stop_token stop) = 0;
};

// The machine's clocks. Lives for the whole process.
Clock& system_clock();

// Epoch seconds as the host's local time in strftime's `layout` (seconds truncated down).
std::string local_time_text(double epoch_seconds, const char* layout);

}  // namespace corvale
