/*
 * Checks when an unattended update is taken and by which road. Each AutoUpdate::pass asks the
 * release checker again, weighs the switches, a job in progress and earlier refusals, then acts on
 * the kind of install: it leaves a marker for the root-side updater, downloads and hands over a
 * Windows installer, or restarts the bridge. Bench replaces the outside world with callbacks that
 * write to `steps`, while the package road shows as a marker file in the data directory. The last
 * test runs passes from the maintenance loop on a clock moved by hand.
 */
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/base/version.h"
#include "app/host/updates.h"
#include "app/service/auto_update.h"
#include "app/service/maintenance.h"
#include "app/store/storage.h"
#include "pkgrenew/request_files.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/log_capture.h"
#include "tests/fakes/sample_writer.h"
#include "tests/fakes/temp_dir.h"
#include "tests/fakes/wait.h"

namespace corvale::auto_update {
namespace {

// These installs differ in the fields road_for decides by. DEBIAN and BRIDGE are alike except for
// bridge_managed, which is enough to turn a package request into a restart.
const updates::Install DEBIAN{.platform = config::Platform::Linux, .self_contained = true};
const updates::Install SOURCE_CHECKOUT{.platform = config::Platform::Linux, .self_contained = false};
const updates::Install BRIDGE{.platform = config::Platform::Linux, .self_contained = true, .bridge_managed = true};
const updates::Install WINDOWS{.platform = config::Platform::Windows, .self_contained = true, .elevated = true};

host::Release release(const std::string& version) {
  host::Release r;
  r.version = version;
  // Names under .invalid never resolve, so a download that slipped past the fake could not reach a
  // real host.
  r.url = "https://downloads.invalid/corvale-" + version + "-setup.exe";
  // A SHA-256 written in hex has 64 digits, so this has the right length though it matches no
  // file.
  r.sha256 = std::string(64, 'a');
  r.deb_url = "https://downloads.invalid/corvale_" + version + "_amd64.deb";
  return r;
}

config::Settings switched(bool auto_update, bool check_for_updates) {
  config::Settings settings;
  settings.auto_update = auto_update;
  settings.check_for_updates = check_for_updates;
  return settings;
}

// A recording, a release checker over a fake manifest, and the pass's own record of what the
// Windows road and the bridge road were asked to do.
struct Bench {
  explicit Bench(updates::Install install = DEBIAN)
      : store(folder.path() / "corvale.db", {.flush_timer = false}, clock),
        checker("https://updates.invalid/latest.json", std::string(VERSION), true,
                updates::CheckerOptions{.fetch = [this](const std::string&) { return offered; }, .clock = &clock}),
        update(Parts{.store = store,
                     .data_dir = folder.path(),
                     .clock = clock,
                     .checker = [this] { return &checker; },
                     .install = install,
                     .download =
                         [this](const host::Release& r, const std::filesystem::path& to) {
                           // The step is noted before the failure is thrown, so `steps` also
                           // counts attempts that fail.
                           steps.push_back("download " + r.version + " into " + to.filename().string());
                           if (download_failure) throw host::UpdateError(*download_failure);
                           return to / "setup.exe";
                         },
                     .hand_over =
                         [this](const std::filesystem::path& installer, const std::filesystem::path&) {
                           steps.push_back("hand over " + installer.filename().string());
                         },
                     .stand_down = [this](const std::string& why) { steps.push_back("stand down: " + why); },
                     .restart_bridge =
                         [this] {
                           steps.push_back("restart");
                           return true;
                         }}) {}

  // The checker's own daily check found `version`.
  void offer(const std::string& version) {
    // Setting `offered` changes only what the next fetch returns. The check that follows makes the
    // checker remember the release, and tests that later change `offered` alone rely on that
    // difference.
    offered = release(version);
    checker.check_now();
  }
  bool marker() const { return std::filesystem::exists(pkgrenew::marker_path(folder.path())); }
  // The root-side updater acts on the marker: removes it and writes its result.
  void root_answers(bool ok, const std::string& message) {
    // Time moves on first, so the result is dated after the request. A result older than the
    // request is not taken as its answer.
    clock.advance(30);
    std::filesystem::remove(pkgrenew::marker_path(folder.path()));
    pkgrenew::write_result(folder.path(), ok, message, clock);
  }
  void plan_state(std::int64_t state, double age_s) {
    // Writes through a connection of its own, and the reading is dated `age_s` seconds before the
    // clock's now.
    testing::SampleWriter writer(store.path());
    const std::int64_t session = writer.start_session("R1");
    writer.add(session, clock.wall() - age_s, "R1", {{"plan_state", sqlite::Value(state)}});
  }

  // The members are built in this order, and the later ones use the earlier: the store needs the
  // folder and the clock, the checker's fetch reads `offered`, and the update holds references to
  // the store, the clock and the checker.
  testing::TempDir folder;
  testing::FakeClock clock;
  storage::Storage store;
  std::optional<host::Release> offered;
  updates::UpdateChecker checker;
  std::optional<std::string> download_failure;
  std::vector<std::string> steps;
  AutoUpdate update;
};

TEST(AutoUpdate, BothSwitchesANewerReleaseAndAPackageInstallAskRootForTheUpdate) {
  struct Case {
    const char* name;
    config::Settings settings;
    updates::Install install;
    std::optional<std::string> offered;
    bool asks;
  };
  const Case cases[] = {
      {"all in place", switched(true, true), DEBIAN, "99.0.0", true},
      {"automatic installs off", switched(false, true), DEBIAN, "99.0.0", false},
      {"release checks off", switched(true, false), DEBIAN, "99.0.0", false},
      {"nothing newer", switched(true, true), DEBIAN, std::string(VERSION), false},
      {"no release found", switched(true, true), DEBIAN, std::nullopt, false},
      {"a source checkout", switched(true, true), SOURCE_CHECKOUT, "99.0.0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new bench for each case, since a marker left by the first one would make the others look
    // as if they had asked.
    Bench bench(c.install);
    // Without an offer `offered` stays empty, and the pass's own check finds no release either.
    if (c.offered) bench.offer(*c.offered);
    bench.update.pass(c.settings);
    EXPECT_EQ(bench.marker(), c.asks);
    EXPECT_TRUE(bench.steps.empty()) << "the package road neither downloads nor stands down";
  }
}

TEST(AutoUpdate, TheFreshCheckDecidesAndAFailedOneFallsBackToTheRememberedRelease) {
  Bench bench;
  bench.offer("99.0.0");
  // Only the next fetch fails. The checker still remembers 99.0.0 from the offer, and the pass
  // falls back to it.
  bench.offered.reset();  // the channel cannot be read now
  bench.update.pass(switched(true, true));
  EXPECT_TRUE(bench.marker()) << "the release found earlier is taken";

  Bench current;
  current.offer("99.0.0");
  // This fetch succeeds and names the running version, so its answer replaces the remembered
  // 99.0.0 instead of being passed over for it.
  current.offered = release(std::string(VERSION));  // the channel now offers nothing newer
  current.update.pass(switched(true, true));
  EXPECT_FALSE(current.marker());
}

TEST(AutoUpdate, AJobInProgressHoldsTheInstall) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> state;
    double age_s;
    bool installs;
  };
  // A plan state of 1 or 3 holds the install while the reading is fresh, and 2 does not. The limit
  // lies between the ages tried: 179 seconds still counts, 181 no longer does. Without the limit,
  // a robot that went silent in the middle of a plan would block updates for good.
  const Case cases[] = {
      {"no reading", std::nullopt, 0, true},
      {"a plan running", 1, 60, false},
      {"a plan resuming", 3, 179, false},
      {"a plan running long ago", 1, 181, true},
      {"paused", 2, 10, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench;
    bench.offer("99.0.0");
    if (c.state) bench.plan_state(*c.state, c.age_s);
    bench.update.pass(switched(true, true));
    EXPECT_EQ(bench.marker(), c.installs);
  }
}

TEST(AutoUpdate, EachRobotsNewestReadingCountsAndAFailedQueryCountsAsWorking) {
  Bench bench;
  bench.plan_state(1, 100);
  testing::SampleWriter writer(bench.store.path());
  // This reading is newer than R1's, by 90 seconds. A query for the single newest row would see
  // just the parked R2 and miss R1.
  writer.add(writer.start_session("R2"), bench.clock.wall() - 10, "R2", {{"plan_state", sqlite::Value(std::int64_t{0})}});
  EXPECT_TRUE(robot_is_working(bench.store, bench.clock.wall())) << "R2 parked does not hide R1 at work";
  // With the store closed the query fails, and the answer is that a robot is working: not knowing
  // puts the update off rather than risking a job.
  bench.store.close();
  EXPECT_TRUE(robot_is_working(bench.store, bench.clock.wall()));
}

TEST(AutoUpdate, ARootRefusalIsTheFailureAndHoldsThatVersionUntilANewerOneOrAPress) {
  Bench bench;
  bench.offer("99.0.0");
  bench.update.pass(switched(true, true));
  ASSERT_TRUE(bench.marker());
  bench.root_answers(false, "the package's signature did not match");

  // The first of these passes meets the refusal. The other two show that it is remembered and not
  // asked again, although the same release is still on offer.
  for (int pass = 0; pass < 3; ++pass) {
    bench.update.pass(switched(true, true));
    EXPECT_FALSE(bench.marker()) << "pass " << pass;
  }
  EXPECT_EQ(bench.update.failure(), "the package's signature did not match");

  bench.offer("99.0.1");
  bench.update.pass(switched(true, true));
  EXPECT_TRUE(bench.marker()) << "a newer release is asked for";
  // The failure belongs to the version that was refused, so asking for a newer one clears it.
  EXPECT_EQ(bench.update.failure(), std::nullopt);
  bench.root_answers(false, "no package for this architecture");
  bench.update.pass(switched(true, true));
  EXPECT_FALSE(bench.marker());
  EXPECT_EQ(bench.update.failure(), "no package for this architecture") << "only the newest failure is kept";

  // The release on offer is still the refused 99.0.1, so the marker below can come only from the
  // press lifting the hold.
  bench.update.owner_pressed_install();
  bench.update.pass(switched(true, true));
  EXPECT_TRUE(bench.marker()) << "the owner's press lets it be asked for again";
}

TEST(AutoUpdate, AResultFromBeforeTheRequestIsNotItsAnswer) {
  Bench bench;
  pkgrenew::write_result(bench.folder.path(), false, "an old refusal", bench.clock);
  // Puts a minute between the old result and the request, because their times are what tells an
  // answer from a leftover.
  bench.clock.advance(60);
  bench.offer("99.0.0");
  bench.update.pass(switched(true, true));
  ASSERT_TRUE(bench.marker());
  // The marker goes without a new result being written, so the old refusal is all the next pass
  // can find.
  std::filesystem::remove(pkgrenew::marker_path(bench.folder.path()));
  bench.update.pass(switched(true, true));
  EXPECT_TRUE(bench.marker()) << "no refusal arrived since the request";
  EXPECT_EQ(bench.update.failure(), std::nullopt);
}

TEST(AutoUpdate, TheWindowsRoadDownloadsHandsOverAndStandsDown) {
  Bench bench(WINDOWS);
  bench.offer("99.0.0");
  bench.update.pass(switched(true, true));
  // Comparing the whole list also fixes the order: the service stands down last, once the
  // installer has been downloaded and handed over.
  EXPECT_EQ(bench.steps, (std::vector<std::string>{"download 99.0.0 into updates", "hand over setup.exe",
                                                   "stand down: taking an update"}));
  EXPECT_FALSE(bench.marker());

  Bench failing(WINDOWS);
  failing.offer("99.0.0");
  testing::LogCapture log;
  // Two different texts show that the newest failure replaces the earlier one. The second pass
  // downloads again, so a failed download does not hold its version the way a root refusal does.
  for (const char* text : {"could not download the update: timed out", "that release has no download"}) {
    failing.download_failure = text;
    failing.update.pass(switched(true, true));
  }
  EXPECT_EQ(failing.steps.size(), 2u) << "nothing is handed over or stopped after a failed download";
  EXPECT_EQ(failing.update.failure(), "that release has no download");
  EXPECT_TRUE(log.contains("auto-update pass failed: that release has no download")) << log.text();
}

TEST(AutoUpdate, TheBridgeRoadRestarts) {
  Bench bench(BRIDGE);
  bench.offer("99.0.0");
  bench.update.pass(switched(true, true));
  EXPECT_EQ(bench.steps, std::vector<std::string>{"restart"});
  EXPECT_FALSE(bench.marker());
}

// A source checkout has no road. On Windows the installer also needs an elevated service, and
// without that, or on macOS, even a self-contained install is left alone.
TEST(AutoUpdate, RoadsByInstallKind) {
  EXPECT_EQ(road_for(DEBIAN), Road::package_request);
  EXPECT_EQ(road_for(BRIDGE), Road::bridge_restart);
  EXPECT_EQ(road_for(WINDOWS), Road::windows_installer);
  EXPECT_EQ(road_for(SOURCE_CHECKOUT), Road::none);
  EXPECT_EQ(road_for({.platform = config::Platform::Windows, .self_contained = true}), Road::none);
  EXPECT_EQ(road_for({.platform = config::Platform::MacOS, .self_contained = true}), Road::none);
}

TEST(AutoUpdate, AnUnreadableConfigSkipsThePassAndSaysWhy) {
  Bench bench;
  bench.offer("99.0.0");
  config::Settings unreadable = switched(true, true);
  // Both switches are on and a newer release is offered, so this flag is the one thing that can
  // stop the pass.
  unreadable.loaded_from_unreadable = true;
  testing::LogCapture log;
  bench.update.pass(unreadable);
  EXPECT_FALSE(bench.marker());
  EXPECT_TRUE(log.contains("config.json could not be read")) << log.text();
}

TEST(AutoUpdateLoop, PassesEvery900SecondsOnAFreshLoad) {
  Bench bench;
  bench.offer("99.0.0");
  // Its sleepers stop counting the moment they are woken, so a wait for them is a wait for the
  // pass to end.
  testing::FakeClock clock(bench.clock.wall());
  config::Settings on_disk = switched(false, true);
  maintenance::MaintenanceService service(maintenance::Parts{
      retention_sweep::Parts{bench.store, bench.folder.path(), clock, nullptr},
      Parts{.store = bench.store,
            .data_dir = bench.folder.path(),
            .clock = clock,
            .checker = [&bench] { return &bench.checker; },
            .install = DEBIAN},
      [&on_disk] { return on_disk; }});
  service.start();
  // Wait until both loops are asleep, so that the advance below reaches them and no pass is still
  // under way when the marker is checked.
  ASSERT_TRUE(clock.wait_for_sleepers(2));
  clock.advance(PASS_INTERVAL_S);
  ASSERT_TRUE(clock.wait_for_sleepers(2));
  EXPECT_FALSE(bench.marker()) << "switched off on disk";
  // The loop's thread reads this variable too. It is changed while both loops sleep, so no load
  // can be running at the same time.
  on_disk.auto_update = true;  // switched on without a restart
  // One second short of the interval must not bring a pass, and the single second after it must.
  // Together they pin the interval from both sides.
  clock.advance(PASS_INTERVAL_S - 1);
  ASSERT_TRUE(clock.wait_for_sleepers(2));
  EXPECT_FALSE(bench.marker());
  clock.advance(1);
  ASSERT_TRUE(clock.wait_for_sleepers(2));
  EXPECT_TRUE(bench.marker());
  service.stop();
}

}  // namespace
}  // namespace corvale::auto_update
