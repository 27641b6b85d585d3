// The road from a simulated mowing session to the map file: simulate, replay the capture
// through a recorder into a recording, run the map command on it twice, as two processes
// on one data directory would; the second run takes its grid from mapcache/.
#include <gtest/gtest.h>

#include <sstream>

#include "app/mapping/mapping_command.h"
#include "app/recording/recorder.h"
#include "app/recording/simulate.h"
#include "app/transport/replay.h"
#include "tests/app/mapping/mapping_fixture.h"
#include "tests/fakes/page_renderer.h"

namespace corvale::mapping {
namespace {

class MapRoad : public testing::StoreTest {
 protected:
  std::filesystem::path data_dir() const { return dir_.path() / "data"; }

  // Each call stands for a new process: the pipeline starts with nothing in memory and shares only
  // the data folder and the clock with the one before.
  std::unique_ptr<Pipeline> process() {
    std::filesystem::path dir = data_dir();
    return std::make_unique<Pipeline>(PipelineOptions{.data_dir = [dir] { return dir; }, .clock = &clock_});
  }

  std::string run(Pipeline& pipeline, const MapOptions& options) {
    std::ostringstream out, err;
    // Checks the exit code here, so callers only deal with the printed report; a failure shows the
    // error text.
    EXPECT_EQ(cmd_map(options, pipeline, renderer_, out, err), 0) << err.str();
    return out.str();
  }

  testing::RecordingRenderer renderer_;
};

TEST_F(MapRoad, SimulateRecordThenMapTwice) {
  std::filesystem::path capture = dir_.path() / "simulated-session.jsonl";
  simulate::SimSummary simulated = simulate::generate(capture);
  {
    auto store = open();
    recorder::Recorder recorder(std::make_shared<transport::ReplayTransport>(capture), *store,
                                {.serial = simulated.serial, .note = "SIMULATED DATA — not a real recording"});
    recorder.run();
    // The map command opens the recording by its path, so the recorder's store is closed first.
    store->close();
  }

  MapOptions options;
  options.db = db_path().string();
  options.out = (dir_.path() / "yard.html").string();
  std::unique_ptr<Pipeline> first = process();
  std::string report = run(*first, options);
  EXPECT_EQ(first->last_build().source, BuildReport::Source::first_build);
  std::vector<std::string> lines;
  std::istringstream text(report);
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  // Guards the indexing below, which counts from both ends of the report.
  ASSERT_GE(lines.size(), 5u) << report;
  EXPECT_TRUE(lines.front().starts_with("Wrote " + options.out + " (")) << report;
  EXPECT_TRUE(lines.front().ends_with(" KB, self-contained)")) << report;
  EXPECT_TRUE(lines[1].ends_with(" cells from 5,040 samples (everything recorded)")) << report;
  EXPECT_TRUE(lines[lines.size() - 3].starts_with("  worst cell ")) << "the dead zone degrades its cells: " << report;
  EXPECT_EQ(lines[lines.size() - 2], "");
  EXPECT_EQ(lines.back(), "Open it:  xdg-open " + options.out);
  ASSERT_TRUE(renderer_.last());
  EXPECT_TRUE(renderer_.last()->simulated);
  // The empty robot name and the 2 m cells match the options left at their defaults.
  std::filesystem::path cache = data_dir() / "mapcache" / (accum_tag(options.db, "", 2.0) + ".json.gz");
  ASSERT_TRUE(std::filesystem::exists(cache));
  std::string saved = testing::read_bytes(cache);

  std::unique_ptr<Pipeline> second = process();
  // The whole text must match, sizes and worst cell included, so a grid loaded from the file can't
  // differ visibly from the one first built.
  EXPECT_EQ(run(*second, options), report);
  EXPECT_EQ(second->last_build().source, BuildReport::Source::disk);
  // Nothing was recorded between the runs, so the file alone supplies the grid.
  EXPECT_EQ(second->last_build().rows, 0);
  // With no rows to fold, the file must stay the same byte for byte.
  EXPECT_EQ(testing::read_bytes(cache), saved);
}

}  // namespace
}  // namespace corvale::mapping
