/*
 * Exercises the support upload and usage routes over a complete site whose diagnostics go to a
 * fake vendor instead of a real intake. `SupportSite` fills the route `Context` with canned
 * callbacks, replaces its `send` hook and registers the routes. Tests then post a contact, read
 * the JSON answer and inspect what the vendor received. The context is consulted when a request
 * arrives, so a test may change a hook after the site is built.
 */
#include "app/routes/support_routes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "app/base/json_text.h"
#include "app/settings/config_vendor.h"
#include "app/store/storage.h"
#include "tests/fakes/fake_vendor.h"
#include "tests/fakes/idle_services.h"
#include "tests/fakes/owner_settings.h"
#include "tests/fakes/site_fixture.h"
#include "tests/fakes/test_ca.h"

namespace corvale::support_routes {
namespace {

using testing::FakeVendor;

// The topic set here also appears in a log line of the whole-log test, which expects it to be gone
// from the upload. Change both strings together.
config::Settings with_support() {
  config::Settings settings = testing::owner_settings();
  settings.support_token = FakeVendor::TOKEN;
  settings.ntfy_topic = "backyard-bells-7731";
  return settings;
}

// A usage reporter that would send `payload` now.
struct Usage final : testing::IdleUpdates {
  Json usage_preview() override { return payload; }
  // These three keys come back at the top level of the usage answer, with `payload` nested beside
  // them.
  Json usage_status() override { return {{"enabled", true}, {"lastSent", nullptr}, {"configured", true}}; }
  Json payload = {{"install", "c0ffee"}, {"robots", 1}};
};

// The diagnostics uploads go to the fake vendor's support intake.
struct SupportSite : testing::SiteFixture {
  SupportSite() : SiteFixture(with_support()) {
    // Built in the constructor body because it needs the base fixture's folder and clock. The
    // context takes `*store`, so the store has to exist first.
    store = std::make_unique<storage::Storage>(folder.path() / "corvale.db", storage::StorageOptions{.flush_timer = false},
                                               clock);
    context = std::make_unique<Context>(Context{settings, *store, usage,
                                                clock, folder.path(), folder.path() / "corvale.log",
                                                [] { return Json::array(); },
                                                [] { return std::vector<std::string>{"SN7F3K2Q9X1A"}; },
                                                [] { return std::optional<double>(1'699'990'000.0); },
                                                [] { return std::vector<std::string>{"192.168.1.20"}; },
                                                [] { return Json::array(); }});
    // Keeps the real `diagnostics::send` in play and changes just its destination and the
    // certificate file it is given. The lambda reads `vendor` and `ca` through `this`, so the site
    // has to stay where it was built.
    context->send = [this](const diagnostics::Submission& submission) {
      return diagnostics::send(vendor.url(FakeVendor::SUPPORT), submission, 5.0, ca.cert_file().string());
    };
    register_routes(site.routes, *context);
  }
  Json send(const Json& body) {
    const web::Reply reply = post("/api/support/send", json_text::compact(body));
    // Refusals are answered with status 200 too; the outcome is in `ok` and `error`.
    EXPECT_EQ(reply.status, 200);
    return json_text::parse(reply.body);
  }
  // The temporary stream is closed at the end of the statement, so the text is on disk before the
  // next post.
  void write_log(const std::string& name, const std::string& text) { std::ofstream(folder.path() / name) << text; }

  Usage usage;
  testing::TempDir certificates;
  // Declaration order matters: the folder is made before the authority that takes its path, and
  // the authority before the vendor that takes it.
  testing::TestCa ca{certificates.path()};
  FakeVendor vendor{ca};
  std::unique_ptr<storage::Storage> store;
  // Declared last so that it is destroyed before the store, the vendor and the usage reporter its
  // callbacks use.
  std::unique_ptr<Context> context;
};

TEST(SupportSendRoute, AContactOfSpacesSendsNothing) {
  SupportSite site;
  // A missing contact, a blank one and one of the wrong type get the same answer: 42 is not turned
  // into the text "42".
  for (const Json& body : {Json::object(), Json{{"contact", "   "}}, Json{{"contact", 42}}}) {
    EXPECT_EQ(site.send(body), (Json{{"ok", false}, {"error", CONTACT_NEEDED}})) << body;
  }
  EXPECT_TRUE(site.vendor.received(FakeVendor::SUPPORT).empty());
}

TEST(SupportSendRoute, ABuildWhoseSupportIntakeIsAPlaceholderSendsNothing) {
  // The expected refusal depends on a constant of the build, so a build with a real intake skips
  // the test.
  if (!config::is_placeholder(config::SUPPORT_URL)) GTEST_SKIP() << "this build has a support intake";
  SupportSite site;
  site.context->send = nullptr;  // the build's own intake
  EXPECT_EQ(site.send({{"contact", "owner@example.com"}}), (Json{{"ok", false}, {"error", NOT_IN_THIS_BUILD}}));
}

TEST(SupportSendRoute, SendsTheReportAndTheWholeLogWithoutTopicsOrAddresses) {
  SupportSite site;
  site.write_log("corvale.log.1", "2026-05-01 10:00:00,000 INFO    corvale.alerts: sent to ntfy.sh/backyard-bells-7731\n");
  // The topic in the second line is not the one in the settings, so comparing with the configured
  // topic alone would not remove it. The third line must survive, serial included.
  site.write_log("corvale.log",
                 "2026-05-02 10:00:00,000 INFO    corvale.alerts: mail to neighbour.one@example.org went out\n"
                 "2026-05-02 10:00:01,000 INFO    corvale.alerts: pushed https://ntfy.sh/corvale-q8Zx31Lm\n"
                 "2026-05-02 10:00:02,000 INFO    corvale.recorder: SN7F3K2Q9X1A is docked\n");
  // The spaces around the contact are trimmed before it is sent, as the `contact` check below
  // shows.
  const Json answer = site.send({{"contact", "  T-1234 "}});
  EXPECT_EQ(answer, (Json{{"ok", true}, {"reference", FakeVendor::REFERENCE}}));
  const std::vector<Json> received = site.vendor.received(FakeVendor::SUPPORT);
  // An assertion, because `received[0]` below would be out of range if nothing had arrived.
  ASSERT_EQ(received.size(), 1u);
  const Json& sent = received[0];
  EXPECT_EQ(sent["contact"], "T-1234");
  EXPECT_EQ(sent["serial"], "SN7F3K2Q9X1A");
  const std::string log = sent["log"];
  EXPECT_NE(log.find("corvale.log.1"), std::string::npos) << "the rotated copy goes too";
  EXPECT_NE(log.find("is docked"), std::string::npos);
  EXPECT_NE(log.find("SN7F3K2Q9X1A"), std::string::npos) << "the log keeps the robot's serial";
  for (const char* secret : {"backyard-bells-7731", "neighbour.one@example.org", "corvale-q8Zx31Lm"}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    EXPECT_EQ(sent["report"].get<std::string>().find(secret), std::string::npos) << secret;
  }
  EXPECT_NE(sent["report"].get<std::string>().find("1.0"), std::string::npos);
}

TEST(SupportSendRoute, AnIntakeRefusalIsAnsweredWithItsError) {
  SupportSite site;
  site.vendor.answer(FakeVendor::SUPPORT, testing::HttpReply::json({{"ok", false}, {"error", "report too large"}}));
  const Json answer = site.send({{"contact", "owner@example.net"}});
  EXPECT_EQ(answer["ok"], false);
  // The intake's text is searched for inside the error, so the route may put its own words around
  // it.
  EXPECT_NE(answer["error"].get<std::string>().find("report too large"), std::string::npos) << answer;
}

TEST(UsageRoute, AnswersTheReportersStatusAndPayload) {
  SupportSite site;
  const web::Reply reply = site.get("/api/usage");
  EXPECT_EQ(reply.status, 200);
  const Json answer = json_text::parse(reply.body);
  // Compares the entire object, so an additional or missing key fails as well as a wrong value.
  EXPECT_EQ(answer, (Json{{"enabled", true}, {"lastSent", nullptr}, {"configured", true}, {"payload", site.usage.payload}}));
}

}  // namespace
}  // namespace corvale::support_routes
