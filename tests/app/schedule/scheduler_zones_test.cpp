/*
 * Tests the path from JSON rules to the zones a robot should have on: window schedules and rain
 * rules turn a moment into wanted states, zones that are no longer drawn are held back and
 * retried, and the engine records what was written. Each test passes in its own moment or
 * timestamp, so an hour's wait costs nothing. Weekdays count from Monday as 0, so day 4 is Friday.
 */
#include "app/schedule/scheduler_zones.h"

#include <gtest/gtest.h>

#include "app/schedule/scheduler.h"
#include "tests/fakes/time_zone.h"

namespace corvale::scheduler {
namespace {

// Dereferences the parse result unchecked, so pass only a well-formed date and time.
LocalTime moment(const char* text) { return *LocalTime::parse(text); }

class ZoneTest : public ::testing::Test {
 protected:
  testing::TimeZone zone_{"UTC"};
};

TEST_F(ZoneTest, AnOvernightWindowBelongsToTheWeekdayOfEachMoment) {
  // 2026-06-12 is a Friday.
  const ZoneSchedule friday =
      ZoneSchedule::from_json({{"days", {4}}, {"start", "22:00"}, {"end", "06:00"}, {"zones", {7}}});
  // The weekday is that of the moment, not of the evening the window opened: Friday 05:59 is
  // inside, Saturday 05:00 is not. The start is inclusive and the end exclusive.
  const struct {
    const char* when;
    bool open;
  } cases[] = {
      {"2026-06-12T22:00:00", true},  {"2026-06-12T23:59:59", true},  {"2026-06-12T00:00:00", true},
      {"2026-06-12T05:59:00", true},  {"2026-06-12T06:00:00", false}, {"2026-06-12T21:59:00", false},
      {"2026-06-13T00:00:00", false}, {"2026-06-13T05:00:00", false}, {"2026-06-11T23:00:00", false},
  };
  for (const auto& c : cases) EXPECT_EQ(in_window(moment(c.when), friday), c.open) << c.when;
  const ZoneSchedule daytime = ZoneSchedule::from_json({{"days", {4}}, {"start", "08:00"}, {"end", "17:00"}});
  EXPECT_TRUE(in_window(moment("2026-06-12T08:00:00"), daytime));
  EXPECT_FALSE(in_window(moment("2026-06-12T17:00:00"), daytime));
  // A start without minutes, or a start equal to the end, gives a window that is closed, not one
  // open all day.
  for (const Json& broken : {Json{{"days", {4}}, {"start", "8"}, {"end", "17:00"}},
                             Json{{"days", {4}}, {"start", "08:00"}, {"end", "08:00"}}}) {
    EXPECT_FALSE(in_window(moment("2026-06-12T09:00:00"), ZoneSchedule::from_json(broken))) << broken;
  }
}

TEST_F(ZoneTest, AZoneIsWantedOnWhenAnyEnabledOpenWindowOrRainRuleWantsIt) {
  Scheduler engine;
  engine.zone_schedules = zone_schedules_from_json(Json::parse(R"([
      {"enabled": true, "days": [4], "start": "08:00", "end": "17:00", "zones": [7, 8]},
      {"enabled": false, "days": [4], "start": "00:00", "end": "23:59", "zones": [7, 9]},
      {"enabled": true, "days": [4], "start": "18:00", "end": "19:00", "zones": []}])"));
  // Zone 9 is named only by the disabled schedule, yet is listed as off. Zone 7 is on because one
  // open, enabled window is enough.
  EXPECT_EQ(engine.desired_zone_states(moment("2026-06-12T09:00:00")), (ZoneStates{{7, true}, {8, true}, {9, false}}));
  // At 18:00 the only open window names no zones. Zone 9 is on through the second argument alone,
  // and 12 is carried along as off.
  EXPECT_EQ(engine.desired_zone_states(moment("2026-06-12T18:00:00"), {{9, true}, {12, false}}),
            (ZoneStates{{7, false}, {8, false}, {9, true}, {12, false}}));
}

TEST_F(ZoneTest, RainRulesHoldFromTheRainDayAndHoldStillWithoutData) {
  const std::vector<RainRule> rules = rain_rules_from_json(Json::parse(R"([
      {"id": "c_1", "enabled": true, "amount_in": 0.1, "dry_days": 2, "zones": [3, 4]},
      {"id": "c_2", "enabled": false, "zones": [4, 5]}])"));
  const RainByDay yesterday = {{"2026-06-11", 0.1}, {"2026-06-12", 0.034}};
  // With dry_days 2, rain on the 11th still counts on the 12th. Zone 4 is in both rules and the
  // active one wins; today's 0.034 is reported as 0.03.
  const RainStates wet = condition_zone_states(moment("2026-06-12T12:00:00"), rules, yesterday, true);
  EXPECT_EQ(wet.desired, (ZoneStates{{3, true}, {4, true}, {5, false}}));
  EXPECT_EQ(wet.managed, (std::set<std::int64_t>{3, 4, 5}));
  EXPECT_EQ(Json(wet.status).dump(), R"([{"id":"c_1","available":true,"active":true,"rainToday":0.03},)"
                                     R"({"id":"c_2","available":true,"active":null,"rainToday":0.03}])");

  // 0.5 is above the amount, but two days back is already outside dry_days 2.
  const RainByDay two_days_ago = {{"2026-06-10", 0.5}};
  EXPECT_EQ(condition_zone_states(moment("2026-06-12T12:00:00"), rules, two_days_ago, true).desired,
            (ZoneStates{{3, false}, {4, false}, {5, false}}));

  // No weather data is not dry weather: the enabled rule's zones are left where they are.
  const RainStates unknown = condition_zone_states(moment("2026-06-12T12:00:00"), rules, {}, false);
  // Zone 4 is absent although the disabled c_2 names it too: an enabled rule without data outranks
  // a disabled rule's off.
  EXPECT_EQ(unknown.desired, (ZoneStates{{5, false}}));
  EXPECT_EQ(Json(unknown.status).dump(), R"([{"id":"c_1","available":false,"active":null,"rainToday":0.0},)"
                                         R"({"id":"c_2","available":false,"active":null,"rainToday":0.0}])");
  EXPECT_TRUE(condition_zone_states(moment("2026-06-12T12:00:00"), {}, yesterday, true).managed.empty());
}

TEST_F(ZoneTest, AMissingZoneIsAnnouncedOnceRetriedHourlyAndHealsWhenDrawnAgain) {
  const double now = 1781258400.0;
  const ZoneStates wanted = {{7, true}, {8, false}, {9, false}};
  // Zone 7 is gone while a rule names it; zone 9 went with its rule (cleanup).
  MissingZones first = settle_missing_zones(wanted, {8}, {9}, {}, now);
  // Zone 7 is wanted but not drawn, so it is parked with the time of this try and announced. Zone
  // 9 is in the cleanup set, so it is forgotten silently.
  EXPECT_EQ(first.due, (ZoneStates{{8, false}}));
  EXPECT_EQ(first.forget, (std::set<std::int64_t>{9}));
  EXPECT_EQ(first.park, (std::map<std::int64_t, double>{{7, now}}));
  EXPECT_EQ(first.announce, (std::vector<std::int64_t>{7}));
  EXPECT_TRUE(first.back.empty());

  const std::map<std::int64_t, double> missing = {{7, now}};
  // A parked zone is held for 3600 seconds: at 3599 only zone 8 is due. A retry that still finds
  // no zone parks it again from the new time.
  EXPECT_EQ(due_transitions({{7, true}, {8, true}}, missing, now + 3599.0), (ZoneStates{{8, true}}));
  EXPECT_EQ(due_transitions({{7, true}}, missing, now + 3600.0), (ZoneStates{{7, true}}));
  MissingZones again = settle_missing_zones({{7, true}}, {8}, {}, missing, now + 3600.0);
  EXPECT_TRUE(again.announce.empty());  // told once
  EXPECT_EQ(again.park, (std::map<std::int64_t, double>{{7, now + 3600.0}}));

  MissingZones drawn = settle_missing_zones({{7, true}}, {7, 8}, {}, missing, now + 7200.0);
  EXPECT_EQ(drawn.due, (ZoneStates{{7, true}}));
  EXPECT_EQ(drawn.back, (std::vector<std::int64_t>{7}));
}

TEST_F(ZoneTest, TheEngineRecordsWritesAndZoneEvents) {
  Scheduler engine;
  engine.zone_conditions = rain_rules_from_json(Json::parse(R"([{"id": "c_1", "enabled": false, "zones": [5]}])"));
  const RainStates off = condition_zone_states(moment("2026-06-12T12:00:00"), engine.zone_conditions, {}, true);
  // Switched off: wanted off, and once written the wish matches what was applied.
  EXPECT_EQ(off.desired, (ZoneStates{{5, false}}));
  EXPECT_NE(engine.zone_applied, off.desired);
  engine.apply_zone(5, false);
  EXPECT_EQ(engine.zone_applied, off.desired);

  // The record also goes into the history, and its timestamp drops the half second.
  const Json record =
      engine.zone_event(moment("2026-06-12T12:00:00.5"), "Turned off the \u201cBeds\u201d no-go zone.", 5);
  EXPECT_EQ(record.dump(), R"({"ts":"2026-06-12T12:00:00","type":"zone","text":"Turned off the “Beds” no-go )"
                           R"(zone.","programId":null,"planId":null,"zoneId":5})");
  EXPECT_EQ(engine.history.front(), record);
  EXPECT_EQ(engine.to_state()["zone_applied"], Json({{"5", false}}));
}

}  // namespace
}  // namespace corvale::scheduler
