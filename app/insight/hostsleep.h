// Time this computer lost to sleep: a gap between two ticks of a watcher and why it happened
// (suspended, clock changed, process starved, cannot tell), told from three clocks by
// GapDetector, and the owner's sentences about it. Pure; a detector belongs to one thread,
// everything else is safe from any thread. (The watcher thread is app/host/sleep_watcher.h.)
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace corvale::hostsleep {

inline constexpr double TICK_S = 20.0;     // the watcher's interval
inline constexpr double MIN_GAP_S = 60.0;  // the smallest overshoot that counts as a gap

inline constexpr std::string_view SUSPENDED = "suspended";
inline constexpr std::string_view CLOCK_CHANGE = "clock-change";
inline constexpr std::string_view STALL = "stall";
inline constexpr std::string_view UNKNOWN = "unknown";
// The gap kinds that mean missing recording; a clock change loses nothing.
inline constexpr std::array<std::string_view, 3> LOST_TIME = {SUSPENDED, UNKNOWN, STALL};

// One stretch during which this computer was not recording: wall-clock seconds of the last
// tick before it and of the tick that noticed it.
struct Gap {
  double started_at = 0;
  double ended_at = 0;
  std::string kind;

  double seconds() const;  // never below 0
  bool lost() const;       // the kind is in LOST_TIME
  std::string describe() const;
  bool operator==(const Gap&) const = default;
};

// Fed one reading of each clock per tick: wall (real time, moves in a suspend and when set),
// running (advances only while the machine executes) and continuous (counts through a
// suspend, ignores clock setting; absent when unreadable).
class GapDetector {
 public:
  explicit GapDetector(double tick_s = TICK_S, double min_gap_s = MIN_GAP_S, bool have_continuous = true);

  // The gap that just ended, if any; the first observation never reports one.
  std::optional<Gap> observe(double wall, double running, std::optional<double> continuous);

 private:
  double tick_s_;
  double min_gap_s_;
  bool have_continuous_;
  std::optional<double> wall_;
  std::optional<double> running_;
  std::optional<double> continuous_;
};

// A wall-clock stretch (start, end) in epoch seconds.
using Span = std::pair<double, double>;

// "45 seconds", "2.5 minutes", "10 minutes", "1.5 hours", "2 days"; negative counts as 0.
std::string human(double seconds);

// One sentence on the time the spans lost inside [since, until] (open ends when absent), or
// the empty text when nothing was lost there.
std::string summarize(std::span<const Span> spans, std::optional<double> since = std::nullopt,
                      std::optional<double> until = std::nullopt);

}  // namespace corvale::hostsleep
