/*
 * Exercises the season routes, which store a cutting height for each robot, write it to chosen
 * zones and later put the zones back. Requests run through the server against a simulated yard
 * cloud, and the tests compare the replies with what the robot keeps, which commands were
 * published, the height notes in the store and the saved settings. A season begins with the first
 * valid step, and that moment decides which earlier height notes count as its beginning. Most
 * tests therefore depend on the order of their posts and on when the fake clock is advanced.
 */
#include "app/routes/season_routes.h"

#include <gtest/gtest.h>

#include <set>

#include "app/base/json_text.h"
#include "app/service/server.h"
#include "app/settings/config_views.h"
#include "tests/app/routes/yard_cloud_site.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_recorder.h"
#include "tests/fakes/owner_settings.h"
#include "tests/fakes/temp_dir.h"
#include "tests/fakes/yard_cloud.h"

namespace corvale::season_routes {
namespace {

using testing::FakeYard;
using testing::YardCloud;

constexpr const char* CORE = "YARDROBOT001";
constexpr const char* OTHER = "YARDROBOT002";

config::Settings signed_in() {
  return testing::signed_in_settings({{.serial = CORE, .name = "Front yard"}, {.serial = OTHER, .name = "Back yard"}});
}

// Extends the seeded map with a copy of its second area under id 3, so the tests have one zone to
// refuse or leave out and still two others to compare it with.
Json three_areas() {
  Json map = FakeYard::seeded_map();
  Json third = map["areas"][1];
  third["id"] = 3;
  third["name"] = "side strip";
  map["areas"].push_back(third);
  return map;
}

// The season routes over a yard cloud in process whose two robots each keep three areas.
struct SeasonSite : testing::YardCloudSite {
  SeasonSite() : YardCloudSite(signed_in(), {CORE, OTHER}, three_areas()) {
    // Puts all three zones at blade position 19 for both passes. The settings go straight to the
    // yard and not through the cloud, so they are absent from the published commands the tests
    // count.
    for (int zone : {1, 2, 3}) {
      Json params =
          Json::parse(R"({"first_clean_params": {"blade_height": 19}, "double_clean_params": {"blade_height": 19}})");
      params["id"] = zone;
      cloud.yard().handle("save_mower_area_params", params);
    }
  }

  // The query that selects a robot. Tests pass it on each request because two robots are
  // configured.
  std::string core(const std::string& serial = CORE) const { return "?robot=" + serial; }

  // The blade position the robot keeps for a zone.
  Json blade(int zone, const char* pass = "first_clean_params") {
    return cloud.yard().settings("mower_area_params", zone)[pass]["blade_height"];
  }
  // The serials zone settings were written to.
  std::set<std::string> written_to() const {
    // A set, so several writes to one robot count once; an exact comparison then proves that the
    // other robot got none.
    std::set<std::string> serials;
    for (const testing::PublishedCommand& command : cloud.published()) {
      if (command.name == "save_mower_area_params") serials.insert(command.serial);
    }
    return serials;
  }
};

TEST(SeasonRoutes, TheStepIsRangeCheckedAndStartsAndEndsTheSeason) {
  SeasonSite site;
  // 0.5 and 4.5 lie outside the range on either side. Text is answered ok rather than refused, and
  // so is 0, which clears the step. That row comes last, so the loop leaves no season running.
  const struct {
    Json step;
    bool ok;
  } table[] = {{0.5, false}, {4.5, false}, {"x", true}, {3.2, true}, {0, true}};
  EXPECT_EQ(site.post("/api/season/step" + site.core(), {{"step", 0.5}})["error"],
            "The blade only goes between 0.8 and 4.0 inches.");
  for (const auto& row : table) {
    EXPECT_EQ(site.post("/api/season/step" + site.core(), {{"step", row.step}})["ok"], row.ok) << row.step.dump();
  }
  site.post("/api/season/step" + site.core(), {{"step", 3.2}});
  // The season starts at this moment. The second step comes 100 seconds later and must change the
  // height without moving the start.
  const double began = site.clock.wall();
  site.clock.advance(100);
  site.post("/api/season/step" + site.core(), {{"step", 3.0}});
  // Loads the settings from the file again, so the checks cover what was saved and not what the
  // server holds in memory.
  config::Settings saved = config::load(site.folder.path() / "config.json");
  EXPECT_EQ(config::season_step(saved, "fall", std::string_view(CORE)), 3.0) << "saved to the file";
  EXPECT_EQ(config::season_baseline(saved, "fall", std::string_view(CORE)), began) << "the season began once";
  EXPECT_EQ(config::season_step(saved, "fall", std::string_view(OTHER)), 0.0) << "the other core is untouched";

  const Json cleared = site.post("/api/season/step" + site.core(), {{"step", 0}});
  EXPECT_TRUE(cleared["step"].is_null());
  const Json payload = site.get("/api/season" + site.core());
  EXPECT_TRUE(payload["step"].is_null());
  EXPECT_TRUE(payload["baseline"].is_null()) << "clearing the step ends the season";
}

TEST(SeasonRoutes, SettingThreeZonesGoesOnPastAFailureAndResyncsOnce) {
  SeasonSite site;
  // Only zone 2 refuses, and it sits in the middle of the list, so zone 3 shows whether the loop
  // carries on after a failure. Its id is sent as text and must come back as the number 2.
  site.cloud.yard().refuse("save_mower_area_params", "area busy", 2);
  const Json answer = site.post("/api/season/set" + site.core(), {{"inch", 3.0}, {"ids", {1, "2", 3}}});
  EXPECT_EQ(answer["ok"], false) << answer.dump();
  EXPECT_EQ(answer["set"], Json::parse("[1, 3]"));
  ASSERT_EQ(answer["failed"].size(), 1u);
  EXPECT_EQ(answer["failed"][0]["id"], 2);
  EXPECT_NE(answer["failed"][0]["error"].get<std::string>().find("area busy"), std::string::npos);
  // A height of 3.0 inches is written as blade position 34. The refused zone keeps its 19.
  EXPECT_EQ(site.blade(1), 34);
  EXPECT_EQ(site.blade(1, "double_clean_params"), 34) << "both passes";
  EXPECT_EQ(site.blade(2), 19);
  EXPECT_EQ(site.written_to(), std::set<std::string>{CORE}) << "the other core is never written to";
  EXPECT_EQ(site.store.area_height_at(std::string(CORE), 3, site.clock.wall()), 34);
  EXPECT_FALSE(site.store.area_height_at(std::string(CORE), 2, site.clock.wall())) << "only written zones are noted";
  EXPECT_EQ(site.server.yard().maps().running(), 1u) << "one re-sync waits";

  EXPECT_EQ(site.post("/api/season/set" + site.core(), {{"inch", 3.0}, {"ids", Json::array()}})["error"],
            NOTHING_PICKED);
}

// The yard confirms the command but does not keep the value. A confirmation alone must not count
// as success: the zone is listed as failed and no height is noted, although a command did go out.
TEST(SeasonRoutes, AHeightTheRobotDoesNotKeepIsAFailure) {
  SeasonSite site;
  site.cloud.yard().acknowledge_only("save_mower_area_params");
  const Json answer = site.post("/api/season/set" + site.core(OTHER), {{"inch", 2.0}, {"ids", {1}}});
  EXPECT_EQ(site.written_to(), std::set<std::string>{OTHER});
  EXPECT_EQ(answer["set"], Json::array());
  EXPECT_EQ(answer["failed"][0]["error"], NOT_KEPT);
  EXPECT_FALSE(site.store.area_height_at(std::string(OTHER), 1, site.clock.wall()));
}

TEST(SeasonRoutes, ThePayloadListsTheCoresZonesAndPutBackReturnsThemToTheStart) {
  SeasonSite site;
  // The left-out list is cleaned like other id lists: 3 and "3" are the same zone and "x" is
  // dropped.
  site.post("/api/season/zones" + site.core(), {{"skip", {3, "3", "x"}}});
  site.post("/api/season/start" + site.core(), {{"start", 3.5}});
  site.post("/api/season/step" + site.core(), {{"step", 3.0}});
  // Zone 3 is named explicitly, so it is written although it is left out of the season. Only the
  // put-back respects the left-out list, which is why two zones are restorable and not three.
  site.post("/api/season/set" + site.core(), {{"inch", 3.0}, {"ids", {1, 2, 3}}});
  const Json payload = site.get("/api/season" + site.core());
  ASSERT_EQ(payload["zones"].size(), 3u);
  EXPECT_EQ(payload["zones"][0]["name"], "Back lawn");
  EXPECT_EQ(payload["zones"][2]["name"], "side strip") << "name order ignores case";
  EXPECT_EQ(payload["zones"][0]["setTo"], 3.0);
  EXPECT_EQ(payload["zones"][2]["included"], false);
  EXPECT_EQ(payload["restorable"], 2);
  EXPECT_EQ(payload["start"], 3.5);
  EXPECT_EQ(payload["serial"], CORE);
  EXPECT_EQ(payload["cores"].size(), 2u);
  EXPECT_EQ(payload["everRecorded"], false);

  const Json back = site.post("/api/season/restore" + site.core(), Json::object());
  EXPECT_EQ(back["ok"], true) << back.dump();
  EXPECT_EQ(back["restored"], Json::parse("[1, 2]")) << "the left-out zone stays as it is";
  // The start of 3.5 inches is position 19, while 3.0 inches was 34: a larger position means a
  // lower cut.
  EXPECT_EQ(site.blade(1), 19);
  EXPECT_EQ(site.blade(3), 34);
}

TEST(SeasonRoutes, PutBackToTheSeasonsBeginningSkipsZonesThereAndNamesZonesNeverRead) {
  SeasonSite site;
  // The notes are dated a minute before the season begins, so they count as its starting heights.
  // Zone 1 is noted at the 19 it still has, zone 2 at 43 although the robot holds 19, and zone 3
  // gets no note. Each zone thus takes a different path through the put-back.
  const double before = site.clock.wall() - 60;
  site.store.note_area_height(std::string(CORE), 1, 19, before);  // the robot holds 19 still
  site.store.note_area_height(std::string(CORE), 2, 43, before);
  site.post("/api/season/step" + site.core(), {{"step", 3.0}});
  site.clock.advance(100);
  const Json back = site.post("/api/season/restore" + site.core(), Json::object());
  // A zone with no earlier reading is reported under "unknown" and does not turn the answer into a
  // failure.
  EXPECT_EQ(back["ok"], true) << back.dump();
  EXPECT_EQ(back["restored"], Json::parse("[2]"));
  EXPECT_EQ(back["unknown"], Json::parse("[3]")) << "no reading when the season began";
  EXPECT_EQ(site.blade(2), 43);
  EXPECT_EQ(site.blade(2, "double_clean_params"), 43);
  int saves_of_zone_1 = 0;
  for (const testing::PublishedCommand& command : site.cloud.published()) {
    // Adds one for each save command aimed at zone 1. A command without an id compares a null with
    // 1 and adds nothing.
    saves_of_zone_1 += command.name == "save_mower_area_params" && command.payload.value("id", Json()) == 1;
  }
  EXPECT_EQ(saves_of_zone_1, 0) << "a zone already at its target is not written";
}

// With neither a start height nor a season there is no target, so the request must be refused
// before any command is published.
TEST(SeasonRoutes, PutBackWithoutAStartingPointChangesNothing) {
  SeasonSite site;
  EXPECT_EQ(site.post("/api/season/restore" + site.core(), Json::object())["error"], NO_STARTING_POINT);
  EXPECT_TRUE(site.cloud.published().empty());
}

}  // namespace
}  // namespace corvale::season_routes
