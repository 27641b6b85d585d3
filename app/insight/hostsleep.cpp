/*
 * Classifies the gaps between watcher ticks and words them for the owner. GapDetector keeps the
 * previous reading of three clocks and compares how far each moved: the wall clock shows that
 * there is a gap, the other two show why. Gap::describe and summarize both turn lengths into text
 * through human.
 */
#include "app/insight/hostsleep.h"

#include <algorithm>
#include <utility>

#include "app/base/num_text.h"

namespace corvale::hostsleep {
namespace {

// One decimal, with a ".0" dropped: 2.5 stays, 2.0 reads 2.
std::string one_decimal(double x) {
  std::string text = num_text::fixed(x, 1);
  if (text.size() >= 2 && text.compare(text.size() - 2, 2, ".0") == 0) text.resize(text.size() - 2);
  return text;
}

}  // namespace

// Units are chosen before rounding: 89.6 reads "90 seconds", while 90 reads "1.5 minutes" and 5400
// reads "1.5 hours".
std::string human(double seconds) {
  seconds = std::max(seconds, 0.0);
  if (seconds < 90) return num_text::fixed(seconds, 0) + " seconds";
  double minutes = seconds / 60.0;
  if (minutes < 10) return one_decimal(minutes) + " minutes";
  if (minutes < 90) return num_text::fixed(minutes, 0) + " minutes";
  double hours = minutes / 60.0;
  if (hours < 36) return one_decimal(hours) + " hours";
  return one_decimal(hours / 24.0) + " days";
}

double Gap::seconds() const { return std::max(ended_at - started_at, 0.0); }

// An unknown cause counts as lost time too.
bool Gap::lost() const { return std::find(LOST_TIME.begin(), LOST_TIME.end(), kind) != LOST_TIME.end(); }

std::string Gap::describe() const {
  const std::string length = human(seconds());
  if (kind == CLOCK_CHANGE) return "This computer's clock moved by " + length + ".";
  if (kind == STALL) return "Corvale was frozen out for " + length + " and recorded nothing.";
  if (kind == SUSPENDED) return "This computer was asleep for " + length + " and recorded nothing.";
  return "This computer stopped running for " + length + " and recorded nothing.";
}

GapDetector::GapDetector(double tick_s, double min_gap_s, bool have_continuous)
    : tick_s_(tick_s), min_gap_s_(min_gap_s), have_continuous_(have_continuous) {}

std::optional<Gap> GapDetector::observe(double wall, double running, std::optional<double> continuous) {
  // All three readings are replaced before any return, so the next call always compares with this
  // tick.
  const std::optional<double> last_wall = std::exchange(wall_, wall);
  const std::optional<double> last_running = std::exchange(running_, running);
  const std::optional<double> last_continuous = std::exchange(continuous_, continuous);
  if (!last_wall || !last_running) return std::nullopt;
  // Also true when the wall clock went backwards: a clock set back loses nothing.
  if (wall - *last_wall - tick_s_ < min_gap_s_) return std::nullopt;
  std::string_view kind;
  // With a 20 s tick and 60 s minimum, take a wall advance of 100 s. Running also at 100 means a
  // stall; running at 20 with continuous at 100 means suspended; both at 20 means the clock was
  // set. Running must be tested first, because continuous advances in a stall as well.
  if (running - *last_running - tick_s_ >= min_gap_s_) {
    kind = STALL;  // the machine ran, this process did not
  } else if (!have_continuous_ || !continuous || !last_continuous) {
    kind = UNKNOWN;
  } else if (*continuous - *last_continuous - tick_s_ >= min_gap_s_) {
    kind = SUSPENDED;
  } else {
    kind = CLOCK_CHANGE;
  }
  return Gap{*last_wall, wall, std::string(kind)};
}

std::string summarize(std::span<const Span> spans, std::optional<double> since, std::optional<double> until) {
  double total = 0.0;
  int count = 0;
  // Copies each pair, so clipping leaves the caller's spans alone. Spans must not overlap, or
  // shared time is added twice. For 0-100 and 200-400 within 50-300, the total is 50 + 100 = 150
  // s, "2.5 minutes" across 2 stretches.
  for (auto [start, end] : spans) {
    if (since) start = std::max(start, *since);
    if (until) end = std::min(end, *until);
    // Nothing of this span lies inside the period, so it must not raise the count.
    if (end <= start) continue;
    total += end - start;
    ++count;
  }
  if (count == 0 || total <= 0) return "";
  if (count == 1)
    return "This computer was asleep for " + human(total) + " during this period and recorded nothing then.";
  return "This computer was asleep for " + human(total) + " during this period, across " + std::to_string(count) +
         " separate stretches, and recorded nothing then.";
}

}  // namespace corvale::hostsleep
