#include "app/insight/hostsleep.h"

#include <algorithm>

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

std::string summarize(std::span<const Span> spans, std::optional<double> since, std::optional<double> until) {
  double total = 0.0;
  int count = 0;
  for (auto [start, end] : spans) {
    if (since) start = std::max(start, *since);
    if (until) end = std::min(end, *until);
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
