/*
 * Posts to the settings, account and alarm routes of a test server and compares three things: the
 * reply, the live settings and config.json on disk. Routes gives each test a server over its own
 * folder, with ways to read the saved file, make saves fail and count map-editor resets.
 * BridgedRoutes adds a real Home Assistant bridge, and CloudRoutes a fake robot cloud with ten
 * devices. Many tests check that a refused or failed request leaves both the live record and the
 * file as they were.
 */
#include "app/routes/settings_routes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/base/json_text.h"
#include "app/host/host_services.h"
#include "app/host/serving.h"
#include "app/robot/reaching.h"
#include "app/service/home_bridge.h"
#include "app/service/server.h"
#include "app/service/updates_service.h"
#include "app/settings/config_vendor.h"
#include "app/web/auth.h"
#include "tests/app/store/storage_fixture.h"
#include "tests/fakes/fake_robot_cloud.h"
#include "tests/fakes/idle_services.h"
#include "tests/fakes/loopback_port.h"
#include "tests/fakes/mosquitto_broker.h"
#include "tests/fakes/owner_settings.h"
#include "tests/fakes/server_site.h"
#include "tests/fakes/temp_dir.h"
#include "tests/fakes/wait.h"
#include "tests/vandrel/cloud_parts.h"

namespace corvale::settings_routes {
namespace {

// Counts the map-editor resets the account routes ask for.
class CountingMapEditing final : public testing::IdleMapEditing {
 public:
  void reset() override { ++resets; }
  int resets = 0;
};

// The usual starting point. The agreement test passes a bare config::Settings{} instead, because
// it needs the licence not yet accepted.
config::Settings accepted() { return testing::owner_settings(); }

// The server over a folder of its own, whose map editing counts resets and whose account
// lists `robots` (none when null).
struct Routes : testing::ServerSite {
  // `robots` is moved into the lambda and from there into the parts, which is why the lambda is
  // mutable. It can hand the function over only once, so a second call would find it moved from.
  explicit Routes(config::Settings initial = accepted(), AccountRobots robots = nullptr)
      : ServerSite(std::move(initial), {.parts = [robots = std::move(robots)](ServerSite& site) mutable {
          site.services.map_editing = std::make_unique<CountingMapEditing>();
          server::Parts parts = testing::fake_recorders(site);
          if (robots) parts.account_robots = std::move(robots);
          return parts;
        }}) {}

  // Returns only the parsed body; the status goes to last_status, which the next call overwrites,
  // so check it before posting again. Replies that are not JSON, such as the sound itself, have to
  // go through ask().
  Json post_json(std::string target, const Json& body) {
    const auto reply = ask("POST", std::move(target), json_text::compact(body));
    last_status = reply.status;
    return json_text::parse(reply.body);
  }
  // Reads the file and not the live record, so a change that never reached the disk shows up as a
  // difference. Without a file the text to parse is empty; a test that expects no save uses
  // has_saved().
  Json saved() const {
    std::ifstream in(folder.path() / "config.json");
    return json_text::parse(std::string(std::istreambuf_iterator<char>(in), {}));
  }
  // Asks for a regular file, so the directory that break_saves() puts in its place does not pass
  // for a save.
  bool has_saved() const { return std::filesystem::is_regular_file(folder.path() / "config.json"); }
  // A directory under the file's name makes writing the settings fail. It does not replace a file
  // already there, so a test that has saved before must remove config.json first.
  void break_saves() { std::filesystem::create_directory(folder.path() / "config.json"); }
  // The cast is unchecked and holds only while services.map_editing is the CountingMapEditing put
  // there by the constructor.
  int resets() const { return static_cast<CountingMapEditing&>(*services.map_editing).resets; }
  // A copy taken now; later saves do not show in it, so take a new one after each request.
  config::Settings live() const { return settings.copy(); }

  int last_status = 0;
};

// ---- general settings ----

TEST(ConfigSave, LoginNeedsAPasswordAndSavesNothingWithout) {
  Routes routes;
  // The units are valid on their own and sent along to show that the refusal covers the whole
  // body, not just the login fields.
  Json answer = routes.post_json("/api/config", {{"requireLogin", true}, {"adminUser", "me"}, {"units", "metric"}});
  EXPECT_EQ(routes.last_status, 400);
  EXPECT_EQ(answer, Json({{"ok", false}, {"message", "Set a username and password first."}}));
  EXPECT_FALSE(routes.has_saved());
  EXPECT_EQ(routes.live().admin_user, "");
  EXPECT_NE(routes.live().units, "metric");

  // The name is stored trimmed, and the password in a form that only check_password can match with
  // "pw". The file must hold the same stored text as the live record, and a wall token is made
  // along with the login.
  answer = routes.post_json("/api/config", {{"requireLogin", true}, {"adminUser", " me "}, {"adminPassword", "pw"}});
  EXPECT_EQ(routes.last_status, 200);
  const config::Settings live = routes.live();
  EXPECT_TRUE(live.require_login);
  EXPECT_EQ(live.admin_user, "me");
  EXPECT_TRUE(auth::check_password("pw", live.admin_password));
  EXPECT_FALSE(live.wall_token.empty());
  EXPECT_EQ(routes.saved()["admin_password"], live.admin_password);
}

TEST(ConfigSave, KeepsRobotsAndBlankSecretsAndSaysARestartIsNeeded) {
  config::Settings initial = accepted();
  initial.robots = {{.serial = "SN1", .name = "Front"}};
  initial.ha_password = "broker-secret";
  initial.google_maps_key = "maps-key";
  Routes routes(initial);
  // Of these fields only port and wall_rotate_seconds may take effect. Robots are not taken from a
  // save, an empty or all-space secret keeps the stored one, and admin_password is ignored under
  // this name, since the login is set through adminPassword.
  const Json answer = routes.post_json("/api/config", {{"robots", Json::array({{{"host", "10.0.0.9"}}})},
                                                       {"ha_password", ""},
                                                       {"google_maps_key", " "},
                                                       {"port", 9000},
                                                       {"wall_rotate_seconds", 30},
                                                       {"admin_password", "not-a-general-field"}});
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["restartRequired"], true);
  const config::Settings live = routes.live();
  ASSERT_EQ(live.robots.size(), 1u);
  EXPECT_EQ(live.robots[0].name, "Front");
  EXPECT_EQ(live.ha_password, "broker-secret");
  EXPECT_EQ(live.google_maps_key, "maps-key");
  EXPECT_EQ(live.admin_password, "");
  EXPECT_EQ(live.port, 9000);
  EXPECT_EQ(routes.saved()["ha_password"], "broker-secret");

  // This field was in the first save too, so a false here shows that it was the port that asked
  // for the restart.
  EXPECT_EQ(routes.post_json("/api/config", {{"wall_rotate_seconds", 45}})["restartRequired"], false);
  const auto shown = routes.ask("GET", "/api/config");
  // Searches the raw text, so the secret would be found under whatever key it appeared.
  EXPECT_EQ(shown.body.find("broker-secret"), std::string::npos);
  EXPECT_EQ(json_text::parse(shown.body)["has_ha_password"], true);
}

// The store keeps raw payloads as the last save says, from the next message on.
TEST(ConfigSave, TheStoreFollowsASavedKeepRaw) {
  Routes routes;
  // Flushes first, so that rows still waiting to be written are counted. The fallback of -1 can
  // never equal a real count, so a failed read cannot pass for "no rows".
  const auto raw_rows = [&routes] {
    routes.store.flush();
    return routes.store.query("SELECT COUNT(*) AS n FROM raw_messages")[0]["n"].integer().value_or(-1);
  };
  const std::int64_t session = routes.store.start_session("local", "SN1");
  routes.store.add(testing::status_message("SN1", 1.0), session);
  ASSERT_EQ(raw_rows(), 1);

  routes.post_json("/api/config", {{"keep_raw", false}});
  ASSERT_EQ(routes.last_status, 200);
  // Stored while raw payloads are off, so the count stays at 1. Switching them on again does not
  // bring this one back: after the third message there are 2 raw rows, not 3.
  routes.store.add(testing::status_message("SN1", 2.0), session);
  EXPECT_EQ(raw_rows(), 1);

  routes.post_json("/api/config", {{"keep_raw", true}});
  routes.store.add(testing::status_message("SN1", 3.0), session);
  EXPECT_EQ(raw_rows(), 2);
}

TEST(ConfigRead, AddsTheGreetingNameLast) {
  config::Settings initial = accepted();
  initial.smtp_helo = "  mail.example.org ";
  Routes routes(initial);
  const Json shown = json_text::parse(routes.ask("GET", "/api/config").body);
  EXPECT_EQ(shown["smtp_helo_effective"], "mail.example.org");
  EXPECT_EQ(std::prev(shown.end()).key(), "smtp_helo_effective");

  // The name depends on the machine running the test, so only its presence can be checked.
  Routes blank(accepted());
  EXPECT_FALSE(json_text::parse(blank.ask("GET", "/api/config").body)["smtp_helo_effective"].get<std::string>().empty())
      << "this machine's name when none is set";
}

TEST(ConfigSave, ClearLoginRevokesSessionsAndAppliesNothingElse) {
  config::Settings initial = accepted();
  initial.admin_user = "me";
  initial.admin_password = auth::hash_password("pw");
  initial.totp_secret = "JBFHX9CSUMMI2IFV";
  Routes routes(initial);
  // Issued directly by the session store, which gives a live session to revoke without going
  // through the login route.
  const std::string token = routes.server.site().sessions.issue();
  // The clear wins over the rest of the body: units stays as it was, and the reply is exactly
  // {"ok": true}, without the "changed" and "restartRequired" of an ordinary save.
  const Json answer = routes.post_json("/api/config", {{"clearLogin", true}, {"units", "metric"}});
  EXPECT_EQ(answer, Json({{"ok", true}}));
  EXPECT_FALSE(routes.server.site().sessions.valid(token));
  EXPECT_EQ(routes.saved()["admin_password"], "");
  EXPECT_EQ(routes.saved()["totp_secret"], "");
  EXPECT_NE(routes.live().units, "metric");
}

TEST(ConfigSave, FailedSaveLeavesTheLiveRecordAsOnDisk) {
  Routes routes;
  routes.break_saves();
  // Two unrelated fields are sent, so a change left half applied would show in either. The test
  // uses ask() because only the status matters here, not the body.
  const auto reply = routes.ask("POST", "/api/config", R"({"units": "metric", "adminUser": "me"})");
  EXPECT_EQ(reply.status, 500);
  EXPECT_NE(routes.live().units, "metric");
  EXPECT_EQ(routes.live().admin_user, "");
}

TEST(ConfigSave, SwitchesTheUsageReporterOnAndPointsItAtTheSavedAddress) {
  Routes routes;
  auto updates = std::make_unique<updates_service::UpdatesService>(routes.clock);
  // Taken before the pointer is moved into the services. The object itself stays where it is, so
  // the reference remains good while routes.services.updates owns it.
  updates_service::UpdatesService& usage = *updates;
  routes.services.updates = std::move(updates);
  usage.start_usage(updates_service::usage_source(routes.server));
  ASSERT_NE(usage.reporter(), nullptr);
  EXPECT_EQ(usage.reporter()->url(), telemetry::DEFAULT_URL);
  // Switched off and stopped by hand, so that the save has to do both: enable the reporter and
  // start it again.
  usage.reporter()->set_enabled(false);
  usage.reporter()->stop();

  routes.post_json("/api/config", {{"telemetry_url", " https://usage.example/api/telemetry "}});
  ASSERT_EQ(routes.last_status, 200);
  EXPECT_TRUE(usage.reporter()->enabled());
  EXPECT_EQ(usage.reporter()->url(), "https://usage.example/api/telemetry");
  EXPECT_TRUE(routes.clock.wait_for_sleepers(1));  // running again: its first wait

  // A blank address means the default one, not that reporting is switched off; the status still
  // says configured.
  routes.post_json("/api/config", {{"telemetry_url", ""}});
  EXPECT_EQ(usage.reporter()->url(), telemetry::DEFAULT_URL);
  EXPECT_EQ(usage.usage_status()["configured"], true);
}

TEST(ConfigSave, AMovedChannelPointsTheReleaseCheckerAtItsManifest) {
  Routes routes;
  std::vector<std::string> fetched;
  updates::CheckerOptions checker;
  checker.clock = &routes.clock;
  // Finds no release but still counts as a finished check, which is what moves checkedAt away from
  // 0 further down.
  checker.fetch = [&fetched](const std::string& url) {
    fetched.push_back(url);
    return std::optional<host::Release>();
  };
  auto service = std::make_unique<updates_service::UpdatesService>(routes.clock, "", checker);
  updates_service::UpdatesService& updates = *service;
  routes.services.updates = std::move(service);
  updates.start(std::string(config::MANIFEST_BASE) + "latest.json", true);

  routes.post_json("/api/config", {{"update_channel", "testing"}});
  ASSERT_EQ(routes.last_status, 200);
  EXPECT_EQ(updates.checker()->manifest_url(), std::string(config::MANIFEST_BASE) + "testing.json");
  // The check runs in the background, so the test waits for its time stamp before it sends the
  // next save.
  ASSERT_TRUE(testing::eventually([&] { return updates.checker()->status()["checkedAt"] != 0.0; }));
  routes.post_json("/api/config", {{"units", "metric"}});  // the same channel: no second check
  // Stopped before `fetched` is compared, so no check adds to it meanwhile. It also matters for
  // lifetime: `fetched` is destroyed before `routes`, which owns the service whose callback refers
  // to it.
  updates.stop();
  // Exactly one address: neither start() with the latest.json manifest nor the save that left the
  // channel alone has added a fetch.
  EXPECT_EQ(fetched, std::vector<std::string>{std::string(config::MANIFEST_BASE) + "testing.json"});
}

TEST(ConfigSave, ChangedSaysWhetherAStoredValueChanged) {
  Routes routes;
  // The rows run in order on one server, so each builds on those before it. The same units body
  // gives true in the first row and false in the second, because by then metric is already stored.
  const std::vector<std::pair<Json, bool>> saves = {
      {{{"units", "metric"}}, true},
      {{{"units", "metric"}}, false},
      {{{"units", "metric"}, {"keep_raw", true}}, false},  // already so
      {{{"keep_raw", false}}, true},
      {{{"adminUser", "me"}}, true},
      {{{"robots", Json::array({{{"host", "10.0.0.9"}}})}}, false},  // never taken from a save
      {Json::object(), false},
  };
  for (const auto& [body, changed] : saves) {
    const Json answer = routes.post_json("/api/config", body);
    EXPECT_EQ(routes.last_status, 200) << body;
    EXPECT_EQ(answer["changed"], changed) << body;
  }
}

// The routes over the service's own Home Assistant bridge, its embedded broker on loopback
// where the service listens.
struct BridgedRoutes {
  // The embedded broker listens where the service does, so a loopback bind keeps the test off the
  // network.
  static config::Settings on_loopback() {
    config::Settings initial = accepted();
    initial.bind = "127.0.0.1";
    return initial;
  }
  // `routes` is declared further down but is built before this body runs, so the bridge goes into
  // a finished server and attach() can be given its settings, store and folder. The bridge runs on
  // the system clock, not the test clock, so tests wait for it with eventually().
  BridgedRoutes() {
    homeassistant::ServiceOptions options;
    options.probe_target = "127.0.0.1";
    routes.services.home_bridge =
        std::make_unique<home_bridge::HomeBridge>(system_clock(), ha_discovery::AdvertiserOptions{}, options);
    routes.services.home_bridge->attach(routes.settings, routes.store, routes.folder.path());
  }
  Routes routes{on_loopback()};
};

TEST(ConfigSave, SwitchingTheHomeAssistantBridgeOnStartsItAndOffStopsIt) {
  BridgedRoutes bridged;
  Routes& routes = bridged.routes;
  const int port = testing::free_loopback_port();

  routes.post_json("/api/config", {{"ha_enabled", true}, {"ha_port", port}});
  ASSERT_EQ(routes.last_status, 200);
  EXPECT_TRUE(routes.services.home_bridge->state().running) << "without a restart";
  // The bridge counts as running as soon as the save returns, but reaching the broker and the
  // first publish take a while, so those two are waited for.
  ASSERT_TRUE(testing::eventually([&] { return routes.services.home_bridge->state().broker_reachable; }));
  EXPECT_TRUE(testing::eventually([&] { return routes.services.home_bridge->state().last_publish.has_value(); }));
  const config::Settings live = routes.live();
  EXPECT_EQ(live.ha_username, "homeassistant");
  EXPECT_EQ(routes.saved()["ha_password"], live.ha_password) << "the broker's new login is kept";
  // A port that is no longer free shows that the broker really listens; the same check after
  // switching off shows that it let go.
  EXPECT_FALSE(serving::port_is_free("127.0.0.1", port));

  routes.post_json("/api/config", {{"ha_enabled", false}});
  ASSERT_EQ(routes.last_status, 200);
  EXPECT_FALSE(routes.services.home_bridge->state().running);
  EXPECT_TRUE(serving::port_is_free("127.0.0.1", port)) << "the embedded broker went with the bridge";
}

// The Home Assistant card's reads: the bridge as it runs, the login of the embedded broker only
// on a POST and only for that broker, and a port another program holds said as such.
TEST(HomeAssistantCard, ReadsTheBridgeAndGivesOutOnlyTheEmbeddedBrokersLogin) {
  BridgedRoutes bridged;
  Routes& routes = bridged.routes;
  // Asks the route anew on each call, so it can be polled inside eventually().
  const auto state = [&routes] { return json_text::parse(routes.ask("GET", "/api/ha-bridge").body); };

  Json off = state();
  EXPECT_EQ(off["enabled"], false);
  EXPECT_EQ(off["running"], false);
  EXPECT_TRUE(off["username"].is_null());
  EXPECT_EQ(off["port"], 1883) << "the default port for a stored 0";
  EXPECT_EQ(routes.post_json("/api/ha-bridge/login", Json::object())["ok"], false) << "no login made yet";
  EXPECT_EQ(routes.last_status, 400);

  const int port = testing::free_loopback_port();
  routes.post_json("/api/config", {{"ha_enabled", true}, {"ha_port", port}});
  ASSERT_TRUE(testing::eventually([&] { return state()["brokerReachable"] == true; }));
  const Json on = state();
  EXPECT_EQ(on["running"], true);
  EXPECT_EQ(on["username"], "homeassistant");
  EXPECT_EQ(on["hasPassword"], true);
  EXPECT_EQ(on["port"], port);
  EXPECT_TRUE(on["error"].is_null());
  // The password was made by the service, not by the test, so it is compared with the live
  // settings instead of a fixed text.
  const Json login = routes.post_json("/api/ha-bridge/login", Json::object());
  EXPECT_EQ(login["password"], routes.live().ha_password);
  EXPECT_EQ(login["username"], "homeassistant");
  EXPECT_EQ(routes.ask("GET", "/api/config").body.find(routes.live().ha_password), std::string::npos)
      << "the settings a page reads carry only has_ha_password";
  EXPECT_EQ(routes.ask("GET", "/api/ha-bridge").body.find(routes.live().ha_password), std::string::npos);

  testing::MosquittoBroker holder;  // another broker on the port the embedded one is given
  // Only the port changes, and the bridge follows at once: its own broker cannot listen there, so
  // it is not running and portTaken tells why. The error text looked for next is the system's
  // wording for an address in use.
  routes.post_json("/api/config", {{"ha_port", holder.port()}});
  const Json taken = state();
  EXPECT_EQ(taken["running"], false);
  EXPECT_EQ(taken["portTaken"], true);
  EXPECT_NE(taken["error"].get<std::string>().find("Address already in use"), std::string::npos) << taken.dump();

  // The owner's broker instead: its password is the owner's own, and never given back.
  routes.post_json("/api/config", {{"ha_run_broker", false}, {"ha_host", "127.0.0.1"}, {"ha_username", "owner"},
                                   {"ha_password", "the owner's own"}});
  // ha_port still holds the port of `holder`, so the broker that was in the way a moment ago now
  // plays the owner's broker and can be reached there.
  ASSERT_TRUE(testing::eventually([&] { return state()["brokerReachable"] == true; })) << state().dump();
  EXPECT_EQ(state()["ownBroker"], true);
  EXPECT_EQ(state()["portTaken"], false);
  EXPECT_EQ(routes.post_json("/api/ha-bridge/login", Json::object())["ok"], false);
  // Switched off while the broker is still up: `holder` was declared after `bridged` and so is
  // destroyed first.
  routes.post_json("/api/config", {{"ha_enabled", false}});
}

// Every route that reads a switch takes a JSON boolean only, and refuses anything else naming
// the field before it has changed anything.
TEST(BodySwitches, ATextNumberOrNullIsRefusedNamingTheField) {
  struct Case {
    std::string route;
    Json body;
    std::string field;
  };
  // Some bodies pair the bad switch with a valid field, such as units with ha_enabled 1; a route
  // that stored fields while reading them would be caught by the comparison with `before`. Nested
  // switches are named by their path, as in rules.battery_low or curfew.enabled.
  const std::vector<Case> cases = {
      {"/api/config", {{"auto_start", "no"}}, "auto_start"},
      {"/api/config", {{"units", "metric"}, {"ha_enabled", 1}}, "ha_enabled"},
      {"/api/config", {{"requireLogin", "yes"}, {"adminPassword", "pw"}}, "requireLogin"},
      {"/api/config", {{"wallRequiresLogin", nullptr}}, "wallRequiresLogin"},
      {"/api/config", {{"clearLogin", "true"}}, "clearLogin"},
      {"/api/service/autostart", {{"enabled", "no"}}, "enabled"},
      {"/api/control/settings", {{"enabled", "no"}}, "enabled"},
      {"/api/control/settings", {{"enabled", true}, {"clearPassword", 1}}, "clearPassword"},
      {"/api/control/lights", {{"on", "off"}}, "on"},
      {"/api/ha/control/camera", {{"on", 0}}, "on"},
      {"/api/alerts/settings", {{"units", 1}, {"ntfy", "yes"}}, "ntfy"},
      {"/api/alerts/settings", {{"rules", {{"battery_low", "off"}}}}, "rules.battery_low"},
      {"/api/alerts/mute", {{"tag", "error_code:5"}, {"on", "no"}}, "on"},
      {"/api/purge/preview", {{"rawOnly", "true"}}, "rawOnly"},
      {"/api/purge", {{"confirm", "DELETE"}, {"rawOnly", 1}}, "rawOnly"},
      {"/api/terrasculpt/backup/keep", {{"id", 2}, {"keep", "yes"}}, "keep"},
      {"/api/plans/delete", {{"id", 1}, {"force", "yes"}}, "force"},
      {"/api/plans/save", {{"name", "Front"}, {"enable_self_order", "no"}}, "enable_self_order"},
      {"/api/scheduler/toggle", {{"id", "p_1"}, {"enabled", "no"}}, "enabled"},
      {"/api/scheduler/program", {{"name", "Mon"}, {"enabled", 1}}, "enabled"},
      {"/api/scheduler/zone-toggle", {{"id", "z_1"}, {"enabled", nullptr}}, "enabled"},
      {"/api/scheduler/settings", {{"smartResume", "no"}}, "smartResume"},
      {"/api/scheduler/settings", {{"curfew", {{"enabled", "yes"}, {"start", "21:00"}}}}, "curfew.enabled"},
      {"/api/scheduler/stripeway", {{"enabled", "on"}}, "enabled"},
  };
  // Gives the control, scheduler and alert routes what their bodies name: control switched on,
  // program p_1, zone z_1 and the battery_low rule. A refusal then has to come from the switch and
  // not from something that does not exist.
  config::Settings initial = accepted();
  initial.control_enabled = true;
  initial.robots = {{.serial = "SN1"}};
  initial.alert_rules = {{"battery_low", true}};
  initial.schedule_programs = Json::parse(R"([{"id": "p_1", "name": "Mon", "enabled": true}])");
  initial.zone_schedules = Json::parse(R"([{"id": "z_1", "name": "Beds", "enabled": true}])");
  Routes routes(initial);
  host::HostServices host;
  routes.server.add_software_routes(host);
  // The whole record is compared after each case, so a change to a field that the case never
  // mentions is noticed too.
  const Json before = routes.live().to_dict();
  for (const Case& c : cases) {
    const Json answer = routes.post_json(c.route, c.body);
    EXPECT_EQ(routes.last_status, 400) << c.route << " " << c.body;
    EXPECT_EQ(answer, Json({{"ok", false}, {"error", c.field + " must be true or false."}})) << c.route;
    EXPECT_EQ(routes.live().to_dict(), before) << c.route << " changed the settings";
  }
  EXPECT_FALSE(routes.has_saved());
}

TEST(Agreement, AcceptIsSavedOrAnswers500) {
  Routes routes(config::Settings{});
  EXPECT_EQ(routes.post_json("/api/agreement/accept", Json::object()), Json({{"ok", true}}));
  EXPECT_EQ(routes.saved()["licence_accepted"], true);
  // A second server whose saves fail: the acceptance must not stay in memory when it could not be
  // written.
  Routes failing(config::Settings{});
  failing.break_saves();
  EXPECT_EQ(failing.post_json("/api/agreement/accept", Json::object()),
            Json({{"ok", false}, {"error", "could not be saved"}}));
  EXPECT_EQ(failing.last_status, 500);
  EXPECT_FALSE(failing.live().licence_accepted);
}

// ---- account ----

struct CloudRoutes {
  // Runs after `routes` is built, so the devices SN0 to SN9 join the account only then; the server
  // has to read the list at sign-in, not when it is made.
  CloudRoutes() {
    for (int i = 0; i < 10; ++i)
      fake.api.add_device(testing::FakeRobotCloud::device_entry("SN" + std::to_string(i)), false);
  }
  // Declared before `routes`, whose initialiser uses the fake's api and certificate file.
  vandrel::testing::FakeApi fake;
  Routes routes{accepted(), cloud_account_robots(vandrel::testing::client_options(fake.api, fake.ca_file()))};
  const testing::FakeCloudAccount& account() const { return fake.api.account(); }
};

TEST(AccountSignIn, TenRobotsKeepEightAndTheAccountIsStored) {
  CloudRoutes cloud;
  // The address is sent with a space on either side and must be stored without them.
  const Json answer = cloud.routes.post_json(
      "/api/sign-in", {{"email", " " + cloud.account().email + " "}, {"password", cloud.account().password}});
  ASSERT_EQ(answer["ok"], true) << answer;
  EXPECT_EQ(answer["robots"].size(), 10u);
  EXPECT_EQ(answer["configured"], true);
  EXPECT_EQ(answer["changed"], true);
  const config::Settings live = cloud.routes.live();
  // The reply lists all ten robots, but only the first eight are stored, SN0 to SN7, so index 7
  // holds SN7. Recorders are started for those eight alone.
  ASSERT_EQ(live.robots.size(), 8u);
  EXPECT_EQ(live.robots[7].serial, "SN7");
  EXPECT_EQ(live.yarbo_email, cloud.account().email);
  EXPECT_EQ(cloud.routes.saved()["robots"].size(), 8u);
  EXPECT_EQ(cloud.routes.resets(), 1);
  EXPECT_EQ(cloud.routes.server.recorders().snapshot().size(), 8u);
}

TEST(AccountSignIn, RefusalsAnswerTheBlameWordNotTheRawError) {
  CloudRoutes cloud;
  Json answer = cloud.routes.post_json("/api/sign-in", {{"email", cloud.account().email}, {"password", "wrong"}});
  EXPECT_EQ(answer["ok"], false);
  EXPECT_EQ(answer["blame"], "yours");
  // Takes the expected sentence from the table the server code offers, so rewording it there does
  // not break this test.
  const auto yours = std::find_if(reaching::SIGNS.begin(), reaching::SIGNS.end(),
                                  [](const reaching::Sign& sign) { return sign.blame == "yours"; });
  EXPECT_EQ(answer["error"], std::string(yours->sentence));
  EXPECT_FALSE(cloud.routes.has_saved());
  EXPECT_EQ(cloud.routes.resets(), 0);
  // An address of spaces only counts as missing, even with a password beside it.
  answer = cloud.routes.post_json("/api/sign-in", {{"email", "  "}, {"password", "x"}});
  EXPECT_EQ(answer, Json({{"ok", false}, {"error", "Enter your Yarbo email and password."}}));

  // Here the sign-in itself succeeds but the list is empty, which is refused with an error of its
  // own.
  Routes empty(accepted(), [](const std::string&, const std::string&) { return std::vector<std::string>{}; });
  answer = empty.post_json("/api/sign-in", {{"email", "a@b.c"}, {"password", "x"}});
  EXPECT_EQ(answer, Json({{"ok", false}, {"error", "That account has no robots on it."}}));
}

TEST(AccountRoutes, RefreshAddsNewSerialsOnly) {
  std::vector<std::string> listed = {"SN1"};
  config::Settings initial = accepted();
  // Captures `listed` by reference, so assigning to it below changes what the account reports at
  // the next refresh.
  Routes routes(initial, [&listed](const std::string&, const std::string&) { return listed; });
  EXPECT_EQ(routes.post_json("/api/robots/refresh", Json::object())["error"], "Sign in to your Yarbo account first.");
  // Signs in by writing the settings directly, so that no robots are stored before the first
  // refresh.
  routes.settings.change([](config::Settings& s) {
    s.yarbo_email = "a@b.c";
    s.yarbo_password = "pw";
  });
  listed = {"SN1", "SN2"};
  EXPECT_EQ(routes.post_json("/api/robots/refresh", Json::object())["added"], Json({"SN1", "SN2"}));
  // SN1 has left the account, SN2 is already stored and SN3 is new. Only SN3 is added and SN1 is
  // not dropped, which makes three robots in all.
  listed = {"SN2", "SN3"};
  EXPECT_EQ(routes.post_json("/api/robots/refresh", Json::object())["added"], Json({"SN3"}));
  EXPECT_EQ(routes.live().robots.size(), 3u);
}

TEST(AccountRoutes, EditorLoginAndLogout) {
  Routes routes(accepted(), [](const std::string&, const std::string&) { return std::vector<std::string>{"A", "B"}; });
  // With B stored and the account listing A first, the answer shows that the editor takes the
  // robot already set up, not the first one listed.
  routes.settings.change([](config::Settings& s) { s.robots = {{.serial = "B"}}; });
  Json answer = routes.post_json("/api/terrasculpt/login", {{"email", "a@b.c"}, {"password", "pw"}});
  EXPECT_EQ(answer, Json({{"ok", true}, {"signedIn", true}, {"serial", "B"}}));
  EXPECT_EQ(routes.saved()["yarbo_password"], "pw");
  // Signing out clears the password but keeps the address. Login and logout each reset the map
  // editor once, hence 2 at the end.
  EXPECT_EQ(routes.post_json("/api/terrasculpt/logout", Json::object()), Json({{"ok", true}}));
  EXPECT_EQ(routes.saved()["yarbo_password"], "");
  EXPECT_EQ(routes.saved()["yarbo_email"], "a@b.c");
  EXPECT_EQ(routes.resets(), 2);
}

TEST(AccountRoutes, NameAndForget) {
  config::Settings initial = accepted();
  initial.robots = {{.host = "10.0.0.5", .serial = "SN1"}, {.host = "10.0.0.6"}};
  Routes routes(initial);
  // Two spaces and 70 letters come back as 60 letters, so the name is trimmed before it is cut;
  // cutting to 60 first would leave only 58.
  Json answer = routes.post_json("/api/robot-name", {{"serial", "SN1"}, {"name", "  " + std::string(70, 'x')}});
  EXPECT_EQ(answer["name"], std::string(60, 'x'));
  EXPECT_EQ(routes.live().robots[0].name, std::string(60, 'x'));
  routes.post_json("/api/robot-name", {{"host", "nowhere"}, {"name", "y"}});
  EXPECT_EQ(routes.last_status, 404);

  EXPECT_EQ(routes.ask("GET", "/api/robot-forget").status, 400);
  // The GET only counts what would go: SN1 is still there to be forgotten by the POST further
  // down.
  EXPECT_EQ(json_text::parse(routes.ask("GET", "/api/robot-forget?serial=SN1").body)["samples"], 0);
  EXPECT_EQ(routes.post_json("/api/robot-forget", Json::object())["error"], "No robot given.");
  // This robot has no serial, so it is found by its host and there are no counts to report:
  // `removed` is an empty object, while SN1 below gets a samples count.
  answer = routes.post_json("/api/robot-forget", {{"host", "10.0.0.6"}});
  EXPECT_EQ(answer, Json({{"ok", true}, {"removed", Json::object()}}));
  answer = routes.post_json("/api/robot-forget", {{"serial", "SN1"}});
  EXPECT_EQ(answer["removed"]["samples"], 0);
  EXPECT_TRUE(routes.live().robots.empty());
}

// ---- alarm sound ----

std::string wav_bytes(std::size_t size = 64) {
  // The length is given because the text holds zero bytes; without it the string would end after
  // five characters. The 16 bytes are the start of a WAV header, and the resize pads them with
  // zeros, 48 of them at the default size.
  std::string data("RIFF\x24\0\0\0WAVEfmt ", 16);
  data.resize(size, '\0');
  return data;
}

TEST(AlarmSound, StoredByTheKindItsBytesShow) {
  Routes routes;
  // The header claims MP3 while the bytes are WAV. The bytes decide the file name and the type it
  // is served with.
  auto reply = routes.ask("POST", "/api/alarm-sound", wav_bytes(), {{"X-Audio-Kind", "MP3"}});
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(json_text::parse(reply.body)["bytes"], 64);
  EXPECT_TRUE(std::filesystem::exists(routes.folder.path() / "alarm.wav"));
  EXPECT_FALSE(std::filesystem::exists(routes.folder.path() / "alarm.mp3"));
  EXPECT_EQ(routes.saved()["alarm_sound_url"], "/alarm-sound");
  reply = routes.ask("GET", "/alarm-sound");
  EXPECT_EQ(reply.content_type, "audio/wav");
  EXPECT_EQ(reply.body, wav_bytes());

  EXPECT_EQ(routes.post_json("/api/alarm-sound/clear", Json::object()), Json({{"ok", true}}));
  EXPECT_FALSE(std::filesystem::exists(routes.folder.path() / "alarm.wav"));
  EXPECT_EQ(routes.ask("GET", "/alarm-sound").status, 404);
}

TEST(AlarmSound, AClearThatCannotBeSavedKeepsTheSoundTheSettingStillNames) {
  Routes routes;
  ASSERT_EQ(routes.ask("POST", "/api/alarm-sound", wav_bytes()).status, 200);
  // The upload has saved a real config.json, which must go before break_saves() can put a
  // directory there.
  std::filesystem::remove(routes.folder.path() / "config.json");
  routes.break_saves();
  // The setting has to be saved as cleared before the file is deleted; the other way round, this
  // failure would leave a setting that names a missing sound.
  EXPECT_EQ(routes.ask("POST", "/api/alarm-sound/clear", "{}").status, 500);
  EXPECT_EQ(routes.live().alarm_sound_url, "/alarm-sound");
  EXPECT_EQ(routes.ask("GET", "/alarm-sound").body, wav_bytes());
}

TEST(AlarmSound, RefusalsWriteNothing) {
  struct Case {
    std::string body;
    web::Headers headers;
    std::string error;
  };
  // The first body is one byte over the cap, the smallest size to be refused. The second holds
  // good WAV bytes, so it is the kind named in the header that gets it refused.
  const Case cases[] = {
      {wav_bytes(ALARM_CAP_BYTES + 1),
       {},
       "That file is larger than 8 MB. An alarm only needs a few seconds of audio."},
      {wav_bytes(), {{"X-Audio-Kind", "flac"}}, "Use an MP3, OGG or WAV file."},
      {"just some text, not a sound", {}, "That does not look like an audio file. Use an MP3, OGG or WAV."},
      {"", {{"Content-Length", "0"}}, "No file received."},
  };
  for (const Case& c : cases) {
    // A new server and folder for each case, so a file found below can only come from that case.
    Routes routes;
    const auto reply = routes.ask("POST", "/api/alarm-sound", c.body, c.headers);
    EXPECT_EQ(reply.status, 400) << c.error;
    EXPECT_EQ(json_text::parse(reply.body)["error"], c.error);
    EXPECT_FALSE(routes.has_saved()) << c.error;
    for (const char* name : {"alarm.mp3", "alarm.ogg", "alarm.wav"}) {
      EXPECT_FALSE(std::filesystem::exists(routes.folder.path() / name)) << c.error;
    }
  }
}

}  // namespace
}  // namespace corvale::settings_routes
