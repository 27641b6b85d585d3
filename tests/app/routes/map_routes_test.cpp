/*
 * Sends requests in process to the map data routes, which answer from a real yard, store and
 * pipeline, while the page renderer, map editor and aerial photo source are fakes. Each test
 * writes rows for a core through the writer, asks a route, and judges the reply by its status,
 * headers and parsed body. The yard, the site and the rows share one clock, so a test ages data or
 * moves a data version by advancing it. The core asked for comes from the robot query parameter;
 * SN1 is the one that gets rows, and SN2 is known but stays without them.
 */
#include "app/routes/map_routes.h"

#include <fstream>

#include <gtest/gtest.h>

#include "app/base/json_text.h"
#include "app/routes/page_scope.h"
#include "tests/app/mapping/mapping_fixture.h"
#include "tests/fakes/fake_aerial.h"
#include "tests/fakes/fake_ask.h"
#include "tests/fakes/owner_settings.h"
#include "tests/fakes/page_renderer.h"
#include "tests/fakes/site_fixture.h"

namespace corvale::testing {
namespace {

// The map data routes through the real handler over a recording of the test's own.
class MapRoutesTest : public MapTest {
 protected:
  // The order matters: the base sets up the store, writer and clock first, the pipeline and site
  // come next, and the yard is built from them. The routes go in last because they take a
  // reference to the finished yard.
  void SetUp() override {
    MapTest::SetUp();
    pipeline_ = new_pipeline();
    web_ = std::make_unique<SiteFixture>(owner_settings({{.host = "192.168.1.40", .serial = "SN1"}}));
    // SN2 is listed here though the settings hold only SN1, so a request for SN2 is scoped to a
    // core that has no rows.
    web_->serials = {"SN1", "SN2"};
    web_->site.database = db_path();
    std::filesystem::path dir = data_dir();
    // The callbacks capture the fixture and read the site when they are called, so a setting
    // changed by a request, such as the acknowledged introduction, is seen at the next call
    // without rebuilding the yard.
    yard::PageContext context{[this](const std::string& core, const std::optional<mapping::Window>& window) {
                                return page_scope::view_for(web_->site, core, window);
                              },
                              [] { return false; },
                              [] { return std::vector<std::string>{}; },
                              [this] { return web_->serials; },
                              [](const std::string& serial) { return serial; },
                              [] { return std::string(); },
                              [] { return std::string(); },
                              [this] { return web_->settings.copy().intro_acknowledged; }};
    yard_ = std::make_unique<yard::Yard>(yard::YardParts{
        *store_, *pipeline_, renderer_, db_path(), [dir] { return dir; }, page_cache::DEFAULT_MIN_INTERVAL_S,
        std::move(context), yard_map::Sources{nullptr, editor_},
        yard_map::Hooks{nullptr, [](const std::string&) { return true; }, [](const std::string& s) { return s; }},
        memo_, aerial_, clock_});
    map_routes::register_routes(web_->site.routes,
                                {web_->site, *yard_, [] { return std::vector<std::string>{"SN1"}; }});
  }
  // The yard was handed references to the store, pipeline, renderer and clock, so it is dropped
  // here, while all of them still stand.
  void TearDown() override { yard_.reset(); }

  // Starts the pattern 3600 seconds before the clock's present and writes 3600 samples, which is
  // the totalSamples figure the data route is expected to report.
  void mow_an_hour() {
    mow(writer_->start_session("SN1"), "SN1", MowPattern{.start_ts = clock_.wall() - 3600, .count = 3600});
  }
  static Json json_of(const web::Reply& reply) { return json_text::parse(reply.body); }

  std::unique_ptr<mapping::Pipeline> pipeline_;
  RecordingRenderer renderer_;
  FakeAsk editor_{"the map editor"};
  CountingCodeMemo memo_;
  FakeAerial aerial_;
  std::unique_ptr<SiteFixture> web_;
  std::unique_ptr<yard::Yard> yard_;
};

// The client sends back the version it holds in X-Corvale-Data-Have. A match earns a short body in
// place of the data, and the version header is still sent.
TEST_F(MapRoutesTest, TheDataVersionHandshakeAnswersUnchangedUntilTheVersionMoves) {
  mow_an_hour();
  web::Reply full = web_->get("/api/data?robot=SN1");
  ASSERT_EQ(full.status, 200);
  EXPECT_EQ(full.content_type, "application/json");
  std::string version = full.headers.value("X-Corvale-Data-Version");
  ASSERT_EQ(version.size(), 20u);
  EXPECT_EQ(json_of(full)["totalSamples"], 3600);

  web::Reply same = web_->get("/api/data?robot=SN1", {{"X-Corvale-Data-Have", version}});
  EXPECT_EQ(same.body, "{\"unchanged\": true}");
  EXPECT_EQ(same.headers.value("X-Corvale-Data-Version"), version);

  // This value has the 20 characters of a real version but is not the current one, so the reply
  // must carry the data and not the short answer.
  web::Reply stale = web_->get("/api/data?robot=SN1", {{"X-Corvale-Data-Have", "0123456789abcdef0123"}});
  EXPECT_EQ(json_of(stale)["totalSamples"], 3600);

  // Ten minutes on, the version's time bucket has moved: the full body comes back.
  clock_.advance(mapping::MAP_DATA_VERSION_ROLL_S);
  // No row was added since the first request, so the clock alone accounts for the new version and
  // the sample count stays at 3600.
  web::Reply later = web_->get("/api/data?robot=SN1", {{"X-Corvale-Data-Have", version}});
  EXPECT_NE(later.headers.value("X-Corvale-Data-Version"), version);
  EXPECT_EQ(json_of(later)["totalSamples"], 3600);
}

// Each route has its own way to say there is nothing: the data and JSON routes answer 200 with a
// flag, while the image route answers 404 with an empty body that keeps the image type. No version
// header is sent with the empty data, so a client has none to send back.
TEST_F(MapRoutesTest, ACoreWithoutPositionsHasNothingToShow) {
  web::Reply data = web_->get("/api/data?robot=SN2");
  EXPECT_EQ(data.status, 200);
  EXPECT_EQ(json_of(data)["empty"], true);
  EXPECT_EQ(json_of(data)["message"], mapping::NoDataYet::no_positions().what());
  EXPECT_FALSE(data.headers.has("X-Corvale-Data-Version"));
  EXPECT_EQ(json_of(web_->get("/api/position?robot=SN2")), Json({{"available", false}}));
  EXPECT_EQ(json_of(web_->get("/api/aerial?robot=SN2")), Json({{"available", false}, {"reason", "no-fix"}}));
  web::Reply png = web_->get("/aerial.png?robot=SN2");
  EXPECT_EQ(png.status, 404);
  EXPECT_EQ(png.content_type, "image/png");
  EXPECT_EQ(png.body, "");
}

// The two rows lie 30 and 5 seconds back with x at 0 and 2. An answer near 2 proves that the later
// row was chosen, and at 5 seconds old it still counts as fresh.
TEST_F(MapRoutesTest, ThePositionIsTheNewestFixOfTheScopedCore) {
  std::int64_t session = writer_->start_session("SN1");
  row(session, clock_.wall() - 30, "SN1", 0, 0);
  row(session, clock_.wall() - 5, "SN1", 2, 1);
  Json position = json_of(web_->get("/api/position?robot=SN1"));
  EXPECT_EQ(position["available"], true);
  EXPECT_NEAR(position["x"].get<double>(), 2.0, 0.01);
  EXPECT_EQ(position["fresh"], true);
}

TEST_F(MapRoutesTest, AnAlignmentMovesTheNextPhotosAddress) {
  row(writer_->start_session("SN1"), clock_.wall(), "SN1", 1, 1);
  aerial_.set_frame(pending::Bounds{45.2083, 45.2090, -90.3905, -90.3895, std::nullopt});
  // The temporary stream closes at the end of this statement, so the three bytes are on disk
  // before the photo route reads the file.
  std::ofstream(dir_.path() / "photo.png") << "PNG";
  aerial_.set_photo(
      pending::Photo{{{"east0", -1.0}, {"east1", 1.0}, {"north0", -1.0}, {"north1", 1.0}}, dir_.path() / "photo.png"});
  struct Case {
    std::string body;
    int status;
  };
  // The refused bodies come first and the accepted one last, so the offset read afterwards can
  // only be that of the last case. An east of 120 is out of range, "x" is not a number, and the
  // third body names SN2 while the query names SN1.
  const Case cases[] = {{R"({"east": 120, "north": 0})", 400},
                        {R"({"east": "x"})", 400},
                        {R"({"east": 1, "robot": "SN2"})", 400},
                        {R"({"east": 1.5, "north": -2})", 200}};
  for (const Case& c : cases) EXPECT_EQ(web_->post("/api/aerial/align?robot=SN1", c.body).status, c.status) << c.body;
  Json record = json_of(web_->get("/api/aerial?robot=SN1"));
  EXPECT_EQ(record["offsetEast"], 1.5);
  // The address ends in both offsets with two decimals, so 1.5 and -2 give 1.50_-2.00. A new
  // alignment therefore gives a new address, and a browser cannot go on showing an image it stored
  // under the old one.
  EXPECT_TRUE(record["imageUrl"].get<std::string>().ends_with("&n=1.50_-2.00"));
  EXPECT_EQ(web_->get("/aerial.png?robot=SN1").body, "PNG");
}

TEST_F(MapRoutesTest, AcknowledgingTheIntroductionDropsPagesButKeepsTheData) {
  mow_an_hour();
  int pages = 0;
  // The builder counts its own runs: a cached page repeats the earlier number, a rebuilt one shows
  // the next. The first call below stores "page 1", so "page 2" after the acknowledgement means
  // that the stored page was dropped.
  auto page = [&] {
    return yard_->pages().current_html("SN1", false, [&] { return "page " + std::to_string(++pages); });
  };
  page();
  std::string version = web_->get("/api/data?robot=SN1").headers.value("X-Corvale-Data-Version");
  EXPECT_EQ(json_of(web_->post("/api/acknowledge")), Json({{"ok", true}}));
  EXPECT_TRUE(web_->settings.copy().intro_acknowledged);
  EXPECT_TRUE(config::load(web_->folder.path() / "config.json").intro_acknowledged);
  EXPECT_EQ(page(), "page 2");
  // The version taken before the acknowledgement is still current, so dropping the pages did not
  // touch the map data.
  EXPECT_EQ(web_->get("/api/data?robot=SN1", {{"X-Corvale-Data-Have", version}}).body, "{\"unchanged\": true}");
}

// The ranged view carries a version of its own. Asking for the whole record again must give the
// very same body as before, which would fail if the ranged view had taken its place.
TEST_F(MapRoutesTest, ARangedViewIsBuiltFreshAndLeavesTheWholeRecordCached) {
  mow_an_hour();
  web::Reply all = web_->get("/api/data?robot=SN1");
  web::Reply half = web_->get("/api/data?robot=SN1&range=today");
  EXPECT_NE(all.headers.value("X-Corvale-Data-Version"), half.headers.value("X-Corvale-Data-Version"));
  EXPECT_EQ(web_->get("/api/data?robot=SN1").body, all.body);
}

}  // namespace
}  // namespace corvale::testing
