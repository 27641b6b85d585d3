// Local wall-clock dates and date-times as the scheduler reasons about them: a calendar date
// with its weekday (0 = Monday), and a date-time that also carries the instant it stands for,
// so calendar rules read the wall clock while waits measure real seconds between instants
// even across a clock change. Reads the process's time zone (TZ). Plain values, pure
// functions, safe from any thread.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvale::scheduler {

struct LocalDate {
  int year = 1970;
  int month = 1;
  int day = 1;

  // "YYYY-MM-DD" of a real calendar day, else absent.
  static std::optional<LocalDate> parse(std::string_view text);
  static LocalDate from_days(std::int64_t days);

  std::int64_t days() const;  // days since 1970-01-01
  int weekday() const;        // 0 Monday .. 6 Sunday
  LocalDate plus_days(std::int64_t count) const { return from_days(days() + count); }
  std::string iso() const;

  auto operator<=>(const LocalDate&) const = default;
};

struct LocalTime {
  LocalDate date;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int microsecond = 0;
  double instant = 0.0;  // epoch seconds; the only thing elapsed times are measured on

  // The host's local wall clock at an instant.
  static LocalTime at(double epoch_seconds);
  // A wall-clock reading; its instant is the one the host's rules give it (a time skipped by
  // a spring change lands after the jump, one of a repeated hour on either pass).
  static LocalTime civil(LocalDate date, int hour, int minute, int second = 0, int microsecond = 0);
  // "YYYY-MM-DDTHH:MM[:SS[.ffffff]]" without a zone, else absent.
  static std::optional<LocalTime> parse(std::string_view text);

  int weekday() const { return date.weekday(); }
  // Hours × 60 + minutes; seconds are ignored.
  int minutes_of_day() const { return hour * 60 + minute; }
  // Seconds, and a fraction when it is not zero.
  std::string iso() const;
  // To the whole second.
  std::string iso_seconds() const;
  // The same wall-clock reading with seconds and fractions set to zero.
  LocalTime to_minute() const { return civil(date, hour, minute); }

  // Wall-clock order; the instant is not compared.
  std::strong_ordering operator<=>(const LocalTime& other) const;
  bool operator==(const LocalTime& other) const { return (*this <=> other) == 0; }
};

// Real seconds from `from` to `to`, measured between their instants.
inline double seconds_between(const LocalTime& from, const LocalTime& to) { return to.instant - from.instant; }

}  // namespace corvale::scheduler
