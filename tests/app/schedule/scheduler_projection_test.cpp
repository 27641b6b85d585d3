/*
 * Checks the scheduler's forecasts: how long plans take, when programs start next, and which
 * programs would overlap. Each test fills in programs and plan durations on a bare engine and asks
 * at a given time, so no pass runs and no robot is involved. Durations feed the clash check, where
 * start plus length decides whether two programs meet. Days of the week count from Monday as 0.
 */
#include <gtest/gtest.h>

#include "app/schedule/scheduler.h"
#include "tests/fakes/time_zone.h"

namespace corvale::scheduler {
namespace {

// The text must be a readable time, since the parse result is used unchecked.
LocalTime at(const char* text) { return *LocalTime::parse(text); }

// Fills in the enabled flag only when it is absent, so a test can still pass false. A test that
// needs the flag missing calls from_json directly.
Program program(Json record) {
  if (!record.contains("enabled")) record["enabled"] = true;
  return Program::from_json(record);
}

// Reduces each row to its id and time, so one comparison covers which rows came back and in what
// order.
std::vector<std::string> whens(const std::vector<Json>& rows) {
  std::vector<std::string> out;
  for (const Json& row : rows)
    out.push_back(row["programId"].get<std::string>() + " " + row["when"].get<std::string>());
  return out;
}

class ProjectionTest : public ::testing::Test {
 protected:
  testing::TimeZone zone_{"UTC"};
  Scheduler engine_;
};

TEST_F(ProjectionTest, PlanLengthsAreMeasuredOrSeededFromTheirAreas) {
  engine_.plan_durations[4] = 7 * 3600.0;
  engine_.plan_durations[5] = 0.0;  // a zero measurement is no measurement
  // A measured plan ignores the area count, and "4" finds the same entry as 4. Unmeasured plans
  // use the seed: 3 areas give 66 minutes, 0 areas give the floor of 20, and plan 5 with its zero
  // measurement gives 2 times 22, or 44.
  const struct {
    Json plan;
    std::int64_t areas;
    double seconds;
  } cases[] = {
      {4, 1, 25200.0},   {4, 9, 25200.0},   {"4", 3, 25200.0}, {6, 3, 66 * 60.0},
      {6, 1, 22 * 60.0}, {6, 0, 20 * 60.0}, {5, 2, 44 * 60.0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(engine_.estimate_plan_seconds(c.plan, c.areas), c.seconds) << c.plan << " " << c.areas;

  // The seed is the larger of 20 minutes and 22 per area.
  EXPECT_EQ(engine_.program_minutes(program({{"plans", {6}}})), 22.0);
  // With no usable plan id the whole program counts as 15 minutes. In the next check "x" adds
  // nothing beside two usable plans, so the 15 is not a charge per bad entry.
  EXPECT_EQ(engine_.program_minutes(program({{"plans", {"front", nullptr}}})), 15.0);
  EXPECT_EQ(engine_.program_minutes(program({{"plans", {4, 6, "x"}}}), {{6, 3}}), 420.0 + 66.0);
}

TEST_F(ProjectionTest, SetMeasuredMergesReadableEntriesAndClearsRemeasure) {
  engine_.plan_durations = {{4, 100.0}, {5, 200.0}};
  engine_.remeasure = true;
  // Even an empty result ends the request to measure again, and it leaves the known lengths alone.
  engine_.set_measured(Json::object());
  EXPECT_EQ(engine_.plan_durations, (std::map<std::int64_t, double>{{4, 100.0}, {5, 200.0}}));
  EXPECT_FALSE(engine_.remeasure);
  // The key "six" and the value "soon" are not numbers and are skipped one by one. Plan 4 is
  // replaced, 8 is added and 5 is kept because it is not mentioned.
  engine_.set_measured({{"4", 150}, {"six", 1.0}, {"7", "soon"}, {"8", 30.5}});
  EXPECT_EQ(engine_.plan_durations, (std::map<std::int64_t, double>{{4, 150.0}, {5, 200.0}, {8, 30.5}}));
}

TEST_F(ProjectionTest, NextRunsGiveEachProgramsNextStartWithinEightDays) {
  // Only "daily" and "night" should give a row. The others have no days, a first run ten days
  // away, a cleared flag, or a start that is not a readable time.
  engine_.programs = {
      program(
          {{"id", "daily"}, {"name", "Daily"}, {"start", "09:00"}, {"days", {0, 1, 2, 3, 4, 5, 6}}, {"plans", {4}}}),
      program({{"id", "nodays"}, {"start", "07:00"}, {"plans", {4}}}),
      program({{"id", "later"}, {"start", "06:00"}, {"every", 5}, {"anchor", "2026-06-22"}, {"plans", {4}}}),
      program({{"id", "off"}, {"start", "06:00"}, {"days", {4}}, {"plans", {4}}, {"enabled", false}}),
      program({{"id", "notime"}, {"start", "6"}, {"days", {4}}, {"plans", {4}}}),
      program({{"id", "night"}, {"start", "22:30"}, {"days", {4}}, {"plans", {5}}}),
  };
  // This quiet time runs past midnight and contains 22:30, so "night" is still listed but marked
  // as blocked.
  engine_.curfew = Curfew::from_json({{"enabled", true}, {"start", "22:00"}, {"end", "06:00"}});
  // 2026-06-12 is a Friday.
  EXPECT_EQ(whens(engine_.next_runs(at("2026-06-12T09:00:30"))),
            (std::vector<std::string>{"night 2026-06-12T22:30:00", "daily 2026-06-13T09:00:00"}));
  const auto rows = engine_.next_runs(at("2026-06-12T08:59:59"));
  EXPECT_EQ(whens(rows), (std::vector<std::string>{"daily 2026-06-12T09:00:00", "night 2026-06-12T22:30:00"}));
  // Comparing the dumped text fixes the order of the fields as well as their values.
  EXPECT_EQ(rows[0].dump(),
            R"({"programId":"daily","name":"Daily","when":"2026-06-12T09:00:00","plans":[4],"blocked":false})");
  EXPECT_EQ(rows[1]["name"], "Program");
  EXPECT_EQ(rows[1]["blocked"], true);
}

TEST_F(ProjectionTest, UpcomingWalksSixtyTwoDaysAndMergesTheCadences) {
  // At 10:00 on the 12th that day's 09:00 start is over, so "two" begins on the 14th. On the 20th
  // "two" and "sat" start together, and "two", listed first here, comes first.
  engine_.programs = {
      program({{"id", "two"}, {"start", "09:00"}, {"every", 2}, {"anchor", "2026-06-12"}, {"plans", {4}}}),
      program({{"id", "later"}, {"start", "06:00"}, {"every", 5}, {"anchor", "2026-06-22"}, {"plans", {4}}}),
      program({{"id", "sat"}, {"start", "09:00"}, {"days", {5}}, {"plans", {4}}}),
  };
  EXPECT_EQ(
      whens(engine_.upcoming(at("2026-06-12T10:00:00"), 6)),
      (std::vector<std::string>{"sat 2026-06-13T09:00:00", "two 2026-06-14T09:00:00", "two 2026-06-16T09:00:00",
                                "two 2026-06-18T09:00:00", "two 2026-06-20T09:00:00", "sat 2026-06-20T09:00:00"}));
  const auto far = engine_.upcoming(at("2026-06-12T10:00:00"), 20);
  ASSERT_EQ(far.size(), 20u);
  // On the 22nd "later" starts at 06:00, ahead of the 09:00 run of "two", so it takes the seventh
  // place.
  EXPECT_EQ(far[6]["programId"], "later");
  EXPECT_EQ(far[6]["when"], "2026-06-22T06:00:00");
  EXPECT_EQ(far[6]["every"], 5);
  EXPECT_EQ(engine_.next_runs(at("2026-06-12T10:00:00"), 8).size(), 2u);  // "later" is ten days away
}

TEST_F(ProjectionTest, ClashCheckFindsTheEarliestOverlappingDayAndItsLoser) {
  engine_.plan_durations = {{4, 3600.0}, {5, 3600.0}, {6, 3 * 3600.0}};
  engine_.programs = {
      program({{"id", "two"},
               {"name", "Every other day"},
               {"start", "09:00"},
               {"every", 2},
               {"anchor", "2026-07-01"},
               {"plans", {4}}}),
      program(
          {{"id", "early"}, {"name", "Early"}, {"start", "01:00"}, {"days", {0, 1, 2, 3, 4, 5, 6}}, {"plans", {5}}}),
  };
  // Both cadences begin on 1 July, 19 days ahead, so the check has to look well past the eight
  // days used for next runs.
  const LocalTime now = at("2026-06-12T12:00:00");
  const Program three = program({{"id", "three"},
                                 {"name", "Every third day"},
                                 {"start", "09:30"},
                                 {"every", 3},
                                 {"anchor", "2026-07-01"},
                                 {"plans", {5}}});
  // On 1 July 09:30 falls inside the hour that starts at 09:00. The program that starts later is
  // the loser, here the candidate itself.
  const auto clash = engine_.find_conflict(three, now);
  ASSERT_TRUE(clash);
  EXPECT_EQ(clash->dump(),
            R"({"date":"2026-07-01","with":"Every other day","withId":"two","yourStart":"09:30","theirStart":"09:00",)"
            R"("yourMinutes":60,"theirMinutes":60,"loser":"Every third day"})");

  const Program same = program({{"id", "same"}, {"start", "09:00"}, {"days", {2}}, {"plans", {5}}});
  const auto tie = engine_.find_conflict(same, now);
  ASSERT_TRUE(tie);
  EXPECT_EQ((*tie)["date"], "2026-07-01");  // the first Wednesday the other runs
  // Both start at 09:00, so neither can be said to come second and no loser is named.
  EXPECT_TRUE((*tie)["loser"].is_null());

  const Program late = program({{"id", "late"}, {"name", "Late"}, {"start", "23:00"}, {"days", {4}}, {"plans", {6}}});
  EXPECT_FALSE(engine_.find_conflict(late, now));  // 23:00 plus 3 h is not held against 01:00 the next day
  // 00:30 plus 180 minutes lasts until 03:30 and covers the 01:00 start. This time the existing
  // program starts later and loses.
  const Program before = program({{"id", "b"}, {"start", "00:30"}, {"days", {4}}, {"plans", {6}}});
  const auto overlap = engine_.find_conflict(before, now);
  ASSERT_TRUE(overlap);
  EXPECT_EQ((*overlap)["loser"], "Early");
  EXPECT_EQ((*overlap)["yourMinutes"], 180);

  Json off = {{"id", "off"}, {"start", "09:00"}, {"days", {2}}, {"plans", {5}}, {"enabled", false}};
  EXPECT_FALSE(engine_.find_conflict(Program::from_json(off), now));
  off.erase("enabled");  // a candidate without the flag counts as on
  EXPECT_TRUE(engine_.find_conflict(Program::from_json(off), now));
  // A start that cannot be read as a time gives no clash.
  EXPECT_FALSE(engine_.find_conflict(program({{"id", "x"}, {"start", "9"}, {"days", {2}}, {"plans", {5}}}), now));
}

TEST_F(ProjectionTest, NextOccurrenceCountsTheCurrentMinuteOnlyBeforeItBegins) {
  const Program daily = program({{"start", "09:00"}, {"days", {0, 1, 2, 3, 4, 5, 6}}, {"plans", {4}}});
  // At exactly 09:00:00 the start minute (540) has begun, so the next run is tomorrow. Half a
  // second earlier it is still today.
  EXPECT_EQ(engine_.next_occurrence(at("2026-06-12T09:00:00"), 540, daily, 62)->iso(), "2026-06-13T09:00:00");
  EXPECT_EQ(engine_.next_occurrence(at("2026-06-12T08:59:59.5"), 540, daily, 62)->iso(), "2026-06-12T09:00:00");
  const Program monthly = program({{"start", "09:00"}, {"every", 60}, {"anchor", "2026-08-10"}, {"plans", {4}}});
  // 10 August is 59 days after 12 June. A search of 62 days reaches it, but one of 59 covers only
  // today and the 58 days after it.
  EXPECT_EQ(engine_.next_occurrence(at("2026-06-12T10:00:00"), 540, monthly, 62)->iso(), "2026-08-10T09:00:00");
  EXPECT_FALSE(engine_.next_occurrence(at("2026-06-12T10:00:00"), 540, monthly, 59));
}

}  // namespace
}  // namespace corvale::scheduler
