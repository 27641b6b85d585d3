/*
 * Checks what the wall display gets: its machine list, its map and its radar, requested through
 * the site's handler. Recorded data enters through `SampleWriter`, which writes to the database
 * file that the routes' store reads. The context's callbacks look at fixture members on each
 * request, so a test sets bounds, a photo or a photo failure and then simply asks again. Radar
 * requests go to a fake public service, whose request log shows what was really fetched. The
 * sketch test stands apart and calls `yard_sketch` directly on made-up map inputs.
 */
#include "app/routes/wall_routes.h"

#include <gtest/gtest.h>

#include "app/base/json_text.h"
#include "tests/app/store/storage_fixture.h"
#include "tests/fakes/fake_public_data.h"
#include "tests/fakes/owner_settings.h"
#include "tests/fakes/sample_writer.h"
#include "tests/fakes/site_fixture.h"
#include "tests/fakes/test_ca.h"

namespace corvale::wall_routes {
namespace {

using testing::HttpRequest;

// Just the first robot has a name. Labels on the wall still read "robot SN1" because they come
// from the context's callback, not from this list.
config::Settings wall_settings() {
  return testing::owner_settings(
      {{.host = "10.0.0.5", .serial = "SN1", .name = "Front"}, {.host = "10.0.0.6", .serial = "SN2"}});
}

// The wall routes through the real handler, over a recording, a weather feed of the test's own
// and the radar on the shared public data fake.
class WallRoutesTest : public testing::StoreTest {
 protected:
  void SetUp() override {
    // The order matters: the feed and the context are built from `*store_` and the site's
    // settings, so both must exist before them.
    store_ = open();
    web_ = std::make_unique<testing::SiteFixture>(wall_settings());
    // The last callback answers no weather, which is why the wall reports weather as unavailable.
    feed_ = std::make_unique<weather_feed::WeatherFeed>(
        weather_feed::FeedParts{*store_, web_->settings, clock_, dir_.path(), nullptr,
                                [](const weather::Ask&) { return std::optional<Json>(); }});
    // The hosts are those of the fake service, and the test authority's certificate lets the
    // client accept its TLS connection.
    radar_ = std::make_unique<radar::Fetcher>(service_.radar_hosts(),
                                              http_client::Options{.ca_file = ca_.cert_file().string()});
    context_ =
        std::make_unique<Context>(Context{*store_, web_->settings, clock_, *feed_, *radar_, dir_.path(),
                                          [] {
                                            return std::vector<std::string>{"SN1", "SN2"};
                                          },
                                          [](const std::string& serial) { return "robot " + serial; },
                                          [] { return std::string("build-7"); }, [this] { return bounds_; }, nullptr,
                                          [this](const std::string& aspect) {
                                            // Recorded before a possible throw, and as the raw
                                            // text of the query, so tests can see exactly what the
                                            // route passed on.
                                            aspects_asked_.push_back(aspect);
                                            if (photo_failure_) throw Error(*photo_failure_);
                                            return wall_photo_;
                                          }});
    register_routes(web_->site.routes, *context_);
  }
  void radar_on() {
    // Radar is off in the fixture's settings, so each radar test that expects a frame has to call
    // this first.
    web_->settings.change([](config::Settings& s) { s.wall_show_radar = true; });
  }
  // Ignores the status code. Tests that care about it, or that expect no JSON, call `web_->get`
  // directly.
  Json get(const std::string& target) { return json_text::parse(web_->get(target).body); }

  std::unique_ptr<storage::Storage> store_;
  std::unique_ptr<testing::SiteFixture> web_;
  std::unique_ptr<weather_feed::WeatherFeed> feed_;
  testing::TempDir ca_dir_;
  testing::TestCa ca_{ca_dir_.path()};
  // Takes the address of `ca_`, so it must stay declared after it and go away first.
  testing::FakePublicData service_{&ca_};
  std::unique_ptr<radar::Fetcher> radar_;
  std::optional<pending::Bounds> bounds_;
  std::optional<aerial_view::WallPhoto> wall_photo_;
  std::optional<std::string> photo_failure_;
  std::vector<std::string> aspects_asked_;
  // Kept last so that it is destroyed before the store, the feed and the fetcher it was built
  // from.
  std::unique_ptr<Context> context_;
};

TEST_F(WallRoutesTest, TheWallShowsEveryWatchedMachineWithTheWeatherAndItsSettings) {
  testing::SampleWriter writer(db_path());
  // A row 30 seconds old is fresh enough for SN2 to show its plan state, where 5 reads as
  // "finished". SN1 has no rows at all and so counts as out of contact.
  writer.add(writer.start_session("SN2"), clock_.wall() - 30, "SN2", {{"battery_capacity", 64}, {"plan_state", 5}});
  const Json body = get("/api/wall");
  std::vector<std::string> keys;
  for (const auto& [key, value] : body.items()) keys.push_back(key);
  // Comparing lists pins the order of the keys as well as their presence.
  EXPECT_EQ(keys, (std::vector<std::string>{"machines", "units", "several", "build", "generatedAt", "weather",
                                            "showStats", "showMap", "showRadar"}));
  ASSERT_EQ(body["machines"].size(), 2u);
  EXPECT_EQ(body["machines"][0]["label"], "robot SN1");
  EXPECT_EQ(body["machines"][0]["state"], "out of contact");
  EXPECT_EQ(body["machines"][1]["state"], "finished");
  EXPECT_EQ(body["machines"][1]["battery"], 64.0);
  EXPECT_EQ(body["several"], true);
  EXPECT_EQ(body["build"], "build-7");
  EXPECT_EQ(body["weather"].dump(), R"({"available":false})");
  EXPECT_EQ(body["showRadar"], false);
}

TEST_F(WallRoutesTest, TheMapPlacesOnePhotoAndAMarkerPerMachineHeardWhereItWas) {
  testing::SampleWriter writer(db_path());
  // SN1 has never reported a position; SN2 has, with its blades turning in an older row.
  writer.add(writer.start_session("SN1"), clock_.wall() - 10, "SN1", {{"battery_capacity", 80}});
  const std::int64_t session = writer.start_session("SN2");
  // SN2's figures are spread over three rows, so the marker has to gather each from the newest row
  // that holds it: blade speed from 200 seconds ago, position from 120, battery from 100.
  writer.add(session, clock_.wall() - 200, "SN2",
             {{"latitude", 43.0}, {"longitude", -89.4}, {"blade_left_rpm", 2900}, {"blade_right_rpm", 3100}});
  writer.add(session, clock_.wall() - 120, "SN2", {{"latitude", 43.0001}, {"longitude", -89.4002}});
  writer.add(session, clock_.wall() - 100, "SN2", {{"battery_capacity", 55}, {"plan_state", 5}});
  // Blank values stand for the defaults, seen below as `z=fit` in the address and size "m".
  web_->settings.change([](config::Settings& s) {
    s.wall_map_zoom = "";
    s.wall_marker_size = "";
    s.wall_marker_stats = Json::array({"battery"});
  });
  // The aspect has more decimals than the answer shows, and differs from the one asked for, to
  // tell the two apart.
  wall_photo_ = aerial_view::WallPhoto{"usgs", 1.77777, {42.99, 43.01, -89.41, -89.39, std::nullopt}};

  const Json body = get("/api/wall/map?a=1.7777");
  ASSERT_EQ(body["available"], true) << body.dump();
  EXPECT_EQ(aspects_asked_, std::vector<std::string>{"1.7777"});
  // The address carries the photo's own aspect rounded to four decimals, 1.77777 to 1.7778, and
  // not the 1.7777 of the request.
  EXPECT_EQ(body["imageUrl"], "/aerial.png?source=usgs&scope=all&a=1.7778&z=fit");
  EXPECT_EQ(json_text::spaced(body["geoBox"]), R"({"lat0": 42.99, "lat1": 43.01, "lon0": -89.41, "lon1": -89.39})");
  EXPECT_EQ(body["shape"], 1.7778);
  EXPECT_EQ(body["markers"], true);
  EXPECT_EQ(body["markerStats"], Json::array({"battery"}));
  EXPECT_EQ(body["markerSize"], "m");
  EXPECT_EQ(body["units"], "imperial");
  // SN1 was heard from but gave no position, so it gets no marker.
  ASSERT_EQ(body["machines"].size(), 1u) << body["machines"].dump();
  const Json& marker = body["machines"][0];
  EXPECT_EQ(marker["serial"], "SN2");
  EXPECT_EQ(marker["label"], "robot SN2");
  EXPECT_EQ(marker["color"], "#58a6ff") << "the unheard first machine keeps its colour";
  EXPECT_EQ(marker["lat"], 43.0001);
  EXPECT_EQ(marker["lon"], -89.4002);
  // The age is that of the position, 120 seconds, although a battery row arrived 20 seconds later.
  EXPECT_EQ(marker["heardSecondsAgo"], 120.0);
  EXPECT_EQ(marker["stale"], true);
  EXPECT_EQ(marker["battery"], 55.0);
  // The last plan state was 5, but at this age the marker no longer shows it as "finished", unlike
  // the 30-second-old row in the first test.
  EXPECT_EQ(marker["state"], "out of contact");
  // The higher of the two blade speeds, 2900 and 3100.
  EXPECT_EQ(marker["bladeRpm"], 3100.0);
  // These keys must be present even though no row supplied their figures.
  for (const char* figure : {"progress", "speed", "remainingS", "areaName", "satellites", "rtk", "quality"}) {
    EXPECT_TRUE(marker.contains(figure)) << figure;
  }
}

TEST_F(WallRoutesTest, TheMapIsUnavailableWithoutAFixAndWhenThePhotoFails) {
  EXPECT_EQ(json_text::spaced(get("/api/wall/map")), R"({"available": false, "machines": []})");
  // A photo is available now, but the failure set next is thrown before it is returned, so the
  // answer stays the same as with no photo.
  wall_photo_ = aerial_view::WallPhoto{"usgs", 1.0, {1, 2, 3, 4, std::nullopt}};
  photo_failure_ = "no imagery";
  EXPECT_EQ(json_text::spaced(get("/api/wall/map")), R"({"available": false, "machines": []})");
  EXPECT_EQ(json_text::spaced(get("/api/wall/map")), R"({"available": false, "machines": []})");
  photo_failure_.reset();
  // The map works as soon as the failure ends, so an earlier failure is not held against later
  // requests.
  EXPECT_EQ(get("/api/wall/map")["available"], true);
}

TEST_F(WallRoutesTest, WithoutAPhotoTheMapStillAnswersItsBoxWithTheYardAndTheMarkers) {
  testing::SampleWriter writer(db_path());
  writer.add(writer.start_session("SN1"), clock_.wall() - 5, "SN1", {{"latitude", 43.0}, {"longitude", -89.4}});
  // The closing `false` is the `photo` flag: there is a box to draw in but no picture, and the
  // source is empty.
  wall_photo_ = aerial_view::WallPhoto{"", 1.5, {42.99, 43.01, -89.41, -89.39, std::nullopt}, false};
  const Json yard = Json::array({{{"zones", Json::array()}, {"cells", Json::array({{43.0, -89.4, 1}})}}});
  int drawn = 0;
  // Installed after the routes were registered, which works because the context is read at request
  // time.
  context_->yard_sketch = [&] {
    ++drawn;
    return yard;
  };
  const Json body = get("/api/wall/map?a=1.5");
  ASSERT_EQ(body["available"], true) << body.dump();
  EXPECT_EQ(body["imageUrl"], "") << "no photo to ask for";
  EXPECT_EQ(json_text::spaced(body["geoBox"]), R"({"lat0": 42.99, "lat1": 43.01, "lon0": -89.41, "lon1": -89.39})");
  EXPECT_EQ(body["yard"], yard);
  EXPECT_EQ(drawn, 1);
  ASSERT_EQ(body["machines"].size(), 1u);
  EXPECT_EQ(body["machines"][0]["serial"], "SN1");

  // A drawing that fails leaves the photo's map as it was.
  context_->yard_sketch = []() -> Json { throw Error("no map inputs"); };
  // With a photo again available, the throwing sketch may cost the answer its yard and nothing
  // else.
  wall_photo_->photo = true;
  wall_photo_->source = "usgs";
  const Json with_photo = get("/api/wall/map?a=1.5");
  EXPECT_EQ(with_photo["available"], true);
  EXPECT_EQ(with_photo["imageUrl"], "/aerial.png?source=usgs&scope=all&a=1.5000&z=fit");
  // A failed drawing gives an empty list, so the key is still there for the page to read.
  EXPECT_EQ(with_photo["yard"], Json::array());
}

TEST(WallSketch, EachCoresMapAndCoverageLandOnTheEarthBesideItsMarkers) {
  auto core = std::make_shared<mapping::MapInputs>();
  core->ref_lat = 60.0;  // a degree of longitude is half a degree of latitude here
  core->ref_lon = 10.0;
  core->rtk_map.cell_size = 2.0;
  // A cell covers `size` metres from its index, so its centre is (index + 0.5) * 2: cell (0, 0) is
  // centred 1 m east and 1 m north, cell (5, 1) 11 m east and 3 m north.
  analysis::Cell settled{.ix = 0, .iy = 0, .size = 2.0, .samples = 9};
  settled.visits = 3;
  analysis::Cell once{.ix = 5, .iy = 1, .size = 2.0, .samples = 2};
  core->rtk_map.cells = {settled, once};
  // Points are metres east and north of the reference. 111.32 m north is 0.001 degrees; the same
  // distance east is 0.002 degrees, because a degree of longitude is half as long at 60 degrees
  // north.
  core->zones = {{.kind = "areas", .zone_id = 1, .name = "Front", .points = {{0, 0}, {111.32, 0}, {0, 111.32}}, .closed = true},
                 {.kind = "pathways", .zone_id = 2, .name = "", .points = {{0, 0}, {0, 11.132}}, .closed = false}};
  const std::shared_ptr<const mapping::MapInputs> none;
  // The second entry is a null pointer, which the sketch must skip instead of reading.
  const std::vector<std::shared_ptr<const mapping::MapInputs>> inputs{core, none};
  const Json sketch = yard_sketch(inputs);
  ASSERT_EQ(sketch.size(), 1u) << "a core with nothing recorded draws nothing";
  const Json& drawn = sketch[0];
  ASSERT_EQ(drawn["zones"].size(), 2u);
  EXPECT_EQ(drawn["zones"][0]["kind"], "areas");
  EXPECT_EQ(drawn["zones"][0]["closed"], true);
  EXPECT_EQ(json_text::compact(drawn["zones"][0]["points"]), "[[60.0,10.0],[60.0,10.002],[60.001,10.0]]");
  EXPECT_EQ(drawn["zones"][1]["closed"], false);
  EXPECT_EQ(json_text::compact(drawn["cells"][0]), "[60.000009,10.000018,1]") << "a cell by its centre, settled";
  // 3 m north is 3 / 111320 = 0.0000269 degrees and 11 m east is 11 / 55660 = 0.0001976. The
  // closing 0 marks a cell that is not settled.
  EXPECT_EQ(json_text::compact(drawn["cells"][1]), "[60.0000269,10.0001976,0]");
  EXPECT_NEAR(drawn["cellLat"].get<double>(), 2.0 / 111320.0, 1e-10);  // kept to 10 decimals
  // Twice the latitude step, for the same 2 m cell, because of the halved degree of longitude.
  EXPECT_NEAR(drawn["cellLon"].get<double>(), 4.0 / 111320.0, 1e-9);
}

TEST_F(WallRoutesTest, WithTheSiteAndWallLoginsOnTheWallNeedsItsToken) {
  // Both logins are switched on together, so neither the site's nor the wall's setting alone
  // explains the refusals below.
  web_->settings.change([](config::Settings& s) {
    s.require_login = true;
    s.admin_password = "00$11";
    s.wall_requires_login = true;
    s.wall_token = "wall-secret";
  });
  EXPECT_EQ(web_->get("/api/wall").status, 401);
  EXPECT_EQ(web_->get("/api/wall?token=guess").status, 401);
  EXPECT_EQ(web_->get("/api/wall?token=wall-secret").status, 200);
  // Radar is still switched off here, and the answer is 200 all the same: being unavailable is
  // content, not an error.
  EXPECT_EQ(web_->get("/api/wall/radar?token=wall-secret").status, 200);
  EXPECT_EQ(web_->get("/api/wall/map").status, 401);
  EXPECT_EQ(web_->get("/api/wall/map?token=wall-secret").status, 200);
}

TEST_F(WallRoutesTest, RadarSaysWhyWhenThereIsNoneAndItsPicturesAreEmpty404s) {
  EXPECT_EQ(json_text::spaced(get("/api/wall/radar")), R"({"available": false, "why": "Radar is switched off."})");
  for (const char* target : {"/radar.png", "/radar-base.png", "/radar-tile.png?z=1&x=0&y=0"}) {
    const web::Reply reply = web_->get(target);
    EXPECT_EQ(reply.status, 404) << target;
    EXPECT_EQ(reply.body, "") << target;
  }
  // From here the reason changes step by step: radar is on but no position is known, then a
  // position near the pole lies outside what the radar sources cover.
  radar_on();
  EXPECT_EQ(get("/api/wall/radar")["why"], NO_POSITION);
  bounds_ = pending::Bounds{87.9, 88.1, -0.1, 0.1, std::nullopt};
  EXPECT_EQ(get("/api/wall/radar")["why"], radar::NOWHERE_MESSAGE);
  EXPECT_EQ(web_->get("/radar.png").status, 404);
  // Covers all the requests above: with radar off, without a position or out of coverage, the
  // service is never contacted.
  EXPECT_TRUE(service_.requests().empty());
}

TEST_F(WallRoutesTest, ARadarFrameOverTheUsDescribesOnePictureAndItsLand) {
  radar_on();
  bounds_ = pending::Bounds{42.9, 43.1, -89.5, -89.3, std::nullopt};
  const Json frame = get("/api/wall/radar?a=2");
  ASSERT_EQ(frame["available"], true) << frame.dump();
  EXPECT_EQ(frame["sourceId"], "mrms");
  EXPECT_EQ(frame["source"], "NOAA MRMS");
  EXPECT_EQ(frame["shape"], 2.0);
  // The aspect is written with four decimals, and the value after `t=` is left open.
  EXPECT_TRUE(frame["imageUrl"].get<std::string>().starts_with("/radar.png?a=2.0000&t=")) << frame["imageUrl"];
  EXPECT_TRUE(frame["baseUrl"].get<std::string>().starts_with("/radar-base.png?a=2.0000&t="));
  EXPECT_EQ(frame["tiles"], Json::array());
  // The bounds are 0.2 degrees high, about 22 km, so the frame reaches well beyond the machines
  // themselves.
  EXPECT_EQ(frame["spanKm"], 60.0);
  EXPECT_EQ(frame["rings"].size(), 3u) << "5, 10 and 25 mi in the default units";
  EXPECT_EQ(frame["updated"], "updated just now");
  EXPECT_EQ(frame["stale"], false);
  EXPECT_EQ(frame["credit"],
            "NOAA MRMS quality-controlled radar via NOAA NCEP. Map data © OpenStreetMap contributors.");
  // The picture's size follows the shape asked for: 1440 by 720 is 2 to 1.
  const HttpRequest picture = service_.requests().at(0);
  EXPECT_EQ(picture.param("WIDTH"), "1440");
  EXPECT_EQ(picture.param("HEIGHT"), "720");

  const web::Reply png = web_->get("/radar.png?a=2");
  EXPECT_EQ(png.status, 200);
  EXPECT_EQ(png.body, service_.picture());
  EXPECT_EQ(web_->get("/radar-base.png?a=2").status, 200);
  // Two requests in total, after one frame and two pictures: asking with the same aspect finds
  // what was already fetched.
  EXPECT_EQ(service_.requests().size(), 2u) << "the wall's pictures come from the cache";
  EXPECT_EQ(web_->get("/radar-tile.png?z=1&x=0&y=0").status, 404) << "not a tiled source";
}

TEST_F(WallRoutesTest, ATiledFrameListsItsTilesAndServesOnlyTilesInRange) {
  radar_on();
  // A place in Australia, outside the area of the US source, so the tiled source is chosen.
  bounds_ = pending::Bounds{-34.0, -33.8, 151.1, 151.3, std::nullopt};
  // The index names the fake service as the tile host, so tiles come from there too. Its one past
  // frame is 120 seconds old, hence "updated 2 min ago" below.
  Json index = {{"host", service_.base_url()},
                {"radar", {{"past", {{{"path", "/v2/radar/9"}, {"time", clock_.wall() - 120}}}}}}};
  service_.set_tile_index(index);
  const Json frame = get("/api/wall/radar");
  ASSERT_EQ(frame["available"], true) << frame.dump();
  EXPECT_EQ(frame["sourceId"], "rainviewer");
  EXPECT_EQ(frame["imageUrl"], "");
  EXPECT_GE(frame["tiles"].size(), 1u);
  EXPECT_LE(frame["tiles"].size(), radar::MAX_TILES);
  EXPECT_EQ(frame["updated"], "updated 2 min ago");

  // At zoom 2 the world is 4 tiles wide, columns 0 to 3, so x=3 is the last valid one.
  EXPECT_EQ(web_->get("/radar-tile.png?z=2&x=3&y=2").body, service_.picture());
  // In turn: a zoom that is too deep, a column one past the last at zoom 2, a missing `y`, and a
  // zoom that is not a number.
  for (const char* target : {"/radar-tile.png?z=13&x=0&y=0", "/radar-tile.png?z=2&x=4&y=0", "/radar-tile.png?z=2&x=0",
                             "/radar-tile.png?z=a&x=0&y=0"}) {
    EXPECT_EQ(web_->get(target).status, 404) << target;
  }
}

TEST_F(WallRoutesTest, AnIndexNamingAnotherKindOfHostGivesNoFrameAndNoTileIsAsked) {
  radar_on();
  bounds_ = pending::Bounds{-34.0, -33.8, 151.1, 151.3, std::nullopt};
  // Includes the colon, so the port can be appended straight to a host name.
  const std::string port = service_.base_url().substr(service_.base_url().rfind(':'));
  // Both hosts point at the same machine and port as the fake service; they differ from its own
  // address by plain HTTP or by a user name. The refusal therefore depends on the form of the
  // address, not on whether it can be reached.
  for (const std::string& host : {"http://127.0.0.1" + port, "https://user@127.0.0.1" + port}) {
    // Clears what the previous round kept on disk, so the second host is judged on its own index.
    std::filesystem::remove_all(dir_.path() / "radar");
    const Json index = {{"host", host}, {"radar", {{"past", {{{"path", "/v2/radar/9"}, {"time", 1}}}}}}};
    service_.set_tile_index(index);
    EXPECT_EQ(json_text::spaced(get("/api/wall/radar")),
              R"({"available": false, "why": "Could not reach the radar service."})")
        << host;
    EXPECT_EQ(web_->get("/radar-tile.png?z=2&x=3&y=2").status, 404);
  }
  // The log holds requests for the index alone, which shows that no tile was fetched from either
  // host.
  for (const HttpRequest& seen : service_.requests()) EXPECT_EQ(seen.path, "/public/weather-maps.json");
}

}  // namespace
}  // namespace corvale::wall_routes
