/*
 * Checks how a place and a wall shape turn into a radar picture: which source covers the place,
 * what box and pixel size the picture gets, which map tiles fill it, and what words go beside it.
 * The plain tests call free functions with fixed numbers. The RadarFetch tests send real requests
 * to a loopback server and look at both ends, the request the server saw and the files left in a
 * temporary folder. Those tests run in steps that build on each other, since the cache folder and
 * the server's settings carry over from one step to the next.
 */
#include "app/outside/radar.h"

#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "app/base/json_text.h"
#include "tests/fakes/fake_public_data.h"
#include "tests/fakes/temp_dir.h"
#include "tests/fakes/test_ca.h"

namespace corvale::radar {
namespace {

using testing::HttpReply;
using testing::HttpRequest;

TEST(RadarSources, ThePropertyPicksTheFirstSourceThatCoversIt) {
  struct Case {
    double lat, lon;
    std::optional<std::string> source;
  };
  // Sources overlap, so a case pins which one wins as well as who covers the point. No source
  // answers for 88 degrees north, a latitude that is not a number, or a longitude of 181, and the
  // result is then empty instead of a default.
  const Case cases[] = {{43.0, -89.4, "mrms"},    {61.2, -149.9, "nexrad"},     {52.5, 13.4, "dwd"},
                        {49.9, -97.1, "eccc"},    {-33.9, 151.2, "rainviewer"}, {88.0, 0.0, std::nullopt},
                        {NAN, 0.0, std::nullopt}, {0.0, 181.0, std::nullopt},   {24.0, -125.5, "mrms"}};
  for (const Case& c : cases) EXPECT_EQ(source_for(c.lat, c.lon), c.source) << c.lat << ", " << c.lon;
  // An unknown id falls back to nexrad here, and the credit for "unknown" below follows the same
  // fallback. The false passed there drops the map data sentence from the credit.
  EXPECT_EQ(source("no such").id, "nexrad");
  EXPECT_TRUE(is_tiled("rainviewer"));
  EXPECT_FALSE(is_tiled("dwd"));
  EXPECT_EQ(credit("dwd"), "Radar from Deutscher Wetterdienst (DWD). Map data © OpenStreetMap contributors.");
  EXPECT_EQ(credit("unknown", false), "NOAA NEXRAD radar via Iowa State University Mesonet.");
  EXPECT_EQ(label("eccc"), "Environment Canada");
}

TEST(RadarFrame, AspectSizeAndBoxOfOneWall) {
  // A missing, negative or NaN aspect means 16:9, while a usable number is pulled into the range
  // 0.4 to 4.0: 9.0 becomes 4.0 and 0.1 becomes 0.4.
  EXPECT_DOUBLE_EQ(clamp_aspect(std::nullopt), 16.0 / 9.0);
  EXPECT_DOUBLE_EQ(clamp_aspect(-1.0), 16.0 / 9.0);
  EXPECT_DOUBLE_EQ(clamp_aspect(NAN), 16.0 / 9.0);
  EXPECT_DOUBLE_EQ(clamp_aspect(9.0), 4.0);
  EXPECT_DOUBLE_EQ(clamp_aspect(0.1), 0.4);
  struct Size {
    double aspect;
    std::pair<int, int> size;
  };
  // The shorter side is 720 until the longer one would pass 1800. Aspect 0.4 just fits, as 720 /
  // 0.4 = 1800. Aspect 4.0 would need 2880 by 720, so the width stops at 1800 and the height
  // shrinks to 1800 / 4 = 450.
  for (const Size& s : {Size{16.0 / 9.0, {1280, 720}}, Size{4.0, {1800, 450}}, Size{0.5, {720, 1440}},
                        Size{0.4, {720, 1800}}, Size{1.0, {720, 720}}}) {
    EXPECT_EQ(frame_size(s.aspect), s.size) << s.aspect;
  }
  // The 60 km reach from the centre to the top edge. At 60 degrees the projection stretches
  // lengths by 1 / cos 60 = 2, so half the height is 120000 projected metres, and aspect 2.0 makes
  // half the width 240000.
  const Box box = regional_box(60.0, 10.0, 60.0, 2.0);
  EXPECT_NEAR(box.height() / 2.0, 120000.0, 1e-6) << "Mercator doubles distances at 60 degrees";
  EXPECT_NEAR(box.width() / 2.0, 240000.0, 1e-6);
  const auto [x, y] = mercator(60.0, 10.0);
  EXPECT_NEAR((box.minx + box.maxx) / 2.0, x, 1e-6);
  EXPECT_NEAR((box.miny + box.maxy) / 2.0, y, 1e-6);
  EXPECT_NEAR(mercator(0.0, 180.0).first, 20037508.34, 0.01);
  // Mercator runs to infinity at the poles, so latitudes past a limit collapse onto one point and
  // 89 gives the same result as 85.05.
  EXPECT_EQ(mercator(89.0, 0.0), mercator(85.05, 0.0));

  // The aspect of 9.0 has to be clamped before both the box and the pixel size are worked out. If
  // just one of them used 4.0, the map would be drawn stretched.
  const Frame frame = wall_frame(43.0, -89.4, 60.0, 9.0);
  EXPECT_EQ(frame.width, 1800);
  EXPECT_EQ(frame.height, 450);
  EXPECT_NEAR(frame.box.width() / frame.box.height(), 4.0, 1e-9);
}

TEST(RadarTiles, APlanNeverPassesFortyTilesAndWrapsColumns) {
  for (double span : {30.0, 60.0, 240.0, 2000.0}) {
    const Frame frame = wall_frame(43.0, -89.4, span, 16.0 / 9.0);
    // No zoom is given, so the plan picks its own. Wide spans must drop to a lower zoom to stay
    // within MAX_TILES, and close ones must not go above 7.
    const TilePlan plan = tile_plan(frame.box, frame.width, frame.height, std::nullopt, "rainviewer");
    EXPECT_LE(plan.tiles.size(), MAX_TILES) << span;
    EXPECT_GE(plan.tiles.size(), 1u) << span;
    EXPECT_LE(plan.zoom, 7);
  }
  EXPECT_EQ(tile_zoom(Box{}, 1000, "rainviewer"), 7);
  EXPECT_EQ(tile_zoom(Box{}, 1000, "mrms"), 7);

  // A box across the date line at zoom 2: columns 3 and 4 of the unwrapped range are 3 and 0.
  const double step = 2.0 * 3.14159265358979323846 * EARTH_RADIUS_M / 4.0;
  // One step is the width of a tile at zoom 2, where four columns span the world. Counted from the
  // left edge, the box runs from column 3.5 to 4.5, and column 4 wraps to 0. Counted from the top,
  // it runs from row 1.5 to 2.5, which touches rows 1 and 2.
  const Box across{step * 1.5, -step * 0.5, step * 2.5, step * 0.5};
  const TilePlan plan = tile_plan(across, 1000, 720, 2, "rainviewer");
  std::set<std::pair<std::int64_t, std::int64_t>> seen;
  for (const Tile& tile : plan.tiles) seen.insert({tile.x, tile.y});
  EXPECT_EQ(seen, (std::set<std::pair<std::int64_t, std::int64_t>>{{3, 1}, {3, 2}, {0, 1}, {0, 2}}));
  const Tile& wrapped = *std::find_if(plan.tiles.begin(), plan.tiles.end(), [](const Tile& t) { return t.x == 0; });
  // Positions are percentages of the picture width. The box is one tile wide, so a tile measures
  // 100, and column 4 starts half a tile after the box's left edge at 3.5, hence 50. Using the
  // wrapped column 0 would put it far off to the left.
  EXPECT_DOUBLE_EQ(wrapped.left, 50.0) << "placed by its unwrapped column";
  EXPECT_DOUBLE_EQ(wrapped.size, 100.0);
  EXPECT_EQ(wrapped.to_json().dump().substr(0, 22), R"({"z":2,"x":0,"y":1,"le)");
}

TEST(RadarWords, FreshnessRingsAndSpans) {
  EXPECT_EQ(freshness(std::nullopt).text, "");
  EXPECT_TRUE(freshness(std::nullopt).stale);
  EXPECT_EQ(freshness(59).text, "updated just now");
  // Minutes are cut, not rounded: 119 s is still 1 minute. The stale limit further down is
  // inclusive, so 900 s is current and 901 s is not.
  EXPECT_EQ(freshness(119).text, "updated 1 min ago");
  EXPECT_EQ(freshness(600).text, "updated 10 min ago");
  EXPECT_FALSE(freshness(900).stale);
  EXPECT_TRUE(freshness(901).stale);

  EXPECT_EQ(rings(60.0, "metric").dump(),
            R"([{"km":10.0,"label":"10 km"},{"km":25.0,"label":"25 km"},{"km":50.0,"label":"50 km"}])");
  // When no round distance fits inside the span, one ring is drawn at half of it: 8 km gives 4.0
  // km. In miles the smallest ring, 8.047 km, is wider than a 5 km span, so 2.5 km is labelled 1.6
  // mi.
  EXPECT_EQ(rings(8.0, "metric").dump(), R"([{"km":4.0,"label":"4.0 km"}])");
  EXPECT_EQ(rings(60.0, "imperial").dump(),
            R"([{"km":8.047,"label":"5 mi"},{"km":16.093,"label":"10 mi"},{"km":40.234,"label":"25 mi"}])");
  EXPECT_EQ(rings(5.0, "imperial").dump(), R"([{"km":2.5,"label":"1.6 mi"}])");
  EXPECT_EQ(spans("Imperial")[0].dump(), R"({"km":32.187,"label":"20 miles"})");
  EXPECT_EQ(spans("metric").dump(),
            R"([{"km":30.0,"label":"30 km"},{"km":60.0,"label":"60 km"},{"km":120.0,"label":"120 km"},)"
            R"({"km":240.0,"label":"240 km"}])");
}

// The radar services and the land overlay on the shared loopback fake, over TLS.
class RadarFetch : public ::testing::Test {
 protected:
  // The fetcher needs the server's addresses and the test authority's certificate, so it is built
  // after both exist. Without that certificate file the TLS handshake with the loopback server
  // would be refused.
  void SetUp() override {
    fetcher_ = std::make_unique<Fetcher>(service_.radar_hosts(),
                                         http_client::Options{.ca_file = ca_.cert_file().string()});
  }
  // Counts the entries of a folder. The error code overload gives an end iterator for a folder
  // that does not exist, so the count is then 0 and nothing is thrown.
  std::size_t files(const std::filesystem::path& folder) {
    std::size_t n = 0;
    std::error_code ignored;
    for (auto it = std::filesystem::directory_iterator(folder, ignored); it != std::filesystem::directory_iterator();
         ++it) {
      ++n;
    }
    return n;
  }

  // Declaration order matters: the authority writes into ca_dir_ and the server takes a pointer to
  // the authority. Members are destroyed in reverse, so the fetcher goes first and the folders
  // last.
  testing::TempDir dir_;
  testing::TempDir ca_dir_;
  testing::TestCa ca_{ca_dir_.path()};
  testing::FakePublicData service_{&ca_};
  std::unique_ptr<Fetcher> fetcher_;
};

TEST_F(RadarFetch, APictureIsCachedAndServedStaleWhenTheServiceFails) {
  const Box box{-100.5, -200.25, 100.5, 200.25};
  const std::filesystem::path file = fetcher_->fetch(box, dir_.path(), "nexrad", 1000, 720);
  EXPECT_EQ(file.parent_path(), dir_.path() / "radar");
  EXPECT_TRUE(file.filename().string().starts_with("nexrad-"));
  // The part after the source name has a fixed length of 16 characters. Just the length is
  // compared, so the test does not depend on how the name is derived.
  EXPECT_EQ(file.filename().string().size(), std::string("nexrad-0123456789abcdef.png").size());
  const HttpRequest seen = service_.requests().at(0);
  EXPECT_EQ(seen.param("BBOX"), "-100.5,-200.25,100.5,200.25");
  EXPECT_EQ(seen.param("CRS"), "EPSG:3857");
  EXPECT_EQ(seen.param("LAYERS"), "nexrad-n0q-900913");
  EXPECT_EQ(seen.param("WIDTH"), "1000");
  EXPECT_EQ(seen.header("User-Agent"), "corvale");

  fetcher_->fetch(box, dir_.path(), "nexrad", 1000, 720);
  EXPECT_EQ(service_.requests().size(), 1u) << "fresh for 150 s";
  service_.fail(true);
  // Moving the file's own time back 600 s puts it past the 150 s of freshness without waiting. The
  // next fetch therefore asks the server, fails, and falls back to the file, which is why the
  // request count rises to 2.
  std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) - std::chrono::seconds(600));
  EXPECT_EQ(fetcher_->fetch(box, dir_.path(), "nexrad", 1000, 720), file) << "the stale file beats nothing";
  EXPECT_EQ(service_.requests().size(), 2u);
  // The picture size is part of what identifies a cached file, so the 1000 wide copy may not stand
  // in for an 800 wide request.
  EXPECT_THROW(fetcher_->fetch(box, dir_.path(), "nexrad", 800, 720), RadarError) << "nothing cached for this size";

  service_.fail(false);
  service_.answer("/osm/service", [](const HttpRequest&) { return HttpReply::text("<html>not a picture</html>"); });
  // A try block instead of EXPECT_THROW, because the message is checked too. The server answers
  // normally here, so it is the body that has to be rejected, and the file count afterwards shows
  // that it was not stored.
  try {
    fetcher_->fetch_basemap(box, dir_.path(), 1000, 720);
    ADD_FAILURE() << "a body that is no PNG";
  } catch (const RadarError& error) {
    EXPECT_STREQ(error.what(), "radar service did not return an image");
  }
  EXPECT_EQ(files(dir_.path() / "radar"), 1u);
}

TEST_F(RadarFetch, TheNewestTiledFrameComesOnlyFromAPlainHttpsHost) {
  Json index = {
      {"host", service_.base_url()},
      {"radar", {{"past", {{{"path", "/v2/radar/100"}, {"time", 100}}, {{"path", "/v2/radar/200"}, {"time", 200}}}}}}};
  service_.set_tile_index(index);
  const std::optional<TiledFrame> frame = fetcher_->latest_frame(dir_.path());
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->path, "/v2/radar/200");
  EXPECT_EQ(frame->time, 200.0);
  const std::filesystem::path tile = fetcher_->fetch_tile(dir_.path(), *frame, 6, 15, 23);
  EXPECT_EQ(tile.parent_path(), dir_.path() / "radar" / "tiles");
  EXPECT_FALSE(fetcher_->latest_frame(dir_.path(), "nexrad")) << "only a tiled source has frames";

  for (const std::string& host : {std::string("http://127.0.0.1:1"), "https://user@" + service_.base_url().substr(8),
                                 service_.base_url() + "/elsewhere"}) {
    index["host"] = host;
    service_.set_tile_index(index);
    // The index is kept on disk. Without deleting it, latest_frame could answer from the copy of
    // the previous round and the changed host would go untested.
    std::filesystem::remove(dir_.path() / "radar" / "rainviewer-index.json");
    service_.clear_requests();
    EXPECT_FALSE(fetcher_->latest_frame(dir_.path())) << host;
    EXPECT_EQ(service_.count("GET", "/v2/radar/200/256/6/15/23/4/1_1.png"), 0u);
  }
  service_.set_tile_index({{"host", service_.base_url()}, {"radar", {{"past", Json::array()}}}});
  std::filesystem::remove(dir_.path() / "radar" / "rainviewer-index.json");
  EXPECT_FALSE(fetcher_->latest_frame(dir_.path())) << "an empty frame list";
}

TEST_F(RadarFetch, SweepingDeletesOnlyOldTiles) {
  EXPECT_EQ(sweep_tiles(dir_.path()), 0) << "no folder yet";
  const std::filesystem::path tiles = dir_.path() / "radar" / "tiles";
  std::filesystem::create_directories(tiles);
  std::ofstream(tiles / "old.png") << service_.picture();
  std::ofstream(tiles / "new.png") << service_.picture();
  // The new time is taken relative to the file's own, which avoids converting between the file
  // clock and the system clock. The streams above are temporaries and close at the end of their
  // statements, so no later write resets it.
  std::filesystem::last_write_time(tiles / "old.png",
                                   std::filesystem::last_write_time(tiles / "old.png") - std::chrono::seconds(3700));
  EXPECT_EQ(sweep_tiles(dir_.path()), 1);
  EXPECT_TRUE(std::filesystem::exists(tiles / "new.png"));
  EXPECT_FALSE(std::filesystem::exists(tiles / "old.png"));
}

TEST(RadarSpans, MilesForImperialUnitsInAnyCaseKilometresOtherwise) {
  const Json miles = spans("Imperial");
  ASSERT_EQ(miles.size(), 4u);
  EXPECT_EQ(miles[0]["label"], "20 miles");
  EXPECT_DOUBLE_EQ(miles[0]["km"].get<double>(), 32.187);
  // Kilometres are rounded to three places: 75 miles are 120.7008 km, shown as 120.701.
  EXPECT_DOUBLE_EQ(miles[2]["km"].get<double>(), 120.701);
  EXPECT_EQ(miles[3]["label"], "150 miles");
  EXPECT_EQ(spans("IMP")[1]["label"], "40 miles");

  // "IMP" is enough to get miles but "im" is not. Any other text, the empty one included, means
  // kilometres.
  for (std::string_view units : {"metric", "", "im", "feet"}) {
    const Json km = spans(units);
    ASSERT_EQ(km.size(), 4u) << units;
    // The integer 30 equals the stored 30.0 because the JSON library compares numbers by value.
    // The text comparison in the earlier spans test is the one that pins the decimal.
    EXPECT_EQ(km[0], Json({{"km", 30}, {"label", "30 km"}})) << units;
    EXPECT_EQ(km[3], Json({{"km", 240}, {"label", "240 km"}})) << units;
  }
}

}  // namespace
}  // namespace corvale::radar
