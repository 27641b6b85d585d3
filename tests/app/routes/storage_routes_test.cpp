/*
 * Runs the purge, usage, compact, reprocess and map-fetch routes against a real database in the
 * fixture's folder, seeded with 40 samples. A scripted yard object takes the place of the caches
 * and of the robot's map, and counts what each route asks it to drop. Most tests therefore look at
 * three things together: the answer, the rows left and those counters, so a refused request has to
 * leave the data and the caches as they were. Free disk space is a number the test sets, which
 * makes the refusal to compact repeatable.
 */
#include "app/routes/storage_routes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/base/json_text.h"
#include "app/base/num_text.h"
#include "app/store/storage.h"
#include "tests/app/store/storage_fixture.h"
#include "tests/fakes/owner_settings.h"
#include "tests/fakes/site_fixture.h"

namespace corvale::storage_routes {
namespace {

namespace fs = std::filesystem;

// Counts the cache drops the routes ask for and answers the yard-map read and the photo drop
// as each test scripts them: which cache level a change dropped.
struct CountingYard {
  // The callbacks hold this object's address, so it must stay in place for as long as the routes
  // can call them. The map read notes the serial and the timeout and runs the scripted answer
  // under the lock; if that answer throws, the guard still releases it. The counters are atomic
  // and need no lock.
  YardUpkeep upkeep() {
    return {[this] { ++invalidated; }, [this] { ++maps_changed; },
            [this](const std::string& serial, double timeout) {
              std::lock_guard lock(mutex);
              asked.push_back(serial);
              timeouts.push_back(timeout);
              return map_answer(serial);
            },
            [this](const std::string&) {
              ++photos_dropped;
              return photo_cached.load();
            }};
  }

  std::atomic<int> maps_changed{0};
  std::atomic<int> invalidated{0};
  std::atomic<int> photos_dropped{0};
  // What the photo drop reports back; it ends up as "photoRefreshed" in the answer.
  std::atomic<bool> photo_cached{false};
  std::function<Json(const std::string& serial)> map_answer = [](const std::string&) { return Json::object(); };
  std::mutex mutex;
  std::vector<std::string> asked;  // under the mutex
  // Filled under the same lock, one entry for each entry in asked.
  std::vector<double> timeouts;
};

struct StorageSite : testing::SiteFixture {
  explicit StorageSite(config::Settings initial = testing::owner_settings()) : SiteFixture(std::move(initial)) {
    // No timer writes in the background, so rows reach the database when a test or a route makes
    // them.
    storage::StorageOptions options{.flush_timer = false};
    // Reads the number anew at each call, so a test can shrink the disk after the site is built.
    options.free_space = [this](const fs::path&) { return free_bytes.load(); };
    store = std::make_unique<storage::Storage>(folder.path() / "corvale.db", options, clock);
    std::int64_t session = store->start_session("cloud", std::string("SN-A"));
    // Timestamps run from 100 down to 61 seconds ago. All are therefore far younger than a day,
    // which the 30-day purge cases rely on.
    for (int i = 0; i < 40; ++i) store->add(testing::status_message(std::string("SN-A"), clock.wall() - 100 + i), session);
    // Writes the seeded rows out, so that samples() counts all 40 from the start.
    store->flush();
    // The context refers to the store, the settings and the yard, so it is made last, and the
    // routes are registered once it exists.
    context = std::make_unique<Context>(Context{*store, settings, yard.upkeep()});
    register_routes(site.routes, *context);
  }
  Json post_json(const std::string& route, const Json& body) { return json_text::parse(post(route, json_text::compact(body)).body); }
  // Counts in the database itself and not through a route. A result that is not an integer gives
  // -1, which cannot pass for an empty table.
  std::int64_t samples() { return store->query("SELECT COUNT(*) AS n FROM samples").at(0)["n"].integer_or(-1); }

  // Starts at 2^40 bytes (1 TiB), ample for compacting. Members are destroyed in reverse order, so
  // the context goes before the store and the yard it refers to.
  std::atomic<std::int64_t> free_bytes{std::int64_t{1} << 40};
  CountingYard yard;
  std::unique_ptr<storage::Storage> store;
  std::unique_ptr<Context> context;
};

TEST(PurgeRoute, WithoutTheTypedConfirmationChangesNothing) {
  StorageSite site;
  // Only the exact text DELETE counts: lower case, a trailing space, the boolean true and a
  // missing field are all refused.
  for (const Json& body : {Json::object(), Json{{"confirm", "delete"}}, Json{{"confirm", "DELETE "}},
                           Json{{"confirm", true}}, Json{{"olderThanDays", 0}}}) {
    const web::Reply reply = site.post("/api/purge", json_text::compact(body));
    EXPECT_EQ(reply.status, 400) << body;
    EXPECT_EQ(json_text::parse(reply.body)["error"], "confirmation required") << body;
  }
  EXPECT_EQ(site.samples(), 40);
  EXPECT_EQ(site.yard.invalidated, 0);
}

TEST(PurgeRoute, EverythingDropsEveryCacheAndAnswersTheUsageAfter) {
  StorageSite site;
  // Zero days means everything, whatever its age.
  const Json answer = site.post_json("/api/purge", {{"confirm", "DELETE"}, {"olderThanDays", 0}});
  EXPECT_EQ(answer["samples"], 40);
  EXPECT_TRUE(answer.contains("rawMessages"));
  EXPECT_EQ(answer["usage"]["samples"], 0);
  EXPECT_EQ(site.samples(), 0);
  EXPECT_EQ(site.yard.invalidated, 1);
}

TEST(PurgeRoute, DaysThatAreNotANumberAreRefusedBeforeAnythingChanges) {
  struct Case {
    Json days;
    bool refused;
  };
  // Text must be a whole number once blanks are trimmed, so " 30 " passes and "12x" does not;
  // negatives, booleans and arrays are refused. An empty text and null pass and count as zero
  // days.
  const std::vector<Case> cases = {{"abc", true}, {"12x", true},  {-1, true},     {true, true}, {Json::array(), true},
                                   {"", false},   {" 30 ", false}, {30, false},   {nullptr, false}};
  for (const Case& c : cases) {
    StorageSite site;
    // The preview must refuse exactly what the purge refuses, or it would promise a deletion that
    // then fails.
    for (const std::string route : {"/api/purge/preview", "/api/purge"}) {
      const web::Reply reply =
          site.post(route, json_text::compact(Json{{"olderThanDays", c.days}, {"confirm", "DELETE"}}));
      EXPECT_EQ(reply.status, c.refused ? 400 : 200) << route << " " << c.days;
      if (c.refused) {
        EXPECT_EQ(json_text::parse(reply.body)["error"], BAD_DAYS);
      }
    }
    // The conditional covers the whole "or" chain. Refused values keep all 40 rows, and so does 30
    // days, because the rows are only minutes old; "" and null delete everything and leave 0.
    EXPECT_EQ(site.samples(), c.refused || c.days == 30 || c.days == " 30 " ? 40 : 0) << c.days;
  }
}

TEST(PurgeRoute, PreviewEchoesRawOnlyAndDeletesNothing) {
  StorageSite site;
  // No confirmation is sent: a preview only counts, so it does not ask for one.
  const Json preview = site.post_json("/api/purge/preview", {{"olderThanDays", 0}, {"rawOnly", true}});
  EXPECT_EQ(preview["samples"], 40);
  EXPECT_EQ(preview["everything"], true);
  EXPECT_EQ(preview["rawOnly"], true);
  EXPECT_EQ(site.samples(), 40);
}

TEST(StorageRoute, AnswersTheUsage) {
  StorageSite site;
  const Json usage = json_text::parse(site.get("/api/storage").body);
  EXPECT_EQ(usage["samples"], 40);
  EXPECT_GT(usage["fileBytes"].get<std::int64_t>(), 0);
}

TEST(CompactRoute, TooLittleRoomRefusesWithBothSizesAndTouchesNothing) {
  StorageSite site;
  // Writes any waiting rows first, so that they cannot shift the size and time measured next.
  site.store->flush();
  const fs::path db = site.folder.path() / "corvale.db";
  const auto size_before = fs::file_size(db);
  const auto written_before = fs::last_write_time(db);
  const std::int64_t needed = site.store->room_for_compact().needed;
  // One byte short of the need, the tightest case that must still be refused.
  site.free_bytes = needed - 1;
  const Json answer = site.post_json("/api/maintenance/compact", Json::object());
  EXPECT_EQ(answer["ok"], false);
  // Sizes are decimal megabytes without decimals. The two differ by a single byte, so the sentence
  // will usually show the same number twice.
  EXPECT_EQ(answer["message"], "compacting needs about " + num_text::fixed(needed / 1e6, 0) +
                                   " MB free next to the recording while it runs, and there is " +
                                   num_text::fixed((needed - 1) / 1e6, 0) +
                                   " MB. Delete older recordings first, or free some space.");
  EXPECT_EQ(fs::file_size(db), size_before);
  EXPECT_EQ(fs::last_write_time(db), written_before);
  EXPECT_EQ(site.yard.invalidated, 0);
}

TEST(CompactRoute, WithRoomCompactsAndDropsEverything) {
  StorageSite site;
  const Json answer = site.post_json("/api/maintenance/compact", Json::object());
  EXPECT_EQ(answer["ok"], true) << answer;
  EXPECT_GT(answer["beforeBytes"].get<std::int64_t>(), 0);
  // A small, fresh database may have nothing to give back, so zero is accepted.
  EXPECT_GE(answer["reclaimedBytes"].get<std::int64_t>(), 0);
  for (const char* key : {"rewritten", "dedupedBytes", "logBytes", "usage"}) EXPECT_TRUE(answer.contains(key)) << key;
  EXPECT_EQ(site.yard.invalidated, 1);
}

TEST(MaintenanceRoute, ReprocessDropsEverythingAndUnknownActionsAre404) {
  StorageSite site;
  const Json answer = site.post_json("/api/maintenance/reprocess", Json::object());
  EXPECT_EQ(answer["ok"], true);
  EXPECT_TRUE(answer.contains("updated") && answer.contains("skipped"));
  EXPECT_EQ(site.yard.invalidated, 1);
  const web::Reply unknown = site.post("/api/maintenance/defrag");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_NE(unknown.body.find("Unknown maintenance action"), std::string::npos);
}

// SN-A is also the serial of the seeded session; SN-B starts without any data.
config::Settings two_robots() {
  return testing::owner_settings(
      {{.host = "10.0.0.7", .serial = "SN-A", .name = "Front"}, {.host = "10.0.0.8", .serial = "SN-B", .name = "Back"}});
}

TEST(FetchMapRoute, NeedsAnActiveRobot) {
  StorageSite site;
  const web::Reply reply = site.post("/api/maintenance/fetch-map");
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(json_text::parse(reply.body)["error"], "no robot configured");
}

TEST(FetchMapRoute, ANewMapDropsWhatTheMapFeedsTheSameMapOnlyThePhoto) {
  StorageSite site(two_robots());
  // The active robots in order; the first is the one used when a request names none that is known.
  site.serials = {"SN-A", "SN-B"};
  const Json map = {{"areas", Json::array({{{"id", 1}}})}, {"nogozones", Json::array({{{"id", 2}}, {{"id", 3}}})},
                    {"pathways", Json::array()}};
  site.yard.map_answer = [&map](const std::string&) { return map; };
  site.yard.photo_cached = true;
  const Json first = json_text::parse(site.post("/api/maintenance/fetch-map?robot=SN-B").body);
  // The counts follow the map: one area and two no-go zones. The empty pathways list is left out
  // instead of being counted as 0.
  EXPECT_EQ(first, (Json{{"ok", true}, {"counts", {{"areas", 1}, {"nogozones", 2}}}, {"changed", true},
                         {"photoRefreshed", true}}));
  EXPECT_EQ(site.yard.asked, std::vector<std::string>{"SN-B"}) << "the request's scoped robot";
  EXPECT_EQ(site.yard.timeouts, std::vector<double>{MAP_TIMEOUT_S});
  EXPECT_EQ(site.yard.maps_changed, 1);
  ASSERT_TRUE(site.store->latest_map(std::string("SN-B")));
  // The same map again stores nothing and leaves the map caches alone, but the photo is dropped on
  // both reads, hence 2 drops against 1 map change.
  EXPECT_EQ(json_text::parse(site.post("/api/maintenance/fetch-map?robot=SN-B").body)["changed"], false);
  EXPECT_EQ(site.yard.maps_changed, 1) << "the same map stores nothing";
  EXPECT_EQ(site.yard.photos_dropped, 2);
  // A new map uses the narrower drop; emptying every cache is for purge, compact and reprocess.
  EXPECT_EQ(site.yard.invalidated, 0);
  site.post("/api/maintenance/fetch-map?robot=SN-X");
  EXPECT_EQ(site.yard.asked.back(), "SN-A") << "an unknown robot falls back to the first active one";
}

TEST(FetchMapRoute, AReadFailureIsTheOwnersSentence) {
  StorageSite site(two_robots());
  // The return type is spelled out because a lambda that only throws would be taken to return void
  // and would not fit map_answer.
  site.yard.map_answer = [](const std::string&) -> Json { throw Error("The robot did not answer within 45 s."); };
  const web::Reply reply = site.post("/api/maintenance/fetch-map");
  // A robot that stays silent is an ordinary outcome here: the status is 200 with ok false, and
  // the error's text is passed on word for word.
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(json_text::parse(reply.body),
            (Json{{"ok", false}, {"message", "The robot did not answer within 45 s."}}));
  EXPECT_EQ(site.yard.maps_changed, 0);
}

TEST(StorageRouteText, FirstCharactersCountsCharactersNotBytes) {
  EXPECT_EQ(first_characters("abc", 2), "ab");
  // In UTF-8 "é" takes 2 bytes and the dash 3, so two characters are 5 bytes. Cutting at 2 bytes
  // would keep only the "é".
  EXPECT_EQ(first_characters("é—x", 2), "é—");
  // A limit beyond the length returns the whole text.
  EXPECT_EQ(first_characters("short", 200), "short");
}

}  // namespace
}  // namespace corvale::storage_routes
