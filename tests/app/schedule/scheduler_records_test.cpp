/*
 * Checks the small rules and records the scheduler is built on: clock times, due days, ranking,
 * rain holds, battery need, and JSON read into records and written back. Several tests walk a
 * table of inputs and answers and print the failing input. Tests that compare local time text set
 * UTC first, because that text carries no offset.
 */
#include "app/schedule/scheduler_records.h"

#include <gtest/gtest.h>

#include "tests/fakes/time_zone.h"

namespace corvale::scheduler {
namespace {

// The parse result is dereferenced unchecked, so pass only text that is a valid date.
LocalDate day(const char* text) { return *LocalDate::parse(text); }

// The answer is hours times 60 plus minutes: 07:05 gives 7 * 60 + 5 = 425. Single digits are
// accepted, but 24:00, a third part, a sign or a leading space gives nothing.
TEST(ToMinutes, ReadsHoursAndMinutesOrNothing) {
  const struct {
    const char* text;
    std::optional<int> minutes;
  } cases[] = {
      {"07:05", 425},
      {"7:5", 425},
      {"00:00", 0},
      {"23:59", 1439},
      {"24:00", std::nullopt},
      {"9", std::nullopt},
      {"9:60", std::nullopt},
      {"a:b", std::nullopt},
      {"9:00:00", std::nullopt},
      {":30", std::nullopt},
      {"-1:30", std::nullopt},
      {" 9:30", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(to_minutes(c.text), c.minutes) << c.text;
}

// 2026-09-01 is a Tuesday and weekday 0 is Monday. An interval is due when the days since the
// anchor divide evenly: 2026-09-14 is 13 days on, so every 2 says no although Monday is listed.
// Dates before the anchor are not due, even two days back.
TEST(ProgramDueOn, FollowsWeekdaysOrAnIntervalFromTheAnchor) {
  const Program every_2 = Program::from_json({{"every", 2}, {"anchor", "2026-09-01"}, {"days", {0}}});
  const Program every_text = Program::from_json({{"every", "3"}, {"anchor", "2026-09-01"}});
  // All seven weekdays are listed so that a fallback to them would show: an interval without a
  // readable anchor must not run.
  const Program no_anchor = Program::from_json({{"every", 2}, {"anchor", "soon"}, {"days", {0, 1, 2, 3, 4, 5, 6}}});
  const Program weekend = Program::from_json({{"every", 0}, {"days", {5, 6}}});
  const Program unreadable_every = Program::from_json({{"every", "x"}, {"days", {1}}});
  const Program no_days = Program::from_json({{"start", "09:00"}});
  const struct {
    const char* what;
    const Program& program;
    const char* date;
    bool due;
  } cases[] = {
      {"anchor day", every_2, "2026-09-01", true},
      {"two days on", every_2, "2026-09-03", true},
      {"four days on", every_2, "2026-09-05", true},
      {"between run days", every_2, "2026-09-02", false},
      {"two days before the anchor", every_2, "2026-08-30", false},
      {"interval ignores the days (a Monday off the rhythm)", every_2, "2026-09-14", false},
      {"every read from text", every_text, "2026-09-04", true},
      {"no readable anchor", no_anchor, "2026-09-01", false},
      {"Saturday", weekend, "2026-09-05", true},
      {"Sunday", weekend, "2026-09-06", true},
      {"Friday", weekend, "2026-09-04", false},
      {"unreadable every counts as weekdays", unreadable_every, "2026-09-01", true},
      {"no days at all", no_days, "2026-09-01", false},
  };
  for (const auto& c : cases) EXPECT_EQ(program_due_on(c.program, day(c.date)), c.due) << c.what;
}

TEST(Precedence, IntervalOverWeekdayAndLongerOverShorter) {
  const auto rank = [](Json record) { return precedence(Program::from_json(record)); };
  EXPECT_GT(rank({{"every", 3}}), rank({{"days", {0}}}));
  EXPECT_GT(rank({{"every", 7}}), rank({{"every", 2}}));
  EXPECT_EQ(rank({{"every", 0}}), rank({{"days", {1}}}));
}

// The newest day up to today that reaches the threshold starts the hold, which lasts while the
// days since are fewer than dry_days, with 0 treated as 1. On 2026-06-08 at 0.1, the 7th has only
// 0.09, so the 5th counts: 3 days is under 4 and the hold is on.
TEST(RainConditionActive, HoldsFromTheRainDayForTheDryDays) {
  const RainByDay rain = {{"2026-06-09", 0.1}, {"2026-06-05", 0.5}, {"2026-06-07", 0.09}};
  const struct {
    const char* today;
    double threshold;
    std::int64_t dry_days;
    bool active;
  } cases[] = {
      {"2026-06-09", 0.1, 1, true},  {"2026-06-10", 0.1, 1, false}, {"2026-06-10", 0.1, 2, true},
      {"2026-06-11", 0.1, 2, false}, {"2026-06-09", 0.1, 0, true},  {"2026-06-10", 0.1, 0, false},
      {"2026-06-07", 0.1, 1, false}, {"2026-06-08", 0.1, 4, true},  {"2026-06-09", 0.2, 5, true},
      {"2026-06-09", 0.2, 4, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rain_condition_active(day(c.today), rain, c.threshold, c.dry_days), c.active)
        << c.today << " " << c.threshold << " " << c.dry_days;
  }
}

// Half of a two-hour plan at 30% an hour uses 30, yet 60 is expected, so the answer includes a
// reserve. A raw use of 6 is raised to 35, and a raw 80 stays at the cap of 80.
TEST(NeededBattery, MeasuredNeedClampedBetweenFloorAndCap) {
  const struct {
    std::optional<double> progress, rate, hours, need;
  } cases[] = {
      {0.5, 30.0, 2.0, 60.0},
      {0.0, 30.0, 0.2, 35.0},
      {0.0, 40.0, 2.0, 80.0},
      {1.0, 30.0, 2.0, std::nullopt},
      {0.5, 0.0, 2.0, std::nullopt},
      {0.5, 30.0, 0.0, std::nullopt},
      {-0.1, 30.0, 2.0, std::nullopt},
      {std::nullopt, 30.0, 2.0, std::nullopt},
      {0.5, std::nullopt, 2.0, std::nullopt},
      {0.5, 30.0, std::numeric_limits<double>::quiet_NaN(), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(needed_battery(c.progress, c.rate, c.hours), c.need)
        << c.progress.value_or(-9) << " " << c.rate.value_or(-9) << " " << c.hours.value_or(-9);
  }
}

TEST(OwnerRecords, ReadLenientlyWithTheEnginesDefaults) {
  const RainRule rule =
      RainRule::from_json({{"id", "c_1"}, {"enabled", 1}, {"amount_in", 0}, {"zones", {3, "4", "x"}}});
  EXPECT_TRUE(rule.enabled);
  EXPECT_EQ(rule.amount_in, 0.1);
  EXPECT_EQ(rule.dry_days, 1);
  EXPECT_EQ(rule.zones, (std::vector<std::int64_t>{3, 4}));
  EXPECT_EQ(RainRule::from_json({{"amount_in", 0.3}, {"dry_days", 3}}).dry_days, 3);
  const Curfew curfew = Curfew::from_json({{"enabled", true}, {"start", "21:00"}, {"end", "07:00"}});
  EXPECT_TRUE(curfew.enabled);
  EXPECT_EQ(curfew.end, "07:00");
  // An absent key must stay distinguishable from an explicit false, so it reads as no value.
  EXPECT_FALSE(Program::from_json({{"id", "p_1"}}).enabled.has_value());
  EXPECT_EQ(Program::from_json({{"enabled", false}}).enabled, false);
  EXPECT_EQ(programs_from_json(Json::parse(R"([{"id": "a"}, 7, {"id": "b"}])")).size(), 2u);
}

// The record passes through dumped text, so a type or fraction of a second lost on the way shows
// as a difference.
TEST(ScheduledRunStoredForm, RoundTripsItsSixteenKeys) {
  testing::TimeZone zone("UTC");
  ScheduledRun run;
  run.program_id = "p_0000abcd";
  run.queue = {12, 14};
  run.since = LocalTime::at(1781258400.5);
  run.seen_running = true;
  run.acked = true;
  run.docked_at_start = false;
  run.settle_since = LocalTime::at(1781259000.0);
  run.attempts = 2;
  run.last_attempt = LocalTime::at(1781258430.0);
  run.waiting_since = LocalTime::at(1781259090.0);
  run.wait_reason = "stopped_short";
  run.robot_suspended = true;
  run.resume_percent = 50;
  run.resumes = 1;
  run.suspend_battery = 40.5;
  run.coverage_known = false;
  const Json stored = run.to_stored();
  // A new stored field needs this count raised and a value set above, or its round trip goes
  // unchecked.
  EXPECT_EQ(stored.size(), 16u);
  EXPECT_EQ(stored["since"], "2026-06-12T10:00:00.500000");
  const auto back = ScheduledRun::from_stored(Json::parse(stored.dump()));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->to_stored(), stored);
  EXPECT_EQ(back->since.instant, run.since.instant);
  EXPECT_TRUE(back->chain_ran);
}

// A record needs a program and a readable since; the other fields fall back to defaults. A stored
// attempts of 0 reads as 1, and a null docked_at_start reads as true.
TEST(ScheduledRunStoredForm, NeedsProgramAndSinceAndDefaultsTheRest) {
  testing::TimeZone zone("UTC");
  EXPECT_FALSE(ScheduledRun::from_stored({{"program_id", "p"}, {"queue", {1}}}));
  EXPECT_FALSE(ScheduledRun::from_stored({{"program_id", "p"}, {"since", "yesterday"}}));
  EXPECT_FALSE(ScheduledRun::from_stored({{"program_id", nullptr}, {"since", "2026-06-12T10:00:00"}}));
  EXPECT_FALSE(ScheduledRun::from_stored(Json::array()));
  const auto run = ScheduledRun::from_stored({{"program_id", "p"},
                                              {"since", "2026-06-12T10:00:00"},
                                              {"attempts", 0},
                                              {"docked_at_start", nullptr},
                                              {"acked", 1},
                                              {"seen_running", ""},
                                              {"suspend_battery", "forty"},
                                              {"queue", {3}}});
  ASSERT_TRUE(run);
  EXPECT_EQ(run->attempts, 1);
  EXPECT_TRUE(run->docked_at_start);
  EXPECT_TRUE(run->acked);
  EXPECT_FALSE(run->seen_running);
  EXPECT_TRUE(run->coverage_known);
  EXPECT_FALSE(run->suspend_battery);
  EXPECT_EQ(run->queue, Json({3}));
}

// The dumped text is compared whole, so key order counts. The 0.75 s is cut off, and the plan id
// given as text is written as a number.
TEST(EventRecord, CarriesTheSecondAndAWholePlanNumber) {
  testing::TimeZone zone("UTC");
  const Json event = event_record(LocalTime::at(1781258400.75), "started", "p_1", "Started.", "12");
  EXPECT_EQ(event.dump(),
            R"({"ts":"2026-06-12T10:00:00","type":"started","text":"Started.","programId":"p_1","planId":12})");
  EXPECT_TRUE(event_record(LocalTime::at(0), "curfew", std::nullopt, "x")["programId"].is_null());
}

}  // namespace
}  // namespace corvale::scheduler
