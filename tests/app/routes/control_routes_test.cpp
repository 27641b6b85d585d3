// The control routes over a fake fleet whose links speak to fake carrier lines: the gates of
// both families, the command path's order, the control password and its throttle, the
// recording switches, and the camera routes against the fake camera account API.
#include "app/routes/control_routes.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/base/json_text.h"
#include "app/store/storage.h"
#include "app/web/auth.h"
#include "tests/app/robot/control_fixture.h"
#include "tests/fakes/fake_camera_api.h"
#include "tests/fakes/fake_cloud_api.h"
#include "tests/fakes/fake_fleet.h"
#include "tests/fakes/fake_recorder.h"
#include "tests/fakes/idle_services.h"
#include "tests/fakes/owner_settings.h"
#include "tests/fakes/site_fixture.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/test_ca.h"

namespace corvale::control_routes {
namespace {

using control::RobotControl;
using control::test::FakeLine;
using control::test::paced;
using Names = std::vector<std::string>;

// Each test builds a site, sends requests through its registered routes, then compares the reply
// with what the fake lines, scheduler, mowing direction or settings recorded. Commands that make a
// link wait run under paced() on the fleet's clock, while the wait after wrong passwords is moved
// by the site's clock. A test that needs control already held calls controlling() first, which
// also empties the line's log so that later lists hold just the commands under test.
const std::string SN1 = "SERIAL0001";
const std::string SN2 = "SERIAL0002";

using testing::FakeFleet;

// Every stand-down, with what the robot had been sent by then.
struct RecordingScheduler final : testing::IdleScheduler {
  // Copies the names already sent at the moment of the call, which lets a test check order and not
  // just that the call happened. Both vectors grow together, so entry i of one belongs to entry i
  // of the other. With no fleet set, the copy is an empty list.
  void stand_down(const std::string& serial, const std::string&) override {
    calls.push_back(serial);
    sent_before.push_back(fleet ? fleet->line(serial).names() : Names{});
  }
  FakeFleet* fleet = nullptr;
  std::vector<std::string> calls;
  std::vector<Names> sent_before;
};

// Folds the serial, the reason and the number of commands sent so far into one string, for example
// "SERIAL0001: manual start of plan 7 after 0". A zero at the end means the sync came before
// anything went to the robot. The fleet pointer must be set before sync() is called.
struct RecordingDirection final : testing::IdleMowingDirection {
  Json sync(const std::string& serial, const std::string& reason) override {
    calls.push_back(serial + ": " + reason + " after " + std::to_string(fleet->line(serial).names().size()));
    return Json::object();
  }
  FakeFleet* fleet = nullptr;
  std::vector<std::string> calls;
};

config::Settings robots(std::vector<std::string> serials) {
  config::Settings settings = testing::owner_settings();
  for (const auto& serial : serials)
    settings.robots.push_back({.host = "10.0.0." + serial.substr(9), .serial = serial});
  return settings;
}

// Joins the fake fleet and the recording services to the route context. The constructor body runs
// after the members below are built, so the fleet's address and the context are ready for use
// there. The recording services replace the fixture's own before the routes are registered.
struct ControlSite : testing::SiteFixture {
  explicit ControlSite(config::Settings settings = robots({SN1})) : SiteFixture(std::move(settings)) {
    auto scheduler_fake = std::make_unique<RecordingScheduler>();
    scheduler_fake->fleet = &fleet;
    // The typed pointer is taken before the move because the services then own the object, and
    // calls can be read only through the recording type. It does not own anything and is good for
    // as long as the services keep that scheduler.
    scheduler = scheduler_fake.get();
    services.scheduler = std::move(scheduler_fake);
    auto direction_fake = std::make_unique<RecordingDirection>();
    direction_fake->fleet = &fleet;
    direction = direction_fake.get();
    services.mowing_direction = std::move(direction_fake);
    register_routes(site.routes, context);
  }

  Json answer(const web::Reply& reply) { return json_text::parse(reply.body); }
  // A command whose link paces itself on the fleet's clock, the robot's reply at `events`.
  web::Reply command(const std::string& target, const std::string& body, std::vector<control::test::At> events = {},
                     web::Headers headers = {}) {
    web::Reply reply;
    // The reply is filled in from inside the lambda, so it is complete once paced() returns.
    // Events carry a time on the fleet's clock and an action, which is how a test has the robot
    // answer while the command is still waiting.
    paced(
        fleet.clock, [&] { reply = post(target, body, headers); }, std::move(events));
    return reply;
  }
  // The link built and holding control, its log cleared.
  RobotControl& controlling(const std::string& serial) {
    // Building the link and granting control may leave entries in the line's log, so the log is
    // cleared last. The fleet goes on holding the link, which existing() can find later, so the
    // returned reference does not depend on this local pointer.
    auto link = fleet.get("h", serial, 1883);
    fleet.line(serial).grant();
    fleet.line(serial).clear();
    return *link;
  }
  web::Headers cookie(const std::string& token) { return {{"Cookie", std::string(auth::COOKIE) + "=" + token}}; }

  FakeFleet fleet;
  RecordingScheduler* scheduler = nullptr;
  RecordingDirection* direction = nullptr;
  recorders::Table recorders;
  // Counts how often the routes call the context's invalidation callback. That callback captures
  // this object's address, so the site must stay where it was built.
  int invalidations = 0;
  storage::Storage store{folder.path() / "corvale.db"};
  Context context{site,
                  settings,
                  services,
                  recorders,
                  &fleet,
                  [] { return true; },
                  [] {
                    return Json{{"running", false}};
                  },
                  [this] { ++invalidations; },
                  [] { return std::vector<std::string>{SN1}; },
                  {},
                  &store};
};

// Stores only the hash of the control password, whose plain text is "drive-me" in the login bodies
// and bearer tokens below. The site login gets a different password, so a request cannot pass one
// check by presenting the other's secret.
config::Settings with_password(config::Settings settings, bool site_login = false) {
  settings.control_password = auth::hash_password("drive-me", std::string(32, 'a'));
  if (site_login) {
    settings.require_login = true;
    settings.admin_password = auth::hash_password("site", std::string(32, 'b'));
  }
  return settings;
}

// ---- gates ----

TEST(ControlGates, EachFamilyRefusesAsItsSwitchesSay) {
  // The error column also selects the kind of check. Empty expects ok to be true, "plans" expects
  // an array of plans, "-" checks the status alone, and other text must equal the reply's error
  // exactly.
  struct Case {
    const char* name;
    bool control_on;
    bool password;
    bool site_login;
    bool session;
    std::string method;
    std::string target;
    web::Headers extra;
    int status;
    std::string error;  // "" for an accepted request
  };
  // Rows with two grounds for refusal pin the order of the gates: blades with control off gives
  // 404, and blades without the wanted token gives 401, so the blades refusal comes last and
  // arrives as a 200 with an error in its body. The accepted token row uses a lower-case scheme
  // and extra spaces, while the right password under the Basic scheme is refused.
  const std::vector<Case> cases = {
      {"control off, owner family",
       false,
       false,
       false,
       false,
       "POST",
       "/api/control/pause",
       {},
       404,
       std::string(SWITCHED_OFF)},
      {"control off, login",
       false,
       true,
       false,
       false,
       "POST",
       "/api/control/login",
       {},
       404,
       std::string(SWITCHED_OFF)},
      {"control off, Home Assistant",
       false,
       false,
       false,
       false,
       "POST",
       "/api/ha/control/pause",
       {},
       404,
       std::string(SWITCHED_OFF)},
      {"control off beats the blades refusal",
       false,
       false,
       false,
       false,
       "POST",
       "/api/ha/control/blades",
       {},
       404,
       std::string(SWITCHED_OFF)},
      {"password and no session",
       true,
       true,
       false,
       false,
       "POST",
       "/api/control/pause",
       {},
       401,
       std::string(SIGN_IN_TO_CONTROL)},
      {"a site session passes the control check", true, true, true, true, "POST", "/api/control/halt", {}, 200, ""},
      {"Home Assistant blades",
       true,
       false,
       false,
       false,
       "POST",
       "/api/ha/control/blades",
       {},
       200,
       std::string(NOT_FROM_HOME_ASSISTANT)},
      {"Home Assistant drive",
       true,
       false,
       false,
       false,
       "POST",
       "/api/ha/control/drive",
       {},
       200,
       std::string(NOT_FROM_HOME_ASSISTANT)},
      {"Home Assistant past the site login, without a password",
       true,
       false,
       true,
       false,
       "POST",
       "/api/ha/control/halt",
       {},
       200,
       ""},
      {"Home Assistant without the control password",
       true,
       true,
       true,
       false,
       "POST",
       "/api/ha/control/halt",
       {},
       401,
       std::string(CONTROL_PASSWORD_WANTED)},
      {"Home Assistant with a wrong token",
       true,
       true,
       false,
       false,
       "POST",
       "/api/ha/control/halt",
       {{"Authorization", "Bearer drive-you"}},
       401,
       std::string(CONTROL_PASSWORD_WANTED)},
      {"Home Assistant with a token of another scheme",
       true,
       true,
       false,
       false,
       "POST",
       "/api/ha/control/halt",
       {{"Authorization", "Basic drive-me"}},
       401,
       std::string(CONTROL_PASSWORD_WANTED)},
      {"Home Assistant with the control password as its token",
       true,
       true,
       true,
       false,
       "POST",
       "/api/ha/control/halt",
       {{"Authorization", "bearer  drive-me "}},
       200,
       ""},
      {"a site session is no token",
       true,
       true,
       true,
       true,
       "POST",
       "/api/ha/control/halt",
       {},
       401,
       std::string(CONTROL_PASSWORD_WANTED)},
      {"the token before the blades refusal",
       true,
       true,
       false,
       false,
       "POST",
       "/api/ha/control/blades",
       {},
       401,
       std::string(CONTROL_PASSWORD_WANTED)},
      {"Home Assistant plans past the site login", true, true, true, false, "GET", "/api/ha/plans", {}, 200, "plans"},
      {"the owner family behind the site login",
       true,
       false,
       true,
       false,
       "GET",
       "/api/control/status",
       {},
       401,
       "sign in"},
      {"cross-site Home Assistant command",
       true,
       false,
       false,
       false,
       "POST",
       "/api/ha/control/halt",
       {{"Host", "box:8477"}, {"Origin", "http://evil.example"}},
       403,
       "-"},
      {"camera token with a password and no session",
       true,
       true,
       false,
       false,
       "GET",
       "/api/camera/token",
       {},
       401,
       std::string(SIGN_IN_TO_CONTROL)},
  };
  // A new site for each row keeps sessions and counted wrong tokens from leaking into the next
  // one.
  for (const Case& c : cases) {
    config::Settings settings = robots({SN1});
    settings.control_enabled = c.control_on;
    if (c.password) settings = with_password(settings, c.site_login);
    // with_password() can switch the site login on only along with a control password, so rows
    // with a site login alone are set up here.
    if (c.site_login && !c.password) {
      settings.require_login = true;
      settings.admin_password = auth::hash_password("site", std::string(32, 'b'));
    }
    ControlSite site(settings);
    web::Headers headers = c.extra;
    // The token is issued directly by the session store, so the row tests the gates without
    // depending on the login route.
    if (c.session) headers.add("Cookie", std::string(auth::COOKIE) + "=" + site.site.sessions.issue());
    const web::Reply reply = site.ask(c.method, c.target, {headers, c.method == "POST" ? "{}" : ""});
    EXPECT_EQ(reply.status, c.status) << c.name;
    // The body is not parsed for this row, so the cross-site refusal need not be JSON.
    if (c.error == "-") continue;
    const Json body = site.answer(reply);
    if (c.error.empty()) {
      EXPECT_EQ(body["ok"], true) << c.name;
    } else if (c.error == "plans") {
      EXPECT_TRUE(body["plans"].is_array()) << c.name;
    } else {
      EXPECT_EQ(body["error"], c.error) << c.name;
    }
  }
}

// Without a session, switching control off is accepted because it only tightens access, while
// switching it on, replacing the password or clearing it gets 401. In the first two rows control
// is already on, so the password change is the part that would loosen anything.
TEST(ControlGates, WithAPasswordSetOnlyASessionMayLoosenTheControls) {
  struct Case {
    std::string body;
    bool control_on_before;
    int status;
    bool control_on_after;
  };
  const std::vector<Case> cases = {
      {R"({"enabled": true, "clearPassword": true})", true, 401, true},
      {R"({"enabled": true, "password": "new one"})", true, 401, true},
      {R"({"enabled": true})", false, 401, false},
      {R"({"enabled": false})", true, 200, false},
  };
  for (const Case& c : cases) {
    config::Settings settings = with_password(robots({SN1}));
    settings.control_enabled = c.control_on_before;
    ControlSite site(settings);
    // Compared after each request, including the accepted one: switching control off must leave
    // the password in place, and a refused request must leave both stored values as they were.
    const std::string stored = settings.control_password;
    const web::Reply reply = site.post("/api/control/settings", c.body);
    EXPECT_EQ(reply.status, c.status) << c.body;
    if (c.status == 401) {
      EXPECT_EQ(site.answer(reply)["error"], SIGN_IN_TO_CONTROL) << c.body;
    }
    EXPECT_EQ(site.settings.copy().control_password, stored) << c.body;
    EXPECT_EQ(site.settings.copy().control_enabled, c.control_on_after) << c.body;
  }
  ControlSite site(with_password(robots({SN1})));
  // The same token authorises the change and is then checked again, since removing the password
  // must also end the session that removed it.
  const std::string token = site.site.sessions.issue();
  EXPECT_EQ(
      site.post("/api/control/settings", R"({"enabled": true, "clearPassword": true})", site.cookie(token)).status,
      200);
  EXPECT_EQ(site.settings.copy().control_password, "") << "a session may clear it";
  EXPECT_FALSE(site.site.sessions.valid(token)) << "clearing the password signs everyone out";
}

// ---- the command path ----

TEST(ControlCommands, StopOnTheChargerSendsNothingAndWithAJobOpenEndsItAndIdles) {
  ControlSite site;
  site.controlling(SN1);
  // The robot reports that it is charging and has no job open, which is the one state here where
  // stop has nothing to do. The second push changes only on_going_planning to 1, so the difference
  // in outcome comes from the open job alone.
  site.fleet.line(SN1).push({{"StateMSG", {{"charging_status", 1}, {"on_going_planning", 0}}}});
  Json body = site.answer(site.command("/api/control/stop", "{}"));
  EXPECT_EQ(body, Json({{"ok", true}, {"message", ALREADY_STOPPED}}));
  EXPECT_EQ(site.fleet.line(SN1).names(), Names{});

  site.fleet.line(SN1).push({{"StateMSG", {{"charging_status", 1}, {"on_going_planning", 1}}}});
  body = site.answer(site.command("/api/control/stop", "{}"));
  EXPECT_EQ(body["ok"], true);
  EXPECT_TRUE(body["status"].is_object());
  EXPECT_EQ(site.fleet.line(SN1).names(),
            (Names{"cmd_vel", "cmd_vel", "cmd_vel", "dstop", "stop", "set_working_state"}));
  // The closing set_working_state has to carry state 0, so checking the command's name alone would
  // not be enough.
  EXPECT_EQ(site.fleet.line(SN1).sent().back().payload, Json({{"state", 0}}));
}

// Halt names no robot although two are configured, and still succeeds, whereas pause in the same
// position is refused as ambiguous. It acts on links that already exist, so with none built it
// must neither open a connection nor fail.
TEST(ControlCommands, HaltWithNoLinksSendsNothingAndBuildsNone) {
  ControlSite site(robots({SN1, SN2}));
  EXPECT_EQ(site.answer(site.post("/api/control/halt")), Json({{"ok", true}}));
  EXPECT_EQ(site.fleet.gets, 0);
  EXPECT_EQ(site.fleet.existing(SN1), nullptr);
}

TEST(ControlCommands, PauseStandsTheSchedulerDownBeforeThePauseGoesOut) {
  ControlSite site;
  site.controlling(SN1);
  const Json body = site.answer(site.command("/api/control/pause", R"({"serial": "SERIAL0001"})"));
  EXPECT_EQ(body["ok"], true);
  // This stops the test unless there was exactly one stand-down, which also makes front() on the
  // next line valid.
  ASSERT_EQ(site.scheduler->calls, Names{SN1});
  EXPECT_EQ(site.scheduler->sent_before.front(), Names{}) << "nothing had gone out at the stand-down";
  const Names sent = site.fleet.line(SN1).names();
  // Only the presence of pause matters here, so other commands may be sent around it without
  // breaking the test.
  EXPECT_NE(std::find(sent.begin(), sent.end(), "pause"), sent.end());
}

TEST(ControlCommands, OnlyReleaseDockAndPauseStandTheSchedulerDown) {
  ControlSite site;
  site.controlling(SN1);
  site.command("/api/control/resume", "{}");
  site.command("/api/control/lights", R"({"on": true})");
  // The list is cumulative and is still empty after two ordinary commands. The exact single entry
  // after release therefore belongs to release alone.
  EXPECT_EQ(site.scheduler->calls, Names{});
  site.command("/api/control/release", "{}");
  EXPECT_EQ(site.scheduler->calls, Names{SN1});
}

TEST(ControlCommands, StartPlanSyncsTheMowingDirectionFirst) {
  ControlSite site;
  site.controlling(SN1);
  const Json body = site.answer(site.command("/api/control/start-plan", R"({"planId": 7})"));
  EXPECT_EQ(body["ok"], true) << body.dump();
  // The trailing 0 shows that no command had been sent when the sync ran, and the check below
  // shows that some were sent by the end. Together they fix the order.
  EXPECT_EQ(site.direction->calls, Names{SN1 + ": manual start of plan 7 after 0"});
  EXPECT_FALSE(site.fleet.line(SN1).names().empty());
}

// The unknown action appears with no robot, with a fleet that is not signed in, and with a usable
// robot. Only the last gives 404, because the earlier steps answer first with a 200 and their own
// error. A known action such as drive then still fails if control has not been taken.
TEST(ControlCommands, TheRobotIsResolvedBeforeTheActionIsLookedUp) {
  struct Case {
    std::vector<std::string> serials;
    std::string body;
    bool signed_in;
    std::string action;
    int status;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{}, "{}", true, "no-such-thing", 200, "No robot is configured."},
      {{SN1, SN2}, "{}", true, "pause", 200, "More than one robot is configured — say which one."},
      {{SN1}, R"({"serial": "OTHER"})", true, "pause", 200, "No robot with serial OTHER."},
      {{SN1}, "{}", false, "no-such-thing", 200, std::string(control::SIGN_IN_FIRST)},
      {{SN1}, "{}", true, "no-such-thing", 404, std::string(UNKNOWN_ACTION)},
      {{SN1}, "{}", true, "drive", 200, std::string(control::TAKE_CONTROL_FIRST)},
  };
  for (const Case& c : cases) {
    ControlSite site(robots(c.serials));
    // This is the fleet's own sign-in, separate from the browser session that the control password
    // guards.
    site.fleet.signed_in = c.signed_in;
    const web::Reply reply = site.post("/api/control/" + c.action, c.body);
    EXPECT_EQ(reply.status, c.status) << c.action << " " << c.body;
    EXPECT_EQ(site.answer(reply), Json({{"ok", false}, {"error", c.error}})) << c.action << " " << c.body;
  }
}

TEST(ControlCommands, SwitchingControlOffReleasesEveryLinkAndSignsEveryoneOut) {
  ControlSite site(robots({SN1, SN2}));
  site.controlling(SN1);
  site.controlling(SN2);
  const std::string token = site.site.sessions.issue();
  web::Reply reply;
  // Releasing the links sends commands that wait on the fleet's clock, so this settings request
  // must run under paced() like a robot command.
  paced(site.fleet.clock, [&] { reply = site.post("/api/control/settings", R"({"enabled": false})"); });
  EXPECT_EQ(site.answer(reply), Json({{"ok", true}, {"enabled", false}}));
  for (const auto& serial : {SN1, SN2}) {
    EXPECT_EQ(site.fleet.line(serial).names().back(), "set_working_state") << serial;
    // The links must still exist after the switch-off and merely stop controlling, since a null
    // from existing() would crash this line.
    EXPECT_FALSE(site.fleet.existing(serial)->controlling()) << serial;
  }
  EXPECT_FALSE(site.site.sessions.valid(token));
  EXPECT_FALSE(site.settings.copy().control_enabled);
}

TEST(ControlCommands, HomeAssistantHeadLiftTakesControlItself) {
  ControlSite site;
  site.fleet.get("h", SN1, 1883);
  // Event times are absolute on the fleet's clock, so the current time is read before the command
  // starts. The grant then arrives 0.3 later, while the command is waiting for control.
  const double now = site.fleet.clock.monotonic();
  const web::Reply reply = site.command("/api/ha/control/head-lift", R"({"value": 2})",
                                        {{now + 0.3, [&] { site.fleet.line(SN1).grant(); }}});
  // The link was built without a grant and its log was not cleared, so get_controller in first
  // place shows that the head lift asked for control before anything else was sent.
  EXPECT_EQ(site.fleet.line(SN1).names().front(), "get_controller") << reply.body;
}

TEST(HomeAssistantCommands, WrongTokensWaitAsWrongPasswordsDoAndSayWhichSchemeIsWanted) {
  ControlSite site(with_password(robots({SN1})));
  const auto with_token = [&](const std::string& token) {
    return site.post("/api/ha/control/halt", "{}", {{"Authorization", "Bearer " + token}});
  };
  // Each wrong token up to the limit still gets 401 and the header naming the Bearer scheme. Once
  // the limit is used up the answer becomes 429 whatever the token is, until the site's clock has
  // moved on by 3 seconds.
  for (int i = 0; i < auth::ATTEMPTS_ALLOWED; ++i) {
    const web::Reply reply = with_token("guess");
    EXPECT_EQ(reply.status, 401) << i;
    EXPECT_EQ(reply.headers.value("WWW-Authenticate"), "Bearer realm=\"Corvale\"");
  }
  EXPECT_EQ(with_token("drive-me").status, 429) << "even the right one waits";
  site.clock.advance(3);
  EXPECT_EQ(with_token("drive-me").status, 200);
}

TEST(HomeAssistantDocument, OpenPastTheSiteLoginWithControlOnlyForLinksAlreadyBuilt) {
  // Both a site login and a control password are set, yet the request below carries neither a
  // cookie nor a token. A 200 therefore shows that reading this document needs no sign-in.
  config::Settings settings = with_password(robots({SN1, SN2}), true);
  settings.robots[0].name = "Front";
  ControlSite site(settings);
  // Only the first robot gets a link, so one request covers both shapes of entry: with a control
  // section and without one.
  site.controlling(SN1);
  const web::Reply reply = site.get("/api/ha");
  ASSERT_EQ(reply.status, 200);
  const Json document = site.answer(reply);
  EXPECT_EQ(document["control_enabled"], true);
  ASSERT_EQ(document["robots"].size(), 2u);
  EXPECT_EQ(document["robots"][0]["name"], "Front");
  EXPECT_EQ(document["robots"][0]["control"]["controlling"], true);
  EXPECT_TRUE(document["robots"][0]["control"].contains("capabilities"));
  EXPECT_FALSE(document["robots"][1].contains("control"));
  EXPECT_EQ(site.fleet.existing(SN2), nullptr) << "no link is built for the document";
}

// ---- status and the control password ----

TEST(ControlStatus, SaysWhoMayDriveAndShowsLinksOnlyToThem) {
  config::Settings settings = with_password(robots({SN1}));
  settings.robots[0].name = "Front";
  ControlSite site(settings);
  Json status = site.answer(site.get("/api/control/status?live=1"));
  EXPECT_EQ(status["enabled"], true);
  EXPECT_EQ(status["passwordSet"], true);
  EXPECT_EQ(status["signedIn"], false);
  // The robot list is shown even to a browser that is not signed in. The label comes from the
  // configured name, and the host is the one robots() derived from the serial.
  EXPECT_EQ(status["robots"], Json::parse(R"([{"serial": "SERIAL0001", "label": "Front", "host": "10.0.0.1"}])"));
  EXPECT_EQ(status["maxLinear"], 0.5);
  EXPECT_FALSE(status.contains("machines"));
  EXPECT_EQ(site.fleet.gets, 0) << "live=1 opens nothing for a browser not signed in";

  const std::string token = site.site.sessions.issue();
  // The same live=1 request with a session now builds the link, so the count goes from 0 to 1 and
  // the machines appear.
  status = site.answer(site.get("/api/control/status?live=1", site.cookie(token)));
  EXPECT_EQ(status["signedIn"], true);
  ASSERT_EQ(status["machines"].size(), 1u);
  EXPECT_EQ(site.fleet.gets, 1);
}

TEST(ControlLogin, WithoutAPasswordNoCookieAndWithOneASessionForTheRightPassword) {
  // With no password set, whatever is typed succeeds, but no session is issued because there is
  // nothing for it to unlock.
  ControlSite open;
  web::Reply reply = open.post("/api/control/login", R"({"password": "x"})");
  EXPECT_EQ(open.answer(reply), Json({{"ok", true}}));
  EXPECT_FALSE(reply.headers.has("Set-Cookie"));

  ControlSite locked(with_password(robots({SN1})));
  reply = locked.post("/api/control/login", R"({"password": "wrong"})");
  EXPECT_EQ(reply.status, 401);
  EXPECT_EQ(locked.answer(reply)["error"], WRONG_PASSWORD);
  reply = locked.post("/api/control/login", R"({"password": "drive-me"})");
  EXPECT_EQ(reply.status, 200);
  const auto token = auth::token_from_cookie(reply.headers.value("Set-Cookie"));
  // Stops here if no token was found in the cookie, because the lines below dereference it.
  ASSERT_TRUE(token);
  EXPECT_TRUE(locked.site.sessions.valid(*token));
  EXPECT_EQ(locked.post("/api/control/logout", "{}", locked.cookie(*token)).status, 200);
  // Logging out has to end the session on the server too: a browser that kept the old cookie must
  // not get back in with it.
  EXPECT_FALSE(locked.site.sessions.valid(*token));
}

TEST(ControlLogin, TheSixthWrongPasswordFromOneAddressWaitsAndOthersAreUnaffected) {
  ControlSite site(with_password(robots({SN1})));
  const auto from = [&](const std::string& address, const std::string& password) {
    // The password is spliced into the JSON text unescaped, so it must not contain quotes or
    // backslashes. The last field is the client address under which the attempts are counted.
    return site.ask("POST", "/api/control/login", {{}, R"({"password": ")" + password + R"("})", address});
  };
  // Each attempt within the limit is still judged on its password and gets 401. The next one is
  // refused before the password can help, so a lucky guess cannot be told apart from a wrong one
  // during the wait.
  for (int i = 0; i < auth::ATTEMPTS_ALLOWED; ++i) EXPECT_EQ(from("192.168.1.7", "wrong").status, 401) << i;
  web::Reply reply = from("192.168.1.7", "drive-me");
  EXPECT_EQ(reply.status, 429) << "even the right password waits";
  EXPECT_EQ(site.answer(reply)["error"], "Too many attempts. Wait 3 seconds and try again.");
  EXPECT_EQ(from("192.168.1.8", "drive-me").status, 200) << "another address";
  site.clock.advance(3);
  EXPECT_EQ(from("192.168.1.7", "drive-me").status, 200);
  // A right password resets the count for its address, so earlier mistakes do not make the owner's
  // next slip wait.
  EXPECT_EQ(site.site.attempts.wait_for("192.168.1.7"), 0) << "a right one clears the count";
}

// ---- recording ----

TEST(RecordRoutes, ReconnectTouchesOnlyTheTargetAndStartStopTouchEvery) {
  ControlSite site;
  auto one = std::make_shared<testing::FakeRecorder>(site.clock, SN1);
  site.recorders.add(SN1, one);
  // The serial matches no recorder, so nothing changes and the one registered recorder stays
  // stopped. Start and stop below name no serial and therefore reach it.
  Json answer = site.answer(site.post("/api/record/reconnect?serial=NOBODY"));
  EXPECT_EQ(answer["changed"], false);
  EXPECT_EQ(answer["running"], false);
  EXPECT_FALSE(one->running());
  answer = site.answer(site.post("/api/record/start"));
  EXPECT_EQ(answer["changed"], true);
  EXPECT_TRUE(one->running());
  answer = site.answer(site.post("/api/record/stop"));
  EXPECT_EQ(answer["changed"], true);
  EXPECT_FALSE(one->running());
  // One invalidation for each of the three requests, including the reconnect that changed nothing.
  EXPECT_EQ(site.invalidations, 3);
}

// ---- camera ----

struct CameraSite : ControlSite {
  // account() is static because it runs before this object's own members exist. The endpoint can
  // be put into the context only after the base has registered the routes, so the routes have to
  // read it when a request arrives and not at registration.
  CameraSite() : ControlSite(account()) { context.camera = endpoint; }
  static config::Settings account() {
    config::Settings settings = robots({SN1});
    settings.yarbo_email = "owner@example.com";
    return settings;
  }
  // Logs in to the fake account and stores both tokens. The refresh token is needed as well,
  // because the expiry test relies on it to get a new access token.
  void sign_in() {
    const Json session = yarbo_cloud::login("owner@example.com", cloud.account().password, endpoint);
    settings.change([&](config::Settings& s) {
      s.yarbo_token = session["accessToken"];
      s.yarbo_refresh_token = session["refreshToken"];
    });
  }

  // The order of these members matters: the cloud is built from the certificate authority, the
  // camera from the cloud's server, and the endpoint reads its address and key from the camera.
  // Moving one above what it uses would read an object not yet built.
  testing::TestCa ca{folder.path()};
  testing::FakeCloudApi cloud{ca};
  testing::FakeCameraApi camera{cloud.server(), {SN1}};
  yarbo_cloud::Endpoint endpoint{camera.base_url(), camera.key().public_pem(), ca.cert_file().string(), &clock};
};

TEST(CameraRoutes, AnExpiredTokenIsRefreshedOnceAndSavedThenASecondFailureSaysUnavailable) {
  CameraSite site;
  site.sign_in();
  // Kept so that the token saved after the refresh can be shown to be a different one. Loading the
  // file again then shows that the new token would survive a restart and is not just held in
  // memory.
  const std::string first = site.settings.copy().yarbo_token;
  site.camera.expire_access_tokens();
  Json answer = site.answer(site.get("/api/camera/token"));
  EXPECT_EQ(answer["available"], true) << answer.dump();
  EXPECT_EQ(answer["channel_name"], SN1);
  const std::string saved = site.settings.copy().yarbo_token;
  EXPECT_NE(saved, first);
  EXPECT_EQ(config::load(site.folder.path() / "config.json").yarbo_token, saved) << "saved to the file";

  site.camera.expire_access_tokens();
  // From here the refresh call is refused, so the expired token cannot be replaced. The route must
  // then give up and pass the refusal's message on as the error, with no token in the answer.
  site.cloud.server().route("POST", testing::FakeCameraApi::STAGE + std::string(yarbo_cloud::REFRESH),
                            [](const testing::HttpRequest&) {
                              return testing::HttpReply::json({{"success", false}, {"message", "refresh refused"}});
                            });
  answer = site.answer(site.get("/api/camera/token"));
  EXPECT_EQ(answer, Json({{"available", false}, {"reason", "error"}, {"error", "refresh refused"}}));
}

TEST(CameraRoutes, ConnectRefusesAnotherAccountAndKeepsTheStoredOne) {
  CameraSite site;
  Json answer = site.answer(site.post("/api/camera/connect", R"({"email": "else@example.com", "password": "x"})"));
  EXPECT_EQ(answer, Json({{"ok", false}, {"error", OTHER_ACCOUNT}}));
  // The refused address must leave no token behind, so a mistaken sign-in cannot replace the
  // configured account.
  EXPECT_EQ(site.settings.copy().yarbo_token, "");

  answer = site.answer(site.post("/api/camera/connect", R"({"email": " Owner@Example.com ", "password": ")" +
                                                            site.cloud.account().password + R"("})"));
  EXPECT_EQ(answer["ok"], true) << answer.dump();
  EXPECT_EQ(answer["robots"], Json::array({SN1}));
  const config::Settings saved = site.settings.copy();
  EXPECT_EQ(saved.yarbo_email, "Owner@Example.com");
  EXPECT_FALSE(saved.yarbo_token.empty());
  EXPECT_EQ(saved.yarbo_user_id, testing::FakeCameraApi::USER_ID);
  // An empty address is refused even though an account is already stored, so the route does not
  // fall back on the saved one.
  EXPECT_EQ(site.answer(site.post("/api/camera/connect", R"({"email": "", "password": "x"})"))["error"], ENTER_ACCOUNT);
}

}  // namespace
}  // namespace corvale::control_routes
