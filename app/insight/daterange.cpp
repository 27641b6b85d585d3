/*
 * Settles days first, then times of day, and turns them into epoch seconds last. resolve picks
 * explicit days or a preset, lets a time without a day fall on today, and converts each end
 * through local_timestamp. Days are shifted as day numbers on the calendar, not as seconds, so a
 * clock change cannot move a date. The parsers return an absent value for bad input, which resolve
 * treats as an open end or a missing time.
 */
#include "app/insight/daterange.h"

#include <cctype>
#include <ctime>
#include <string>

#include "app/base/ascii_text.h"
#include "app/base/clock.h"

namespace corvale::daterange {
namespace {

struct Day {
  int year = 0;
  int month = 0;  // 1..12
  int day = 0;    // 1..31
};

// The default value is midnight, which resolve relies on for a day given without a time.
struct TimeOfDay {
  int hour = 0;
  int minute = 0;
  int second = 0;
};

constexpr std::array<std::string_view, 12> MONTHS = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must be 1 to 12, since it indexes the table; parse_day checks that before calling.
int days_in_month(int year, int month) {
  static constexpr std::array<int, 12> days = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leap(year) ? 29 : days[static_cast<std::size_t>(month - 1)];
}

// Days since 1970-01-01 of a civil date and back (proleptic Gregorian).
long days_from_civil(Day d) {
  // Years are counted from March, so a leap day falls at the end of its year and January and
  // February belong to the year before.
  int y = d.year - (d.month <= 2 ? 1 : 0);
  // Division truncates towards zero, so negative years are shifted first to make the 400-year era
  // round down.
  long era = (y >= 0 ? y : y - 399) / 400;
  long yoe = y - era * 400;
  long doy = (153 * (d.month + (d.month > 2 ? -3 : 9)) + 2) / 5 + d.day - 1;
  long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days, and the last term moves day 0 to 1970-01-01. For that
  // date the year is 1969, era 4, year of era 369, day of year 306 and day of era 135080, so
  // 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

Day civil_from_days(long z) {
  z += 719468;
  long era = (z >= 0 ? z : z - 146096) / 146097;
  long doe = z - era * 146097;
  // Takes out the leap days gathered so far in the era before dividing by 365; otherwise the last
  // days of a long run would spill into the next year.
  long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long mp = (5 * doy + 2) / 153;
  int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  // mp counts months from March as 0, so 10 and 11 are January and February, which also get their
  // year back in the next line.
  int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return Day{static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0)), month, day};
}

// n may be negative, and months and leap years are crossed correctly: 1 March 2024 minus 1 is 29
// February 2024.
Day add_days(Day d, long n) { return civil_from_days(days_from_civil(d) + n); }

// `count` digits at `pos` as a number, or -1.
int digits(std::string_view text, std::size_t pos, std::size_t count) {
  if (pos + count > text.size()) return -1;
  int value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    // The cast is needed because isdigit is undefined for a negative char, as bytes of non-ASCII
    // text can be.
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// YYYY-MM-DD (or the basic YYYYMMDD), a real calendar date.
std::optional<Day> parse_day(const std::optional<std::string>& raw) {
  if (!raw) return std::nullopt;
  const std::string text(ascii_text::trim(*raw));
  Day d;
  if (text.size() == 10 && text[4] == '-' && text[7] == '-') {
    d = {digits(text, 0, 4), digits(text, 5, 2), digits(text, 8, 2)};
  } else if (text.size() == 8) {
    d = {digits(text, 0, 4), digits(text, 4, 2), digits(text, 6, 2)};
  } else {
    return std::nullopt;
  }
  // The -1 that digits returns for unreadable parts is caught by these lower bounds, so 2026-8-4,
  // which is eight characters long, is refused here. The month tests must precede days_in_month.
  if (d.year < 1 || d.month < 1 || d.month > 12 || d.day < 1 || d.day > days_in_month(d.year, d.month)) {
    return std::nullopt;
  }
  return d;
}

// HH[:MM[:SS[.fraction]]] or the basic HH[MM[SS]]. A zone designator (Z, +HH:MM, -HH ...)
// makes the whole time unreadable: a typo such as 13-00 reads as a zone and must never
// shift the window.
std::optional<TimeOfDay> parse_time(const std::optional<std::string>& raw) {
  if (!raw) return std::nullopt;
  const std::string text(ascii_text::trim(*raw));
  std::size_t pos = 0;
  if (pos < text.size() && text[pos] == 'T') ++pos;
  TimeOfDay t;
  t.hour = digits(text, pos, 2);
  if (t.hour < 0 || t.hour > 23) return std::nullopt;
  pos += 2;
  // The character after the hour fixes the form for the rest, so a mix such as 13:0530 stops after
  // the minutes and is refused at the end.
  bool extended = pos < text.size() && text[pos] == ':';
  int* parts[] = {&t.minute, &t.second};
  int read = 0;
  for (int* part : parts) {
    // Stopping early leaves the remaining parts at zero: 13 means 13:00:00.
    if (pos >= text.size() || (extended ? text[pos] != ':' : !std::isdigit(static_cast<unsigned char>(text[pos])))) {
      break;
    }
    if (extended) ++pos;
    *part = digits(text, pos, 2);
    if (*part < 0 || *part > 59) return std::nullopt;
    pos += 2;
    ++read;
  }
  // Fractions of a second are read past and ignored.
  if (read == 2 && pos < text.size() && (text[pos] == '.' || text[pos] == ',')) {
    std::size_t start = ++pos;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) ++pos;
    if (pos == start) return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;  // a zone designator or anything else
  return t;
}

double local_timestamp(Day d, TimeOfDay t) {
  std::tm tm{};
  tm.tm_year = d.year - 1900;
  tm.tm_mon = d.month - 1;
  tm.tm_mday = d.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  tm.tm_isdst = -1;  // let the zone's rules decide, so a clock-change day keeps its true length
  return static_cast<double>(std::mktime(&tm));
}

Day local_day(double now) {
  std::time_t seconds = static_cast<std::time_t>(now);
  std::tm tm{};
  localtime_r(&seconds, &tm);
  return Day{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

std::string day_text(Day d, bool with_year = true) {
  std::string text = std::to_string(d.day) + " " + std::string(MONTHS[static_cast<std::size_t>(d.month - 1)]);
  if (with_year) text += " " + std::to_string(d.year);
  return text;
}

// Hours 0 and 12 both show as 12, giving 12am and 12pm. Zero minutes are left out and seconds are
// not shown, so 13:05:30 reads 1:05pm.
std::string clock_text(TimeOfDay t) {
  int hour = t.hour % 12 == 0 ? 12 : t.hour % 12;
  std::string text = std::to_string(hour);
  if (t.minute != 0) text += (t.minute < 10 ? ":0" : ":") + std::to_string(t.minute);
  return text + (t.hour < 12 ? "am" : "pm");
}

std::string explicit_label(const std::optional<Day>& first, const std::optional<Day>& last) {
  auto same = [](Day a, Day b) { return a.year == b.year && a.month == b.month && a.day == b.day; };
  // For two different days the year is written once, after the last: 1 Aug to 3 Aug 2026.
  if (first && last) return same(*first, *last) ? day_text(*first) : day_text(*first, false) + " to " + day_text(*last);
  if (first) return "since " + day_text(*first);
  if (last) return "up to " + day_text(*last);
  return "everything recorded";
}

struct Days {
  std::optional<Day> first;
  std::optional<Day> last;
  std::string label;
};

Days preset_days(const std::optional<std::string>& preset, Day today) {
  const std::string name = ascii_text::lower(preset.value_or("all"));
  if (name == "today") return {today, std::nullopt, "today"};
  if (name == "yesterday") return {add_days(today, -1), add_days(today, -1), "yesterday"};
  // Today is one of the seven, hence 6 days back: on 10 August the window starts on 4 August.
  // Without a last day it has no upper bound.
  if (name == "7d") return {add_days(today, -6), std::nullopt, "the last 7 days"};
  if (name == "30d") return {add_days(today, -29), std::nullopt, "the last 30 days"};
  if (name == "season") return {Day{today.year, 1, 1}, std::nullopt, std::to_string(today.year)};
  return {std::nullopt, std::nullopt, "everything recorded"};
}

bool given(const std::optional<std::string>& text) { return text && !text->empty(); }

}  // namespace

Range resolve(const Request& request) {
  double now = request.now.value_or(system_clock().wall());
  Day today = local_day(now);

  Days days;
  // Any non-empty day text switches the preset off, even if it cannot be read. An unreadable first
  // day with no last day therefore leaves both ends open.
  if (given(request.first_day) || given(request.last_day)) {
    days.first = parse_day(request.first_day);
    days.last = parse_day(request.last_day);
    days.label = explicit_label(days.first, days.last);
  } else {
    days = preset_days(request.preset, today);
  }

  std::optional<TimeOfDay> start = parse_time(request.start_time);
  std::optional<TimeOfDay> end = parse_time(request.end_time);
  // A time needs a day to stand on. With no days chosen, a start of 13:00 opens the window at 1pm
  // today.
  if (start && !days.first) days.first = today;
  if (end && !days.last) days.last = today;

  Range range;
  if (days.first) range.since = local_timestamp(*days.first, start.value_or(TimeOfDay{}));
  if (days.last) {
    // The end is exclusive, so a last day without an end time runs to the following midnight. That
    // midnight comes from the calendar date, which keeps days of 23 or 25 hours whole.
    range.until = end ? local_timestamp(*days.last, *end) : local_timestamp(add_days(*days.last, 1), TimeOfDay{});
  }
  range.label = days.label;
  if (start && end) {
    range.label += ", " + clock_text(*start) + " to " + clock_text(*end);
  } else if (start) {
    range.label += ", from " + clock_text(*start);
  } else if (end) {
    range.label += ", up to " + clock_text(*end);
  }
  return range;
}

}  // namespace corvale::daterange
