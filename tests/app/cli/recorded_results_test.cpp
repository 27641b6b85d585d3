// What the owner reads off a recording stays byte for byte what it was: the coverage report and
// its GeoJSON, and the map data at a first build, after folds and after a restart from the saved
// accumulator. The recording is small but has what reorders or splits a read: two robots whose
// rows are committed out of time order, overlapping host outages, a jump that breaks the path,
// rows without a fix status, and x/y on rows that have no latitude. The expected texts were
// written by the program before its readers were made to stream, as was the saved map cache
// (its recording's path replaced by a placeholder); the driven path of both robots after the
// folds was written again when each robot got a track of its own, so that robot B's rows
// committed late continue B's strokes rather than follow A's.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/base/atomic_file.h"
#include "app/base/gzip.h"
#include "app/base/json_text.h"
#include "app/html/map_renderer.h"
#include "app/mapping/mapping_accum.h"
#include "app/mapping/mapping_page.h"
#include "app/mapping/mapping_pipeline.h"
#include "app/store/storage.h"
#include "tests/app/cli/cli_fixture.h"
#include "tests/fakes/sample_writer.h"

namespace corvale {
namespace {

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string expected(const std::string& name) {
  return read_text(std::string(CORVALE_SOURCE_DIR) + "/tests/app/data/recorded_results/" + name);
}

class RecordedResults : public testing::CliTest {
 protected:
  void SetUp() override {
    storage::Storage(db(), {.flush_timer = false}, clock_).close();
    writer_ = std::make_unique<testing::SampleWriter>(db());
    a_ = writer_->start_session("A");
    b_ = writer_->start_session("B");
    writer_->exec(
        "INSERT INTO sleep_gaps (started_at, ended_at, kind, session_id) VALUES "
        "(1700000500, 1700000700, 'suspended', 1), (1700000600, 1700000900, 'suspended', 1), "
        "(1700002400, 1700002460, 'stall', 1), (1700001000, 1700005000, 'clock', 1)");
  }

  std::string db() const { return path("corvale.db"); }

  void mow(std::int64_t session, const std::string& serial, testing::MowPattern pattern) {
    writer_->begin();
    testing::write_mowing(*writer_, session, serial, pattern);
    writer_->commit();
  }

  // Robot B's yard, an hour earlier than A's: `count` rows from row `first` on.
  void mow_b(std::int64_t first, std::int64_t count) {
    mow(b_, "B",
        {.start_ts = 1'699'999'000.0,
         .first = first,
         .count = count,
         .width = 16.0,
         .height = 8.0,
         .east_offset = 6.0,
         .north_offset = 3.0,
         .seed = 2});
  }

  // Robot A's first stretch, then robot B's rows of an earlier hour committed after them.
  void first_part() {
    mow(a_, "A", {.count = 1800, .width = 24.0, .height = 12.0});
    mow_b(0, 900);
  }

  // A jump away and back (the path breaks twice), rows without a status, x/y without a latitude,
  // then both robots go on, B again behind A.
  void second_part() {
    writer_->begin();
    for (int i = 0; i < 40; ++i) {
      writer_->add(a_, 1'700'001'800.0 + i, "A", testing::positioned(60.0 + i * 0.3, 30.0, 4, {{"x", -48.0}}));
    }
    for (int i = 0; i < 20; ++i) {
      writer_->add(a_, 1'700'001'840.0 + i, "A", {{"latitude", 45.2084}, {"longitude", -90.3899}, {"x", 1.0 * i}});
      writer_->add(a_, 1'700'001'840.5 + i, "A", {{"x", 2.0 * i}, {"y", 3.0}, {"rtk_status", 4}});
    }
    writer_->commit();
    mow(a_, "A", {.start_ts = 1'700'000'060.0, .first = 1800, .count = 700, .width = 24.0, .height = 12.0});
    mow_b(900, 500);
  }

  std::unique_ptr<mapping::Pipeline> pipeline() {
    return std::make_unique<mapping::Pipeline>(
        mapping::PipelineOptions{.data_dir = [dir = data_dir()] { return dir; }, .clock = &clock_});
  }

  std::string map_data(mapping::Pipeline& pipeline, storage::RecordStore& store, const storage::Serial& serial,
                       std::int64_t path_points = 4000) {
    mapping::View view;
    view.db = db();
    view.serial = serial;
    view.path_points = path_points;
    return json_text::compact(mapping::default_renderer().data_payload(*pipeline.map_inputs(view, &store, true)));
  }

  std::unique_ptr<testing::SampleWriter> writer_;
  std::int64_t a_ = 0;
  std::int64_t b_ = 0;
};

TEST_F(RecordedResults, CoverageReportAndGeoJson) {
  first_part();
  second_part();
  testing::CliRun report = run({"rtk", "--db", db(), "--top", "25", "--geojson", path("grid.json")});
  ASSERT_EQ(report.status, 0) << report.err;
  EXPECT_EQ(report.out.substr(0, report.out.find("\nWrote ")), expected("rtk.txt"));
  EXPECT_EQ(read_text(path("grid.json")), expected("grid.geojson"));

  testing::CliRun one = run({"rtk", "--db", db(), "--serial", "B", "--cell-size", "1.5", "--min-samples", "1"});
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.out, expected("rtk_b.txt"));
}

TEST_F(RecordedResults, MapDataAtFirstBuildFoldAndRestart) {
  first_part();
  storage::Storage store(db(), {.flush_timer = false}, clock_);
  std::unique_ptr<mapping::Pipeline> running = pipeline();
  EXPECT_EQ(map_data(*running, store, std::nullopt), expected("map_first.json"));
  EXPECT_EQ(map_data(*running, store, "B", 50), expected("map_first_b.json"));

  second_part();
  clock_.advance(300);  // the fold writes the accumulator again
  EXPECT_EQ(map_data(*running, store, std::nullopt), expected("map_folded.json"));
  // The data route's text, its path written straight, is the writer's text of the same payload.
  for (const storage::Serial& serial : {storage::Serial(), storage::Serial("B")}) {
    mapping::View view;
    view.db = db();
    view.serial = serial;
    EXPECT_EQ(mapping::build_map_data_text(*running, mapping::default_renderer(), view, &store),
              json_text::spaced(mapping::build_map_data(*running, mapping::default_renderer(), view, &store)));
  }

  mow(a_, "A", {.start_ts = 1'700'000'060.0, .first = 2500, .count = 300, .width = 24.0, .height = 12.0});
  std::unique_ptr<mapping::Pipeline> restarted = pipeline();
  EXPECT_EQ(map_data(*restarted, store, std::nullopt), expected("map_restarted.json"));
  EXPECT_EQ(restarted->last_build().source, mapping::BuildReport::Source::disk);
  EXPECT_EQ(map_data(*restarted, store, "B", 50), expected("map_restarted_b.json"));
  store.close();
}

// A map cache of every robot saved by the build before tracks were thinned as they grew (every
// point and a count of positioned rows) held one path through both robots' rows in turn: the
// view is built again, and gives the map data a first build gives.
TEST_F(RecordedResults, AMapCacheOfEveryRobotInTheFullPathLayoutIsBuiltAgain) {
  first_part();
  std::string text = expected("mapcache_v3.json");
  const std::string placeholder = "\"{db}\"";
  text.replace(text.find(placeholder), placeholder.size(), json_text::compact(Json(db())));
  std::filesystem::create_directories(data_dir() / "mapcache");
  atomic_file::write(data_dir() / "mapcache" / (mapping::accum_tag(db(), "", 2.0) + ".json.gz"),
                     gzip::compress(text, 1));

  storage::Storage store(db(), {.flush_timer = false}, clock_);
  std::unique_ptr<mapping::Pipeline> loaded = pipeline();
  EXPECT_EQ(map_data(*loaded, store, std::nullopt), expected("map_first.json"));
  EXPECT_EQ(loaded->last_build().source, mapping::BuildReport::Source::first_build);

  second_part();
  clock_.advance(300);
  EXPECT_EQ(map_data(*loaded, store, std::nullopt), expected("map_folded.json"));
  EXPECT_EQ(loaded->last_build().source, mapping::BuildReport::Source::memory);
  store.close();
}

}  // namespace
}  // namespace corvale
