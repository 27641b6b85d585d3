/*
 * Checks how a request of preset, dates and times of day becomes a range with optional ends and a
 * label. One table of cases runs against a fixed NOW in two time zones, and the results are
 * compared as local clock text, so the same expectations serve both. Further tests cover the
 * length of a day with a clock change and the accepted ways of writing a time.
 */
#include "app/insight/daterange.h"

#include <gtest/gtest.h>

#include <ctime>

#include "tests/fakes/time_zone.h"

namespace corvale::daterange {
namespace {

using testing::TimeZone;

// 2026-03-09 15:00 UTC: a Monday, the day after the clocks went forward in New York.
constexpr double NOW = 1773068400.0;

// Renders in the process's current zone, so the TimeZone must already be set. The cast drops
// fractions of a second, which is why 00:05:30.25 reads back as 00:05:30.
std::string local(const std::optional<double>& ts) {
  if (!ts) return "-";
  std::time_t t = static_cast<std::time_t>(*ts);
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

struct Case {
  const char* name;
  // Leaves now unset; check_table fills it in.
  Request request;
  const char* since;  // local time, "-" for absent
  const char* until;
  const char* label;
};

// An end is the first moment after the range, so a last day of 4 August ends at midnight on the
// 5th. Today counts as one of the days: from 9 March, 7d starts on the 3rd. Start and end times
// form one span, not a daily window: 1pm belongs to the first day and 3pm to the last. A first or
// last day sets the preset aside, even when it is blank or unreadable; only an empty text leaves
// the preset in force.
const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"nothing", {}, "-", "-", "everything recorded"},
      {"unknown preset", {.preset = "fortnight"}, "-", "-", "everything recorded"},
      {"today", {.preset = "today"}, "2026-03-09 00:00:00", "-", "today"},
      {"TODAY in capitals", {.preset = "TODAY"}, "2026-03-09 00:00:00", "-", "today"},
      {"yesterday", {.preset = "yesterday"}, "2026-03-08 00:00:00", "2026-03-09 00:00:00", "yesterday"},
      {"7d", {.preset = "7d"}, "2026-03-03 00:00:00", "-", "the last 7 days"},
      {"30d", {.preset = "30d"}, "2026-02-08 00:00:00", "-", "the last 30 days"},
      {"season", {.preset = "season"}, "2026-01-01 00:00:00", "-", "2026"},
      {"today up to 3pm",
       {.preset = "today", .end_time = "15:00"},
       "2026-03-09 00:00:00",
       "2026-03-09 15:00:00",
       "today, up to 3pm"},
      {"two days with times",
       {.first_day = "2026-08-01", .last_day = "2026-08-03", .start_time = "13:00", .end_time = "15:00"},
       "2026-08-01 13:00:00",
       "2026-08-03 15:00:00",
       "1 Aug to 3 Aug 2026, 1pm to 3pm"},
      {"a date beats the preset",
       {.preset = "7d", .first_day = "2026-08-01"},
       "2026-08-01 00:00:00",
       "-",
       "since 1 Aug 2026"},
      {"one whole day",
       {.first_day = " 2026-08-04 ", .last_day = "2026-08-04"},
       "2026-08-04 00:00:00",
       "2026-08-05 00:00:00",
       "4 Aug 2026"},
      {"only the last day", {.last_day = "2026-02-28"}, "-", "2026-03-01 00:00:00", "up to 28 Feb 2026"},
      {"an unreadable date counts as absent",
       {.first_day = "2026-02-30", .last_day = "2026-03-02"},
       "-",
       "2026-03-03 00:00:00",
       "up to 2 Mar 2026"},
      {"a blank date still overrules the preset", {.preset = "7d", .first_day = " "}, "-", "-", "everything recorded"},
      {"an empty date does not", {.preset = "7d", .first_day = ""}, "2026-03-03 00:00:00", "-", "the last 7 days"},
      {"a start time with a zone is refused", {.start_time = "13-00"}, "-", "-", "everything recorded"},
      {"an end time alone takes today",
       {.preset = "all", .end_time = "09:30"},
       "-",
       "2026-03-09 09:30:00",
       "everything recorded, up to 9:30am"},
      {"a start time alone takes today",
       {.start_time = "00:05:30.25"},
       "2026-03-09 00:05:30",
       "-",
       "everything recorded, from 12:05am"},
      {"noon and midnight on the dial",
       {.preset = "yesterday", .start_time = "00:00", .end_time = "12:00"},
       "2026-03-08 00:00:00",
       "2026-03-08 12:00:00",
       "yesterday, 12am to 12pm"},
      {"an end time with minutes",
       {.preset = "yesterday", .end_time = "23:05"},
       "2026-03-08 00:00:00",
       "2026-03-08 23:05:00",
       "yesterday, up to 11:05pm"},
      {"a last day before the first is kept",
       {.first_day = "2026-08-03", .last_day = "2026-08-01"},
       "2026-08-03 00:00:00",
       "2026-08-02 00:00:00",
       "3 Aug to 1 Aug 2026"},
  };
  return table;
}

void check_table(const char* tz) {
  TimeZone zone(tz);
  for (const Case& c : cases()) {
    // The table is shared by both runs and constant, so the clock is set on a copy.
    Request request = c.request;
    request.now = NOW;
    Range range = resolve(request);
    EXPECT_EQ(local(range.since), c.since) << tz << ": " << c.name;
    EXPECT_EQ(local(range.until), c.until) << tz << ": " << c.name;
    EXPECT_EQ(range.label, c.label) << tz << ": " << c.name;
  }
}

TEST(Resolve, TableInUtc) { check_table("UTC"); }

// The rule moves the clocks on the second Sunday in March, here the 8th. NOW is then 11:00 local
// time, still 9 March, so the table holds unchanged. The end at 3pm is still to come and is not
// cut back to NOW.
TEST(Resolve, TableWhereTheClocksWentForwardYesterday) { check_table("EST5EDT,M3.2.0,M11.1.0"); }

TEST(Resolve, YesterdayOverAClockChangeIsItsTrueLength) {
  TimeZone zone("EST5EDT,M3.2.0,M11.1.0");
  Range range = resolve({.preset = "yesterday", .now = NOW});
  ASSERT_TRUE(range.since && range.until);
  // Going back a fixed 24 hours from today's midnight would start an hour too early, at 23:00 on
  // the 7th.
  EXPECT_EQ(*range.until - *range.since, 23 * 3600.0);
  EXPECT_EQ(*range.since, 1772946000.0);  // 2026-03-08 05:00 UTC, midnight EST
}

TEST(Resolve, TimesReadAsIsoTimesOfDay) {
  TimeZone zone("UTC");
  // Seconds, the colon and even the minutes may be left out, and blanks around the text are
  // ignored.
  const std::pair<const char*, const char*> readable[] = {
      {"13:00", "2026-03-09 13:00:00"}, {"13:00:30", "2026-03-09 13:00:30"}, {"1300", "2026-03-09 13:00:00"},
      {"13", "2026-03-09 13:00:00"},    {" 07:45 ", "2026-03-09 07:45:00"},
  };
  for (const auto& [text, expected] : readable) {
    EXPECT_EQ(local(resolve({.now = NOW, .start_time = text}).since), expected) << text;
  }
  // No other field is set, so an absent start shows that the whole text was refused. "13:00Z" must
  // not be read as 13:00 with its zone dropped, since times here are local.
  for (const char* refused : {"13:00Z", "13:00+02:00", "25:00", "13:60", "1pm", "13:", ""}) {
    EXPECT_FALSE(resolve({.now = NOW, .start_time = refused}).since) << refused;
  }
}

}  // namespace
}  // namespace corvale::daterange
