/*
 * Checks the JSON that /api/status builds, and the notice fetcher that is registered along with
 * it. The status tests put fake recorders into a table and compare the one merged answer. The
 * notice tests drive the fetcher directly against a local HTTPS server: the fake clock decides
 * when a fetch is due, and since fetches run in the background each test waits until it is no
 * longer busy. The last test joins the real update checker to a fake release service and reads
 * both the found release and the last install through the status route.
 */
#include "app/routes/status_routes.h"

#include <gtest/gtest.h>

#include "app/base/json_text.h"
#include "app/service/updates_service.h"
#include "pkgrenew/request_files.h"
#include "tests/fakes/fake_recorder.h"
#include "tests/fakes/https_server.h"
#include "tests/fakes/idle_services.h"
#include "tests/fakes/release_service.h"
#include "tests/fakes/site_fixture.h"
#include "tests/fakes/wait.h"

namespace corvale::status_routes {
namespace {

using testing::FakeRecorder;
using testing::SiteFixture;

// Members are built in declaration order before the constructor body runs, so the context and the
// notice are ready when the routes are registered. Recorders added later still show up in the
// answers.
struct StatusSite : SiteFixture {
  StatusSite() : SiteFixture(accepted()) { status_routes::register_routes(site.routes, context, notice); }
  // Static because it runs to supply the base constructor's argument, before there is an object to
  // call it on.
  static config::Settings accepted() {
    config::Settings settings;
    settings.licence_accepted = true;
    settings.trusted_https = false;
    return settings;
  }
  // The state "stopped" leaves the recorder unstarted; any other starts it, but its health is good
  // only when "recording". The key is matched against the configured serials to find the robot's
  // label.
  std::shared_ptr<FakeRecorder> add(const std::string& key, const std::string& state, Json status) {
    auto recorder = std::make_shared<FakeRecorder>(clock, key);
    if (state != "stopped") recorder->start(std::nullopt);
    recorder->set_health({state == "recording", state, std::nullopt, std::nullopt});
    recorder->set_status(std::move(status));
    recorders.add(key, recorder);
    return recorder;
  }
  Json status() { return json_text::parse(get("/api/status").body); }

  recorders::Table recorders;
  // The fixed answers stand in for the running program; "build-1" comes back as the status field
  // "build".
  StatusContext context{recorders,
                        settings,
                        services,
                        folder.path(),
                        [] { return true; },
                        [] { return false; },
                        [] { return std::string("build-1"); }};
  // The gate answers false, so no status test sends a notice request.
  Notice notice{NoticeOptions{"http://127.0.0.1:9/api/notice", [] { return false; }}, clock};
};

TEST(StatusRoute, NoRecorders) {
  StatusSite site;
  const Json status = site.status();
  EXPECT_EQ(status["running"], false);
  EXPECT_EQ(status["state"], "stopped");
  EXPECT_TRUE(status["host"].is_null());
  EXPECT_TRUE(status["sessionId"].is_null());
  // Compared as text because a JSON number comparison would also accept a plain 0, and the field
  // has to stay a decimal.
  EXPECT_EQ(json_text::compact(status["elapsed"]), "0.0");
  EXPECT_EQ(status["messages"], 0);
  EXPECT_EQ(status["robots"], Json::array());
  EXPECT_EQ(status["byKind"], Json::object());
  EXPECT_EQ(status["controlEnabled"], true);
  EXPECT_EQ(status["driveEnabled"], true);
  EXPECT_EQ(status["yardMap"], false);
  EXPECT_EQ(status["build"], "build-1");
  EXPECT_EQ(status["loginRequired"], false);
  EXPECT_TRUE(status["update"].is_object());
  EXPECT_FALSE(status.contains("secure")) << "trusted_https off";
}

TEST(StatusRoute, BestRecorderAndSums) {
  StatusSite site;
  site.settings.change([](config::Settings& s) {
    s.robots = {{.host = "h1", .serial = "SN1", .name = "Mower"}, {.host = "h2", .serial = "SN2", .name = "Mower"}};
  });
  // The single fields come from different recorders. State and host follow the recording one
  // (SN2), the session id is that of the first running one (7), and the messages are summed, 10 +
  // 4 = 14. The elapsed 9.0 is both the larger value and the recording one's.
  site.add("SN1", "waiting", {{"host", "h1"}, {"sessionId", 7}, {"messages", 10}, {"elapsed", 5.5}});
  site.add("SN2", "recording",
           {{"host", "h2"}, {"sessionId", 8}, {"messages", 4}, {"elapsed", 9.0}, {"error", "old trouble"}});
  Json status = site.status();
  EXPECT_EQ(status["state"], "recording");
  EXPECT_EQ(status["host"], "h2");
  EXPECT_EQ(status["sessionId"], 7) << "the first running recorder";
  EXPECT_EQ(status["messages"], 14);
  EXPECT_EQ(status["elapsed"], 9.0);
  ASSERT_EQ(status["robots"].size(), 2u) << "two robots with one label keep an entry each";
  EXPECT_EQ(status["robots"][0]["label"], "Mower");
  EXPECT_EQ(status["robots"][1]["label"], "Mower");
  EXPECT_EQ(status["running"], true);
}

TEST(StatusRoute, EqualStatesTakeTheFirst) {
  StatusSite site;
  site.add("SN1", "waiting", {{"host", "h1"}});
  // The same state as SN1, so it must not displace the one added first.
  site.add("SN2", "waiting", {{"host", "h2"}});
  const Json status = site.status();
  EXPECT_EQ(status["state"], "waiting");
  EXPECT_EQ(status["host"], "h1");
  EXPECT_EQ(status["robots"][0]["label"], "SN1") << "no configured robot: the key";
}

TEST(StatusRoute, SecureBlockOnlyWithTrustedHttps) {
  // Answers a block whenever asked, so its absence from the first status below is due to the
  // setting alone.
  struct Secure final : testing::IdleCertificates {
    std::optional<Json> status(const std::filesystem::path&, std::string_view) override {
      return Json{{"name", "box"}, {"trusted", false}};
    }
  };
  StatusSite site;
  site.services.certificates = std::make_unique<Secure>();
  EXPECT_FALSE(site.status().contains("secure"));
  // The setting takes effect on the next request, without registering the routes again.
  site.settings.change([](config::Settings& s) { s.trusted_https = true; });
  EXPECT_EQ(site.status()["secure"]["name"], "box");
}

TEST(NoticeRoute, OneFetchPer30SecondsAndOnlyOneAtATime) {
  testing::HttpsServer vendor(nullptr);
  std::mutex gate;
  // Held by the test so that the server's handler blocks and the first fetch stays under way.
  // Between here and the unlock there are only EXPECT checks: an ASSERT could return early and
  // leave the handler stuck.
  gate.lock();
  vendor.route("GET", "/api/notice", [&gate](const testing::HttpRequest& request) {
    std::lock_guard hold(gate);
    EXPECT_EQ(request.header("User-Agent"), "corvale-notice");
    return testing::HttpReply::json({{"active", true}, {"id", "n1"}, {"title", "Heads up"}});
  });
  testing::FakeClock clock;
  Notice notice({vendor.base_url() + "/api/notice"}, clock);
  EXPECT_EQ(notice.current(), Json({{"active", false}})) << "answered at once; the fetch shows later";
  clock.advance(10);
  notice.current();
  EXPECT_EQ(notice.fetches(), 1);
  // 31 s after the first call a new fetch would be due, but the first still hangs on the gate, so
  // the count stays at 1.
  clock.advance(21);
  notice.current();
  EXPECT_EQ(notice.fetches(), 1) << "the first fetch still runs";
  gate.unlock();
  ASSERT_TRUE(testing::eventually([&] { return !notice.busy(); }));
  EXPECT_EQ(notice.current()["id"], "n1");
  clock.advance(31);
  notice.current();
  EXPECT_EQ(notice.fetches(), 2);
  ASSERT_TRUE(testing::eventually([&] { return !notice.busy(); }));
}

TEST(NoticeRoute, FailuresKeepTheLastNotice) {
  testing::HttpsServer vendor(nullptr);
  vendor.route("GET", "/api/notice", [](const testing::HttpRequest&) {
    return testing::HttpReply::json({{"active", true}, {"id", "n1"}});
  });
  testing::FakeClock clock;
  Notice notice({vendor.base_url() + "/api/notice"}, clock);
  notice.current();
  ASSERT_TRUE(testing::eventually([&] { return !notice.busy(); }));
  // Three kinds of bad answer: JSON that is not an object, text that is not JSON, and a
  // sound-looking notice with status 500. None may replace n1.
  for (auto reply : {testing::HttpReply::json({1, 2}), testing::HttpReply::text("not json"),
                     testing::HttpReply::json({{"active", true}}, 500)}) {
    // Registering the route again swaps its answer. The reply is captured by value because the
    // handler outlives this turn of the loop.
    vendor.route("GET", "/api/notice", [reply](const testing::HttpRequest&) { return reply; });
    // Past the 30 s interval, so that each bad answer is really fetched.
    clock.advance(31);
    notice.current();
    ASSERT_TRUE(testing::eventually([&] { return !notice.busy(); }));
    EXPECT_EQ(notice.current()["id"], "n1");
  }
  Notice refused({vendor.base_url() + "/api/notice", [] { return false; }}, clock);
  refused.current();
  ASSERT_TRUE(testing::eventually([&] { return !refused.busy(); }));
  // One good fetch and three bad ones make 4, so the refused notice added none.
  EXPECT_EQ(vendor.count("GET", "/api/notice"), 4u) << "the gate's refusal sends nothing";
}

TEST(NoticeRoute, AnEndpointStillAPlaceholderIsNeverAsked) {
  testing::FakeClock clock;
  Notice notice({"https://corvale.example/api/notice"}, clock);
  // The clock moves 31 s between polls, so the interval is not what holds the fetch back; the
  // address is.
  for (int poll = 0; poll < 3; ++poll, clock.advance(31)) EXPECT_EQ(notice.current(), Json({{"active", false}}));
  EXPECT_EQ(notice.fetches(), 0) << "no thread, no lookup of a name that does not exist";
}

}  // namespace
}  // namespace corvale::status_routes

namespace corvale::status_routes {
namespace {

// The update block end to end: the release checker reads the fake release service, and the
// last root-side install comes from the result file the root command wrote.
TEST(StatusRoute, UpdateBlockShowsTheNewerReleaseAndTheLastInstall) {
  StatusSite site;
  testing::ReleaseService releases;
  const Json entry = releases.package("corvale_1.0.13_amd64.deb", "package bytes");
  // The manifest offers the package for amd64, the same architecture that the fetch below names.
  releases.manifest("latest.json", "1.0.13", {{"amd64", entry}});
  updates::CheckerOptions checker;
  checker.install = {.platform = config::Platform::Linux, .self_contained = true};
  // The checker runs on the site's clock, which this test does not advance, so the first check
  // stays fresh throughout.
  checker.clock = &site.clock;
  checker.fetch = [&releases, &site](const std::string& url) {
    return updates::fetch(url, {.ca_file = releases.ca.cert_file().string(), .clock = &site.clock, .arch = "amd64"});
  };
  auto service = std::make_unique<updates_service::UpdatesService>(site.clock, "", checker);
  // Taken before the move, which leaves the pointer empty. The object itself stays where it is, so
  // the reference remains good.
  updates_service::UpdatesService& updates = *service;
  site.services.updates = std::move(service);
  updates.start(releases.vendor.url("/releases/latest.json"), true);

  // The check runs in the background, so the status is polled until the release appears.
  ASSERT_TRUE(testing::eventually([&] { return site.status()["update"]["available"] == "1.0.13"; }));
  Json update = site.status()["update"];
  EXPECT_EQ(update["debUrl"], entry["url"]);
  EXPECT_EQ(update["canPackageInstall"], true);
  EXPECT_FALSE(update.contains("lastInstall"));

  // Written into the folder the status context was given, and seen by the very next request.
  pkgrenew::write_result(site.folder.path(), true, "installed 1.0.13", site.clock);
  update = site.status()["update"];
  EXPECT_EQ(update["lastInstall"], (Json{{"at", site.clock.wall()}, {"ok", true}, {"message", "installed 1.0.13"}}));
  EXPECT_EQ(releases.requests("/releases/latest.json"), 1u) << "fresh for a day: status polls do not check again";
  // Must come before the test ends: the fetch refers to the release service, which is declared
  // after the site and so destroyed before it, while the checker lives on in the site's services.
  updates.stop();
}

}  // namespace
}  // namespace corvale::status_routes
