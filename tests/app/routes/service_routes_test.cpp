/*
 * Sends whole requests through the service routes while a scripted machine answers the system
 * commands in place of the real one. ServiceSite wires the two together: its context hands the
 * routes the scripted machine and records every stand-down, and a test reads both back after the
 * replies. Commands must be scripted before the request that runs them.
 */
#include "app/routes/service_routes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/base/json_text.h"
#include "tests/fakes/owner_settings.h"
#include "tests/fakes/scripted_machine.h"
#include "tests/fakes/site_fixture.h"

namespace corvale::service_routes {
namespace {

using config::Platform;

// The hooks capture `this`, so they refer to this very object; a copied or moved site would still
// act on the first one.
struct ServiceSite : testing::SiteFixture {
  explicit ServiceSite(Platform platform) : SiteFixture(testing::owner_settings()), box(platform) {
    box.answer("systemctl cat corvale.service", 0, "[Unit]\n");
    context.machine = [this] { return box.machine; };
    // Nothing is stopped here; the request is kept as text. std::to_string writes a double with
    // six decimals, so a delay of 1.5 ends in "after 1.500000".
    context.stand_down = [this](const std::string& reason, double delay) {
      stood_down.push_back(reason + " after " + std::to_string(delay));
    };
    register_routes(site.routes, context);
  }
  // Parses the reply whatever its status, so refusals can be checked by field as well.
  std::pair<int, Json> call(const std::string& method, const std::string& route, const std::string& body = "{}") {
    const web::Reply reply = ask(method, route, {.body = body});
    return {reply.status, json_text::parse(reply.body)};
  }

  testing::ScriptedMachine box;
  Context context;
  std::vector<std::string> stood_down;
};

TEST(ServiceRoute, DescribesHowThisMachineStartsTheService) {
  ServiceSite linux_box(Platform::Linux);
  linux_box.box.answer("systemctl is-enabled corvale.service", 0, "enabled\n");
  auto [status, answer] = linux_box.call("GET", "/api/service");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(answer["platform"], "linux");
  EXPECT_EQ(answer["autostart"], true);
  EXPECT_EQ(answer["canRestart"], true);
  EXPECT_FALSE(answer["bootNote"].get<std::string>().empty());

  // Null and false differ here: null means the state is unknown, not that autostart is off.
  ServiceSite other(Platform::OtherUnix);
  std::tie(status, answer) = other.call("GET", "/api/service");
  EXPECT_EQ(answer["platform"], "");
  EXPECT_TRUE(answer["autostart"].is_null()) << "cannot be read here";
  EXPECT_EQ(answer["canRestart"], false);
}

TEST(ServiceRestartRoute, AnswersTheDetachedRestartAndStandsDownOnlyWhereItMust) {
  ServiceSite linux_box(Platform::Linux);
  auto [status, answer] = linux_box.call("POST", "/api/service/restart");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["slow"], false);
  EXPECT_EQ(linux_box.box.detached.size(), 1u);
  EXPECT_TRUE(linux_box.stood_down.empty()) << "the detached restart ends the process itself";

  linux_box.box.detach_fails = true;
  std::tie(status, answer) = linux_box.call("POST", "/api/service/restart");
  EXPECT_EQ(status, 503);
  EXPECT_EQ(answer["ok"], false);
  EXPECT_EQ(answer["slow"], false);
  EXPECT_TRUE(answer["message"].get<std::string>().starts_with("Could not ask the system to restart Corvale")) << answer;

  // Here the process has to end itself, so exactly one stand-down is expected, its delay formatted
  // just as the hook does it.
  ServiceSite windows(Platform::Windows);
  std::tie(status, answer) = windows.call("POST", "/api/service/restart");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(answer["slow"], true);
  EXPECT_EQ(windows.stood_down, std::vector<std::string>{"restarting after " + std::to_string(RESTART_STAND_DOWN_S)});
}

TEST(ServiceAutostartRoute, SwitchesAndReadsBackOr400WithoutABooleanSetting) {
  ServiceSite linux_box(Platform::Linux);
  // A missing field, a misnamed one and a body that is not JSON all count as no setting given. A
  // field of the wrong type, in the next loop, gets another message under "error".
  for (const char* body : {"{}", "{\"on\": true}", "not json"}) {
    auto [status, answer] = linux_box.call("POST", "/api/service/autostart", body);
    EXPECT_EQ(status, 400) << body;
    EXPECT_EQ(answer, (Json{{"ok", false}, {"message", NO_SETTING}})) << body;
  }
  EXPECT_TRUE(linux_box.box.ran.empty()) << "nothing ran without a setting";
  for (const char* body : {R"({"enabled": "no"})", R"({"enabled": 1})", R"({"enabled": null})"}) {
    auto [status, answer] = linux_box.call("POST", "/api/service/autostart", body);
    EXPECT_EQ(status, 400) << body;
    EXPECT_EQ(answer["error"], "enabled must be true or false.") << body;
  }
  EXPECT_TRUE(linux_box.box.ran.empty()) << "a text is no setting, and switches nothing on";

  linux_box.box.answer("systemctl enable corvale.service", 0);
  // This answer also serves the failed disable below, where "enabled" therefore stays true: the
  // route reports what it reads back, not what was asked for.
  linux_box.box.answer("systemctl is-enabled corvale.service", 0, "enabled\n");
  auto [status, answer] = linux_box.call("POST", "/api/service/autostart", R"({"enabled": true})");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["enabled"], true);

  linux_box.box.answer("systemctl disable corvale.service", 1, "", "Access denied\n");
  std::tie(status, answer) = linux_box.call("POST", "/api/service/autostart", R"({"enabled": false})");
  EXPECT_EQ(status, 503);
  EXPECT_EQ(answer["ok"], false);
  EXPECT_EQ(answer["enabled"], true) << "the state read back afterwards";
}

}  // namespace
}  // namespace corvale::service_routes
