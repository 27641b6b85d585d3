/*
 * Records short mowing sessions, asks a Pipeline for the map of a view, and checks both the
 * figures and last_build(), which tells where the grid came from. The source can be the inputs
 * table, an accumulator held in memory, its file in mapcache/ or a first build from the recorded
 * rows. To see the file answer, a test makes a second pipeline on the same data folder, because
 * the first one would use its memory. A repeated request on unchanged data is recalled from the
 * inputs table, so tests of the accumulator add a row or forget the inputs first. Time stands
 * still unless a test advances clock_.
 */
#include "app/mapping/mapping_pipeline.h"

#include <gtest/gtest.h>

#include "tests/app/mapping/mapping_fixture.h"
#include "tests/fakes/log_capture.h"

namespace corvale::mapping {
namespace {

using Source = BuildReport::Source;
using testing::MowPattern;

// Each test starts with a pipeline that has built nothing yet. The base SetUp has to run first,
// because new_pipeline() relies on what the base fixture prepares.
class PipelineTest : public testing::MapTest {
 protected:
  void SetUp() override {
    MapTest::SetUp();
    pipeline_ = new_pipeline();
  }

  // The inputs of an all-time view built by a pipeline that never saw this recording.
  std::shared_ptr<const MapInputs> fresh_build(const View& v) {
    mapping::PipelineOptions options;
    // A data folder apart from the fixture's keeps the files written by pipeline_ out of this
    // build, so the result can serve as the reference for a folded or reloaded grid.
    options.data_dir = [dir = dir_.path() / "elsewhere"] { return dir; };
    options.clock = &clock_;
    // The path is not asked for, so results from here are only comparable in the grid and the
    // headline figures. The returned shared pointer keeps the inputs alive after the temporary
    // pipeline is gone.
    return Pipeline(options).map_inputs(v, store_.get(), false);
  }

  // Doubles are compared exactly, not within a tolerance: folding rows in steps must give the same
  // bits as reading them in one go. The path, zones and fit are not compared.
  static void expect_same_map(const MapInputs& a, const MapInputs& b) {
    EXPECT_EQ(a.rtk_map, b.rtk_map);
    EXPECT_EQ(a.subtitle, b.subtitle);
    EXPECT_EQ(a.span_minutes, b.span_minutes);
    EXPECT_EQ(a.strong_lock, b.strong_lock);
    EXPECT_EQ(a.ref_lat, b.ref_lat);
    EXPECT_EQ(a.ref_lon, b.ref_lon);
  }

  std::unique_ptr<Pipeline> pipeline_;
};

// The sentence a build of the all-robots view fails with, or "built" when it did not fail.
std::string no_data_message(Pipeline& pipeline, const View& v, storage::RecordStore& store) {
  // Only NoDataYet is turned into text. Another exception leaves the function and fails the
  // calling test, so it can't pass for a wording.
  try {
    pipeline.map_inputs(v, &store);
    return "built";
  } catch (const NoDataYet& error) {
    return error.what();
  }
}

TEST_F(PipelineTest, NoDataYetWording) {
  std::int64_t session = writer_->start_session("SN1");
  EXPECT_EQ(no_data_message(*pipeline_, view(), *store_),
            "No georeferenced samples found yet. The robot publishes NMEA only while it is awake — record during a "
            "mowing job.");
  row(session, 1000, "SN1", 1, 1);
  EXPECT_EQ(no_data_message(*pipeline_, view(), *store_),
            "Recording — 1 position so far, all from the same spot. A docked robot reports where it is parked, which "
            "is not yet a map. Fetching your yard outline; the rest fills in once it goes to work.");
  writer_->begin();
  // Starting at 1 adds 118 rows to the one already there, which makes the 119 positions expected
  // below, still all on one spot.
  for (int i = 1; i < 119; ++i) row(session, 1000 + i, "SN1", 1, 1);
  writer_->commit();
  EXPECT_EQ(no_data_message(*pipeline_, view(), *store_), NoDataYet::same_spot(119).what());
  EXPECT_TRUE(std::string(NoDataYet::same_spot(119).what()).starts_with("Recording — 119 positions so far"));
  // A build that ends in NoDataYet must not leave a cache file behind.
  EXPECT_EQ(files_in(mapcache()), 0u);

  store_->save_map(Json{{"areas", Json::array()}}, "SN1");  // with a yard map the 119 rows make a map
  std::shared_ptr<const MapInputs> inputs = pipeline_->map_inputs(view(), store_.get());
  EXPECT_EQ(inputs->rtk_map.total_samples, 119);
  // The fake clock has not moved since save_map, so the time of fetching equals the present time
  // exactly.
  EXPECT_EQ(inputs->map_fetched_at, clock_.wall());
}

TEST_F(PipelineTest, TheSubtitleSpanReadsInHoursThenDays) {
  // 200 rows 5 minutes apart span 16.6 hours; one more a year on makes it days.
  std::int64_t session = writer_->start_session("SN1");
  writer_->begin();
  // The span runs from first to last row, so 200 rows give 199 steps: 199 * 300 s = 59,700 s, or
  // 16.58 hours, shown as 16.6.
  for (int i = 0; i < 200; ++i) row(session, 1000 + 300 * i, "SN1", (i % 10) * 1.0, (i / 10) * 1.0, 4);
  writer_->commit();
  View v = view("SN1");
  v.cell_size = 2.0;
  EXPECT_TRUE(pipeline_->map_inputs(v, store_.get())->subtitle.starts_with("200 positioned samples over 16.6 hours · 2 m"));
  writer_->begin();
  // Measured from the first row this is 59,700 s plus 365 days, or 365.69 days, which rounds to
  // the 366 in the subtitle.
  row(session, 1000 + 300 * 199 + 365 * 86400, "SN1", 1, 1, 4);
  writer_->commit();
  EXPECT_TRUE(pipeline_->map_inputs(v, store_.get())->subtitle.starts_with("201 positioned samples over 366 days · "));
}

TEST_F(PipelineTest, AssemblesTheHeadlineFigures) {
  std::int64_t session = writer_->start_session("SN1", "simulated run");
  writer_->begin();
  for (int i = 0; i < 200; ++i) {
    // Every fourth row has status 5 and the other 150 of 200 have status 4, hence 75.0% fixed.
    // Every fifth row has the low confidence, which leaves 160 of 200 strong, hence the 0.8 below.
    row(session, 1000 + 6 * i, "SN1", (i % 10) * 1.0, (i / 10) * 1.0, i % 4 == 0 ? 5 : 4,
        {{"odom_confidence", i % 5 == 0 ? 0.5 : 0.95}});
  }
  writer_->commit();
  View v = view("SN1");
  v.cell_size = 1.5;
  std::shared_ptr<const MapInputs> inputs = pipeline_->map_inputs(v, store_.get());
  // 199 steps of 6 s are 1,194 s, or 19.9 minutes. The subtitle rounds this to 20 while
  // span_minutes keeps the unrounded value.
  EXPECT_EQ(inputs->subtitle, "200 positioned samples over 20 minutes · 1.5 m grid · 75.0% fixed RTK");
  EXPECT_DOUBLE_EQ(inputs->span_minutes, 199 * 6 / 60.0);
  EXPECT_EQ(inputs->strong_lock, 0.8);
  // The rows themselves carry no mark of a simulation; the note given to start_session is what
  // sets this flag.
  EXPECT_TRUE(inputs->simulated);
  EXPECT_FALSE(inputs->fit);  // no robot-frame positions recorded
  EXPECT_TRUE(inputs->zones.empty());
  EXPECT_FALSE(inputs->plan);
  // Path entries are optionals, so the first one must hold a point. The ASSERT comes first because
  // front() on an empty container is undefined.
  ASSERT_FALSE(inputs->path.empty());
  EXPECT_TRUE(inputs->path.front().has_value());
}

TEST_F(PipelineTest, ZonesDocksAndTheRunningPlanGoThroughTheFit) {
  std::int64_t session = writer_->start_session("SN1");
  mow(session, "SN1", MowPattern{.count = 300});
  // The charging point and the first corner are both at x = 12, y = -7, which the fit should carry
  // to the pattern's (0, 0).
  store_->save_map(Json::parse(R"({"areas": [{"id": 1, "name": "Lawn", "range": [{"x": 12, "y": -7}, {"x": 0, "y": -7},
                                  {"x": 0, "y": 3}]}], "chargingData": {"chargingPoint": {"x": 12, "y": -7}}})"),
                   "SN1");
  std::shared_ptr<const MapInputs> inputs = pipeline_->map_inputs(view("SN1"), store_.get());
  // Zones and docks are recorded in the robot's own frame, so without a fit there is nothing to
  // place them with. The ASSERT also guards the dereference that follows.
  ASSERT_TRUE(inputs->fit);
  EXPECT_TRUE(inputs->fit->trustworthy());
  ASSERT_EQ(inputs->charging.size(), 1u);
  // The mowing rows carry x = 12 - east, y = north - 7 from YARD_BASE; the origin is the
  // yard's south-west corner, (0, 0) of the pattern.
  EXPECT_NEAR(inputs->charging[0].east, 0.0, 0.01);
  EXPECT_NEAR(inputs->charging[0].north, 0.0, 0.01);
  ASSERT_EQ(inputs->zones.size(), 1u);
  // Three corners go in, at about (0, 0), (12, 0) and (12, 10) after the fit, and the outline
  // comes out with four points.
  EXPECT_EQ(inputs->zones[0].points.size(), 4u);
}

TEST_F(PipelineTest, ThePlanIsDrawnOnlyWhileAJobRuns) {
  std::int64_t session = store_->start_session("cloud", "SN1");
  // The plan is 30 seconds old and stays the same through the whole test. Only the job state in
  // the samples changes, so that alone decides whether the plan is returned.
  store_->add(transport::Message(protocol::device_topic("SN1", protocol::LEAF_PLAN_FEEDBACK), clock_.wall() - 30,
                                 Json{{"planId", 7}, {"totalCleanArea", 100}, {"cleanPathProgress", Json::array()}}),
              session);
  // Writes the added message out, so that the first check finds a plan on record and returns
  // nothing only for want of a job state.
  store_->flush();
  EXPECT_EQ(pipeline_->plan_if_running(*store_, "SN1"), std::nullopt) << "no job state at all";
  std::int64_t rows = writer_->start_session("SN1");
  writer_->add(rows, clock_.wall() - 10, "SN1", {{"planning_status", 1}});
  std::optional<Json> plan = pipeline_->plan_if_running(*store_, "SN1");
  ASSERT_TRUE(plan);
  EXPECT_EQ((*plan)["planId"], 7);
  // This row is five seconds newer than the one with status 1, and the newest state wins: the job
  // is over and the plan must go.
  writer_->add(rows, clock_.wall() - 5, "SN1", {{"planning_status", 0}});
  EXPECT_EQ(pipeline_->plan_if_running(*store_, "SN1"), std::nullopt);
}

TEST_F(PipelineTest, FoldedGridEqualsAFreshBuildWhenRobotsCommitOutOfTimeOrder) {
  std::int64_t a = writer_->start_session("A");
  std::int64_t b = writer_->start_session("B");
  MowPattern yard_a{.start_ts = 10000, .count = 300, .width = 20, .height = 10, .seed = 1};
  // The second yard lies 40 m to the east with the same width of 20, and has another seed, so the
  // robots cover different cells and a mix-up of their rows would show.
  MowPattern yard_b{.start_ts = 10000, .count = 150, .width = 20, .height = 10, .east_offset = 40, .seed = 2};
  mow(a, "A", yard_a);
  mow(b, "B", yard_b);
  View all = view();
  // Reads 450 rows, 300 of A and 150 of B, and writes the cache file that the restart at the end
  // starts from.
  pipeline_->map_inputs(all, store_.get(), false);
  EXPECT_EQ(pipeline_->last_build().source, Source::first_build);

  // A goes on; then B's recorder commits rows older than A's newest.
  mow(a, "A", MowPattern{.start_ts = 10000, .first = 300, .count = 300, .width = 20, .height = 10, .seed = 1});
  pipeline_->map_inputs(all, store_.get(), false);
  mow(b, "B",
      MowPattern{
          .start_ts = 10000, .first = 150, .count = 200, .width = 20, .height = 10, .east_offset = 40, .seed = 2});
  std::shared_ptr<const MapInputs> folded = pipeline_->map_inputs(all, store_.get(), false);
  BuildReport report = pipeline_->last_build();
  EXPECT_EQ(report.source, Source::memory);
  // Only B's 200 new rows are read, although their times lie before rows already folded in. A fold
  // that went on from the newest time would miss them.
  EXPECT_EQ(report.rows, 200);
  // A has 600 rows and B 350.
  EXPECT_EQ(folded->rtk_map.total_samples, 950);
  expect_same_map(*folded, *fresh_build(all));

  // A restart: the file written at the first build is loaded and folded forward.
  std::unique_ptr<Pipeline> restarted = new_pipeline();
  std::shared_ptr<const MapInputs> loaded = restarted->map_inputs(all, store_.get(), false);
  EXPECT_EQ(restarted->last_build().source, Source::disk);
  // The clock never moved, so the two folds did not rewrite the file. It still holds the first 450
  // rows, and the 300 of A and 200 of B since then are read again.
  EXPECT_EQ(restarted->last_build().rows, 500);
  expect_same_map(*loaded, *fresh_build(all));
}

TEST_F(PipelineTest, AFoldWritesTheFileAtMostEveryFiveMinutes) {
  std::int64_t a = writer_->start_session("A");
  mow(a, "A", MowPattern{.count = 200});
  pipeline_->map_inputs(view("A"), store_.get(), false);
  Json written = cache_file();
  // Sample ids count up from 1 in this recording, so last_id equals the number of rows folded in.
  EXPECT_EQ(written["accum"]["last_id"], 200);
  mow(a, "A", MowPattern{.first = 200, .count = 10});
  pipeline_->map_inputs(view("A"), store_.get(), false);
  EXPECT_EQ(cache_file()["accum"]["last_id"], 200) << "written under five minutes ago";
  // Exactly five minutes after the first write, which is the earliest moment a fold may write
  // again.
  clock_.advance(300);
  mow(a, "A", MowPattern{.first = 210, .count = 10});
  pipeline_->map_inputs(view("A"), store_.get(), false);
  Json later = cache_file();
  // The file catches up with both folds at once: 200 + 10 + 10 rows, including the ten that were
  // held only in memory.
  EXPECT_EQ(later["accum"]["last_id"], 220);
  EXPECT_EQ(later["edits"], 0);  // no sample was ever removed or rewritten
  EXPECT_EQ(later["v"], ACCUM_VERSION);
  // The key names the recording, the robot and the cell size, so a file can be told from one made
  // for another view.
  EXPECT_EQ(later["key"][0], db_path().string());
  EXPECT_EQ(later["key"][1], "A");
  EXPECT_EQ(later["key"][2], 2.0);
}

TEST_F(PipelineTest, ACacheOutOfStepWithTheRecordingIsRebuilt) {
  std::int64_t a = writer_->start_session("A");
  mow(a, "A", MowPattern{.count = 300});
  std::shared_ptr<const MapInputs> before = pipeline_->map_inputs(view("A"), store_.get(), false);
  // The newest id is still 300 after this, so comparing ids alone would not show the change. The
  // count of edits kept with the recording does.
  writer_->exec("DELETE FROM samples WHERE id = 150");  // a purge in the middle of the history

  testing::LogCapture log;
  // A new pipeline has no accumulator in memory, so it has to judge the file on disk.
  std::unique_ptr<Pipeline> restarted = new_pipeline();
  std::shared_ptr<const MapInputs> after = restarted->map_inputs(view("A"), store_.get(), false);
  EXPECT_TRUE(log.contains("map cache is out of step with the recording; rebuilding")) << log.text();
  EXPECT_EQ(restarted->last_build().source, Source::first_build);
  EXPECT_EQ(after->rtk_map.total_samples, before->rtk_map.total_samples - 1);
  expect_same_map(*after, *fresh_build(view("A")));
  // The rebuilt file carries the new count of edits, otherwise the next start would throw it away
  // again.
  EXPECT_EQ(cache_file()["edits"], 1);

  // A sample rewritten in place (a re-extraction, a corrected fix) is as much a new history.
  writer_->exec("UPDATE samples SET rtk_status = 1 WHERE id = 40");
  std::unique_ptr<Pipeline> again = new_pipeline();
  std::shared_ptr<const MapInputs> rewritten = again->map_inputs(view("A"), store_.get(), false);
  EXPECT_EQ(again->last_build().source, Source::first_build);
  expect_same_map(*rewritten, *fresh_build(view("A")));
  // One deletion and one update make two.
  EXPECT_EQ(cache_file()["edits"], 2);
}

TEST_F(PipelineTest, RowsRemovedFromTheEndMeanARebuild) {
  std::int64_t a = writer_->start_session("A");
  mow(a, "A", MowPattern{.count = 300});
  pipeline_->map_inputs(view("A"), store_.get(), false);
  // Takes away the ten newest of 300 rows, so the file's last_id of 300 is beyond anything left in
  // the recording. Folding forward from there would keep the ten rows in the grid.
  writer_->exec("DELETE FROM samples WHERE id > 290");
  std::unique_ptr<Pipeline> restarted = new_pipeline();
  EXPECT_EQ(restarted->map_inputs(view("A"), store_.get(), false)->rtk_map.total_samples, 290);
  EXPECT_EQ(restarted->last_build().source, Source::first_build);
}

// A file or a held accumulator whose tracks were kept for a smaller path than the view asks,
// or a file of the layout that kept every tolerance, is built again; a larger budget serves.
TEST_F(PipelineTest, ACacheThinnedForASmallerPathOrOfTheOlderLayoutIsRebuilt) {
  std::int64_t a = writer_->start_session("A");
  mow(a, "A", MowPattern{.count = 300});
  const View small = view("A");
  View large = view("A");
  // Raises the view's path budget above the one the first file was thinned for. Points dropped for
  // the small path can't be won back from that file.
  large.path_points = 100000;
  pipeline_->map_inputs(small, store_.get(), true);
  EXPECT_EQ(cache_file()["accum"]["budget"], small.path_budget());

  std::unique_ptr<Pipeline> restarted = new_pipeline();
  std::shared_ptr<const MapInputs> drawn = restarted->map_inputs(large, store_.get(), true);
  EXPECT_EQ(restarted->last_build().source, Source::first_build);
  EXPECT_EQ(cache_file()["accum"]["budget"], large.path_budget());
  // The pipeline on the right starts from the file just written, so this checks that a path drawn
  // from the saved tracks equals the one drawn at the first build.
  EXPECT_EQ(drawn->path, new_pipeline()->map_inputs(large, store_.get(), true)->path);

  // The first pipeline holds the smaller one: dropped for the file of the larger, which then
  // serves the smaller path too. A new row each time, so the inputs are built, not recalled.
  row(a, 20000, "A", 3, 4);
  pipeline_->map_inputs(large, store_.get(), true);
  EXPECT_EQ(pipeline_->last_build().source, Source::disk);
  row(a, 20001, "A", 3, 5);
  pipeline_->map_inputs(small, store_.get(), true);
  EXPECT_EQ(pipeline_->last_build().source, Source::memory);

  // The folder holds one file at this point, so the loop simply finds its name.
  std::filesystem::path file;
  for (const auto& entry : std::filesystem::directory_iterator(mapcache())) file = entry.path();
  std::string content = *gzip::decompress(read(file), std::size_t{1} << 30);
  const std::string version = "{\"v\":" + std::to_string(ACCUM_VERSION) + ",";
  // The replacement below overwrites exactly this prefix. If the layout began otherwise, it would
  // damage the file, and a rebuild would then prove nothing about the version.
  ASSERT_TRUE(content.starts_with(version));
  content.replace(0, version.size(), "{\"v\":5,");
  atomic_file::write(file, gzip::compress(content));
  restarted = new_pipeline();
  // The file's budget is large enough for the small path, as the step before showed, so the
  // version is the only thing left that can cause the rebuild.
  restarted->map_inputs(small, store_.get(), true);
  EXPECT_EQ(restarted->last_build().source, Source::first_build);
  EXPECT_EQ(cache_file()["v"], ACCUM_VERSION);
}

TEST_F(PipelineTest, ACacheOfAnotherOriginIsIgnoredAndReplaced) {
  std::int64_t a = writer_->start_session("A");
  mow(a, "A", MowPattern{.count = 300});
  pipeline_->map_inputs(view("A"), store_.get(), false);
  // Kept to show that the origin is part of the key: recording, robot and cell size stay the same
  // below.
  Json old_key = cache_file()["key"];

  row(a, 20000, "A", -30, 5);  // further west than anything before
  std::unique_ptr<Pipeline> restarted = new_pipeline();
  std::shared_ptr<const MapInputs> inputs = restarted->map_inputs(view("A"), store_.get(), false);
  EXPECT_EQ(restarted->last_build().source, Source::first_build);
  EXPECT_EQ(inputs->rtk_map.total_samples, 301);
  Json new_key = cache_file()["key"];
  EXPECT_NE(new_key, old_key);
  // The fifth entry of the key is the origin's longitude, rounded to 7 decimals.
  EXPECT_EQ(new_key[4], num_text::round_half_even(inputs->ref_lon, 7));
  // The new grid takes the place of the old one; a moved origin must not leave a second file for
  // the same view.
  EXPECT_EQ(files_in(mapcache()), 1u);

  // The same within one process: a moved origin replaces the view's accumulator.
  row(a, 20001, "A", -60, 5);
  clock_.advance(61);
  restarted->map_inputs(view("A"), store_.get(), false);
  EXPECT_EQ(restarted->last_build().source, Source::first_build);
}

TEST_F(PipelineTest, AWindowViewIsNeverKept) {
  std::int64_t a = writer_->start_session("A");
  mow(a, "A", MowPattern{.start_ts = 10000, .count = 300});
  View yesterday = view("A");
  // The window is 150 seconds wide and must give 150 rows. At a row a second from 10000, that
  // means one of the two bounds is left out.
  yesterday.since = 10100;
  yesterday.until = 10250;
  EXPECT_EQ(pipeline_->map_inputs(yesterday, store_.get())->rtk_map.total_samples, 150);
  EXPECT_EQ(files_in(mapcache()), 0u);
  View session = view("A");
  // The session holds all 300 rows, the same as the view without a filter, and still no file may
  // appear: the filter decides, not the rows it lets through.
  session.session = a;
  EXPECT_EQ(pipeline_->map_inputs(session, store_.get())->rtk_map.total_samples, 300);
  EXPECT_EQ(files_in(mapcache()), 0u);
}

TEST_F(PipelineTest, PagesSplitByTimeAndIdSoSharedTimeStampsAreReadOnce) {
  std::unique_ptr<Pipeline> small = new_pipeline(PipelineOptions{.page_rows = 10});
  std::int64_t a = writer_->start_session("A");
  // A saved yard map, even one without areas, lets a short recording build, as in
  // NoDataYetWording.
  store_->save_map(Json{{"areas", Json::array()}}, "A");
  for (int i = 0; i < 9; ++i) row(a, 1000 + i, "A", i, 0);
  // A page of ten ends after the first of these three. Going on from the time alone would either
  // skip the other two or read the first again.
  for (int i = 0; i < 3; ++i) row(a, 1009, "A", 9, i);       // the 10th, 11th and 12th rows share one time
  for (int i = 0; i < 10; ++i) row(a, 1010 + i, "A", i, 5);  // exactly a second full page
  EXPECT_EQ(small->map_inputs(view("A"), store_.get(), false)->rtk_map.total_samples, 22);
  // 9 + 3 + 10 rows. A skipped row would lower this count and a row read twice would raise it.
  EXPECT_EQ(small->last_build().rows, 22);
}

TEST_F(PipelineTest, TheFitRestsOnThePagesReadBeforeEnoughPairsWereGathered) {
  // The ten rows of the first page already exceed the four pairs wanted, so pairs are gathered
  // from that page only.
  std::unique_ptr<Pipeline> small = new_pipeline(PipelineOptions{.page_rows = 10, .fit_pairs = 4});
  std::int64_t a = writer_->start_session("A");
  store_->save_map(Json{{"areas", Json::array()}}, "A");
  writer_->begin();
  // Sets x = 3 - east for each row, so the fit has to find an east offset of 3.
  for (int i = 0; i < 25; ++i) row(a, 1000 + i, "A", i, 0, 4, {{"x", -i + 3.0}, {"y", 1.0}});
  writer_->commit();
  std::shared_ptr<const MapInputs> inputs = small->map_inputs(view("A"), store_.get(), false);
  ASSERT_TRUE(inputs->fit);
  // Ten and not four, because the limit is applied between pages and not within one; and not 25,
  // because later pages no longer count.
  EXPECT_EQ(inputs->fit->samples, 10);
  EXPECT_NEAR(inputs->fit->offset_east, 3.0, 1e-6);
}

TEST_F(PipelineTest, AnUnchangedFingerprintAnswersFromTheInputsTable) {
  std::int64_t a = writer_->start_session("A");
  mow(a, "A", MowPattern{.count = 200});
  std::shared_ptr<const MapInputs> grid_only = pipeline_->map_inputs(view("A"), store_.get(), false);
  // Compares pointers: the very same object must come back, not an equal one built again.
  EXPECT_EQ(pipeline_->map_inputs(view("A"), store_.get(), false), grid_only);
  EXPECT_EQ(pipeline_->last_build().source, Source::inputs_table);

  std::shared_ptr<const MapInputs> with_path = pipeline_->map_inputs(view("A"), store_.get(), true);
  EXPECT_NE(with_path, grid_only) << "a request for a path after one without builds again";
  EXPECT_FALSE(with_path->path.empty());
  // Inputs that have a path also serve a request without one, so the richer entry replaces the
  // plain one and no build is needed.
  EXPECT_EQ(pipeline_->map_inputs(view("A"), store_.get(), false), with_path);

  mow(a, "A", MowPattern{.first = 200, .count = 1});
  std::shared_ptr<const MapInputs> newer = pipeline_->map_inputs(view("A"), store_.get(), true);
  EXPECT_NE(newer, with_path);
  EXPECT_EQ(newer->rtk_map.total_samples, 201);
  EXPECT_EQ(pipeline_->last_build().source, Source::memory);

  // Empties only the inputs table. The accumulator stays, so the next build comes from memory with
  // an equal grid in a new object.
  pipeline_->forget_map_inputs();
  std::shared_ptr<const MapInputs> again = pipeline_->map_inputs(view("A"), store_.get(), true);
  EXPECT_NE(again, newer);
  EXPECT_EQ(pipeline_->last_build().source, Source::memory);
  EXPECT_EQ(again->rtk_map, newer->rtk_map);
}

TEST_F(PipelineTest, WithoutAStoreNothingIsKeptInTheInputsTable) {
  std::int64_t a = writer_->start_session("A");
  mow(a, "A", MowPattern{.count = 200});
  // No store is passed, so the pipeline opens the recording named by the view itself. The second
  // call must build again, from the accumulator, and not recall the inputs.
  pipeline_->map_inputs(view("A"));
  pipeline_->map_inputs(view("A"));
  EXPECT_EQ(pipeline_->last_build().source, Source::memory);
  View missing = view("A");
  missing.db = dir_.path() / "nowhere.db";
  try {
    pipeline_->map_inputs(missing);
    ADD_FAILURE() << "opened a recording that does not exist";
  } catch (const MissingRecording& error) {
    EXPECT_EQ(error.what(), missing.db.string() + " does not exist");
  }
  // SQLite creates a missing database when opened with its default flags, so a failed request
  // could leave an empty recording behind.
  EXPECT_FALSE(std::filesystem::exists(missing.db));
}

TEST_F(PipelineTest, MapDataVersion) {
  std::int64_t a = writer_->start_session("A");
  mow(a, "A", MowPattern{.count = 10});
  std::string version = pipeline_->map_data_version(view("A"), *store_);
  EXPECT_EQ(version.size(), 20u);
  EXPECT_EQ(version.find_first_not_of("0123456789abcdef"), std::string::npos);
  // With the same rows, view and clock the version has to repeat, or the inputs table would never
  // find anything.
  EXPECT_EQ(pipeline_->map_data_version(view("A"), *store_), version);

  View other = view("B");
  EXPECT_NE(pipeline_->map_data_version(other, *store_), version);
  View window = view("A");
  window.since = 5;
  EXPECT_NE(pipeline_->map_data_version(window, *store_), version);
  View coarser = view("A");
  coarser.cell_size = 3.0;
  EXPECT_NE(pipeline_->map_data_version(coarser, *store_), version);

  mow(a, "B", MowPattern{.first = 10, .count = 1});  // any robot's new row
  std::string after_row = pipeline_->map_data_version(view("A"), *store_);
  EXPECT_NE(after_row, version);
  // No sample is added here; saving a yard map must change the version on its own, as zones and
  // docks come from it.
  store_->save_map(Json::object(), "A");
  std::string after_map = pipeline_->map_data_version(view("A"), *store_);
  EXPECT_NE(after_map, after_row);
  // Nothing but time passes, and still the version changes, so inputs don't stay valid for ever on
  // a quiet recording.
  clock_.advance(600);
  EXPECT_NE(pipeline_->map_data_version(view("A"), *store_), after_map);
}

// A version the caller worked out is the one the inputs are filed and found under: the
// pipeline does not work it out again, so a new row does not reach inputs asked at the old one.
TEST_F(PipelineTest, AVersionHandedInIsTheOneTheInputsAreFiledUnder) {
  std::int64_t a = writer_->start_session("A");
  mow(a, "A", MowPattern{.count = 300});
  View windowed = view("A");
  // Lets in all the rows but makes this a windowed view, for which no accumulator is kept. The
  // last build can therefore only be a first build.
  windowed.since = 0;
  const std::string version = pipeline_->map_data_version(windowed, *store_);
  pipeline_->map_inputs(windowed, store_.get(), false, version);
  mow(a, "A", MowPattern{.first = 300, .count = 1});
  // The recording has 301 rows by now; 300 shows that the entry was found under the version handed
  // in.
  EXPECT_EQ(pipeline_->map_inputs(windowed, store_.get(), false, version)->rtk_map.total_samples, 300);
  EXPECT_EQ(pipeline_->last_build().source, Source::inputs_table);
  EXPECT_EQ(pipeline_->map_inputs(windowed, store_.get(), false)->rtk_map.total_samples, 301);
  EXPECT_EQ(pipeline_->last_build().source, Source::first_build);
}

TEST_F(PipelineTest, ForgettingAccumulatorsDeletesTheirFiles) {
  std::int64_t a = writer_->start_session("A");
  mow(a, "A", MowPattern{.count = 200});
  pipeline_->map_inputs(view("A"), store_.get(), false);
  // One file for robot A and one for all robots, since the robot is part of the key.
  pipeline_->map_inputs(view(), store_.get(), false);
  EXPECT_EQ(files_in(mapcache()), 2u);
  pipeline_->forget_accumulators();
  EXPECT_EQ(files_in(mapcache()), 0u);
  // Without this the request would be answered from the inputs table and say nothing about the
  // accumulators.
  pipeline_->forget_map_inputs();
  pipeline_->map_inputs(view("A"), store_.get(), false);
  EXPECT_EQ(pipeline_->last_build().source, Source::first_build);
}

TEST_F(PipelineTest, AFailedWriteIsReportedOnceAndNeverFailsABuild) {
  std::filesystem::create_directories(data_dir());
  // A plain file in the folder's place makes it impossible to create the folder, so no cache file
  // can be saved.
  atomic_file::write(mapcache(), "a file where the folder should be");
  std::int64_t a = writer_->start_session("A");
  mow(a, "A", MowPattern{.count = 200});
  testing::LogCapture log;
  EXPECT_EQ(pipeline_->map_inputs(view("A"), store_.get(), false)->rtk_map.total_samples, 200);
  mow(a, "A", MowPattern{.first = 200, .count = 5});
  EXPECT_EQ(pipeline_->map_inputs(view("A"), store_.get(), false)->rtk_map.total_samples, 205);
  // Two builds, one line in the log: the message is not repeated for each page load.
  EXPECT_EQ(log.count("could not save the map cache; every page load will rebuild the grid from the whole recording"),
            1u)
      << log.text();
}

TEST_F(PipelineTest, DayOldTemporaryFilesAreSweptOnWrite) {
  std::filesystem::create_directories(mapcache());
  std::filesystem::path old_temp = mapcache() / "0123456789abcdef.999.tmp";
  std::filesystem::path new_temp = mapcache() / "0123456789abcdef.998.tmp";
  atomic_file::write(old_temp, "left by a crash");
  atomic_file::write(new_temp, "being written");
  // Sets the age through the real file clock, since file times don't follow clock_. At 25 hours
  // the file is just past a day old.
  std::filesystem::last_write_time(old_temp, std::filesystem::file_time_type::clock::now() - std::chrono::hours(25));
  std::int64_t a = writer_->start_session("A");
  mow(a, "A", MowPattern{.count = 200});
  pipeline_->map_inputs(view("A"), store_.get(), false);
  EXPECT_FALSE(std::filesystem::exists(old_temp));
  // A recent temporary file may belong to a process that is still writing it, so it has to stay.
  EXPECT_TRUE(std::filesystem::exists(new_temp));
}

}  // namespace
}  // namespace corvale::mapping
