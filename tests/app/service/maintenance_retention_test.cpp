/*
 * Checks how old samples are deleted: by direct calls of retention_sweep::sweep, and once through
 * the maintenance loop, woken by a settings save or by the clock. A sweep first folds finished
 * days into daily_summary, then purges samples past the window, drops the caches drawn from them
 * and compacts the file if enough of it is free. The tests share a Site with a real store, a
 * server and a clock that moves only when told to. A CompactionMemo passed from one sweep to the
 * next carries the time of the last compaction. The last test covers what the usage payload says
 * about updates.
 */
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "app/base/json_text.h"
#include "app/service/maintenance.h"
#include "app/service/retention_sweep.h"
#include "app/service/server.h"
#include "app/service/updates_service.h"
#include "app/settings/config_file.h"
#include "app/store/retention.h"
#include "tests/fakes/idle_services.h"
#include "tests/fakes/log_capture.h"
#include "tests/fakes/sample_writer.h"
#include "tests/fakes/server_site.h"
#include "tests/fakes/wait.h"

namespace corvale::maintenance {
namespace {

using retention::DAY_S;

// Hourly status rows of one robot reaching back `days` days from the clock's now, written
// straight into the file.
void record_days(const std::filesystem::path& db, double now, int days, double every_s = 3600.0) {
  testing::SampleWriter writer(db);
  const std::int64_t session = writer.start_session("R1", std::nullopt, now - days * DAY_S);
  // One transaction holds all the rows, as SQLite would otherwise commit thousands of inserts one
  // by one.
  writer.begin();
  // The first row lies a minute inside the span, so `days` days at the hourly default give exactly
  // 24 * days rows: 365 days make 8760.
  for (double ts = now - days * DAY_S + 60; ts < now; ts += every_s) {
    writer.add(session, ts, "R1", {{"battery_capacity", sqlite::Value(std::int64_t{80})}});
  }
  writer.commit();
}

// Reads the first column of the first row. Anything but an integer comes back as -1, which no
// COUNT can return.
std::int64_t count(storage::RecordStore& store, const std::string& sql) {
  return store.query(sql).at(0)[0].integer_or(-1);
}

// Both windows are in days, and a recording window of 0 keeps the samples for good.
config::Settings windows(std::int64_t recording_days, std::int64_t raw_days) {
  config::Settings settings;
  settings.licence_accepted = true;
  settings.recording_retention_days = recording_days;
  settings.raw_retention_days = raw_days;
  settings.retention_policy = retention::POLICY_VERSION;  // an older policy would move a 0 to the default
  return settings;
}

// The server over a recording in a temporary data directory, whose invalidate drops the
// coverage files of mapcache/. Nobody moves the clock while a sweep purges, so the purge takes
// no pause between its batches.
struct Site : testing::ServerSite {
  explicit Site(config::Settings initial = windows(0, 0),
                storage::StorageOptions options = {.flush_timer = false, .purge_breathe_s = 0})
      : ServerSite(std::move(initial), {.storage = std::move(options)}) {
    // The loop test loads config.json from the disk, so the windows have to be written there
    // before the service starts.
    settings.save();
  }
  // The loops read the store and the server: they end before either goes.
  ~Site() { services.maintenance->stop(); }
  // Holds references to this Site, so the parts must not outlive it. The callback goes through the
  // server, which is how a purge reaches the files in mapcache/.
  retention_sweep::Parts sweep_parts() {
    return {store, folder.path(), clock, [this] { server.invalidate(); }};
  }
  web::Reply post_config(const Json& body) { return ask("POST", "/api/config", json_text::compact(body)); }
  std::filesystem::path mapcache_file() const { return folder.path() / "mapcache" / "R1.grid"; }
  // The content does not matter, as the test looks only at whether the file is still there.
  void put_mapcache_file() const {
    std::filesystem::create_directories(mapcache_file().parent_path());
    std::ofstream(mapcache_file()) << "grid";
  }
};

TEST(RetentionLoop, ANinetyDayWindowSavedOnTheSettingsPageDeletesNineMonthsAtOnce) {
  Site site;
  record_days(site.store.path(), site.clock.wall(), 365);
  const std::int64_t year = count(site.store, "SELECT COUNT(*) FROM samples");
  auto owned = std::make_unique<MaintenanceService>(Parts{
      site.sweep_parts(),
      auto_update::Parts{.store = site.store, .data_dir = site.folder.path(), .clock = site.clock},
      [&site] { return config::load(site.folder.path() / "config.json"); }});
  // The reference is taken before the pointer moves into the site's services, which own the object
  // from then on. It has to be in place there before the POST below, so that the save can reach
  // the loop and wake it.
  MaintenanceService& service = *owned;
  site.services.maintenance = std::move(owned);
  service.start();
  // The clock has not moved yet, so this sweep is the one the loop makes right at its start.
  ASSERT_TRUE(testing::eventually([&] { return service.sweeps() == 1; }));
  EXPECT_EQ(count(site.store, "SELECT COUNT(*) FROM samples"), year) << "a window of 0 keeps everything";
  EXPECT_GE(count(site.store, "SELECT COUNT(*) FROM daily_summary"), 364) << "every finished day summarised first";

  ASSERT_EQ(site.post_config({{"recording_retention_days", 90}}).status, 200);
  ASSERT_TRUE(testing::eventually([&] { return service.sweeps() == 2; }));
  // The clock has stood still since the sweep, so this is the same cutoff the sweep worked with.
  const double cutoff = site.clock.wall() - 90 * DAY_S;
  EXPECT_EQ(count(site.store, "SELECT COUNT(*) FROM samples WHERE ts < " + std::to_string(cutoff)), 0);
  // Ninety days of hourly rows are 2160. The bound of 2136 leaves a day of slack while still
  // catching a purge that takes too much.
  EXPECT_GT(count(site.store, "SELECT COUNT(*) FROM samples"), 89 * 24);
  EXPECT_GE(count(site.store, "SELECT COUNT(*) FROM daily_summary"), 364) << "summaries outlive their samples";

  // A save that leaves both windows alone does not wake the loop.
  ASSERT_EQ(site.post_config({{"units", "metric"}}).status, 200);
  // There is no event to wait for when nothing should happen, so the loop gets a moment of real
  // time in which a wrong wake would show.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(service.sweeps(), 2u);
  // Without a wake it sweeps again after six hours.
  ASSERT_TRUE(site.clock.wait_for_sleepers(2));
  site.clock.advance(RETENTION_EVERY_S);
  EXPECT_TRUE(testing::eventually([&] { return service.sweeps() == 3; }));
  service.stop();
}

TEST(RetentionSweep, ASweepDeletingNothingNeitherCompactsNorInvalidates) {
  Site site;
  record_days(site.store.path(), site.clock.wall(), 10);
  // Without free pages at the start, the unchanged page count further down would prove nothing.
  site.store.purge(5.0);  // leaves free pages a compaction would give back
  const storage::PageUse before = site.store.page_use();
  ASSERT_GT(before.free_pages, 0);
  int invalidated = 0;
  retention_sweep::Parts parts{site.store, site.folder.path(), site.clock, [&invalidated] { ++invalidated; }};
  retention_sweep::CompactionMemo memo;
  // The oldest row is ten days old, well inside the thirty-day window, and no raw messages were
  // recorded, so neither window has anything to delete.
  const retention_sweep::Result result = retention_sweep::sweep(windows(30, 1), parts, memo);
  EXPECT_EQ(result.samples, 0);
  EXPECT_EQ(result.raw_messages, 0);
  EXPECT_EQ(invalidated, 0);
  EXPECT_EQ(site.store.page_use().free_pages, before.free_pages);
  EXPECT_FALSE(memo.last_at);
}

// A first sweep of a large recording has months of days to fold: the service's stop must not
// wait for them all, and the days not yet summarized must not be purged meanwhile.
TEST(RetentionSweep, AStopDuringTheSummariesEndsTheSweepThereAndTheNextGoesOn) {
  Site site;
  record_days(site.store.path(), site.clock.wall(), 200);
  const std::int64_t samples = count(site.store, "SELECT COUNT(*) FROM samples");
  retention_sweep::Parts parts = site.sweep_parts();
  retention_sweep::CompactionMemo memo;
  std::stop_source stopping;
  // The stop is requested before the sweep begins, so the outcome does not depend on how far a
  // second thread would have got.
  stopping.request_stop();
  const retention_sweep::Result stopped = retention_sweep::sweep(windows(30, 1), parts, memo, stopping.get_token());
  EXPECT_EQ(stopped, retention_sweep::Result{});
  EXPECT_EQ(count(site.store, "SELECT COUNT(*) FROM samples"), samples);
  EXPECT_EQ(count(site.store, "SELECT COUNT(*) FROM daily_summary"), 0);

  const retention_sweep::Result next = retention_sweep::sweep(windows(30, 1), parts, memo);
  // The recording spans 200 days, and the day still running is not summarised, which leaves at
  // least 199. With one robot and an empty table before, the result's days equal the rows written.
  EXPECT_GE(next.days, 199);
  EXPECT_GT(next.samples, 0);
  EXPECT_EQ(count(site.store, "SELECT COUNT(*) FROM daily_summary"), next.days);
}

TEST(RetentionSweep, AnUnreadableConfigPurgesNothingAndSaysWhy) {
  Site site;
  record_days(site.store.path(), site.clock.wall(), 200);
  const std::int64_t samples = count(site.store, "SELECT COUNT(*) FROM samples");
  // The JSON breaks off after the comma, so the load falls back to the defaults even though the
  // file names a window.
  std::ofstream(site.folder.path() / "config.json", std::ios::trunc) << "{\"recording_retention_days\": 90,";
  const config::Settings loaded = config::load(config::LoadOptions{
      .path = site.folder.path() / "config.json", .clock = &site.clock, .read = nullptr, .save_migrated = false});
  ASSERT_TRUE(loaded.loaded_from_unreadable);
  // A default of 0 would delete nothing anyway and hide whether the sweep heeds
  // loaded_from_unreadable.
  ASSERT_GT(loaded.recording_retention_days, 0) << "the defaults it falls back to would purge";
  testing::LogCapture log;
  retention_sweep::Parts parts = site.sweep_parts();
  retention_sweep::CompactionMemo memo;
  const retention_sweep::Result result = retention_sweep::sweep(loaded, parts, memo);
  EXPECT_EQ(result.samples, 0);
  EXPECT_EQ(count(site.store, "SELECT COUNT(*) FROM samples"), samples);
  EXPECT_GT(result.days, 0) << "the summaries are still written";
  EXPECT_TRUE(log.contains("config.json could not be read, so this sweep deletes nothing")) << log.text();
}

TEST(RetentionSweep, ARefusedCompactionStillDropsTheCachesTrimsAndReportsTheRefusal) {
  // The store is told that the disk has no free space, so the purge goes through but the
  // compaction after it is refused.
  Site site(windows(0, 0), {.flush_timer = false, .purge_breathe_s = 0, .free_space = [](const std::filesystem::path&) {
                              return std::int64_t{0};
                            }});
  record_days(site.store.path(), site.clock.wall(), 200);
  site.put_mapcache_file();
  const std::filesystem::path old_tile = site.folder.path() / "radar" / "tiles" / "old.png";
  std::filesystem::create_directories(old_tile.parent_path());
  std::ofstream(old_tile) << "png";
  // The tile is dated three hours back because the tile sweep goes by age and would keep a fresh
  // one.
  std::filesystem::last_write_time(old_tile, std::filesystem::file_time_type::clock::now() - std::chrono::hours(3));
  retention_sweep::Parts parts = site.sweep_parts();
  retention_sweep::CompactionMemo memo;
  // The exception leaves the sweep only after its other work is done, which the checks below
  // confirm: samples purged, map cache dropped, old tile gone.
  EXPECT_THROW(retention_sweep::sweep(windows(30, 1), parts, memo), storage::NotEnoughRoom);
  EXPECT_EQ(count(site.store, "SELECT COUNT(*) FROM samples WHERE ts < " +
                                  std::to_string(site.clock.wall() - 30 * DAY_S)),
            0);
  EXPECT_FALSE(std::filesystem::exists(site.mapcache_file())) << "pages must not draw purged samples";
  EXPECT_FALSE(std::filesystem::exists(old_tile)) << "the tile sweep runs on a full disk too";
  EXPECT_FALSE(memo.last_at) << "a refused compaction is tried again at the next sweep";
}

// A sweep compacts only when the purge left over a fifth of the file free, and once a day.
TEST(RetentionSweep, CompactsWhenAFifthIsFreeAndAtMostOnceADay) {
  Site site;
  record_days(site.store.path(), site.clock.wall(), 100, 600.0);
  retention_sweep::Parts parts = site.sweep_parts();
  // One memo and one recording serve all four steps, so each starts from the pages and the
  // compaction time the last one left.
  retention_sweep::CompactionMemo memo;
  struct Step {
    const char* name;
    double advance_s;
    std::int64_t window_days;
    bool compacts;
  };
  // Of 100 days, the first step deletes 10, under a fifth. The second deletes 60 of the 90 left
  // and compacts. The third deletes 20 of 30, but only an hour after that compaction, so the free
  // pages stay. The fourth comes a day and an hour after it and compacts again.
  const Step steps[] = {
      {"a tenth deleted", 0, 90, false},
      {"two thirds deleted", 0, 30, true},
      {"two thirds more the same day", 3600, 10, false},
      {"a day later", DAY_S, 5, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    site.clock.advance(step.advance_s);
    const double now = site.clock.wall();
    const retention_sweep::Result result = retention_sweep::sweep(windows(step.window_days, 0), parts, memo);
    EXPECT_GT(result.samples, 0);
    const storage::PageUse use = site.store.page_use();
    // A compaction leaves no free page behind, so a count of zero is the sign that one ran.
    EXPECT_EQ(use.free_pages == 0, step.compacts) << use.free_pages << " of " << use.pages << " pages free";
    EXPECT_EQ(memo.last_at == now, step.compacts);
  }
}

TEST(RetentionSweep, CompactionIsDueOverAFifthFreeAndADayApart) {
  struct Case {
    storage::PageUse use;
    std::optional<double> last_at;
    bool due;
  };
  const double now = 1'700'000'000.0;
  // The share must be above a fifth, so 20 free pages of 100 are not enough and 21 are. The wait
  // ends at exactly one day: a second less is too soon. With no earlier compaction the share alone
  // decides, and an empty file is never due.
  const Case cases[] = {
      {{100, 20}, std::nullopt, false},      {{100, 21}, std::nullopt, true},
      {{100, 50}, now - DAY_S + 1, false},   {{100, 50}, now - DAY_S, true},
      {{0, 0}, std::nullopt, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(retention_sweep::compaction_due(c.use, {c.last_at}, now), c.due)
        << c.use.free_pages << "/" << c.use.pages;
  }
}

// A maintenance whose last unattended update failed.
class FailedUpdate final : public testing::IdleMaintenance {
 public:
  std::optional<std::string> auto_update_failure() override { return "the download did not match its checksum"; }
};

TEST(UsagePayload, CarriesTheNewestUpdateFailureAndWhetherThisInstallCanUpdateItself) {
  Site site;
  Json payload = updates_service::usage_source(site.server).payload();
  // Without a failure the key is left out altogether, so a reader must test for its presence.
  EXPECT_FALSE(payload.contains("update_blocked"));
  site.services.maintenance = std::make_unique<FailedUpdate>();
  payload = updates_service::usage_source(site.server).payload();
  EXPECT_EQ(payload.value("update_blocked", ""), "the download did not match its checksum");
  // A test build runs from its source tree, which never installs a release by itself.
  EXPECT_EQ(payload.value("can_self_update", true), false);
  // The install is passed in here, so the answer does not depend on how the test itself was built.
  EXPECT_EQ(updates_service::can_self_update([] { return updates::Install{.self_contained = true}; }), true);
}

}  // namespace
}  // namespace corvale::maintenance
