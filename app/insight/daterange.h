// What an owner asks for ("yesterday", "the last 7 days", the 1st to the 3rd from 1pm to
// 3pm) turned into a half-open window [since, until) of epoch seconds and a short label,
// in the host's local time. Nothing fails: an unreadable date or time counts as absent
// and an unknown preset means everything recorded. Reads the process's time zone (TZ).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace corvale::daterange {

inline constexpr std::array<std::string_view, 6> PRESETS = {"all", "today", "yesterday", "7d", "30d", "season"};

// Every member may be absent. Explicit days (YYYY-MM-DD) beat the preset; times of day
// (HH:MM or HH:MM:SS) refine the two ends of one continuous window.
struct Request {
  std::optional<std::string> preset{};
  std::optional<std::string> first_day{};
  std::optional<std::string> last_day{};
  std::optional<double> now{};  // absent: the system clock
  std::optional<std::string> start_time{};
  std::optional<std::string> end_time{};
};

struct Range {
  std::optional<double> since;
  std::optional<double> until;
  std::string label;
  bool operator==(const Range&) const = default;
};

Range resolve(const Request& request);

}  // namespace corvale::daterange
