/*
 * Checks the daily summary of one robot and the choice of days that still need one. summarize
 * turns a day's rows into a JSON object, while days_to_summarize, day_bounds and local_date work
 * on calendar days in the local time zone. The date tests therefore create a TimeZone before
 * calling them. Together the day tests pin one rule: a day runs from its midnight up to, but not
 * including, the next one.
 */
#include "app/insight/daily.h"

#include <gtest/gtest.h>

#include "tests/fakes/table_rows.h"
#include "tests/fakes/time_zone.h"

namespace corvale::daily {
namespace {

using testing::table_rows;
using testing::TimeZone;
using V = sqlite::Value;

// Puts ts in front of the named columns, so the first value of each row is its time.
Json summary_of(std::vector<std::string> columns, const std::vector<std::vector<V>>& rows) {
  columns.insert(columns.begin(), "ts");
  return summarize(table_rows(columns, rows), "SN1", "2026-08-04");
}

// Hours are rounded to three decimals: in the first case only the 30 s step counts, and 30 / 3600
// gives 0.008. With the stateless row, 0.006 stands for 20 s, so the 40 s are not counted in full.
// An idle or unreadable row leaves nothing to count, and the two working rows around it are not
// joined.
TEST(DailySummary, WorkingTime) {
  struct Case {
    const char* name;
    std::vector<std::vector<V>> rows;  // ts, working_state
    double hours;
  };
  const Case cases[] = {
      {"a 70 s gap is not counted", {{0, 1}, {30, 1}, {100, 1}}, 0.008},
      {"an idle row between breaks it", {{0, 1}, {20, 0}, {40, 1}}, 0.0},
      {"a row without a state carries it over", {{0, 1}, {20, nullptr}, {40, 1}}, 0.006},
      {"an unreadable state is not working", {{0, 1}, {20, "x"}, {40, 1}}, 0.0},
      {"sixty seconds still count", {{0, 1}, {60, 1}}, 0.017},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(summary_of({"working_state"}, c.rows)["hours_working"], c.hours) << c.name;
  }
}

TEST(DailySummary, CutAreaBatteryAndFaults) {
  // Area is summed from the rises between rows. 10 to 30 and 300 to 320 add 20 each, the jump of
  // 270 is not believed, and the fall to 5 adds nothing.
  Json cut =
      summary_of({"plan_id", "plan_area_finished"}, {{0, 7, 10}, {10, 7, 30}, {20, 7, 300}, {30, 7, 320}, {40, 7, 5}});
  EXPECT_EQ(cut["area_cut_m2"], 40.0);
  // Progress is followed per plan: 20 for plan 1 and 30 for plan 2. Comparing neighbouring rows
  // would mix the two counters.
  Json two_plans = summary_of({"plan_id", "plan_area_finished"}, {{0, 1, 10}, {10, 2, 100}, {20, 1, 30}, {30, 2, 130}});
  EXPECT_EQ(two_plans["area_cut_m2"], 50.0);
  // Code 7 stays in error_code for three rows and counts once; the same code appearing in
  // abnormal_error_code counts again. The unreadable battery text does not touch the minimum or
  // maximum.
  Json faults = summary_of({"battery_capacity", "error_code", "abnormal_error_code"},
                           {{0, 80, 7, 0}, {10, 35.5, 7, nullptr}, {20, "abc", 7, 7}, {30, 60, "0", ""}});
  EXPECT_EQ(faults["faults"], 2);
  EXPECT_EQ(faults["battery_min"], 35.5);
  EXPECT_EQ(faults["battery_max"], 80.0);
  EXPECT_EQ(faults["first_ts"], 0.0);
  EXPECT_EQ(faults["last_ts"], 30.0);
  // A row without a time is no sample, so the summary keeps its full shape with zeros and nulls.
  EXPECT_EQ(summary_of({"working_state"}, {{nullptr, 1}}).dump(),
            R"({"serial":"SN1","day":"2026-08-04","samples":0,"hours_working":0.0,"area_cut_m2":0.0,)"
            R"("battery_min":null,"battery_max":null,"faults":0,"first_ts":null,"last_ts":null})");
}

TEST(DailyDays, YesterdayOnceTheClockHasPassedMidnight) {
  TimeZone zone("UTC");
  const double today_noon = 1785931200.0;  // 2026-08-05 12:00 UTC
  // Arguments are the days already done, the first sample's time and the current time. Today is
  // still running, so it is left out.
  EXPECT_EQ(days_to_summarize({}, today_noon - 86400, today_noon), (std::vector<Date>{{2026, 8, 4}}));
  EXPECT_TRUE(days_to_summarize({}, today_noon - 3600, today_noon).empty());
  EXPECT_TRUE(days_to_summarize({}, std::nullopt, today_noon).empty());
  // The first sample is from 2 August, which is already done, so only the 3rd and 4th remain.
  EXPECT_EQ(days_to_summarize({"2026-08-02"}, today_noon - 3 * 86400, today_noon),
            (std::vector<Date>{{2026, 8, 3}, {2026, 8, 4}}));
}

TEST(DailyDays, AcrossClockChangesEverySampleFallsInExactlyOneDay) {
  TimeZone zone("Europe/Berlin");
  struct Change {
    Date day;
    double hours;
  };
  for (const Change& change : {Change{{2026, 3, 29}, 23.0}, Change{{2026, 10, 25}, 25.0}}) {
    const auto [start, end] = day_bounds(change.day);
    EXPECT_EQ((end - start) / 3600.0, change.hours) << iso(change.day);
    EXPECT_EQ(local_date(start), change.day);
    // The end belongs to the next day; one second earlier is still this one.
    EXPECT_EQ(local_date(end - 1), change.day);
  }
  // A sample every 7 minutes over a week around the spring change: each in one day's bounds.
  const double first = day_bounds({2026, 3, 26}).first;
  // The clock stands at midnight on 2 April, so 1 April is already complete and is the seventh
  // day.
  const std::vector<Date> days = days_to_summarize({}, first, day_bounds({2026, 4, 2}).first);
  ASSERT_EQ(days.size(), 7u);
  EXPECT_EQ(days[3], (Date{2026, 3, 29}));
  for (double ts = first; ts < day_bounds({2026, 4, 2}).first; ts += 420) {
    int holders = 0;
    for (const Date& day : days) {
      const auto [start, end] = day_bounds(day);
      if (ts >= start && ts < end) ++holders;
    }
    // No holder would mean a gap between two days, and two holders an overlap that counts a sample
    // twice.
    ASSERT_EQ(holders, 1) << ts;
  }
  // A backlog day from the other season keeps its own offset.
  TimeZone winter("Europe/Berlin");
  EXPECT_EQ(day_bounds({2026, 1, 15}).first, 1768431600.0);  // 2026-01-15 00:00 +01:00
  EXPECT_EQ(day_bounds({2026, 7, 15}).first, 1784066400.0);  // 2026-07-15 00:00 +02:00
}

TEST(DailyDates, IsoTextBothWays) {
  EXPECT_EQ(iso({2026, 8, 4}), "2026-08-04");
  EXPECT_EQ(parse_iso("2026-08-04"), (Date{2026, 8, 4}));
  // A text of the right shape is still refused when its month does not exist.
  EXPECT_EQ(parse_iso("2026-13-04"), std::nullopt);
  EXPECT_EQ(parse_iso("yesterday"), std::nullopt);
}

}  // namespace
}  // namespace corvale::daily
