// The alert routes through the real handler and gates over a real alert loop and recording:
// active alerts in severity order across two engines and narrowed to one robot, acknowledging,
// muting, the settings save with its whole-replaced and clamped times and kept secrets, the
// test alert that ends by its timer, the ntfy topic and its code, and who may reach which route.
#include "app/routes/alert_routes.h"

#include <gtest/gtest.h>

#include "app/base/json_text.h"
#include "app/service/alert_loop.h"
#include "app/web/auth.h"
#include "tests/fakes/owner_settings.h"
#include "tests/fakes/site_fixture.h"
#include "tests/fakes/temp_dir.h"

namespace corvale::alert_routes {
namespace {

const std::string SN1 = "SERIAL0001";
const std::string SN2 = "SERIAL0002";
constexpr double NINE = 1780304400.0;  // 09:00 UTC
// 1780308000, one hour after NINE. The fixture's clock stands a minute later, so alerts raised at
// either time lie in the past.
constexpr double TEN = NINE + 3600.0;

config::Settings two_robots() {
  return testing::owner_settings(
      {{.host = "10.0.0.5", .serial = SN1, .name = "Front"}, {.host = "10.0.0.6", .serial = SN2, .name = "Back"}});
}

// The value is stored as a 64-bit integer, hence the cast from int.
alerts::State fault(int code) {
  alerts::State state;
  state.set("error_code", std::int64_t{code});
  return state;
}

// The state of a robot last heard from at this time; evaluated late enough after it, it raises the
// "silent" alert.
alerts::State quiet_since(double at) {
  alerts::State state;
  state.set("_last_message_at", at);
  return state;
}

class AlertRoutesTest : public ::testing::Test {
 protected:
  // Builds the service from the bottom up: the clock and serials, the recording, the alert loop
  // over both, and last the routes over them all. The order matters, since the loop is given the
  // store and the context is given the loop's services.
  explicit AlertRoutesTest(config::Settings settings = two_robots()) : web_(std::move(settings)) {
    // advance() takes a step and not a time, so the present reading is subtracted; the clock ends
    // at 10:01.
    web_.clock.advance(TEN + 60 - web_.clock.wall());
    web_.serials = {SN1, SN2};
    // The flush timer is off, so no timer writes to the recording behind the test's back.
    store_ = std::make_unique<storage::Storage>(dir_.path() / "corvale.db",
                                                storage::StorageOptions{.flush_timer = false}, web_.clock);
    alert_loop::Hooks hooks;
    // The loop learns which robots to watch, and their names, from these hooks. They are where
    // "Front" and "Back" in the replies come from.
    hooks.watched_serials = [] { return std::vector<std::string>{SN1, SN2}; };
    hooks.robot_name = [](const std::string& serial) { return serial == SN1 ? "Front" : "Back"; };
    hooks.online = [] { return true; };
    web_.services.alerts = std::make_unique<alert_loop::AlertLoop>(
        alert_loop::Parts{web_.settings, *store_, dir_.path(), web_.clock, nullptr, std::move(hooks)});
    // The scheduling function just notes the delay and the callback. A test reads the delay and
    // runs the callback itself, so a test alert of 5 seconds ends without waiting.
    context_ = std::make_unique<Context>(Context{
        web_.settings, web_.services, *store_, web_.clock,
        [this](double seconds, std::function<void()> fire) { timers_.emplace_back(seconds, std::move(fire)); }});
    register_routes(web_.site.routes, *context_);
  }
  // web_ is declared first and so destroyed last. Without this reset the alert loop inside it
  // would outlive store_, which it was built on.
  ~AlertRoutesTest() override { web_.services.alerts.reset(); }

  services::Alerts& alerts() { return *web_.services.alerts; }
  Json get(const std::string& target) { return json_text::parse(web_.get(target).body); }
  // Gives the status with the parsed body; an empty body becomes a null Json instead of a parse
  // failure.
  std::pair<int, Json> post(const std::string& target, const std::string& body) {
    const web::Reply reply = web_.post(target, body);
    return {reply.status, reply.body.empty() ? Json() : json_text::parse(reply.body)};
  }
  // A critical fault on the front robot at 09:00 and a warning on the back one at 10:00.
  void raise_two() {
    // Evaluates the engines directly, at chosen times, without going through the loop. The size of
    // 1 proves that each call raised exactly one alert, which the tests that follow rely on.
    ASSERT_EQ(alerts().engine_for(SN1)->evaluate(fault(5), NINE).size(), 1u);
    // Last heard from at 09:00 and judged at 10:00, so an hour of silence.
    ASSERT_EQ(alerts().engine_for(SN2)->evaluate(quiet_since(TEN - 3600), TEN).size(), 1u);
  }

  testing::SiteFixture web_;
  // Holds the database file, so it stands before store_: the store is destroyed first and the
  // folder after it.
  testing::TempDir dir_;
  std::unique_ptr<storage::Storage> store_;
  std::unique_ptr<Context> context_;
  std::vector<std::pair<double, std::function<void()>>> timers_;
};

TEST_F(AlertRoutesTest, ActiveAlertsComeBySeverityAcrossEnginesAndNarrowToThePickedRobot) {
  raise_two();
  const Json all = get("/api/alerts");
  // The critical alert is the older of the two, so newest-first order would put "Back" on top;
  // "Front" on top shows that severity decides. The history below holds the same pair in the
  // opposite order.
  ASSERT_EQ(all["active"].size(), 2u);
  EXPECT_EQ(all["active"][0]["severity"], "critical");
  EXPECT_EQ(all["active"][0]["robot"], "Front");
  EXPECT_EQ(all["active"][1]["severity"], "warning");
  EXPECT_EQ(all["active"][1]["robot"], "Back");
  EXPECT_EQ(all["robots"], 2);
  // The kept history comes from the recording, newest first.
  ASSERT_EQ(all["recent"].size(), 2u);
  EXPECT_EQ(all["recent"][0]["key"], "silent");
  EXPECT_EQ(all["recent"][0]["acknowledged"], false);
  EXPECT_EQ(all["recent"][0]["delivered"], Json::array());

  const Json back = get("/api/alerts?robot=" + SN2);
  ASSERT_EQ(back["active"].size(), 1u);
  EXPECT_EQ(back["active"][0]["key"], "silent");
  // Narrowed to one robot, the reply leaves the name null, both here and in the history.
  EXPECT_TRUE(back["active"][0]["robot"].is_null());
  EXPECT_EQ(back["robots"], 1);
  ASSERT_EQ(back["recent"].size(), 1u);
  EXPECT_TRUE(back["recent"][0]["robot"].is_null());
}

TEST_F(AlertRoutesTest, ThePayloadCarriesTheRulesTheSettingsAndTheChannels) {
  // Sets values whose traces in the payload are checked below: one changed time, a wall token, a
  // password and two recovery hashes.
  web_.settings.change([](config::Settings& s) {
    s.alert_times = {{"stuck", 7}};
    s.notify_ntfy = true;  // no topic: not a working channel
    s.require_login = true;
    s.wall_requires_login = true;
    s.wall_token = "wall-secret";
    s.admin_password = "hash";
    s.recovery_hashes = Json::array({"a", "b"});
  });
  // require_login was just switched on, so the plain get() helper would be refused; this request
  // carries a session cookie.
  std::string token = web_.site.sessions.issue();
  const Json body =
      json_text::parse(web_.get("/api/alerts", {{"Cookie", std::string(auth::COOKIE) + "=" + token}}).body);
  EXPECT_EQ(body["rules"].size(), alerts::RULES.size());
  // Comparing the dumped text pins the order of the fields and the number form 6.0 as well as the
  // values.
  EXPECT_EQ(body["tunableTimes"][0].dump(),
            R"({"key":"not_getting_home","label":"Cannot get back to the dock","default":6.0,"min":2.0,"max":30.0})");
  // Only the owner's own times are listed; the defaults stand in "tunableTimes".
  EXPECT_EQ(body["times"], (Json{{"stuck", 7}}));
  EXPECT_EQ(body["channels"], (Json{{"screen", true}, {"toast", true}, {"ntfy", false}, {"email", false}}));
  EXPECT_EQ(body["wallUrl"], "wall?token=wall-secret");
  EXPECT_EQ(body["hasPassword"], true);
  // The number of hashes, 2, is reported and not the hashes.
  EXPECT_EQ(body["recoveryLeft"], 2);
  EXPECT_EQ(body["delivery"], Json::array());
  EXPECT_EQ(body["broken"], Json::array());
  EXPECT_TRUE(body["banner"].is_array());
}

TEST_F(AlertRoutesTest, AcknowledgingSilencesEveryActiveAlertOrTheOneNamed) {
  raise_two();
  // No active alert has this key, so nothing is silenced, and that is not an error.
  EXPECT_EQ(post("/api/alerts/ack", R"({"key": "stuck"})").second["silenced"], 0);
  EXPECT_EQ(post("/api/alerts/ack", R"({"key": "error"})").second["silenced"], 1);
  // With no key the count covers both active alerts, the one acknowledged just above included: 2
  // and not 1.
  const auto [status, body] = post("/api/alerts/ack", "{}");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body, (Json{{"ok", true}, {"silenced", 2}}));
  EXPECT_EQ(get("/api/alerts")["active"][0]["acknowledged"], true);
}

TEST_F(AlertRoutesTest, MutingKeepsOneCopyAtTheEndAndEndsTheAlertUnmutingClearsNothing) {
  // The tag under test stands first, so that moving it to the end can be seen.
  web_.settings.change([](config::Settings& s) { s.alert_muted_codes = {"error_code:5", "charge_error:2"}; });
  ASSERT_EQ(alerts().engine_for(SN1)->evaluate(fault(5), NINE).size(), 0u);  // muted
  // Unmuting lets the same fault raise an alert again, which gives the next step something to end.
  post("/api/alerts/mute", R"({"tag": "error_code:5", "on": false})");
  ASSERT_EQ(alerts().engine_for(SN1)->evaluate(fault(5), NINE).size(), 1u);

  // Without "on" the request means mute. The tag was taken out above, so it now goes behind
  // "charge_error:2", and the running alert for it ends.
  auto [status, body] = post("/api/alerts/mute", R"({"tag": "error_code:5"})");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body["muted"], (Json{"charge_error:2", "error_code:5"}));
  EXPECT_TRUE(get("/api/alerts")["active"].empty());
  // Muting a muted tag leaves the list as it was, with no second copy.
  body = post("/api/alerts/mute", R"({"tag": "error_code:5"})").second;
  EXPECT_EQ(body["muted"], (Json{"charge_error:2", "error_code:5"}));
  EXPECT_EQ(web_.settings.copy().alert_muted_codes, (Json{"charge_error:2", "error_code:5"}));

  // An alert of another kind is active while a tag is unmuted; it must still be there afterwards.
  ASSERT_EQ(alerts().engine_for(SN2)->evaluate(quiet_since(TEN - 3600), TEN).size(), 1u);
  body = post("/api/alerts/mute", R"({"tag": "charge_error:2", "on": false})").second;
  EXPECT_EQ(body["muted"], (Json{"error_code:5"}));
  EXPECT_EQ(get("/api/alerts")["active"].size(), 1u);

  // A tag needs a known kind and a code. These lack the code, name an unknown kind, or leave the
  // tag out.
  for (const char* bad : {R"({"tag": "error_code"})", R"({"tag": "nonsense:5"})", "{}"}) {
    const auto [code, refusal] = post("/api/alerts/mute", bad);
    EXPECT_EQ(code, 400) << bad;
    EXPECT_EQ(refusal, (Json{{"error", "unknown fault code"}})) << bad;
  }
}

TEST_F(AlertRoutesTest, SavingSettingsReplacesTheTimesWholeClampedAndKeepsWhatWasLeftEmpty) {
  // Starting values that differ from what is posted, so that a kept value and a replaced one can
  // be told apart.
  web_.settings.change([](config::Settings& s) {
    s.alert_times = {{"rtk_lost", 3}, {"stuck", 5}};
    s.smtp_password = "old-secret";
    s.smtp_port = 2525;
  });
  const auto [status, body] = post("/api/alerts/settings", R"({
      "times": {"stuck": 99, "bogus": 4, "rtk_lost": null},
      "smtpPassword": "", "smtpPort": "abc", "smtpHost": "  mail.example  ",
      "rules": {"stuck": false, "no_such_rule": true}, "silenceMinutes": "20", "batteryPercent": null,
      "enabled": false, "stopIfOffMap": true})");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body, (Json{{"ok", true}}));
  const config::Settings s = web_.settings.copy();
  // The posted times take the place of the old ones: "stuck" is cut from 99 to its maximum of 30,
  // the unknown name is dropped, and null removes "rtk_lost". Merging would have left "rtk_lost"
  // at 3.
  EXPECT_EQ(s.alert_times, (Json{{"stuck", 30.0}}));
  EXPECT_EQ(s.smtp_password, "old-secret");
  // "abc" is no port, so the old one stays, and the save as a whole still succeeds.
  EXPECT_EQ(s.smtp_port, 2525);
  EXPECT_EQ(s.smtp_host, "mail.example");
  // A rule name the service does not know is not stored.
  EXPECT_EQ(s.alert_rules, (Json{{"stuck", false}}));
  // Numbers may come as text, as "20" does here.
  EXPECT_EQ(s.alert_silence_minutes, 20.0);
  EXPECT_EQ(s.alert_battery_percent, 15.0);
  EXPECT_FALSE(s.alerts_enabled);
  EXPECT_TRUE(s.stop_if_off_map);
  // The engine follows the saved rule at once, without a restart.
  EXPECT_FALSE(alerts().engine_for(SN1)->is_on("stuck"));

  post("/api/alerts/settings", R"({"smtpPassword": "new-secret", "smtpPort": "465"})");
  EXPECT_EQ(web_.settings.copy().smtp_password, "new-secret");
  EXPECT_EQ(web_.settings.copy().smtp_port, 465);
  // The new e-mail channel is in the rebuilt notifier.
  EXPECT_EQ(alerts().notifier()->channels().size(), 1u);  // the screen; e-mail is still switched off
}

TEST_F(AlertRoutesTest, ATestAlertIsCriticalUnlessToldAndEndsByItsTimerEvenWhenAcknowledged) {
  const auto [status, body] = post("/api/alerts/simulate", R"({"seconds": 5, "severity": "bogus"})");
  EXPECT_EQ(status, 200);
  // The unknown severity is not refused but becomes "critical", and the reply tells the caller
  // what was used.
  EXPECT_EQ(body, (Json{{"ok", true}, {"seconds", 5.0}, {"severity", "critical"}}));
  Json active = get("/api/alerts")["active"];
  ASSERT_EQ(active.size(), 1u);
  EXPECT_EQ(active[0]["key"], "simulated");
  EXPECT_EQ(active[0]["detail"],
            "This is a test. Nothing is wrong with your robot. It will clear itself in 5 seconds.");
  EXPECT_EQ(alerts().screen()->recent().back().title, "Test alert");
  // Acknowledging leaves the alert active, so its timer still has something to end.
  post("/api/alerts/ack", "{}");
  ASSERT_EQ(timers_.size(), 1u);
  EXPECT_EQ(timers_[0].first, 5.0);
  // Runs the recorded callback, in place of five seconds passing.
  timers_[0].second();
  EXPECT_TRUE(get("/api/alerts")["active"].empty());
}

TEST_F(AlertRoutesTest, ATestAlertsSecondsAreClampedAndMustBeANumber) {
  struct Case {
    const char* body;
    int status;
    double seconds;
  };
  // Numbers are held between 1 and 3600, so -5 gives 1 and 100000 gives 3600. An empty text or no
  // value gives 60, "12" is read as 12, and "soon" or a list is refused.
  for (const Case& c :
       {Case{R"({"seconds": -5})", 200, 1.0}, Case{R"({"seconds": 100000})", 200, 3600.0},
        Case{R"({"seconds": ""})", 200, 60.0}, Case{"{}", 200, 60.0}, Case{R"({"seconds": "12"})", 200, 12.0},
        Case{R"({"seconds": "soon"})", 400, 0}, Case{R"({"seconds": [1]})", 400, 0}}) {
    // Starts each case with no timers, so the size below counts this request's alone.
    timers_.clear();
    const auto [status, body] = post("/api/alerts/simulate", c.body);
    EXPECT_EQ(status, c.status) << c.body;
    if (c.status != 200) {
      // A refused request must not leave a timer behind.
      EXPECT_TRUE(timers_.empty()) << c.body;
      continue;
    }
    EXPECT_EQ(body["seconds"], c.seconds) << c.body;
    ASSERT_EQ(timers_.size(), 1u);
    EXPECT_EQ(timers_[0].first, c.seconds);
    // Ends this case's alert before the next one starts; the check after the loop relies on it.
    timers_[0].second();
  }
  EXPECT_TRUE(get("/api/alerts")["active"].empty());
}

TEST_F(AlertRoutesTest, TopicsAreNewEachTimeAndTheirCodeIsDrawnWhenItFits) {
  const std::string a = post("/api/alerts/new-topic", "{}").second["topic"];
  const std::string b = post("/api/alerts/new-topic", "{}").second["topic"];
  EXPECT_NE(a, b);
  // Searching back from position 0 tests the prefix alone, as the rest of the topic is new each
  // time.
  EXPECT_EQ(a.rfind("corvale-", 0), 0u);

  // The spaces around the topic are no obstacle, while a topic of spaces alone counts as none.
  auto [status, body] = post("/api/alerts/topic-qr", R"({"topic": "  corvale-0123456789abcdef  "})");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body["svg"].get<std::string>().rfind("<svg", 0), 0u);
  std::tie(status, body) = post("/api/alerts/topic-qr", R"({"topic": "   "})");
  EXPECT_EQ(status, 400);
  EXPECT_EQ(body, (Json{{"ok", false}, {"message", "No topic to encode."}}));
  // 400 characters are more than the code can hold, so the drawing fails and the reason is passed
  // on with status 400.
  std::tie(status, body) = post("/api/alerts/topic-qr", Json{{"topic", std::string(400, 't')}}.dump());
  EXPECT_EQ(status, 400);
  EXPECT_EQ(body["message"].get<std::string>().rfind("Could not draw a code: ", 0), 0u);
}

TEST_F(AlertRoutesTest, TheHistoryListsTheCoresEpisodesInTheWindow) {
  raise_two();
  const Json front = get("/api/alerts/history?robot=" + SN1);
  ASSERT_EQ(front["alerts"].size(), 1u);
  EXPECT_EQ(front["alerts"][0]["key"], "error");
  EXPECT_EQ(front["alerts"][0]["serial"], SN1);
  EXPECT_TRUE(front["alerts"][0]["acknowledgedAt"].is_null());
  // The window closes years before the fault was raised, so the same robot's list is empty.
  EXPECT_TRUE(get("/api/alerts/history?robot=" + SN1 + "&from=2020-01-01&to=2020-01-02")["alerts"].empty());
}

TEST_F(AlertRoutesTest, UnknownActionsAreNotFound) { EXPECT_EQ(web_.post("/api/alerts/explode", "{}").status, 404); }

// Who may reach the routes: with the site login on, a session everything, the wall token only
// the acknowledgement; a post from another site never.
TEST(AlertRouteGates, LoginSessionWallTokenAndCrossSitePosts) {
  struct Case {
    bool login;
    std::string who;  // "session", "token" or "none"
    std::string method;
    std::string route;
    int status;
  };
  std::vector<Case> cases;
  for (bool login : {false, true}) {
    for (const std::string who : {"session", "token", "none"}) {
      // Without the site login everyone counts as the owner, whatever they carry; with it, only a
      // session does.
      const bool owner = !login || who == "session";
      cases.push_back({login, who, "POST", "/api/alerts/ack", owner || who == "token" ? 200 : 401});
      // The owner's expected 400 comes from the route itself, which finds no tag in "{}". It
      // proves the request got past the gate, whereas 401 means it was stopped there.
      cases.push_back({login, who, "POST", "/api/alerts/mute", owner ? 400 : 401});
      cases.push_back({login, who, "GET", "/api/alerts", owner ? 200 : 401});
      cases.push_back({login, who, "POST", "/api/alerts/new-topic", owner ? 200 : 401});
    }
  }
  for (const Case& c : cases) {
    config::Settings settings;
    settings.licence_accepted = true;
    settings.require_login = c.login;
    settings.admin_password = c.login ? auth::hash_password("site", std::string(32, 'b')) : "";
    settings.wall_requires_login = true;
    settings.wall_token = "wall-secret";
    // A fresh site for each case, so no session or setting carries over from the one before.
    testing::SiteFixture web(settings);
    testing::TempDir dir;
    storage::Storage store(dir.path() / "corvale.db", storage::StorageOptions{.flush_timer = false}, web.clock);
    web.services.alerts = std::make_unique<alert_loop::AlertLoop>(
        alert_loop::Parts{web.settings, store, dir.path(), web.clock, nullptr, {}});
    Context context{web.settings, web.services, store, web.clock, [](double, std::function<void()>) {}};
    register_routes(web.site.routes, context);
    web::Headers headers;
    std::string target = c.route;
    if (c.who == "session") headers.add("Cookie", std::string(auth::COOKIE) + "=" + web.site.sessions.issue());
    if (c.who == "token") target += "?token=wall-secret";
    const web::Reply reply = web.ask(c.method, target, {headers, c.method == "POST" ? "{}" : ""});
    EXPECT_EQ(reply.status, c.status) << c.login << " " << c.who << " " << c.method << " " << c.route;
    // The same post with the same credentials, now with another site's Origin, must give 403, even
    // where the route would have said 400. Posts already refused with 401 are left out.
    if (c.method == "POST" && reply.status != 401) {
      web::Headers foreign = headers;
      foreign.add("Origin", "http://evil.example");
      EXPECT_EQ(web.ask("POST", target, {foreign, "{}"}).status, 403) << c.route;
    }
    // web is declared before store and so outlives it; the alert loop has to go while the store is
    // still there.
    web.services.alerts.reset();
  }
}

}  // namespace
}  // namespace corvale::alert_routes
