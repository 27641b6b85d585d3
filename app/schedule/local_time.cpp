/*
 * Converts between calendar dates, day counts, wall-clock readings and ISO text. Date arithmetic
 * goes through a single day number, so weekdays and day shifts need no calendar rules of their
 * own, while the C library's zone rules link a wall-clock reading to its instant in both
 * directions. Parsing is strict: text with a sign, a blank, a zone suffix or an impossible day is
 * absent, and a parsed date-time gets its instant from civil().
 */
#include "app/schedule/local_time.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace corvale::scheduler {
namespace {

bool is_leap(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// `month` must be 1 to 12, since it indexes the table unchecked.
int days_in_month(std::int64_t year, int month) {
  static constexpr int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : lengths[month - 1];
}

// A run of exactly `width` digits at `at`, else absent.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t width) {
  if (at + width > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = at; i < at + width; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

std::optional<LocalDate> LocalDate::parse(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  auto year = digits(text, 0, 4);
  auto month = digits(text, 5, 2);
  auto day = digits(text, 8, 2);
  if (!year || !month || !day || *year < 1 || *month < 1 || *month > 12) return std::nullopt;
  // Runs after the month check above, which the table lookup needs; 2023-02-29 fails here,
  // 2024-02-29 passes.
  if (*day < 1 || *day > days_in_month(*year, *month)) return std::nullopt;
  return LocalDate{*year, *month, *day};
}

// Howard Hinnant's civil-day algorithms: exact over the proleptic Gregorian calendar.
std::int64_t LocalDate::days() const {
  // The year is counted from March, which puts the leap day last. 2024-03-01 has yoe 24, doy 0 and
  // doe 8766, so 5 × 146097 + 8766 − 719468 = 19783.
  const std::int64_t y = year - (month <= 2 ? 1 : 0);
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

LocalDate LocalDate::from_days(std::int64_t days) {
  const std::int64_t z = days + 719468;
  // Subtracting 146096 first makes the division round down for a negative z, so doe stays within
  // 0..146096.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return LocalDate{static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0)), month, day};
}

int LocalDate::weekday() const {
  // 1970-01-01 was a Thursday (3).
  const std::int64_t w = (days() + 3) % 7;
  // The remainder keeps the sign of a day before 1970: 1969-12-28 is day -4, giving -1 and then 6,
  // a Sunday.
  return static_cast<int>(w < 0 ? w + 7 : w);
}

std::string LocalDate::iso() const {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
  return text;
}

LocalTime LocalTime::at(double epoch_seconds) {
  // Floor, not a cast, so the fraction is not negative before 1970: -0.25 is second -1 plus 750000
  // microseconds.
  const double whole = std::floor(epoch_seconds);
  std::time_t when = static_cast<std::time_t>(whole);
  std::tm local{};
  localtime_r(&when, &local);
  LocalTime t;
  t.date = LocalDate{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
  t.hour = local.tm_hour;
  t.minute = local.tm_min;
  t.second = local.tm_sec;
  // A fraction such as 0.9999997 rounds to 1000000, which would need a carry into the second; it
  // is held at 999999 instead, while instant keeps the full value.
  t.microsecond = std::min(999999, static_cast<int>(std::lround((epoch_seconds - whole) * 1e6)));
  t.instant = epoch_seconds;
  return t;
}

LocalTime LocalTime::civil(LocalDate date, int hour, int minute, int second, int microsecond) {
  std::tm local{};
  local.tm_year = date.year - 1900;
  local.tm_mon = date.month - 1;
  local.tm_mday = date.day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  // Leaves the choice of summer or standard time to mktime.
  local.tm_isdst = -1;
  const std::time_t when = std::mktime(&local);
  // Built from the arguments, not from `local`, which mktime may have shifted: a skipped 02:30
  // still reads 02:30.
  return LocalTime{date, hour, minute, second, microsecond, static_cast<double>(when) + microsecond / 1e6};
}

std::optional<LocalTime> LocalTime::parse(std::string_view text) {
  if (text.size() < 16 || text[10] != 'T' || text[13] != ':') return std::nullopt;
  auto date = LocalDate::parse(text.substr(0, 10));
  auto hour = digits(text, 11, 2);
  auto minute = digits(text, 14, 2);
  if (!date || !hour || !minute || *hour > 23 || *minute > 59) return std::nullopt;
  int second = 0;
  int microsecond = 0;
  std::size_t at = 16;
  if (at < text.size()) {
    auto seconds = text[at] == ':' ? digits(text, at + 1, 2) : std::nullopt;
    if (!seconds || *seconds > 59) return std::nullopt;
    second = *seconds;
    at += 3;
  }
  if (at < text.size()) {
    if (text[at] != '.' || at + 1 == text.size() || text.size() - at - 1 > 6) return std::nullopt;
    auto fraction = digits(text, at + 1, text.size() - at - 1);
    if (!fraction) return std::nullopt;
    microsecond = *fraction;
    // Scales by the number of digits given: .25 is read as 25 and becomes 250000.
    for (std::size_t width = text.size() - at - 1; width < 6; ++width) microsecond *= 10;
  }
  return civil(*date, *hour, *minute, second, microsecond);
}

std::string LocalTime::iso_seconds() const {
  char text[48];
  std::snprintf(text, sizeof text, "%sT%02d:%02d:%02d", date.iso().c_str(), hour, minute, second);
  return text;
}

std::string LocalTime::iso() const {
  if (microsecond == 0) return iso_seconds();
  char fraction[16];
  std::snprintf(fraction, sizeof fraction, ".%06d", microsecond);
  return iso_seconds() + fraction;
}

// The two passes of a repeated hour compare equal here, though their instants differ.
std::strong_ordering LocalTime::operator<=>(const LocalTime& other) const {
  if (auto c = date <=> other.date; c != 0) return c;
  if (auto c = hour <=> other.hour; c != 0) return c;
  if (auto c = minute <=> other.minute; c != 0) return c;
  if (auto c = second <=> other.second; c != 0) return c;
  return microsecond <=> other.microsecond;
}

}  // namespace corvale::scheduler
