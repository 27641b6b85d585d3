/*
 * Drives AlertEngine through time by passing states and explicit times to evaluate, which returns
 * just the alerts newly raised by that call. Alerts already standing are read through
 * active_alerts, past ones through recent, and the keep callback collects in filed_ what would go
 * into the recording. Tests that restart an engine share one state file in the temporary
 * directory, so a second engine built from the same options picks up what the first one saved.
 */
#include "app/alerts/alerts_engine.h"

#include <fstream>

#include <gtest/gtest.h>

#include "app/base/json_text.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/temp_dir.h"

namespace corvale::alerts {
namespace {

constexpr double T0 = 1'700'000'000.0;

State stuck_state(bool stuck) {
  State state;
  state.set("stuck", stuck ? 1 : 0);
  return state;
}

// Only the rules a test names are on, so the others stay quiet.
std::map<std::string, bool> only(std::initializer_list<std::string> keys) {
  // All rules are first set to false and the named ones then to true. The order matters, since the
  // first loop would overwrite the second.
  std::map<std::string, bool> enabled;
  for (const Rule& rule : RULES) enabled[std::string(rule.key)] = false;
  for (const auto& key : keys) enabled[key] = true;
  return enabled;
}

class Engine : public ::testing::Test {
 protected:
  // The alerts directory is not created here; the engine makes it when it saves. The callback
  // points at the fixture, so an engine must not outlive the test body.
  EngineOptions options(std::initializer_list<std::string> keys) {
    EngineOptions o;
    o.enabled = only(keys);
    o.state_path = dir_.path() / "alerts" / "SN1.json";
    o.keep = [this](const Alert& alert) { filed_.push_back(alert); };
    return o;
  }
  // Reads what is on disk rather than the engine's memory, so it shows what a restart would find.
  Json state_file() {
    std::ifstream file(dir_.path() / "alerts" / "SN1.json");
    std::stringstream text;
    text << file.rdbuf();
    return json_text::parse(text.str());
  }
  testing::TempDir dir_;
  testing::FakeClock clock_{T0};
  std::vector<Alert> filed_;
};

// The dwell is inclusive: 299 seconds raise nothing and 300 do. The true state at T0 + 620
// restarts the false timer, so clearing counts from T0 + 700 and needs the full 120 seconds.
TEST_F(Engine, OneAlertAtTheDwellAFlickerKeepsItAndTwoMinutesFalseClearsIt) {
  AlertEngine engine(options({"stuck"}), clock_);
  EXPECT_TRUE(engine.evaluate(stuck_state(true), T0).empty());
  EXPECT_TRUE(engine.evaluate(stuck_state(true), T0 + 299).empty());
  const auto fired = engine.evaluate(stuck_state(true), T0 + 300);
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0].label, "Robot stuck");
  EXPECT_EQ(fired[0].detail, "The robot reports it is stuck (code 1).");
  EXPECT_EQ(fired[0].at, T0 + 300);
  EXPECT_TRUE(engine.evaluate(stuck_state(true), T0 + 400).empty());
  // False for 119 s, then true again: still the one alert.
  EXPECT_TRUE(engine.evaluate(stuck_state(false), T0 + 500).empty());
  EXPECT_TRUE(engine.evaluate(stuck_state(false), T0 + 619).empty());
  EXPECT_TRUE(engine.evaluate(stuck_state(true), T0 + 620).empty());
  EXPECT_EQ(engine.active_alerts().size(), 1u);
  // False for 120 s: cleared and filed with its end.
  engine.evaluate(stuck_state(false), T0 + 700);
  engine.evaluate(stuck_state(false), T0 + 820);
  EXPECT_TRUE(engine.active_alerts().empty());
  // An alert is filed twice, once when raised and once when cleared, and the second record keeps
  // the original start time.
  ASSERT_EQ(filed_.size(), 2u);
  EXPECT_EQ(filed_[1].cleared_at, T0 + 820);
  EXPECT_EQ(filed_[1].at, T0 + 300);
  // The next true spell waits its dwell again.
  EXPECT_TRUE(engine.evaluate(stuck_state(true), T0 + 900).empty());
  EXPECT_EQ(engine.evaluate(stuck_state(true), T0 + 1200).size(), 1u);
}

// The owner's time is in minutes, so 1.0 makes stuck fire after 60 seconds instead of 300. The
// struggling rule has no dwell and fires on the first call, and it is not returned again by the
// second.
TEST_F(Engine, OwnersTimeReplacesTheDwellAndZeroDwellFiresAtOnce) {
  auto o = options({"stuck", "struggling"});
  o.times_minutes = {{"stuck", 1.0}};
  AlertEngine engine(std::move(o), clock_);
  State state = stuck_state(true);
  state.set("_stuck_events", 3);
  const auto first = engine.evaluate(state, T0);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].key, "struggling");
  EXPECT_EQ(engine.evaluate(state, T0 + 60).size(), 1u);
}

TEST_F(Engine, SleptMovesTheTimers) {
  AlertEngine engine(options({"stuck"}), clock_);
  engine.evaluate(stuck_state(true), T0);
  engine.evaluate(stuck_state(true), T0 + 10);
  // Time asleep must not count towards a dwell. The start moves from T0 to T0 + 3600, so T0 + 3610
  // is only 10 seconds in and T0 + 3900 completes the 300.
  engine.slept(3600);
  EXPECT_TRUE(engine.evaluate(stuck_state(true), T0 + 3610).empty());
  EXPECT_EQ(engine.evaluate(stuck_state(true), T0 + 3900).size(), 1u);
  engine.slept(0);
  engine.slept(-5);
}

TEST_F(Engine, ARestartFromTheStateFileRaisesNothingAgain) {
  State state = stuck_state(true);
  state.set("error_code", 8);
  {
    // The inner block ends the first engine's life before the second one loads the same path.
    AlertEngine engine(options({"stuck", "error"}), clock_);
    ASSERT_EQ(engine.evaluate(state, T0).size(), 1u);  // error, at once
    ASSERT_EQ(engine.evaluate(state, T0 + 300).size(), 1u);
    engine.acknowledge("error", T0 + 310);
  }
  const Json saved = state_file();
  EXPECT_EQ(saved["active"]["error"]["tag"], "error_code:8");
  EXPECT_EQ(saved["active"]["error"]["acknowledgedAt"], T0 + 310);
  // The time is that of the last evaluate call that saw the code, not of the first one at T0.
  EXPECT_EQ(saved["seenCodes"]["error_code:8"], T0 + 300);

  AlertEngine again(options({"stuck", "error"}), clock_);
  EXPECT_EQ(again.active_alerts().size(), 2u);
  EXPECT_TRUE(again.recent().empty());  // restored, not put into the history
  EXPECT_TRUE(again.evaluate(state, T0 + 1000).empty());
  EXPECT_TRUE(again.evaluate(state, T0 + 2000).empty());
}

TEST_F(Engine, RestoreSkipsWhatItCannotRead) {
  AlertEngine engine(options({}), clock_);
  // Each entry is judged on its own, so a bad one does not cost the good ones. An unknown key and
  // an alert without a time are dropped, and an acknowledgement time of 0 is read as not
  // acknowledged. The error alert comes back even though all rules are off.
  engine.restore(Json{{"active",
                       {{"bogus", {{"label", "x"}, {"detail", "y"}, {"severity", "info"}, {"at", 1.0}}},
                        {"stuck", {{"label", "Robot stuck"}, {"detail", "y"}, {"severity", "critical"}}},
                        {"error",
                         {{"label", "Error reported"},
                          {"detail", "d"},
                          {"severity", "critical"},
                          {"at", 5.0},
                          {"acknowledgedAt", 0},
                          {"tag", ""}}}}},
                      {"seenCodes", {{"error_code:3", 7.0}, {"speed:1", 8.0}, {"error_code:4", "soon"}}},
                      {"falseSince", {{"stuck", 9.0}, {"nope", 1.0}}}});
  const auto active = engine.active_alerts();
  ASSERT_EQ(active.size(), 1u);
  EXPECT_EQ(active[0]["key"], "error");
  EXPECT_EQ(active[0]["acknowledgedAt"], nullptr);
  EXPECT_EQ(active[0]["tag"], nullptr);
  // A field that holds no fault codes (speed) and a time that is not a number are both left out.
  EXPECT_EQ(engine.seen(), (std::map<std::string, double>{{"error_code:3", 7.0}}));
  // The false timer of stuck survives although its alert was dropped, because the two lists are
  // read separately.
  EXPECT_EQ(engine.state_payload()["falseSince"], (Json{{"stuck", 9.0}}));
  engine.restore(Json::array());  // not an object: nothing
}

TEST_F(Engine, AnUnreadableStateFileStartsEmpty) {
  std::filesystem::create_directories(dir_.path() / "alerts");
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // engine reads it.
  std::ofstream(dir_.path() / "alerts" / "SN1.json") << "{not json";
  AlertEngine engine(options({"stuck"}), clock_);
  EXPECT_TRUE(engine.active_alerts().empty());
}

TEST_F(Engine, SwitchingARuleOffClearsItsAlert) {
  AlertEngine engine(options({"error"}), clock_);
  State state;
  state.set("error_code", 8);
  ASSERT_EQ(engine.evaluate(state, T0).size(), 1u);
  // Switching off does not clear the alert by itself. The next evaluate does, without waiting the
  // usual two minutes, and switching the rule on again lets the same code raise a new alert.
  engine.set_enabled(only({}));
  EXPECT_FALSE(engine.is_on("error"));
  engine.evaluate(state, T0 + 20);
  EXPECT_TRUE(engine.active_alerts().empty());
  engine.set_enabled(only({"error"}));
  EXPECT_EQ(engine.evaluate(state, T0 + 40).size(), 1u);
  EXPECT_FALSE(engine.is_on("simulated"));
}

TEST_F(Engine, SeenCodesKeepTheNewestForty) {
  // No rule is on, so codes are remembered whether or not they raise an alert. Code 1 has the
  // oldest time and is the one dropped when the 41st arrives.
  AlertEngine engine(options({}), clock_);
  for (int code = 1; code <= 41; ++code) {
    State state;
    state.set("error_code", code);
    engine.evaluate(state, T0 + code);
  }
  const auto seen = engine.seen();
  EXPECT_EQ(seen.size(), SEEN_LIMIT);
  EXPECT_FALSE(seen.contains("error_code:1"));
  EXPECT_TRUE(seen.contains("error_code:41"));
}

TEST_F(Engine, AcknowledgeCountsAndSavesOnlyWithATarget) {
  AlertEngine engine(options({"error", "battery_overheated", "yarbo_sign_in", "battery_low"}), clock_);
  EXPECT_EQ(engine.acknowledge("battery_low", T0), 0);
  // Nothing was active to acknowledge, so no file may be written.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "alerts" / "SN1.json"));
  State state;
  state.set("error_code", 8);
  state.set("_yarbo_sign_in", "missing");
  state.set("cell_temp_1", 55);
  engine.evaluate(state, T0);
  // The second call, 120 seconds later, gives rules with a dwell time to fire. The battery_low
  // rule stays quiet because the state carries no battery level.
  engine.evaluate(state, T0 + 120);
  EXPECT_EQ(engine.active_alerts().size(), 3u);
  // Without a key, all active alerts are acknowledged and counted.
  EXPECT_EQ(engine.acknowledge(std::nullopt, T0 + 130), 3);
  for (const auto& alert : engine.active_alerts()) EXPECT_EQ(alert["acknowledged"], true);
}

TEST_F(Engine, HistoryHoldsTwoHundredAndRecentShowsTwentyFive) {
  auto o = options({"error"});
  // With no clearing delay the first false evaluation ends an alert, so each pass of the loop
  // makes one complete alert. Of the 210, the history keeps the newest 200.
  o.clear_after_s = 0;
  o.state_path.reset();
  AlertEngine engine(std::move(o), clock_);
  State on;
  on.set("error_code", 8);
  for (int i = 0; i < 210; ++i) {
    engine.evaluate(on, T0 + 2 * i);
    engine.evaluate(State{}, T0 + 2 * i + 1);
  }
  const auto recent = engine.recent();
  ASSERT_EQ(recent.size(), 25u);
  EXPECT_EQ(recent[0]["at"], T0 + 2 * 209);
  EXPECT_EQ(recent[1]["at"], T0 + 2 * 208);
  EXPECT_EQ(engine.recent(1000).size(), 200u);
}

TEST_F(Engine, SnapshotSortsBySeverityThenNewest) {
  AlertEngine engine(options({"battery_low", "error"}), clock_);
  State state;
  state.set("battery_capacity", 10);
  engine.evaluate(state, T0);
  engine.evaluate(state, T0 + 60);  // the warning at T0 + 60
  state.set("error_code", 3);
  // This call goes back in time on purpose: the critical alert gets an older start than the
  // warning, so sorting by time alone would put it second.
  engine.evaluate(state, T0 + 30);  // the critical earlier in time
  const Json snapshot = engine.snapshot();
  ASSERT_EQ(snapshot["active"].size(), 2u);
  EXPECT_EQ(snapshot["active"][0]["severity"], "critical");
  EXPECT_EQ(snapshot["rules"].size(), 18u);
  EXPECT_EQ(snapshot["rules"][0]["dwellSeconds"], 300.0);
  EXPECT_EQ(snapshot["faultCodes"][0]["tag"], "error_code:3");
  EXPECT_EQ(snapshot["silenceMinutes"], 15.0);
}

TEST_F(Engine, TestAlertIsHeldNeverEvaluatedAwayAndNotRestored) {
  AlertEngine engine(options({"error"}), clock_);
  Alert test;
  test.key = std::string(SIMULATED);
  test.label = "Test alert";
  test.detail = "This is a test.";
  test.severity = "critical";
  test.at = T0;
  const Alert held = engine.hold_test_alert(test);
  // The ten calls span 540 seconds with nothing wrong, well past the clearing time, and the test
  // alert still stands.
  for (int i = 0; i < 10; ++i) engine.evaluate(State{}, T0 + 60 * i);
  EXPECT_EQ(engine.snapshot()["active"][0]["key"], "simulated");
  EXPECT_EQ(engine.acknowledge(std::nullopt, T0 + 700), 1);
  EXPECT_TRUE(filed_.empty());  // a test is never filed in the recording
  engine.evaluate(
      [] {
        State s;
        s.set("error_code", 1);
        return s;
      }(),
      T0 + 710);
  // Both engines use the same path, and this one finds the error alert but not the test alert.
  AlertEngine restarted(options({"error"}), clock_);
  EXPECT_EQ(restarted.active_alerts().size(), 1u);
  EXPECT_EQ(restarted.active_alerts()[0]["key"], "error");

  // Holding a second test alert replaces the first. Both start from the same struct, so what tells
  // them apart is in the returned copy; pass that one to end_test_alert.
  const Alert later = engine.hold_test_alert(test);
  engine.end_test_alert(held, T0 + 720);  // an older one leaves the newer held
  EXPECT_EQ(engine.active_alerts().size(), 2u);
  engine.end_test_alert(later, T0 + 730);
  EXPECT_EQ(engine.active_alerts().size(), 1u);
}

TEST_F(Engine, AFailingKeepDoesNotStopTheAlert) {
  auto o = options({"error"});
  // Filing comes second to alerting: an exception from the callback must not escape evaluate or
  // lose the alert.
  o.keep = [](const Alert&) { throw std::runtime_error("database is locked"); };
  AlertEngine engine(std::move(o), clock_);
  State state;
  state.set("error_code", 2);
  EXPECT_EQ(engine.evaluate(state, T0).size(), 1u);
}

TEST_F(Engine, MutedTagRaisesNothingAndClearTagEndsIt) {
  AlertEngine engine(options({"error"}), clock_);
  State state;
  state.set("error_code", 8);
  ASSERT_EQ(engine.evaluate(state, T0)[0].tag, "error_code:8");
  // Muting stops new alerts, and clear_tag ends the one already standing at once. The state still
  // reports code 8 afterwards, and with no dwell it would be raised again if it were not muted.
  engine.set_muted({"error_code:8"});
  engine.clear_tag("error_code:8", T0 + 5);
  EXPECT_TRUE(engine.active_alerts().empty());
  EXPECT_TRUE(engine.evaluate(state, T0 + 200).empty());
}

}  // namespace
}  // namespace corvale::alerts
