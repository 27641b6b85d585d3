/*
 * Drives a Server in-process over fake recorders, with no socket between test and server. Settings
 * are changed first, then sync_services() brings the set of recorders into line with the listed
 * robots, and requests go in through respond(), whose replies are parsed as JSON. ServerFixture
 * ties these together by keeping a handle on the recorders the server asks for, so a test can look
 * at both sides. One test builds its Server by hand instead, because it needs the recording in a
 * folder of its own.
 */
#include "app/service/server.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/backup/backup.h"
#include "app/base/json_text.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_recorder.h"
#include "tests/fakes/idle_services.h"
#include "tests/fakes/log_capture.h"
#include "tests/fakes/sample_writer.h"
#include "tests/fakes/server_site.h"
#include "tests/fakes/temp_dir.h"
#include "tests/fakes/wait.h"

namespace corvale::server {
namespace {

using testing::FakeRecorder;

// Each recorder the server made, kept so a test sees what the server asked of them.
struct MadeRecorders {
  std::vector<std::shared_ptr<FakeRecorder>> made;
};

// Moves the site's own factory into a wrapper that records each result before passing it on. The
// wrapper refers to made, so that vector has to live as long as the returned Parts. The cast is
// unchecked and relies on fake_recorders() building FakeRecorder objects.
Parts keeping_recorders(testing::ServerSite& site, std::vector<std::shared_ptr<FakeRecorder>>& made) {
  Parts parts = testing::fake_recorders(site);
  parts.make_recorder = [&made, make = std::move(parts.make_recorder)](const config::Robot& robot) {
    auto recorder = std::static_pointer_cast<FakeRecorder>(make(robot));
    made.push_back(recorder);
    return recorder;
  };
  return parts;
}

// The site with the recorders it made; they outlive the server, which may still hold them.
struct ServerFixture : MadeRecorders, testing::ServerSite {
  // MadeRecorders is the first base, so made is already constructed when ServerSite's constructor
  // receives the lambda that refers to it. With the bases the other way round, the server's parts
  // would be built on a vector that does not exist yet.
  explicit ServerFixture(site::ServeOptions options = {})
      : ServerSite({}, {.parts = [&made = made](ServerSite& site) { return keeping_recorders(site, made); },
                        .serve = std::move(options)}) {}

  // Replaces the whole list rather than adding to it, so a robot left out of the call is no longer
  // wanted. Tests call sync_services() afterwards to have the recorders follow the new list.
  void set_robots(std::vector<config::Robot> robots) {
    settings.change([&robots](config::Settings& s) { s.robots = std::move(robots); });
  }
};

TEST(SyncServices, MakesClosesAndStartsRecorders) {
  ServerFixture fixture(site::ServeOptions{.note = "from the page"});
  testing::LogCapture log;
  // The result tells whether the call changed the set of recorders; with no robots listed there is
  // nothing to make or close.
  EXPECT_FALSE(fixture.server.sync_services());
  EXPECT_FALSE(fixture.server.control_enabled()) << "a fresh install is not set up";

  // Three shapes of robot: one with a serial, one with only a host, and one switched off. Only the
  // first two get a recorder.
  fixture.set_robots({{.host = "10.0.0.5", .serial = "SN1", .name = "Mower"},
                      {.host = "10.0.0.6"},
                      {.host = "10.0.0.7", .serial = "SN3", .enabled = false}});
  EXPECT_TRUE(fixture.server.sync_services());
  EXPECT_TRUE(fixture.server.control_enabled()) << "a robot with an address completes setup";
  const auto entries = fixture.server.recorders().snapshot();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].first, "SN1");
  EXPECT_EQ(entries[1].first, "10.0.0.6") << "keyed by host without a serial";
  EXPECT_FALSE(fixture.made[0]->running()) << "made stopped";
  EXPECT_TRUE(log.contains("now recording Mower"));

  EXPECT_FALSE(fixture.server.sync_services()) << "nothing changed";
  fixture.set_robots({{.host = "10.0.0.6"}, {.host = "10.0.0.8", .serial = "SN4"}});
  EXPECT_TRUE(fixture.server.sync_services(true));
  EXPECT_TRUE(fixture.made[0]->closed()) << "SN1 is no longer wanted";
  EXPECT_TRUE(log.contains("no longer recording SN1"));
  ASSERT_EQ(fixture.made.size(), 3u);
  EXPECT_TRUE(fixture.made[2]->running()) << "started when asked";
  // The note given in ServeOptions is what a recorder started by the server receives, and it is
  // passed exactly once.
  EXPECT_EQ(fixture.made[2]->notes(), (std::vector<std::optional<std::string>>{"from the page"}));
  EXPECT_FALSE(fixture.made[1]->running()) << "one that stays wanted is left as it was";
}

TEST(SyncServices, NoControlKeepsTheSwitchOff) {
  ServerFixture fixture(site::ServeOptions{.no_control = true});
  fixture.set_robots({{.host = "10.0.0.5", .serial = "SN1"}});
  fixture.server.sync_services();
  // A robot with an address was enough to turn control on in the test above, so here only the
  // no_control option can be holding it off.
  EXPECT_FALSE(fixture.server.control_enabled());
}

TEST(ServerRequests, StatusThroughTheHandler) {
  ServerFixture fixture;
  fixture.settings.change([](config::Settings& s) {
    s.licence_accepted = true;
    s.robots = {{.host = "10.0.0.5", .serial = "SN1", .name = "Mower"}};
  });
  fixture.server.sync_services();
  // The fake reports the failure a recorder would have without an account. The same text must come
  // out as the status error, and sign_in_problem() must class it as "missing".
  fixture.made[0]->set_error("Corvale needs your Yarbo account to reach the robot. Sign in on the Settings page.");
  web::Request request{"GET", "/api/status", {}, "127.0.0.1"};
  const auto reply = fixture.server.respond(request);
  EXPECT_EQ(reply.status, 200);
  const Json status = json_text::parse(reply.body);
  EXPECT_EQ(status["robots"][0]["label"], "Mower");
  EXPECT_EQ(status["error"], "Corvale needs your Yarbo account to reach the robot. Sign in on the Settings page.");
  EXPECT_EQ(fixture.server.sign_in_problem(), "missing");
  // The only recorder was made by a plain sync_services() and never started, so the number
  // restarted is one.
  EXPECT_EQ(fixture.server.restart_stopped_recorders("signed in to Yarbo"), 1);
}

// With --db outside the data folder, the downloaded backup holds that recording.
TEST(ServerRequests, ABackupHoldsTheRecordingOutsideTheDataFolder) {
  // Two separate folders, so the recording cannot end up in the backup merely by lying beside
  // config.json.
  testing::TempDir data;
  testing::TempDir elsewhere;
  testing::FakeClock clock;
  config::Settings initial;
  initial.licence_accepted = true;
  config::LiveSettings settings(initial, data.path() / "config.json");
  storage::Storage store(elsewhere.path() / "mowing.db");
  services::Services services = testing::idle_services();
  // settings, store, services and clock are declared before the server and so are destroyed after
  // it. Parts{} carries no recorder factory, which is enough here because the test never calls
  // sync_services().
  Server server(settings, store, services, Parts{}, data.path(), {}, clock);

  web::Request request{"GET", "/api/backup", {}, "127.0.0.1"};
  const auto reply = server.respond(request);
  ASSERT_EQ(reply.status, 200) << reply.body;
  ASSERT_TRUE(reply.stream);
  std::string bytes;
  // Pulls the reply in pieces, passing the number of bytes already held as the offset and 1 << 20
  // = 1,048,576 as the most to take at once. An empty piece ends the loop, so a stream shorter
  // than its stated length fails the checks below instead of looping forever.
  while (bytes.size() < reply.stream->length) {
    std::string piece = reply.stream->read(bytes.size(), 1 << 20);
    if (piece.empty()) break;
    bytes += piece;
  }
  const std::filesystem::path archive = data.path() / "got.zip";
  // The temporary stream is closed at the end of this statement, so the archive is fully on disk
  // before describe() opens it.
  std::ofstream(archive, std::ios::binary) << bytes;
  const auto manifest = backup::describe(archive);
  ASSERT_TRUE(manifest);
  EXPECT_EQ((*manifest)["recordings"], true);
  // The file on disk is called mowing.db, yet the manifest lists corvale.db: the name inside the
  // archive does not follow the path chosen for the recording.
  EXPECT_EQ((*manifest)["contains"], Json::array({"corvale.db"}));
}

// Every route that reads a JSON body refuses one beyond the parser's limits with a 400 that
// says why, before it changes anything.
TEST(ServerRequests, BodiesBeyondTheJsonLimitsAreRefusedOnEveryRoute) {
  ServerFixture fixture;
  fixture.settings.change([](config::Settings& s) {
    s.licence_accepted = true;
    s.robots = {{.host = "10.0.0.5", .serial = "SN1", .name = "Mower"}};
  });
  // Kept as text so that the check at the end catches a change to any setting, whichever route
  // made it.
  const std::string before = json_text::compact(fixture.settings.copy().to_dict());
  // The first two bodies hold numbers whose exponents go past what a double can store, about
  // 1.8e308; the third nests 60,000 arrays. Each is otherwise well formed, so it is the limits
  // that refuse it and not a syntax error.
  const std::string bodies[] = {
      R"({"serial": "SN1", "name": "x", "folder": 1e999, "code": 1e999, "olderThanDays": 1e999})",
      R"({"serial": "SN1", "v": -17540E03415})",
      R"({"serial": "SN1", "v": )" + std::string(60000, '[') + std::string(60000, ']') + "}",
  };
  for (const char* route : {"/api/config", "/api/backup/save", "/api/purge/preview", "/api/robot-forget",
                            "/api/robot-name", "/api/mfa/confirm", "/api/aerial/align"}) {
    for (const std::string& body : bodies) {
      web::Request request{"POST", route, {}, "127.0.0.1"};
      // No HTTP parser runs ahead of respond(), so the test supplies the length header itself. The
      // body is handed to the sink in one piece.
      request.headers.add("Content-Length", std::to_string(body.size()));
      request.read_body = [&body](const web::BodySink& sink) { return sink(body); };
      const auto reply = fixture.server.respond(request);
      EXPECT_EQ(reply.status, 400) << route << " " << body.substr(0, 50);
      const Json answer = json_text::parse(reply.body);
      EXPECT_EQ(answer["ok"], false) << route;
      EXPECT_TRUE(answer["error"].get<std::string>().starts_with("The request could not be read: ")) << route;
    }
  }
  // Compared once, after all 7 x 3 = 21 refusals.
  EXPECT_EQ(json_text::compact(fixture.settings.copy().to_dict()), before);
}

// A body as large as one may be, of small objects or of keys, is read in time in proportion
// to its size on the open Home Assistant route: answered as any body that names nothing the
// route knows, where the small objects once held the request for minutes.
TEST(ServerRequests, AMebibyteBodyOfSmallObjectsOrOfKeysIsAnsweredOnTheOpenRoute) {
  ServerFixture fixture;
  fixture.settings.change([](config::Settings& s) {
    s.licence_accepted = true;
    s.robots = {{.host = "10.0.0.5", .serial = "SN1", .name = "Mower"}};
  });
  auto post = [&fixture](const std::string& body) {
    web::Request request{"POST", "/api/ha/control/bogus", {}, "127.0.0.1"};
    request.headers.add("Content-Length", std::to_string(body.size()));
    request.read_body = [&body](const web::BodySink& sink) { return sink(body); };
    return fixture.server.respond(request);
  };
  // Each round adds three bytes, and the 4 in the loop's test counts those plus the closing
  // bracket, so the finished array never exceeds the cap. For a cap of 10, "[{}" grows to "[{},{}"
  // and closes at 7 bytes, since another round would need 6 + 4 = 10 and gives "[{},{},{}]",
  // exactly 10.
  std::string objects = "[{}";
  while (objects.size() + 4 <= routes::JSON_BODY_CAP) objects += ",{}";
  objects += "]";
  std::string keys = "{";
  for (int i = 0; keys.size() + 16 <= routes::JSON_BODY_CAP; ++i) keys += "\"k" + std::to_string(i) + "\":0,";
  // The loop leaves a trailing comma, so one more entry has to come before the brace. It repeats
  // k0, which puts a duplicate key at the far end of the object from the first.
  keys += "\"k0\":1}";
  // The reply to an empty object is the yardstick: both large bodies must get the same status and
  // the same text.
  const web::Reply empty = post("{}");
  ASSERT_EQ(json_text::parse(empty.body)["ok"], false) << empty.body;
  for (const std::string& body : {objects, keys}) {
    const web::Reply reply = post(body);
    EXPECT_EQ(reply.status, empty.status) << body.size();
    EXPECT_EQ(reply.body, empty.body) << body.size();
  }
}

// The battery panel names the plans that mow each area from the robot's newest plan copy that
// still holds plans, never from a list read after a wipe or from another robot's copies.
TEST(ServerRequests, TheBatteryPanelNamesThePlansOfEachAreaFromThePlanCopies) {
  ServerFixture fixture(site::ServeOptions{.serial = "SN1"});
  // b3 is the newest copy for SN1 but holds no plans, and b2 belongs to SN2, so b1 has to supply
  // the names. Its two plans spell the area list differently, areaIds and area_ids, and both
  // spellings must be read.
  std::ofstream(fixture.folder.path() / "plans_backup.json") << R"({"snapshots": [
      {"id": "b3", "at": 3, "serial": "SN1", "plans": []},
      {"id": "b2", "at": 2, "serial": "SN2", "plans": [{"id": 1, "name": "Elsewhere", "areaIds": [1, 2]}]},
      {"id": "b1", "at": 1, "serial": "SN1", "plans": [{"id": 4, "name": "Front", "areaIds": [1, 2]},
                                                      {"id": 2, "name": "Back", "area_ids": [2]}]}]})";
  testing::SampleWriter writer(fixture.folder.path() / "corvale.db");
  const std::int64_t session = writer.start_session("SN1");
  // The samples run for 1080 x 10 s = three hours from four hours ago, so the last one lies an
  // hour before the fake clock's present.
  const double start = fixture.clock.wall() - 4 * 3600;
  writer.begin();
  // Three hours of cutting from a full pack, the first half in area 1, the second in area 2.
  for (int i = 0; i <= 1080; ++i) {
    // The charge falls 0.05 a step, from 100 to 100 - 1080 x 0.05 = 46. The area changes at i =
    // 540, after 90 minutes, with the charge at 73.
    writer.add(session, start + i * 10, "SN1",
               {{"battery_capacity", 100 - i * 0.05},
                {"recharge_state", 0},
                {"blade_mid_rpm", 3000},
                {"plan_area_id", i < 540 ? 1 : 2}});
  }
  writer.commit();

  auto battery = [&fixture] {
    web::Request request{"GET", "/api/battery", {}, "127.0.0.1"};
    return json_text::parse(fixture.server.respond(request).body);
  };
  // The first request finds no finished panel and says so; the loop below asks again until the
  // "warming" key is gone, leaving the finished reply in panel.
  EXPECT_EQ(battery()["warming"], true);
  Json panel;
  ASSERT_TRUE(testing::eventually([&] {
    panel = battery();
    return !panel.contains("warming");
  }));
  const Json& areas = panel["runtime"]["byArea"]["areas"];

  ASSERT_EQ(areas.size(), 2u) << panel["runtime"]["byArea"].dump();
  std::map<std::int64_t, Json> plans;
  // Keyed by area id, so the test does not depend on the order of the areas. A missing area would
  // show up below as "null", because operator[] adds an empty entry.
  for (const Json& area : areas) plans[area["areaId"].get<std::int64_t>()] = area["plans"];
  EXPECT_EQ(plans[1].dump(), R"(["Front"])");
  // Front comes before Back in the plan copy, so the expected order is not that of the file.
  EXPECT_EQ(plans[2].dump(), R"(["Back","Front"])");
}

}  // namespace
}  // namespace corvale::server
