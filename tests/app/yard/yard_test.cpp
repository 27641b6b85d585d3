/*
 * Drives yard::Yard from recorded rows to rendered page, map data and live position, over a real
 * store and pipeline with fakes for the renderer, the map editor, the aerial source and the clock.
 * Rows are written through the fixture's writer, the test asks the yard, and the recording
 * renderer and the pipeline's build report show whether an answer was built anew or came from the
 * cache. Time moves only through the fake clock, which decides the age of a fix and the version of
 * the map data.
 */
#include "app/yard/yard.h"

#include <gtest/gtest.h>

#include "app/base/json_text.h"
#include "tests/app/mapping/mapping_fixture.h"
#include "tests/fakes/fake_aerial.h"
#include "tests/fakes/fake_ask.h"
#include "tests/fakes/page_renderer.h"

namespace corvale::testing {
namespace {

using mapping::BuildReport;

class YardTest : public MapTest {
 protected:
  void SetUp() override {
    MapTest::SetUp();
    pipeline_ = new_pipeline();
    std::filesystem::path dir = data_dir();
    // Builds the view a page is drawn from. An empty core gives a default Serial, which is not
    // tied to one robot, and a window replaces only the time limits of the view.
    yard::PageContext context{[this](const std::string& core, const std::optional<mapping::Window>& window) {
                                mapping::View v = view(core.empty() ? storage::Serial() : storage::Serial(core));
                                if (window) {
                                  v.since = window->since;
                                  v.until = window->until;
                                }
                                return v;
                              },
                              [] { return true; },
                              [] { return std::vector<std::string>{"http://192.168.1.5:8477/"}; },
                              [this] { return store_->serials(); },
                              [](const std::string& serial) { return "robot " + serial; },
                              [] { return std::string(); },
                              [] { return std::string(); },
                              [] { return false; }};
    yard_ = std::make_unique<yard::Yard>(yard::YardParts{
        *store_, *pipeline_, renderer_, db_path(), [dir] { return dir; }, page_cache::DEFAULT_MIN_INTERVAL_S,
        std::move(context), yard_map::Sources{nullptr, editor_},
        yard_map::Hooks{nullptr, [](const std::string&) { return true; }, [](const std::string& s) { return s; }},
        memo_, aerial_, clock_});
  }
  // The yard holds references to the store, the pipeline and the fakes, so it is destroyed while
  // they all still exist.
  void TearDown() override { yard_.reset(); }

  // Writes 3600 fixes starting 3600 s ago, so the session reaches up to about the present. The map
  // data test finds the same 3600 in totalSamples.
  void mow_an_hour(const std::string& serial = "SN1") {
    mow(writer_->start_session(serial), serial, MowPattern{.start_ts = clock_.wall() - 3600, .count = 3600});
  }

  std::unique_ptr<mapping::Pipeline> pipeline_;
  RecordingRenderer renderer_;
  FakeAsk editor_{"the map editor"};
  CountingCodeMemo memo_;
  FakeAerial aerial_;
  std::unique_ptr<yard::Yard> yard_;
};

TEST_F(YardTest, TheMapPageIsServedFromTheCacheAndRebuiltAfterAnInvalidation) {
  mow_an_hour();
  std::string first = yard_->current_html("SN1", std::nullopt);
  EXPECT_EQ(pipeline_->last_build().source, BuildReport::Source::first_build);
  ASSERT_TRUE(renderer_.last().has_value());
  EXPECT_TRUE(renderer_.last()->live);
  row(1, clock_.wall(), "SN1", 5, 5);  // a new row: a rebuild would differ
  clock_.advance(1);
  // The page equals the first one although a row was added, so it can't have been built again.
  EXPECT_EQ(yard_->current_html("SN1", std::nullopt), first);
  yard_->invalidate();
  std::string rebuilt = yard_->current_html("SN1", std::nullopt);
  EXPECT_NE(rebuilt, first);
  // After invalidate() the pipeline reports a first build again, just as it did for the very first
  // page.
  EXPECT_EQ(pipeline_->last_build().source, BuildReport::Source::first_build);
}

TEST_F(YardTest, ARangedPageCarriesItsWindowAndIsNeverCached) {
  mow_an_hour();
  yard_->current_html("SN1", std::nullopt);
  // Begins 1800 s ago and has no end, so it covers the second half of the recorded hour.
  mapping::Window window{clock_.wall() - 1800, std::nullopt, "the last half hour", {}};
  yard_->current_html("SN1", window);
  // The renderer keeps its last call, so this label shows which page was rendered most recently.
  // The unranged request below would replace it if it rendered.
  EXPECT_EQ(renderer_.last()->window_label, "the last half hour");
  yard_->current_html("SN1", std::nullopt);
  EXPECT_EQ(renderer_.last()->window_label, "the last half hour");  // served from the cache: no render
}

TEST_F(YardTest, MapDataComesWithItsVersionAndChangesWithTheTenMinuteClock) {
  mow_an_hour();
  page_cache::Versioned first = yard_->current_data_versioned("SN1", std::nullopt);
  EXPECT_EQ(first.version.size(), 20u);
  EXPECT_EQ(json_text::parse(first.body)["totalSamples"], 3600);
  clock_.advance(5);
  EXPECT_EQ(yard_->current_data_versioned("SN1", std::nullopt).version, first.version);
  // Moving on by a whole roll period reaches the next version step wherever in the current step
  // the clock stood.
  clock_.advance(mapping::MAP_DATA_VERSION_ROLL_S);
  EXPECT_NE(yard_->current_data_versioned("SN1", std::nullopt).version, first.version);
}

TEST_F(YardTest, NothingToDrawReachesTheCaller) {
  EXPECT_THROW(yard_->current_html("SN1", std::nullopt), mapping::NoDataYet);
  // The empty serial asks without naming a robot and fails in the same way on a store with no
  // rows.
  EXPECT_THROW(yard_->current_data_versioned("", std::nullopt), mapping::NoDataYet);
}

TEST_F(YardTest, ThePositionIsTheNewestFixAndFreshForTwentySeconds) {
  EXPECT_EQ(yard_->position("SN1"), Json({{"available", false}}));
  std::int64_t session = writer_->start_session("SN1");
  row(session, clock_.wall() - 100, "SN1", 0, 0);
  // This fix is 19 s old, one second inside the limit, and must win over the older one at 0, 0.
  row(session, clock_.wall() - 19, "SN1", 3, 4, 5);
  // Written by another connection, as a recorder in another process writes: seen at the
  // store's next look at the file.
  clock_.advance(storage::LOOK_INTERVAL_S);
  Json live = yard_->position("SN1");
  EXPECT_EQ(live["available"], true);
  EXPECT_NEAR(live["x"].get<double>(), 3.0, 0.01);
  EXPECT_NEAR(live["y"].get<double>(), 4.0, 0.01);
  EXPECT_EQ(live["rtk"], 5);
  EXPECT_EQ(live["fresh"], true);
  // Together with the earlier advance this makes 2 s, so the fix is now 19 + 2 = 21 s old and past
  // the twenty seconds.
  clock_.advance(2 - storage::LOOK_INTERVAL_S);
  EXPECT_EQ(yard_->position("SN1")["fresh"], false);
  EXPECT_EQ(yard_->position("SN9"), Json({{"available", false}}));
  // Without a serial the position may come from whichever robot has one, here SN1.
  EXPECT_EQ(yard_->position("")["available"], true);
}

}  // namespace
}  // namespace corvale::testing
