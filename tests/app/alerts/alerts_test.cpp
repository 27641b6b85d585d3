/*
 * Checks the alert rules as pure questions: a State goes in, and condition(key) gives back the
 * sentence for the owner or nothing. Dwell times and clearing play no part here, so a sentence
 * means only that the rule holds at that instant. Most of the checking is done by one table of
 * cases run through a parameterised test; the tests around it cover the rule list, the recorded
 * columns, units, fault code tags and area wording.
 */
#include "app/alerts/alerts.h"

#include <gtest/gtest.h>

#include "app/store/sqlite.h"
#include "app/store/storage_schema.h"
#include "tests/app/store/storage_fixture.h"

namespace corvale::alerts {
namespace {

constexpr double RULES_NOW = 1'700'000'000.0;

// Values go in order through set, and columns not named stay absent, which several rules treat
// differently from zero.
State state_of(std::initializer_list<std::pair<std::string, sqlite::Value>> values) {
  State state;
  for (const auto& [key, value] : values) state.set(key, value);
  return state;
}

// The key must name a real rule, because condition returns null for others and the call here does
// not check.
std::optional<std::string> say(std::string_view key, const State& state, double now = RULES_NOW) {
  return condition(key)(state, now);
}

// An open job out on the lawn with the wheels still.
State stopped_job(std::initializer_list<std::pair<std::string, sqlite::Value>> more = {}) {
  // The right wheel reads 0.004 rather than 0, so noise around zero has to count as standing
  // still; the case with 0.3 counts as turning. At 30 m the robot is well clear of the dock, where
  // a distance of 5 m would keep the rule quiet.
  State state = state_of({{"plan_state", 1}, {"wheel_left", 0.0}, {"wheel_right", 0.004}, {"_dock_distance_m", 30.0}});
  // Extra values are set last so that they can replace the defaults, as the 5 m dock case does.
  for (const auto& [key, value] : more) state.set(key, value);
  return state;
}

TEST(AlertRules, TablesAreWhole) {
  EXPECT_EQ(RULES.size(), 18u);
  // The reference matters: by_key must return the address of the entry in the table itself, and a
  // copy of the rule would have another address.
  for (const Rule& rule : RULES) {
    SCOPED_TRACE(std::string(rule.key));
    EXPECT_EQ(by_key(rule.key), &rule);
    EXPECT_NE(condition(rule.key), nullptr);
    EXPECT_FALSE(rule.why.empty());
  }
  // The key of the test alert is deliberately not a rule, so neither lookup may find it.
  EXPECT_EQ(by_key("simulated"), nullptr);
  EXPECT_EQ(condition("simulated"), nullptr);
  EXPECT_FALSE(by_key("job_started")->default_on);
  EXPECT_EQ(by_key("stuck")->dwell_s, 300.0);
}

// Every column the rules read must be one the recorder writes.
class AlertStateColumns : public testing::StoreTest {};

TEST_F(AlertStateColumns, AllExistInTheRecording) {
  auto store = open();
  auto connection = peek();
  const auto columns = storage::sample_columns(connection);
  // A misspelt column would simply be absent from the state and leave its rule quiet for good,
  // which is why each name is looked up in the real schema.
  for (std::string_view column : STATE_COLUMNS) {
    EXPECT_NE(std::find(columns.begin(), columns.end(), column), columns.end()) << column;
  }
}

// An empty said means the rule must stay quiet, and otherwise the text must match in full. The
// name becomes part of the test's name, so it has to be unique and made of letters, digits and
// underscores.
struct Case {
  const char* name;
  std::string_view key;
  State state;
  std::optional<std::string> said;
};

class RuleCases : public ::testing::TestWithParam<Case> {};

// Cases are evaluated at RULES_NOW, so those that hold times must be written relative to it.
TEST_P(RuleCases, SaysTheSentenceOrNothing) {
  const Case& c = GetParam();
  EXPECT_EQ(say(c.key, c.state), c.said);
}

// The verdict is a member of State, not one of its values, so it cannot be passed through
// state_of. Its first number is the distance outside the map in metres, and the second decides
// whether the verdict is believed: with false, even 10 m raises nothing.
State with_boundary(boundary::Verdict verdict, std::initializer_list<std::pair<std::string, sqlite::Value>> more) {
  State state = state_of(more);
  state.boundary = verdict;
  return state;
}

// Takes the state by value, so a case can wrap a temporary. Muting hides single codes and not the
// whole rule: with code 8 muted, code 3 in another field still speaks.
State muted(State state, std::set<std::string> tags) {
  state.muted = std::move(tags);
  return state;
}

// The stopped_in_yard cases append their endings to this opening, so a change in the rule's
// wording is made here once.
const std::string kWheelsStopped = "The wheels have stopped with a job still open.";

INSTANTIATE_TEST_SUITE_P(
    Table, RuleCases,
    ::testing::Values(
        Case{"stuck_zero", "stuck", state_of({{"stuck", 0}}), std::nullopt},
        Case{"stuck_text_zero", "stuck", state_of({{"stuck", "0"}}), std::nullopt},
        Case{"stuck", "stuck", state_of({{"stuck", 2}}), "The robot reports it is stuck (code 2)."},
        Case{"struggling_two", "struggling", state_of({{"_stuck_events", 2}}), std::nullopt},
        Case{"struggling", "struggling", state_of({{"_stuck_events", 3}}),
             "It has caught and freed itself 3 times in the last 15 minutes. Each one on its own is nothing; this "
             "many means something out there is giving it trouble."},
        Case{"error_text_zero", "error", state_of({{"error_code", "0"}, {"abnormal_error_code", ""}}), std::nullopt},
        Case{"error_muted_falls_through", "error",
             muted(state_of({{"error_code", 8}, {"abnormal_error_code", 3}}), {"error_code:8"}),
             "Fault code 3 reported by the robot."},
        Case{"error_real_code", "error", state_of({{"charge_error", 12.7}}),
             "Charging fault code 12 reported by the robot."},
        Case{"stopped_in_yard", "stopped_in_yard", stopped_job(), kWheelsStopped},
        Case{"stopped_working_state", "stopped_in_yard",
             state_of({{"working_state", 1}, {"wheel_left", 0}, {"wheel_right", 0}}), kWheelsStopped},
        Case{"stopped_rtk_float_no_reason", "stopped_in_yard", stopped_job({{"rtk_status", 5}}), kWheelsStopped},
        Case{"stopped_rtk_dropped", "stopped_in_yard", stopped_job({{"rtk_status", 1}}),
             kWheelsStopped + " Its GPS fix has dropped, which is usually the cause."},
        Case{"stopped_progress", "stopped_in_yard", stopped_job({{"plan_area_done", 50.5}, {"plan_area_total", 100}}),
             kWheelsStopped + " It had done 50%."},
        Case{"stopped_at_99_percent", "stopped_in_yard",
             stopped_job({{"plan_area_done", 99}, {"plan_area_total", 100}}), std::nullopt},
        Case{"stopped_unreadable_area_skips_test", "stopped_in_yard",
             stopped_job({{"plan_area_done", "lots"}, {"plan_area_total", 100}}), kWheelsStopped},
        Case{"stopped_within_5_m", "stopped_in_yard", stopped_job({{"_dock_distance_m", 5.0}}), std::nullopt},
        Case{"stopped_while_charging", "stopped_in_yard", stopped_job({{"recharge_state", 2}}), std::nullopt},
        Case{"stopped_wheels_turning", "stopped_in_yard", stopped_job({{"wheel_right", 0.3}}), std::nullopt},
        Case{"stopped_wheels_unknown", "stopped_in_yard", state_of({{"plan_state", 3}, {"wheel_left", 0}}),
             std::nullopt},
        Case{"hardware", "hardware_fault", state_of({{"blade_mid_err", 4}, {"wheel_left_amps", -1.44}}),
             "Middle cutting motor fault reported (code 4)."},
        Case{"hardware_pulling", "hardware_fault",
             state_of({{"left_wheel_fault", 7}, {"wheel_left_amps", 0.5}, {"wheel_right_amps", -2.25}}),
             "Left wheel fault reported (code 7). A wheel is pulling 2.2 A \u2014 it is probably stuck against "
             "something."},
        Case{"hardware_muted", "hardware_fault", muted(state_of({{"push_pod_fault", 1}}), {"push_pod_fault:1"}),
             std::nullopt},
        Case{"rtk_fixed", "rtk_lost", state_of({{"rtk_status", 4}, {"plan_state", 1}}), std::nullopt},
        Case{"rtk_no_job", "rtk_lost", state_of({{"rtk_status", 1}}), std::nullopt},
        Case{"rtk_lost", "rtk_lost", state_of({{"rtk_status", 2}, {"plan_state", 1}}),
             "GPS quality has fallen to DGPS. The machine cannot mow without a fix."},
        Case{"rtk_lost_other", "rtk_lost", state_of({{"rtk_status", 6}, {"working_state", 1}}),
             "GPS quality has fallen to 6. The machine cannot mow without a fix."},
        Case{"charging_stalled", "charging_stalled",
             state_of({{"battery_charging", 3},
                       {"battery_capacity", 63},
                       {"charge_current", 120.4},
                       {"_charge_flat", true},
                       {"cell_temp_2", 31.5},
                       {"cell_temp_5", 33}}),
             "On the dock and drawing 120 mA, which is nothing, and the draw has not moved for 15 minutes. Battery "
             "reads 33 \u00b0C. The battery reports 63%, though that figure is unreliable while charging. A job "
             "scheduled after this will start late or run long."},
        Case{"charging_not_flat", "charging_stalled",
             state_of({{"battery_charging", 3}, {"battery_capacity", 63}, {"charge_current", 120}}), std::nullopt},
        Case{
            "charging_nearly_full", "charging_stalled",
            state_of({{"recharging_status", 1}, {"battery_capacity", 96}, {"charge_current", 50}, {"_charge_flat", 1}}),
            std::nullopt},
        Case{"overheated", "battery_overheated", state_of({{"cell_temp_1", 44}, {"cell_temp_6", 50}}),
             "Battery reached 50 \u00b0C. Yarbo stops charging above 50 \u00b0C, so it will not take charge until it "
             "cools."},
        Case{"not_overheated", "battery_overheated", state_of({{"cell_temp_1", 49.9}, {"cell_temp_3", "hot"}}),
             std::nullopt},
        Case{"battery_low", "battery_low", state_of({{"battery_capacity", 15}}), "Battery at 15% and not charging."},
        Case{"battery_low_own_threshold", "battery_low",
             state_of({{"battery_capacity", 18}, {"_battery_threshold", 20}}), "Battery at 18% and not charging."},
        Case{"battery_low_charging", "battery_low", state_of({{"battery_capacity", 5}, {"recharge_state", 2}}),
             std::nullopt},
        Case{"silent", "silent", state_of({{"_last_message_at", RULES_NOW - 1200}}),
             "Nothing heard from the robot for 20 minutes."},
        Case{"silent_housekeeping", "silent",
             state_of({{"_last_message_at", RULES_NOW - 1200}, {"_housekeeping", true}}), std::nullopt},
        // Nine hours asleep with the last message before it: the wake a minute ago counts.
        Case{"silent_after_resume", "silent",
             state_of({{"_last_message_at", RULES_NOW - 9 * 3600}, {"_awake_since", RULES_NOW - 60}}), std::nullopt},
        Case{"silent_no_message", "silent", state_of({{"_last_message_at", 0}}), std::nullopt},
        Case{"off_map_feet", "left_the_yard", with_boundary({3.0, true, true}, {}),
             "The robot is 10 ft outside the edge of its own map. It is on ground it was never given, and it will "
             "not find its way back by itself."},
        Case{"off_map_metric", "left_the_yard", with_boundary({3.0, true, true}, {{"_feet", false}}),
             "The robot is 3 m outside the edge of its own map. It is on ground it was never given, and it will "
             "not find its way back by itself."},
        Case{"off_map_untrusted", "left_the_yard", with_boundary({10.0, false, true}, {}), std::nullopt},
        Case{"off_map_at_dock", "left_the_yard", with_boundary({3.0, true, true}, {{"_dock_distance_m", 2.0}}),
             std::nullopt},
        Case{"planning_43", "planning_failed", state_of({{"planning_status", -43}}),
             "The machine reported planning fault -43, which the Yarbo app calls WP016, Unable to Navigate Obstacle "
             "and stopped. It will not resume on its own."},
        Case{"planning_41", "planning_failed", state_of({{"planning_status", -41}}),
             "The machine reported planning fault -41 and stopped. It will not resume on its own. On a previous "
             "occasion the app showed \u201cTrack Slippage\u201d for this code."},
        Case{"planning_5", "planning_failed", state_of({{"planning_status", -5}}),
             "The machine reported planning fault -5 and stopped. It will not resume on its own."},
        Case{"planning_no_maker_code", "planning_failed", state_of({{"planning_status", -88}}),
             "The machine reported planning fault -88, which the Yarbo app calls In No-Go Zone and stopped. It will "
             "not resume on its own."},
        Case{"planning_fine", "planning_failed", state_of({{"planning_status", 1}}), std::nullopt},
        Case{"stranded_feet_even_metric", "stranded",
             state_of({{"wheel_left", 0}, {"wheel_right", 0}, {"_dock_distance_m", 20.0}, {"_feet", false}}),
             "It has stopped 66 ft from the dock and stood down without going back. It will not move again on its "
             "own."},
        Case{"stranded_near", "stranded", state_of({{"wheel_left", 0}, {"wheel_right", 0}, {"_dock_distance_m", 15.0}}),
             std::nullopt},
        Case{"stranded_job_open", "stranded",
             state_of({{"plan_state", 1}, {"wheel_left", 0}, {"wheel_right", 0}, {"_dock_distance_m", 40.0}}),
             std::nullopt},
        Case{"job_started", "job_started", state_of({{"plan_state", 3}}), "A job has started and the robot is out."},
        Case{"job_started_program", "job_started", state_of({{"plan_state", 1}, {"_scheduler_program", "  Front  "}}),
             "\u201cFront\u201d has started and the robot is out."},
        Case{"charging_break", "job_charging_break", state_of({{"planning_paused", 2}, {"planning_status", 0}}),
             "The job is not finished: the robot went back to the dock to charge."},
        Case{"charging_break_program", "job_charging_break",
             state_of({{"planning_paused", 2}, {"_scheduler_program", "Back"}}),
             "\u201cBack\u201d is not finished: the robot went back to the dock to charge."},
        Case{"charging_break_running", "job_charging_break", state_of({{"planning_paused", 2}, {"planning_status", 3}}),
             std::nullopt},
        Case{"finished_needs_proof", "job_finished", state_of({{"plan_state", 5}}), std::nullopt},
        Case{"finished", "job_finished",
             state_of({{"plan_state", 5}, {"_finish_after_run", true}, {"plan_area_total", 500}}),
             "The job finished. 5,382 sq ft (500 m\u00b2, 0.12 acres)."},
        Case{"finished_no_area", "job_finished", state_of({{"plan_state", 5}, {"_finish_after_run", true}}),
             "The job finished."},
        Case{"sign_in_missing", "yarbo_sign_in", state_of({{"_yarbo_sign_in", "missing"}}),
             "Corvale is not signed in to your Yarbo account, so it cannot reach the robot and nothing is being "
             "recorded. Open Corvale to sign in."},
        Case{"sign_in_refused", "yarbo_sign_in", state_of({{"_yarbo_sign_in", "refused"}}),
             "Yarbo stopped accepting the password Corvale had saved, so it cannot reach the robot and nothing is "
             "being recorded. Open Corvale to sign in again."},
        Case{"sign_in_outage", "yarbo_sign_in", state_of({{"_yarbo_sign_in", "unreachable"}}), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Without a _feet value the sentence is in feet; metres need an explicit false. The stall is a
// member of State like the boundary verdict, and without one the rule says nothing.
TEST(AlertRules, HomewardStallInTheOwnersUnits) {
  State state;
  EXPECT_EQ(say("not_getting_home", state), std::nullopt);
  homeward::Stall stall{RULES_NOW - 400, RULES_NOW, 12.0, 0.2, 30.0, 1.0, 2.0};
  state.homeward_stall = stall;
  EXPECT_EQ(say("not_getting_home", state), stall.sentence(true));
  state.set("_feet", false);
  EXPECT_EQ(say("not_getting_home", state), stall.sentence(false));
  // The expected texts above come from the stall itself, so they prove a choice of units only if
  // the two sentences differ.
  EXPECT_NE(stall.sentence(true), stall.sentence(false));
}

TEST(AlertRules, FaultCodeTags) {
  // Numbers and numeric text lead to the same tag, and fractions are cut, so 12.9 gives 12. Text
  // that is not a number becomes code 0.
  EXPECT_EQ(code_tag("error_code", "12"), "error_code:12");
  EXPECT_EQ(code_tag("error_code", 12.9), "error_code:12");
  EXPECT_EQ(code_tag("error_code", "twelve"), "error_code:0");
  // A tag needs a known fault field and a whole number after the colon, which may be negative. A
  // column that exists but holds no fault codes, such as speed, is refused.
  EXPECT_TRUE(tag_ok("error_code:12"));
  EXPECT_TRUE(tag_ok("lift_motor_err:-3"));
  EXPECT_FALSE(tag_ok("error_code:x"));
  EXPECT_FALSE(tag_ok("speed:3"));
  EXPECT_FALSE(tag_ok("error_code"));
  EXPECT_EQ(describe_tag("abnormal_ctrl_error:5"), "Controller fault code 5");
  // A tag that cannot be described comes back unchanged, so there is still something to show.
  EXPECT_EQ(describe_tag("speed:3"), "speed:3");

  const State state = state_of({{"error_code", 8}, {"abnormal_error_code", 3}});
  // The first field is muted, so the search goes on to the next one instead of giving up. The
  // result pairs the tag with its label.
  auto matched = matched_code("error", state, {"error_code:8"});
  ASSERT_TRUE(matched);
  EXPECT_EQ(matched->first, "abnormal_error_code:3");
  EXPECT_EQ(matched->second, "Fault code 3");
  // The stuck rule has no fault code fields, so there is nothing to match even though the state
  // holds codes.
  EXPECT_EQ(matched_code("stuck", state, {}), std::nullopt);
  EXPECT_EQ(matched_code("error", state, {"error_code:8", "abnormal_error_code:3"}), std::nullopt);
}

TEST(AlertRules, AreaPhrases) {
  // 100 square metres is 1,076.4 square feet, printed without decimals, and has no acres part. At
  // 500 the 0.1236 acres are added as 0.12.
  EXPECT_EQ(area_phrase(100), "1,076 sq ft (100 m\u00b2)");
  EXPECT_EQ(area_phrase(500), "5,382 sq ft (500 m\u00b2, 0.12 acres)");
  // Zero, negative, missing and unreadable areas all give empty text, so a caller can leave the
  // phrase out, as the job_finished case without an area does.
  EXPECT_EQ(area_phrase(0), "");
  EXPECT_EQ(area_phrase("x"), "");
  EXPECT_EQ(area_phrase(-4), "");
  EXPECT_EQ(area_phrase(sqlite::Value()), "");
}

TEST(AlertRules, PredicatesLeaveTheStateAlone) {
  State state = stopped_job({{"stuck", 1}});
  // The rules share one state during an evaluation, so a predicate that changed a value would
  // alter the answer of those after it. The copy is taken before the first rule runs and compared
  // after the last.
  const auto before = state.values;
  for (const Rule& rule : RULES) condition(rule.key)(state, RULES_NOW);
  EXPECT_EQ(state.values, before);
}

}  // namespace
}  // namespace corvale::alerts
