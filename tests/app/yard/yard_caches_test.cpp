/*
 * Checks which caches are emptied by each kind of change, from a full invalidation through a
 * changed yard map to dropping just the pages. The fixture fills real page, bounds, panel and
 * pipeline caches, calls one level and looks at what is left. Building the page again then shows,
 * by the source the pipeline reports, how much of the earlier work was reused. Saving settings
 * picks between the two ends of that range by comparing the old settings with the new.
 */
#include "app/yard/yard_caches.h"

#include <gtest/gtest.h>

#include "app/mapping/mapping_page.h"
#include "tests/app/mapping/mapping_fixture.h"
#include "tests/fakes/fake_aerial.h"
#include "tests/fakes/page_renderer.h"

namespace corvale::testing {
namespace {

using mapping::BuildReport;
using Source = BuildReport::Source;

class YardCachesTest : public MapTest {
 protected:
  void SetUp() override {
    MapTest::SetUp();
    pipeline_ = new_pipeline();
    std::filesystem::path dir = data_dir();
    panels_ = std::make_unique<panel_cache::PanelCaches>([dir] { return dir; }, db_path().string(), clock_);
    levels_ = std::make_unique<yard_caches::Levels>(
        yard_caches::Caches{pages_, *pipeline_, bounds_, *panels_, memo_, aerial_});
    // Gives the pipeline a recorded history to fold; the grid files and the origin file come from
    // it when a page is first built.
    mow(writer_->start_session("SN1"), "SN1", MowPattern{.count = 600});
  }

  // The map page through the page cache, as the server builds it; counts the builds.
  std::string page() {
    // The counter goes up just when the cache runs this callback, so an unchanged count means a
    // cached page. The tests don't move the clock, so the builds run inline and a plain int is
    // enough.
    return pages_.current_html("SN1", false, [this] {
      ++page_builds_;
      return mapping::build_map_html(*pipeline_, renderer_, view("SN1"), {}, store_.get()).first;
    });
  }
  Source last_source() const { return pipeline_->last_build().source; }

  // Every cache holds something.
  void fill() {
    // Building the page also writes the grid files and the origin file, which the tests look for
    // on disk.
    page();
    bounds_.put("SN1", pending::Bounds{45.0, 45.1, -90.5, -90.4, std::nullopt});
    panels_->readiness.store("SN1", "ready");
    panels_->trouble.store("SN1|", "trouble");
    panels_->faults.store(panel_cache::faults_key("SN1"), "faults");
    // This store also writes the copy on disk that has to outlive an invalidation.
    panels_->battery.store("SN1", "battery");
  }

  std::filesystem::path origin_file() const { return data_dir() / "origin.json"; }

  std::unique_ptr<mapping::Pipeline> pipeline_;
  page_cache::PageCache pages_{page_cache::DEFAULT_MIN_INTERVAL_S, clock_};
  yard_bounds::BoundsCache bounds_{clock_};
  std::unique_ptr<panel_cache::PanelCaches> panels_;
  CountingCodeMemo memo_;
  FakeAerial aerial_;
  RecordingRenderer renderer_;
  std::unique_ptr<yard_caches::Levels> levels_;
  int page_builds_ = 0;
};

TEST_F(YardCachesTest, InvalidateDropsEverythingDerivedFromTheRecording) {
  fill();
  ASSERT_GT(files_in(mapcache()), 0u);
  ASSERT_TRUE(std::filesystem::exists(origin_file()));
  // The path is taken beforehand so the file can be looked for once the cache in memory is empty.
  std::filesystem::path battery_copy = panels_->battery.copy_path("SN1");

  levels_->invalidate();

  EXPECT_EQ(files_in(mapcache()), 0u);
  EXPECT_FALSE(std::filesystem::exists(origin_file()));
  EXPECT_EQ(bounds_.get("SN1"), std::nullopt);
  EXPECT_EQ(panels_->readiness.size(), 0u);
  EXPECT_EQ(panels_->trouble.size(), 0u);
  EXPECT_EQ(panels_->battery.size(), 0u);
  EXPECT_EQ(memo_.forgets.load(), 1);
  EXPECT_EQ(aerial_.forgotten(), std::vector<std::string>{"local"});
  // Not touched at any level: the fault panel and the battery panel's copy on disk.
  EXPECT_EQ(panels_->faults.cached(panel_cache::faults_key("SN1")), "faults");
  EXPECT_TRUE(std::filesystem::exists(battery_copy));

  // The next map view folds the history afresh and writes the files again.
  page();
  // One build came from fill() and one from the view after the invalidation.
  EXPECT_EQ(page_builds_, 2);
  EXPECT_EQ(last_source(), Source::first_build);
  EXPECT_GT(files_in(mapcache()), 0u);
  EXPECT_TRUE(std::filesystem::exists(origin_file()));
}

TEST_F(YardCachesTest, AChangedYardMapKeepsTheGridsOriginsAndBatteryPanel) {
  fill();
  levels_->map_changed();
  EXPECT_GT(files_in(mapcache()), 0u);
  EXPECT_TRUE(std::filesystem::exists(origin_file()));
  EXPECT_EQ(bounds_.get("SN1"), std::nullopt);
  EXPECT_EQ(panels_->readiness.size(), 0u);
  EXPECT_EQ(panels_->trouble.size(), 0u);
  // Asked through cached() before anything else stores it, so the body is the one from fill().
  EXPECT_EQ(panels_->battery.cached("SN1").body, "battery");
  EXPECT_EQ(memo_.forgets.load(), 0);
  EXPECT_TRUE(aerial_.forgotten().empty());
  page();
  EXPECT_EQ(page_builds_, 2);
  EXPECT_EQ(last_source(), Source::memory);  // the kept grid, no refold of the history
}

TEST_F(YardCachesTest, ForgettingPagesKeepsEveryOtherCache) {
  fill();
  levels_->forget_pages();
  EXPECT_TRUE(bounds_.get("SN1").has_value());
  EXPECT_EQ(panels_->readiness.cached("SN1"), "ready");
  EXPECT_EQ(panels_->trouble.cached("SN1|"), "trouble");
  page();
  EXPECT_EQ(page_builds_, 2);
  // The rebuilt page reports inputs_table, where the same view reports memory after a changed map
  // and first_build after a full invalidation.
  EXPECT_EQ(last_source(), Source::inputs_table);
}

// A change to how the recording is gridded, shown, retained or attributed to robots calls for a
// full invalidation; display settings such as the wall rotation don't. Saving with no change at
// all still drops the pages.
TEST_F(YardCachesTest, ASettingsSaveDropsOnlyPagesUnlessItTouchesTheRecordingsCaches) {
  struct Case {
    const char* what;
    std::function<void(config::Settings&)> change;
    bool full;
  };
  const Case cases[] = {
      {"wall rotation", [](config::Settings& s) { s.wall_rotate_seconds = 30; }, false},
      {"a banner setting", [](config::Settings& s) { s.intro_acknowledged = true; }, false},
      {"nothing", [](config::Settings&) {}, false},
      {"cell size", [](config::Settings& s) { s.cell_size = 2.5; }, true},
      {"units", [](config::Settings& s) { s.units = "metric"; }, true},
      {"retention", [](config::Settings& s) { s.recording_retention_days = 30; }, true},
      {"robots", [](config::Settings& s) { s.robots.push_back(config::Robot{}); }, true},
      {"raw keeping", [](config::Settings& s) { s.keep_raw = false; }, true},
  };
  for (const Case& c : cases) {
    // A full case empties the caches, so they are filled again before the next one; otherwise its
    // checks on what was kept would have nothing to look at.
    fill();
    config::Settings before;
    config::Settings after = before;
    c.change(after);
    EXPECT_EQ(yard_caches::touches_recording(before, after), c.full) << c.what;
    int forgets = memo_.forgets.load();
    levels_->settings_saved(before, after);
    // The counter runs on across the cases, so the difference is compared: one forget for a full
    // invalidation, none for a pages-only save.
    EXPECT_EQ(memo_.forgets.load() - forgets, c.full ? 1 : 0) << c.what;
    // The origin file serves as the sign on disk: a full invalidation deletes it and a pages-only
    // save leaves it.
    EXPECT_EQ(std::filesystem::exists(origin_file()), !c.full) << c.what;
    int builds = page_builds_;
    page();
    EXPECT_EQ(page_builds_, builds + 1) << c.what;  // pages are dropped either way
  }
}

// Guards the shortcut of keeping the grids: a page built from kept data must match, byte for byte,
// one built after everything was dropped.
TEST_F(YardCachesTest, APagesOnlySaveLeavesTheSamePageAsAFullInvalidation) {
  page();
  config::Settings before;
  config::Settings after = before;
  after.wall_rotate_seconds = 45;
  levels_->settings_saved(before, after);
  std::string kept = page();
  levels_->invalidate();
  std::string rebuilt = page();
  // Confirms that the second page really was folded from the history, without which the comparison
  // below would prove nothing.
  EXPECT_EQ(last_source(), Source::first_build);
  EXPECT_EQ(kept, rebuilt);
}

}  // namespace
}  // namespace corvale::testing
