/*
 * Pins down how dates and local times are read, written and counted, including the two nights a
 * year when the clocks change. A LocalTime carries both a wall clock and an instant: equality
 * looks at the first, seconds_between() at the second. Tests that turn instants into wall clocks
 * set the time zone first, as the results depend on it.
 */
#include "app/schedule/local_time.h"

#include <gtest/gtest.h>

#include "tests/fakes/time_zone.h"

namespace corvale::scheduler {
namespace {

TEST(LocalDate, ReadsOnlyRealCalendarDays) {
  EXPECT_EQ(LocalDate::parse("2024-02-29"), (LocalDate{2024, 2, 29}));
  // The form is strict as well as the calendar: unpadded months, two-digit years and a trailing
  // time are refused, and 2026 has no 29 February.
  for (const char* bad : {"2026-02-29", "2026-13-01", "2026-00-10", "2026-1-01", "26-01-01", "2026-01-01T00:00", ""}) {
    EXPECT_EQ(LocalDate::parse(bad), std::nullopt) << bad;
  }
}

TEST(LocalDate, CountsDaysAndWeekdaysAcrossMonthsAndYears) {
  const LocalDate date{2026, 12, 31};
  EXPECT_EQ(date.plus_days(1).iso(), "2027-01-01");
  EXPECT_EQ(LocalDate({2024, 3, 1}).plus_days(-1).iso(), "2024-02-29");
  EXPECT_EQ(LocalDate({2026, 9, 1}).days() - LocalDate({2026, 8, 30}).days(), 2);
  EXPECT_EQ(LocalDate({2026, 12, 14}).weekday(), 0);  // a Monday
  EXPECT_EQ(LocalDate({2026, 12, 20}).weekday(), 6);
  // A Wednesday before 1970, where a weekday taken from a negative day count could come out
  // negative.
  EXPECT_EQ(LocalDate({1969, 12, 31}).weekday(), 2);
  EXPECT_EQ(LocalDate::from_days(LocalDate({1600, 2, 29}).days()), (LocalDate{1600, 2, 29}));
}

TEST(LocalTime, WritesSecondsAndAFractionOnlyWhenThereIsOne) {
  testing::TimeZone zone("UTC");
  // A quarter second is exact in binary, so the six digits carry no rounding error.
  EXPECT_EQ(LocalTime::at(1781258400.0).iso(), "2026-06-12T10:00:00");
  EXPECT_EQ(LocalTime::at(1781258400.25).iso(), "2026-06-12T10:00:00.250000");
  EXPECT_EQ(LocalTime::at(1781258400.25).iso_seconds(), "2026-06-12T10:00:00");
  for (const char* text : {"2026-06-12T10:00:00", "2026-06-12T10:00:00.250000", "2026-06-12T10:05"}) {
    const auto read = LocalTime::parse(text);
    ASSERT_TRUE(read) << text;
    EXPECT_EQ(LocalTime::at(read->instant), *read) << text;
  }
  // Digits after the point are a fraction, not a count of microseconds: .5 is 500000.
  EXPECT_EQ(LocalTime::parse("2026-06-12T10:00:00.5")->microsecond, 500000);
  for (const char* bad : {"2026-06-12", "2026-06-12 10:00:00", "2026-06-12T24:00:00", "2026-06-12T10:00:00Z",
                          "2026-06-12T10:00:00.", "2026-06-12T10:00:61"}) {
    EXPECT_EQ(LocalTime::parse(bad), std::nullopt) << bad;
  }
}

TEST(LocalTime, KeepsTheWallClockAndTheInstantApartOverClockChanges) {
  testing::TimeZone zone("Europe/Berlin");
  // 2026-10-25: 03:00 summer time goes back to 02:00; the hour from 02:00 is lived twice.
  const LocalTime first = LocalTime::at(1792888200.0);  // 02:30 summer time
  const LocalTime second = LocalTime::at(1792888200.0 + 3600.0);
  EXPECT_EQ(first.iso(), "2026-10-25T02:30:00");
  // Equal times need not be the same moment, so elapsed time must come from seconds_between().
  EXPECT_EQ(first, second);                           // the same wall clock ...
  EXPECT_EQ(seconds_between(first, second), 3600.0);  // ... an hour apart
  // 2026-03-29: 02:00 jumps to 03:00.
  const LocalTime before = LocalTime::at(1774745990.0);
  // 10 s reach the change and 20 s follow it, hence 03:00:20.
  const LocalTime after = LocalTime::at(1774745990.0 + 30.0);
  EXPECT_EQ(before.iso(), "2026-03-29T01:59:50");
  EXPECT_EQ(after.iso(), "2026-03-29T03:00:20");
  EXPECT_EQ(seconds_between(before, after), 30.0);
  EXPECT_EQ(LocalTime::civil({2026, 3, 29}, 1, 59, 50).instant, before.instant);
}

}  // namespace
}  // namespace corvale::scheduler
