/*
 * Requests the pages and icons from a whole server object and checks which page answers in which
 * state of the settings and the recording. Much of it concerns the cached map page: it is built on
 * the first request, repeated while fresh, and dropped by an invalidation, a maintenance job or
 * the first visit to the settings after an update. To show this, the tests write new rows straight
 * into the database and compare page bodies before and after. Two further tests cover which source
 * answers questions about a robot and how the wall's rotation time is read.
 */
#include "app/routes/page_routes.h"

#include <gtest/gtest.h>

#include "app/base/version.h"
#include "app/html/brand.h"
#include "app/service/server.h"
#include "app/settings/config_vendor.h"
#include "app/transport/capabilities.h"
#include "tests/fakes/fake_recorder.h"
#include "tests/fakes/owner_settings.h"
#include "tests/fakes/sample_writer.h"
#include "tests/fakes/server_site.h"

namespace corvale::testing {
namespace {

// A finished setup with one robot and a signed-in account. Tests that need another state change a
// copy of it before they build the fixture.
config::Settings set_up() {
  return signed_in_settings({{.host = "192.168.1.40", .serial = "SN1", .name = "Front yard"}});
}

// The page routes through the server object's handler, over a recording of the test's own,
// asked from the owner's LAN; the server is given no parts, so no recorder runs.
struct PagesFixture : ServerSite {
  explicit PagesFixture(config::Settings initial = set_up())
      : ServerSite(std::move(initial),
                   {.parts = [](ServerSite&) { return server::Parts{}; }, .remote_address = "192.168.1.50"}) {}

  // Writes 1200 samples, starting 20 minutes back, in one transaction. They go to the database
  // file through a separate writer and not through the server, so the server is not told of them
  // and a cached page is not dropped by it.
  void mow(const std::string& serial = "SN1") {
    SampleWriter writer(folder.path() / "corvale.db");
    std::int64_t session = writer.start_session(serial);
    writer.begin();
    write_mowing(writer, session, serial, MowPattern{.start_ts = clock.wall() - 1200, .count = 1200});
    writer.commit();
  }
};

bool has(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

TEST(MapPageRoute, TheMapPageIsServedFromTheCacheAndRebuiltAfterAnInvalidation) {
  PagesFixture f;
  f.mow();
  web::Reply first = f.get("/");
  ASSERT_EQ(first.status, 200);
  EXPECT_EQ(first.content_type, "text/html; charset=utf-8");
  EXPECT_TRUE(has(first.body, "const DATA = "));
  EXPECT_TRUE(has(first.body, "\"live\":true"));
  // The first request built the page itself; no background rebuild is left running that could
  // replace it in the middle of the test.
  EXPECT_EQ(f.server.yard().pages().rebuilds_running(), 0u);
  // More rows arrive; within the freshness interval the page stays the one built.
  SampleWriter writer(f.folder.path() / "corvale.db");
  // A position of 200, 200 is new to the recording, so a page built from now on differs from the
  // first. That is what makes equal bodies below proof of the cache.
  writer.add(writer.start_session("SN1"), f.clock.wall(), "SN1", positioned(200, 200));
  f.clock.advance(1);
  EXPECT_EQ(f.get("/").body, first.body);
  EXPECT_EQ(f.get("/index.html").body, first.body);
  // The clock is not moved here, so the different page that follows is owed to the invalidation
  // and not to age.
  f.server.invalidate();
  web::Reply rebuilt = f.get("/");
  EXPECT_EQ(rebuilt.status, 200);
  EXPECT_NE(rebuilt.body, first.body);
}

TEST(MapPageRoute, ARecordingMaintenanceJobDropsTheServersCachedPage) {
  PagesFixture f;
  f.mow();
  const std::string first = f.get("/").body;
  SampleWriter writer(f.folder.path() / "corvale.db");
  writer.add(writer.start_session("SN1"), f.clock.wall(), "SN1", positioned(200, 200));
  f.clock.advance(1);
  // Shows that the old page was still being served just before the job. Without this check, a
  // cache that had already expired would pass the last comparison too.
  ASSERT_EQ(f.get("/").body, first);
  ASSERT_EQ(f.ask("POST", "/api/maintenance/reprocess").status, 200);
  EXPECT_NE(f.get("/").body, first) << "the re-extraction dropped every cache level";
}

TEST(MapPageRoute, BeforeSetupOrWithoutTheRobotAccountTheWelcomePageAnswers) {
  // The two settings fail in different ways: the first has an accepted licence but no robot, the
  // second has its robot but no account password.
  config::Settings fresh;
  fresh.licence_accepted = true;
  config::Settings no_account = set_up();
  no_account.yarbo_password = "";
  for (const config::Settings& settings : {fresh, no_account}) {
    PagesFixture f(settings);
    // With rows recorded, a lack of data cannot be why the map is withheld; the unfinished setup
    // alone decides.
    f.mow();
    web::Reply reply = f.get("/");
    EXPECT_EQ(reply.status, 200);
    EXPECT_TRUE(has(reply.body, "<title>Set up Corvale</title>")) << reply.body;
    EXPECT_TRUE(has(f.get("/m").body, "<title>Set up Corvale</title>"));
  }
}

// The waiting page carries a timer script because data may still arrive. A range that ends before
// it starts gets a page without one, since waiting would not mend it.
TEST(MapPageRoute, NothingToDrawAnswersTheWaitingPage) {
  PagesFixture f;
  web::Reply waiting = f.get("/");
  EXPECT_EQ(waiting.status, 200);
  EXPECT_TRUE(has(waiting.body, "waiting for the robot"));
  EXPECT_TRUE(has(waiting.body, "No georeferenced samples found yet."));
  EXPECT_TRUE(has(waiting.body, "setInterval"));
  // Rows are needed first, so that the answer below is about the range from 3 May back to 1 May
  // and not about an empty recording.
  f.mow();
  web::Reply backwards = f.get("/?from=2026-05-03&to=2026-05-01");
  EXPECT_TRUE(has(backwards.body, "ends before it starts")) << backwards.body;
  EXPECT_FALSE(has(backwards.body, "setInterval"));
}

TEST(MapPageRoute, AnExplicitRobotIsRememberedAndAHandsetIsSentToThePhoneView) {
  PagesFixture f;
  f.mow();
  web::Reply picked = f.get("/?robot=SN1");
  // The cookie is set only when the address names a robot, as the plain request below shows. Its
  // age of 31536000 seconds is 365 days.
  EXPECT_EQ(picked.headers.value("Set-Cookie"), "corvale-core=SN1; Path=/; Max-Age=31536000; SameSite=Lax");
  EXPECT_FALSE(f.get("/").headers.has("Set-Cookie"));
  // The user agent alone marks the caller as a handset; the redirect is a 303, which the browser
  // follows with a GET.
  web::Reply phone = f.get("/", {{"User-Agent", "Mozilla/5.0 (iPhone) Mobile Mobi"}});
  EXPECT_EQ(phone.status, 303);
  EXPECT_EQ(phone.headers.value("Location"), "/m");
}

TEST(PageRoutes, WithdrawnAndIconRoutes) {
  PagesFixture f;
  web::Reply drive = f.get("/drive");
  EXPECT_EQ(drive.status, 404);
  EXPECT_EQ(drive.body, "Not found.");
  EXPECT_EQ(f.get("/control").status, 404);
  EXPECT_EQ(f.get("/favicon.ico").status, 404);
  web::Reply icon = f.get("/apple-touch-icon-precomposed.png");
  EXPECT_EQ(icon.status, 200);
  EXPECT_EQ(icon.content_type, "image/png");
  EXPECT_EQ(icon.body, brand::APPLE_TOUCH_PNG);
  // Nothing was recorded in this test, so each of these pages must open without any data to show.
  for (const char* page : {"/m", "/wall", "/tv", "/fall", "/plans", "/scheduler", "/setup", "/welcome", "/move"}) {
    EXPECT_EQ(f.get(page).status, 200) << page;
  }
  const std::string move = f.get("/move").body;
  EXPECT_NE(move.find("<title>Move to Corvale Anywhere</title>"), std::string::npos);
  EXPECT_NE(move.find(std::string(config::ANYWHERE_URL)), std::string::npos) << "the hosted edition's address";
  EXPECT_NE(move.find("Corvale " + std::string(VERSION)), std::string::npos) << "the running version";
  const web::Reply editor = f.get("/terrasculptor");
  EXPECT_EQ(editor.status, 200);
  EXPECT_EQ(editor.content_type, page_routes::HTML_TYPE);
  EXPECT_NE(editor.body.find("<title>Map editor</title>"), std::string::npos) << "the map editor, not a placeholder";
  EXPECT_NE(f.get("/fall").body.find("<title>Fall Cleanup \u2014 Corvale</title>"), std::string::npos);
  EXPECT_NE(f.get("/spring").body.find("<title>Spring Up \u2014 Corvale</title>"), std::string::npos);
}

// Every address of the wall page is a wall route: with the site sign-in on and the wall's
// own off, a television opens any of them without a session, as it does the wall's data.
TEST(PageRoutes, EveryAddressOfTheWallOpensWithoutASignInWhenTheWallNeedsNone) {
  config::Settings settings = set_up();
  settings.require_login = true;
  settings.admin_password = "00$11";
  PagesFixture f(settings);
  // Kept as the reference for the sign-in page: a page that differs from it was served without
  // asking for the password.
  const std::string sign_in = f.get("/").body;  // the map page asks for the sign-in
  EXPECT_NE(sign_in.find("password"), std::string::npos);
  const std::string wall = f.get("/wall").body;
  EXPECT_NE(wall, sign_in);
  // The other two addresses must return the same bytes as /wall, not merely some page that opens.
  for (const char* page : {"/tv", "/dashboard"}) EXPECT_EQ(f.get(page).body, wall) << page;
  const web::Reply sound = f.get("/alarm-sound");
  // The status is left open, since what matters is that the answer is neither a 401 nor the
  // sign-in page.
  EXPECT_NE(sound.status, 401) << "the wall's alarm sound loads too";
  EXPECT_NE(sound.body, sign_in);
}

TEST(PageRoutes, OpeningTheSettingsAfterAnUpdateDropsTheCachedMapPage) {
  config::Settings settings = set_up();
  settings.update_seen = false;
  PagesFixture f(settings);
  f.mow();
  std::string before = f.get("/").body;
  SampleWriter writer(f.folder.path() / "corvale.db");
  writer.add(writer.start_session("SN1"), f.clock.wall(), "SN1", positioned(200, 200));
  // This first visit marks the update as seen, both in memory and in config.json, and empties the
  // page cache. The row added above can then show on the map at once.
  EXPECT_EQ(f.get("/setup").status, 200);
  EXPECT_TRUE(f.settings.copy().update_seen);
  EXPECT_TRUE(config::load(f.folder.path() / "config.json").update_seen);
  // Within the freshness interval, yet built afresh: the page cache was emptied.
  EXPECT_NE(f.get("/").body, before);
  // Seen once, the next visit to the settings drops nothing.
  std::string kept = f.get("/").body;
  // The same steps with a further row at 210, 210. Now that the update is marked as seen, the
  // visit leaves the cache alone and the map keeps the page without that row.
  writer.add(writer.start_session("SN1"), f.clock.wall(), "SN1", positioned(210, 210));
  f.get("/setup");
  EXPECT_EQ(f.get("/").body, kept);
}

// A recording transport that records SN1 and answers its questions.
class AskingTransport final : public transport::Transport, public transport::RobotQuestions {
 public:
  std::string_view name() const override { return "cloud"; }
  void start(transport::OnMessage) override {}
  void stop() override {}
  bool wait(std::optional<double>) override { return true; }
  std::vector<std::string> serials() const override { return {"SN1"}; }
  // The area id 7 here and the plan id 1 below are marks the test looks for, to tell that an
  // answer came from this transport.
  Json fetch_map(std::string_view, double) override { return {{"areas", Json::array({{{"id", 7}}})}}; }
  Json fetch_device_msg(std::string_view, double) override { return Json::object(); }
  Json fetch_plans(std::string_view, double) override { return Json::array({{{"id", 1}}}); }
  Json fetch_plan_feedback(std::string_view, double) override { return Json::object(); }
};

TEST(RobotReads, TheRecordingTransportOfTheRobotIsAskedElseTheMapEditor) {
  std::shared_ptr<FakeRecorder> made;
  // The factory hands each recorder it makes back through "made", which is how the test reaches
  // the recorder that the server created for itself. Both captures are references, so they must
  // outlive the server's use of the factory.
  ServerSite site(set_up(), {.parts = [&made](ServerSite& built) {
                    server::Parts parts;
                    parts.make_recorder = [&made, &clock = built.clock](const config::Robot& robot) {
                      made = std::make_shared<FakeRecorder>(clock, robot.serial);
                      return made;
                    };
                    return parts;
                  }});
  server::Server& server = site.server;
  // Recorders are made here and not by the constructor, so "made" is empty until this call.
  server.sync_services();
  ASSERT_TRUE(made);
  // A recorder without a transport cannot be asked. The read then falls to the map editor, which
  // throws.
  EXPECT_EQ(server.recording_transport("SN1"), nullptr);
  EXPECT_THROW(server.yard().maps().robot_plans("SN1"), Error);  // the map editor is not in this build
  made->set_transport(std::make_shared<AskingTransport>());
  ASSERT_NE(server.recording_transport("SN1"), nullptr);
  // The transport lists only SN1, so it is not offered for another robot.
  EXPECT_EQ(server.recording_transport("SN2"), nullptr);
  EXPECT_EQ(server.yard().maps().robot_plans("SN1"), Json::array({{{"id", 1}}}));
  EXPECT_EQ(server.yard().maps().robot_yard_map("SN1")["areas"][0]["id"], 7);
}

TEST(WallRotation, TheSettingIsCutToWholeSecondsAndKeptInRange) {
  struct Case {
    Json setting;
    int seconds;
  };
  // Numbers outside the range move to its nearest end, so 1 gives 3 and 1000 gives 600. A fraction
  // is cut off and a number written as text is read. Empty text, a word, zero and null give the
  // default of 12; zero is thus taken as no setting and not raised to 3.
  const Case cases[] = {{1, 3},   {1000, 600},  {30, 30}, {12.9, 12},   {"45", 45},
                        {"", 12}, {"soon", 12}, {0, 12},  {nullptr, 12}};
  for (const Case& c : cases) EXPECT_EQ(page_routes::wall_rotation(c.setting), c.seconds) << c.setting;
}

}  // namespace
}  // namespace corvale::testing
