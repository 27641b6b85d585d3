// Time this computer lost to sleep, as the pages tell it: the gap kinds that cost
// recording and the one-sentence summary of lost time inside a window. Pure functions,
// safe from any thread. (The watcher that detects gaps lives with the service.)
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace corvale::hostsleep {

// The gap kinds that mean missing recording; a clock change loses nothing.
inline constexpr std::array<std::string_view, 3> LOST_TIME = {"suspended", "unknown", "stall"};

// A wall-clock stretch (start, end) in epoch seconds.
using Span = std::pair<double, double>;

// "45 seconds", "2.5 minutes", "10 minutes", "1.5 hours", "2 days"; negative counts as 0.
std::string human(double seconds);

// One sentence on the time the spans lost inside [since, until] (open ends when absent), or
// the empty text when nothing was lost there.
std::string summarize(std::span<const Span> spans, std::optional<double> since = std::nullopt,
                      std::optional<double> until = std::nullopt);

}  // namespace corvale::hostsleep
