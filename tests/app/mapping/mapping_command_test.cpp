/*
 * Runs the map command from options to exit code and checks what a user would see: the report, the
 * error text, the page on disk and the cache left behind. record writes rows whose counts are
 * worked out to match report_for, run calls cmd_map with captured streams, and a recording
 * renderer keeps the last page it was given. Failing runs are expected to return 1 and explain
 * themselves on the error stream.
 */
#include "app/mapping/mapping_command.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <sstream>

#include "tests/app/mapping/mapping_fixture.h"
#include "tests/fakes/page_renderer.h"

namespace corvale::mapping {
namespace {

class MapCommandTest : public testing::MapTest {
 protected:
  void SetUp() override {
    MapTest::SetUp();
    options_.db = db_path().string();
    options_.out = (dir_.path() / "yard.html").string();
  }

  // Five cells of 30 rows (the last with 3 float readings) and one cell of 2 rows; one more
  // row at (0, 0) fixes the origin, so the rows sit mid-cell.
  void record(double start_ts) {
    std::int64_t session = writer_->start_session("SN1");
    writer_->begin();
    double t = start_ts;
    // This row falls in the first cell too, so the report counts 1 + 150 + 2 = 153 samples.
    row(session, t++, "SN1", 0, 0);
    for (int cell = 0; cell < 5; ++cell) {
      // East 1, 3, 5, 7 and 9 are the middles of two-metre cells counted from the origin row.
      // Three rows of status 5 among the 30 of the last cell give the 10% in the report.
      for (int i = 0; i < 30; ++i) row(session, t++, "SN1", 1 + 2 * cell, 1, cell == 4 && i < 3 ? 5 : 4);
    }
    // Two rows are under the three a cell needs, so this is the cell reported as omitted, though
    // its rows stay in the sample total.
    row(session, t++, "SN1", 21, 1);
    row(session, t++, "SN1", 21, 1);
    writer_->commit();
  }

  // Both streams are emptied first so that each run's text stands alone. A test that compares two
  // runs has to copy the first text before it calls this again.
  int run(Pipeline& pipeline) {
    out_.str("");
    err_.str("");
    return cmd_map(options_, pipeline, renderer_, out_, err_);
  }

  // The size comes from the file at options_.out, so call this after a run that wrote it;
  // file_size throws when the file is missing.
  std::string report_for(const std::string& label) const {
    std::uintmax_t bytes = std::filesystem::file_size(options_.out);
    return "Wrote " + options_.out + " (" + num_text::fixed(static_cast<double>(bytes) / 1024.0, 0) +
           " KB, self-contained)\n"
           "  5 cells from 153 samples (" +
           label +
           ")\n"
           "  1 cells omitted (under 3 samples)\n"
           "  worst cell 10% degraded\n"
           "\n"
           "Open it:  xdg-open " +
           options_.out + "\n";
  }

  MapOptions options_;
  testing::RecordingRenderer renderer_;
  std::ostringstream out_;
  std::ostringstream err_;
};

TEST_F(MapCommandTest, WritesThePageAndReports) {
  record(1'700'000'000);
  std::unique_ptr<Pipeline> pipeline = new_pipeline();
  ASSERT_EQ(run(*pipeline), 0) << err_.str();
  EXPECT_EQ(out_.str(), report_for("everything recorded"));
  EXPECT_EQ(err_.str(), "");
  EXPECT_EQ(read(options_.out).substr(0, 7), "<title>");
  std::optional<testing::RenderedPage> rendered = renderer_.last();
  ASSERT_TRUE(rendered);
  EXPECT_FALSE(rendered->live);
  EXPECT_EQ(rendered->title, "Corvale Central Command");
  EXPECT_EQ(rendered->data_version, std::nullopt);
}

TEST_F(MapCommandTest, ASecondRunReusesTheSavedGrid) {
  record(1'700'000'000);
  // The pipeline is a temporary and gone once this statement ends, so the second run cannot draw
  // on its memory and has to use the file.
  ASSERT_EQ(run(*new_pipeline()), 0) << err_.str();
  std::string first_report = out_.str();
  EXPECT_EQ(files_in(mapcache()), 1u);
  Json saved = cache_file();
  EXPECT_EQ(saved["edits"], 0);
  std::string file_before = read(mapcache() / (accum_tag(options_.db, "", 2.0) + ".json.gz"));

  std::unique_ptr<Pipeline> second = new_pipeline();  // another process on the same data directory
  ASSERT_EQ(run(*second), 0) << err_.str();
  EXPECT_EQ(second->last_build().source, BuildReport::Source::disk);
  EXPECT_EQ(second->last_build().rows, 0);
  EXPECT_EQ(out_.str(), first_report);
  EXPECT_EQ(read(mapcache() / (accum_tag(options_.db, "", 2.0) + ".json.gz")), file_before);
}

TEST_F(MapCommandTest, ARangeEndsTheSecondLineWithItsLabel) {
  std::time_t now = std::time(nullptr);
  // Whole days since the epoch, less one day, plus twelve hours: at 5000 s into day 10 this is
  // 864000 - 86400 + 43200 = 820800, noon of day 9. Noon keeps the 152 seconds that record covers
  // far from either midnight.
  double yesterday_noon = std::floor(static_cast<double>(now) / 86400.0) * 86400.0 - 86400.0 + 43200.0;  // TZ=UTC
  record(yesterday_noon);
  options_.range = "yesterday";
  ASSERT_EQ(run(*new_pipeline()), 0) << err_.str();
  EXPECT_EQ(out_.str(), report_for("yesterday"));
  EXPECT_EQ(files_in(mapcache()), 0u) << "a window is never kept";
}

TEST_F(MapCommandTest, CleanCellsSayThereIsNoDegradation) {
  std::int64_t session = writer_->start_session("SN1");
  writer_->begin();
  for (int i = 0; i < 150; ++i) row(session, 1000 + i, "SN1", 1, 1);
  writer_->commit();
  ASSERT_EQ(run(*new_pipeline()), 0) << err_.str();
  EXPECT_NE(out_.str().find("  1 cells from 150 samples (everything recorded)\n"
                            "  no RTK degradation recorded — try the other metrics in the viewer\n"),
            std::string::npos)
      << out_.str();
  // With no cell under the minimum the line is left out altogether, not printed with a zero.
  EXPECT_EQ(out_.str().find("omitted"), std::string::npos);
}

TEST_F(MapCommandTest, NoDataYetEndsWithItsMessage) {
  ASSERT_EQ(run(*new_pipeline()), 1);
  EXPECT_EQ(err_.str(), std::string(NoDataYet::no_positions().what()) + "\n");
  EXPECT_EQ(out_.str(), "");
  EXPECT_FALSE(std::filesystem::exists(options_.out));
}

TEST_F(MapCommandTest, AMissingRecordingIsNamedAndNotCreated) {
  options_.db = (dir_.path() / "nowhere.db").string();
  ASSERT_EQ(run(*new_pipeline()), 1);
  EXPECT_EQ(err_.str(), options_.db + " does not exist\n");
  EXPECT_FALSE(std::filesystem::exists(options_.db));
  EXPECT_FALSE(std::filesystem::exists(options_.out));
}

TEST_F(MapCommandTest, AnUnwritableOutputIsAFailure) {
  // Rows are recorded first so that the run gets as far as writing; without them it would end with
  // the no-data message. The output's parent folder does not exist, which is what makes the write
  // fail.
  record(1'700'000'000);
  options_.out = (dir_.path() / "no-such-folder" / "yard.html").string();
  ASSERT_EQ(run(*new_pipeline()), 1);
  EXPECT_NE(err_.str().find("Could not write the map"), std::string::npos) << err_.str();
}

TEST(DaterangePresets, AreTheRangeChoices) {
  // Vectors compare in order, so a moved choice fails as well as a missing one.
  EXPECT_EQ(daterange_presets(), (std::vector<std::string_view>{"all", "today", "yesterday", "7d", "30d", "season"}));
}

}  // namespace
}  // namespace corvale::mapping
