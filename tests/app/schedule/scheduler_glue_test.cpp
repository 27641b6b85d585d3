// The scheduler in the service over a real recording, a fake fleet whose links speak to fake
// carrier lines, a fake map editor and a fake clock: passes that fire programs, the state file
// kept and never overwritten when unreadable, robot snapshots, the owner's stand-down, the
// integrity marks, and the no-go zone pass.
#include "app/schedule/scheduler_glue.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/base/json_text.h"
#include "app/base/protocol.h"
#include "app/store/storage.h"
#include "tests/app/schedule/glue_fixture.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_editor.h"
#include "tests/fakes/fake_fleet.h"
#include "tests/fakes/log_capture.h"
#include "tests/fakes/sample_writer.h"
#include "tests/fakes/temp_dir.h"
#include "tests/fakes/time_zone.h"

namespace corvale::scheduler_glue {
namespace {

using scheduler::LocalTime;
using testing::Columns;

// The raw JSON state files in the tests spell these serials out, so a change here must be made
// there too.
const std::string SN1 = "SERIAL0001";
const std::string SN2 = "SERIAL0002";
// Monday 1 June 2026, 10:00:30 UTC.
constexpr double MONDAY_10 = 1780308030.0;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The program is enabled on all seven days, so the start time alone decides whether it is due at
// the fake clock's 10:00:30. The name is built from the id because active_program is checked
// against it.
Json program(const std::string& id, const std::string& serial, const std::string& start, Json plans) {
  return {{"id", id},
          {"name", "Program " + id},
          {"serial", serial},
          {"enabled", true},
          {"days", {0, 1, 2, 3, 4, 5, 6}},
          {"start", start},
          {"plans", std::move(plans)}};
}

class GlueTest : public ::testing::Test {
 protected:
  // The writer inserts sample rows into the same database file the storage object has open, which
  // is how a test plays a robot reporting its status. Plan 7 is the one the test programs run.
  GlueTest() {
    store_ = std::make_unique<storage::Storage>(dir_.path() / "corvale.db",
                                                storage::StorageOptions{.flush_timer = false}, clock_);
    writer_ = std::make_unique<testing::SampleWriter>(dir_.path() / "corvale.db");
    editor_.set_plans(Json::array({{{"id", 7}, {"name", "Front lawn"}, {"areaIds", {1}}}}));
  }

  // The settings allow everything by default: scheduling on and an account filled in. A test for a
  // blocked case takes one of these away. The robots share one host, so only the serial tells them
  // apart.
  config::Settings robots(std::vector<std::string> serials) {
    config::Settings settings;
    for (const auto& serial : serials) settings.robots.push_back({.host = "10.0.0.1", .serial = serial});
    settings.scheduling_enabled = true;
    settings.yarbo_email = "owner@example.com";
    settings.yarbo_password = "secret";
    return settings;
  }

  // The old rig is dropped first because it was built from the settings object replaced on the
  // next line. Each call also renews glue_, so a pointer kept from before would dangle. Tests that
  // need a state file write it to disk before calling this.
  void make(config::Settings settings) {
    rig_.reset();
    settings_ = std::make_unique<config::LiveSettings>(std::move(settings), dir_.path() / "config.json");
    rig_ = std::make_unique<test::GlueRig>(*settings_, *store_, &fleet_, dir_.path(), clock_, editor_);
    glue_ = &rig_->glue();
  }

  // A status row `age` seconds old.
  void sample(const std::string& serial, double age, Columns columns) {
    // Zero means no session yet. One session serves the whole test, so rows of a second robot go
    // into the session opened for the first and are told apart by the serial on each row.
    if (!session_) session_ = writer_->start_session(serial);
    writer_->add(session_, clock_.wall() - age, serial, columns);
  }
  // The readings are 10 s old, recent enough for the snapshot to use them.
  void docked(const std::string& serial) {
    sample(serial, 10, {{"plan_state", 0}, {"recharge_state", 2}, {"battery_capacity", 100}});
  }

  // One pass beside the links' watchdogs: the clock of the links steps whenever every pacing
  // thread sleeps, and each robot grants control as soon as it is asked.
  void pass_with_links(const std::vector<std::string>& serials) {
    for (const auto& serial : serials) fleet_.get("10.0.0.1", serial, 1883);
    std::map<std::string, std::size_t> granted;
    std::atomic<bool> done{false};
    // The pass blocks while it waits for its links, so it runs on its own thread and leaves this
    // one free to play both the robots and the clock.
    std::thread caller([&] {
      glue_->pass();
      done = true;
    });
    // The limit is in real time, because the fake clock moves only when this loop steps it.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done && std::chrono::steady_clock::now() < give_up) {
      // One sleeper is expected for each serial plus one more, so with one robot the clock stands
      // still until two threads sleep. Stepping it sooner would let time pass for a thread that is
      // still working.
      if (fleet_.clock.sleepers() < serials.size() + 1) {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        continue;
      }
      bool answered = false;
      for (const auto& serial : serials) {
        const std::size_t asks = fleet_.line(serial).sent_of(protocol::command::GET_CONTROLLER).size();
        // The line keeps every request ever sent, so the number already answered is remembered per
        // serial. If two requests arrive between two looks, the count goes from 0 to 2 and a
        // single grant answers both.
        if (asks > granted[serial]) {
          granted[serial] = asks;
          fleet_.line(serial).grant();
          answered = true;
        }
      }
      // Time stands still in a round that granted control, which gives the link a chance to act on
      // the grant before any timeout comes closer.
      if (!answered) fleet_.clock.step();
    }
    caller.join();
  }

  // Reads the file from disk, so the checks see what was really saved and not what the engines
  // hold in memory.
  Json state_file() { return json_text::parse(read_file(glue_->state_path())); }
  std::vector<std::string> notices() { return rig_->notices(); }
  std::vector<std::string> banners() { return rig_->banners(); }

  // Pins local time to UTC, so that MONDAY_10 is 10:00:30 on the scheduler's own clock. Being the
  // first member, it is destroyed last.
  testing::TimeZone zone_{"UTC"};
  testing::TempDir dir_;
  testing::FakeClock clock_{MONDAY_10};
  std::unique_ptr<storage::Storage> store_;
  std::unique_ptr<testing::SampleWriter> writer_;
  std::int64_t session_ = 0;
  std::unique_ptr<config::LiveSettings> settings_;
  testing::FakeFleet fleet_;
  testing::FakeEditor editor_;
  // Declared after the store, settings, fleet, clock and editor it is built from. Members are
  // destroyed in reverse order, so the rig goes before any of them.
  std::unique_ptr<test::GlueRig> rig_;
  Glue* glue_ = nullptr;
};

// ---- passes ----

TEST_F(GlueTest, ADueProgramTakesControlStartsItsPlanAndLogsTheStart) {
  config::Settings settings = robots({SN1});
  // The start is 30 s in the past on the fake clock and still counts as due.
  settings.schedule_programs = Json::array({program("p1", SN1, "10:00", {7})});
  make(settings);
  docked(SN1);
  pass_with_links({SN1});

  const auto sent = fleet_.line(SN1).names();
  const auto take = std::find(sent.begin(), sent.end(), protocol::command::GET_CONTROLLER);
  const auto start = std::find(sent.begin(), sent.end(), protocol::command::START_PLAN);
  ASSERT_NE(start, sent.end());
  // Control has to be asked for before the plan is started. If it was never asked for, take is the
  // end iterator, which lies past start, so this check fails then too.
  EXPECT_LT(take, start);
  EXPECT_EQ(fleet_.line(SN1).sent_of(protocol::command::START_PLAN)[0].payload, (Json{{"id", 7}, {"percent", 0}}));
  const Json saved = state_file()["cores"][SN1];
  EXPECT_EQ(saved["history"][0]["type"], "started");
  EXPECT_EQ(saved["active"]["program_id"], "p1");
  EXPECT_EQ(glue_->active_program(SN1), "Program p1");
}

// Two programs are due in the same pass and the first robot's link is refused. The error must stay
// with that robot: the second still starts its plan, the zones are still handled and the state is
// still saved.
TEST_F(GlueTest, ARobotWhoseLinkFailsStillLetsTheOtherFireAndTheZonePassRun) {
  config::Settings settings = robots({SN1, SN2});
  settings.schedule_programs = Json::array({program("p1", SN1, "10:00", {7}), program("p2", SN2, "10:00", {7})});
  // The window contains 10:00:30 and the zone starts switched off, so the pass has exactly one
  // zone write to make.
  settings.zone_schedules = Json::array({{{"id", "z1"},
                                          {"name", "Drive"},
                                          {"enabled", true},
                                          {"days", {0, 1, 2, 3, 4, 5, 6}},
                                          {"start", "09:00"},
                                          {"end", "11:00"},
                                          {"zones", {5}}}});
  editor_.set_zones(Json::array({{{"id", 5}, {"name", "Drive"}, {"enable", false}}}));
  make(settings);
  docked(SN1);
  docked(SN2);
  fleet_.refused[SN1] = "The robot cannot be reached.";
  testing::LogCapture log;
  // Only SN2 is named. Adding SN1 would make the clock wait for three sleepers, although that
  // robot's link is refused.
  pass_with_links({SN2});

  EXPECT_EQ(fleet_.line(SN2).sent_of(protocol::command::START_PLAN).size(), 1u);
  EXPECT_TRUE(log.contains("scheduler take failed: The robot cannot be reached."));
  EXPECT_TRUE(log.contains("scheduler start_plan failed: The robot cannot be reached."));
  EXPECT_EQ(editor_.writes(), std::vector<std::string>{"zone 5 on"});
  const Json saved = state_file();
  // The start stays in the history although the command failed. The failure shows up in the log
  // and does not undo the entry.
  EXPECT_EQ(saved["cores"][SN1]["history"][0]["type"], "started");
  EXPECT_EQ(saved["cores"][SN2]["active"]["program_id"], "p2");
  EXPECT_EQ(saved["zones"]["zone_applied"], (Json{{"5", true}}));
}

TEST_F(GlueTest, NothingRunsWhileSchedulingIsOffOrTheYardIsHandedOver) {
  // The first round has scheduling off and no handover. The second has scheduling on but the yard
  // handed over a minute ago, so each condition is shown to be enough by itself.
  for (const bool handed_over : {false, true}) {
    config::Settings settings = robots({SN1});
    settings.scheduling_enabled = handed_over;
    if (handed_over) settings.anywhere_handover_at = MONDAY_10 - 60;
    settings.schedule_programs = Json::array({program("p1", SN1, "10:00", {7})});
    make(settings);
    docked(SN1);
    // Called directly, without the link loop, because no link may even be asked for. The program
    // is due and the robot docked, so nothing else holds it back.
    glue_->pass();
    EXPECT_EQ(fleet_.gets, 0) << handed_over;
    EXPECT_FALSE(std::filesystem::exists(glue_->state_path())) << handed_over;
  }
}

// The plan names are read before the lock is taken: a robot slow to answer holds up
// neither the routes nor the payload.
TEST_F(GlueTest, ASlowPlanReadHoldsNeitherTheLockNorTheCachedLists) {
  make(robots({SN1}));
  editor_.hold_plans(true);
  std::thread pass([this] { glue_->pass(); });
  // Once the editor has seen the read, the pass is known to be stuck inside it, and the calls
  // below really do run beside a slow robot.
  ASSERT_TRUE(editor_.wait_for_plan_reads(1));
  const auto started = std::chrono::steady_clock::now();
  // If the pass held the lock during the read, this call would stall, since the read is let go
  // only further down by this same thread. The result also shows that SN1's engine exists before
  // any plan names have arrived.
  const bool made = glue_->locked([](Locked& view) { return view.existing(SN1) != nullptr; });
  const Json plans = glue_->cached_plans(settings_->copy().robots[0]);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  EXPECT_TRUE(made);
  // The cached list is empty because the first read has not finished. The call returns that at
  // once and does not start a read of its own.
  EXPECT_EQ(plans, Json::array());
  // Must come before the join, which would otherwise wait for a pass that is still held.
  editor_.hold_plans(false);
  pass.join();
  EXPECT_EQ(glue_->plans(settings_->copy().robots[0])[0]["name"], "Front lawn");
}

TEST_F(GlueTest, AnEmptyPlanListIsAskedAgainAndAFailedReadKeepsTheLastList) {
  make(robots({SN1}));
  const config::Robot robot = settings_->copy().robots[0];
  editor_.set_plans(Json::array());
  EXPECT_EQ(glue_->plans(robot), Json::array());
  EXPECT_EQ(glue_->plans(robot), Json::array());
  // Two calls made two reads, so an empty answer is not kept for the usual time.
  EXPECT_EQ(editor_.plan_reads(), 2);
  editor_.set_plans(Json::array({{{"id", 3}, {"name", "Back"}}, "not a plan", {{"name", "no id"}}}));
  // Of the three entries only the one with an id survives. The bare string and the object without
  // an id are dropped.
  EXPECT_EQ(glue_->plans(robot).size(), 1u);
  editor_.fail("read_plans", "asleep");
  // Moves just past the age limit, so the next call has to read again. That read fails and the
  // previous list is returned in its place.
  clock_.advance(PLANS_MAX_AGE_S + 1);
  EXPECT_EQ(glue_->plans(robot)[0]["name"], "Back");
}

// ---- the state file ----

TEST_F(GlueTest, ASingleRobotStateFileLoadsUnderTheFirstRobotWithASerialAndIntoTheZoneEngine) {
  // This older layout has no "cores" level. Its programs' state belongs to a single robot, and its
  // zone state sits beside it at the top.
  std::ofstream(dir_.path() / STATE_FILE)
      << R"({"last_fired": {"p1": "2026-05-31"}, "history": [], "zone_applied": {"5": true}})";
  // The first robot has no serial, so the state must pass it by and land on SN2.
  config::Settings settings = robots({"", SN2});
  make(settings);
  glue_->locked([](Locked& view) {
    EXPECT_EQ(view.engine(SN2).last_fired.at("p1"), "2026-05-31");
    EXPECT_EQ(view.zones().zone_applied.at(5), true);
    EXPECT_TRUE(view.engine("").last_fired.empty());
  });
}

TEST_F(GlueTest, AnUnreadableStateFileIsNeverOverwritten) {
  // The text breaks off in the middle of an object, so it cannot be parsed.
  const std::string corrupt = "{\"cores\": {\"SERIAL0001\": ";
  std::ofstream(dir_.path() / STATE_FILE) << corrupt;
  // Capturing starts before make, so a message logged while the state is being loaded is counted
  // as well.
  testing::LogCapture log;
  config::Settings settings = robots({SN1});
  settings.schedule_programs = Json::array({program("p1", SN1, "10:00", {7})});
  make(settings);
  docked(SN1);
  pass_with_links({SN1});
  // An explicit save after the pass tries the other way of writing the file. Neither may touch it,
  // and the message about it may appear only once in all.
  glue_->locked([](Locked& view) { view.save(); });

  EXPECT_TRUE(glue_->unreadable());
  EXPECT_EQ(read_file(dir_.path() / STATE_FILE), corrupt);
  EXPECT_EQ(log.count("exists but could not be read"), 1u);
  // The owner's program still fired.
  EXPECT_EQ(fleet_.line(SN1).sent_of(protocol::command::START_PLAN).size(), 1u);
}

TEST_F(GlueTest, ASaveKeepsTheStateOfRobotsWithoutAnEngineUntilTheOwnerForgetsThem) {
  std::ofstream(dir_.path() / STATE_FILE) << R"({"cores": {"SERIAL0001": {"last_fired": {"p1": "2026-05-30"}},
      "SERIAL0002": {"last_fired": {"p2": "2026-05-30"}, "plan_durations": {"7": 3600}}}, "zones": {}})";
  config::Settings settings = robots({SN1, SN2});
  // SN2 is disabled but still listed in the settings, and its engine is never made in this test.
  settings.robots[1].enabled = false;
  make(settings);
  // A route's save before the loop ever ran: only SN1's engine is made.
  glue_->locked([](Locked& view) {
    view.engine(SN1).last_fired["p1"] = "2026-06-01";
    view.save();
  });
  Json saved = state_file()["cores"];
  EXPECT_EQ(saved[SN1]["last_fired"], (Json{{"p1", "2026-06-01"}}));
  // The whole record is carried over as it was read, plan durations included, although no engine
  // held it when the file was written.
  EXPECT_EQ(saved[SN2], (Json{{"last_fired", {{"p2", "2026-05-30"}}}, {"plan_durations", {{"7", 3600}}}}));

  // Removing the robot from the settings is what lets a save drop its record. Being disabled was
  // not enough.
  settings_->change([](config::Settings& s) { s.robots.pop_back(); });
  glue_->locked([](Locked& view) { view.save(); });
  saved = state_file()["cores"];
  EXPECT_FALSE(saved.contains(SN2));
  EXPECT_TRUE(saved.contains(SN1));
}

// ---- snapshots ----

struct SnapshotCase {
  const char* name;
  std::vector<std::pair<double, Columns>> rows;  // age in seconds, columns
  std::function<void(const scheduler::Snapshot&)> check;
};

TEST_F(GlueTest, SnapshotsReadOnlyFreshReadings) {
  using S = scheduler::Snapshot;
  // Each reading has its own age limit. A plan state counts at 60 s and not at 90 s, a recharge
  // reading no longer counts at 80 s, and a robot last heard 90 s ago is reachable while one
  // silent for 200 s is not.
  const std::vector<SnapshotCase> cases = {
      {"a plan state 90 s old is not running",
       {{90, {{"plan_state", 1}}}},
       [](const S& s) {
         EXPECT_FALSE(s.running);
         // The same row is too old to say the plan runs, yet recent enough to show that the robot
         // is there.
         EXPECT_TRUE(s.reachable);
       }},
      {"a plan state 60 s old is", {{60, {{"plan_state", 1}}}}, [](const S& s) { EXPECT_TRUE(s.running); }},
      {"finished", {{5, {{"plan_state", 5}}}}, [](const S& s) { EXPECT_TRUE(s.finished); }},
      {"no recharge reading within 75 s counts as docked",
       {{80, {{"recharge_state", 0}}}},
       [](const S& s) { EXPECT_TRUE(s.docked); }},
      {"a fresh recharge reading off the dock",
       {{10, {{"recharge_state", 0}}}},
       [](const S& s) { EXPECT_FALSE(s.docked); }},
      {"silent for 200 s", {{200, {{"plan_state", 0}}}}, [](const S& s) { EXPECT_FALSE(s.reachable); }},
      {"charging from the battery status",
       {{5, {{"battery_charging", 3}, {"recharging_status", 0}}}},
       [](const S& s) {
         // Either column is enough for charging, but only the recharge status also means
         // returning. Here it is 0, so the robot charges without being on its way back.
         EXPECT_TRUE(s.charging);
         EXPECT_FALSE(s.returning);
       }},
      {"charging from the recharge status",
       {{5, {{"recharging_status", 4}}}},
       [](const S& s) {
         EXPECT_TRUE(s.charging);
         EXPECT_TRUE(s.returning);
       }},
      {"progress, plan and battery",
       {{5, {{"plan_id", 7}, {"plan_area_done", 50.0}, {"plan_area_total", 200.0}, {"battery_capacity", 64}}}},
       [](const S& s) {
         EXPECT_EQ(s.plan_id, 7);
         // 50 of 200 done gives 0.25, a fraction and not a percentage.
         EXPECT_DOUBLE_EQ(s.progress.value_or(-1), 0.25);
         EXPECT_DOUBLE_EQ(s.battery.value_or(-1), 64);
       }},
      {"a pause flag two hours old",
       {{7200, {{"planning_paused", 1}}}, {5, {{"plan_state", 1}}}},
       [](const S& s) {
         // The pause flag has no short age limit and comes from an older row than the plan state.
         // The snapshot therefore looks up each column's own latest value instead of reading one
         // row.
         EXPECT_TRUE(s.paused);
         EXPECT_NEAR(s.paused_age.value_or(-1), 7200, 1e-6);
       }},
  };
  make(robots({SN1}));
  for (const SnapshotCase& c : cases) {
    // Rows of the previous case would otherwise supply columns that this case leaves out on
    // purpose.
    writer_->exec("DELETE FROM samples");
    for (const auto& [age, columns] : c.rows) sample(SN1, age, columns);
    SCOPED_TRACE(c.name);
    c.check(glue_->snapshot(SN1, LocalTime::at(clock_.wall())));
  }
}

// ---- the owner ----

TEST_F(GlueTest, StandingDownDropsOnlyAParkedChainWithOneNotice) {
  make(robots({SN1}));
  const LocalTime now = LocalTime::at(clock_.wall());
  // Puts a run straight into the engine. The two kinds differ only in waiting_since, which is how
  // a parked chain is told from one that is running.
  auto chain = [&](bool parked) {
    scheduler::ScheduledRun run;
    run.program_id = "p1";
    run.queue = Json::array({7});
    run.since = now;
    if (parked) run.waiting_since = now;
    glue_->locked([&](Locked& view) { view.engine(SN1).active = run; });
  };
  chain(false);
  glue_->stand_down(SN1, "dock");
  // A chain that is not parked survives the owner's action, and no notice is sent.
  EXPECT_TRUE(glue_->active_program(SN1).has_value());
  EXPECT_TRUE(notices().empty());

  chain(true);
  glue_->stand_down(SN1, "dock");
  EXPECT_FALSE(glue_->active_program(SN1).has_value());
  // Exactly one notice is expected. The settings give the robot no name, so the title falls back
  // to its position, Robot 1.
  EXPECT_EQ(notices(), std::vector<std::string>{"Scheduler \u2014 Robot 1 | " + std::string(PARKED_JOB_DROPPED)});
  // The test never saves, so stand_down itself must have written the cleared run to disk.
  EXPECT_TRUE(state_file()["cores"][SN1]["active"].is_null());
}

TEST_F(GlueTest, TheFirstPassSwitchesBackOnOnlyWhatAnEarlierMapCheckSwitchedOff) {
  config::Settings settings = robots({SN1});
  // Scheduling is off, which shows that the marks are cleared up even when no program may run.
  settings.scheduling_enabled = false;
  settings.schedule_programs = Json::array({
      {{"id", "p1"}, {"name", "Marked"}, {"enabled", false}, {"disabled_by_map", true}, {"map_warning", "x"}},
      {{"id", "p2"}, {"name", "Owner's"}, {"enabled", false}},
  });
  settings.zone_conditions = Json::array({{{"id", "c1"}, {"enabled", false}, {"disabled_by_map", true}}});
  make(settings);
  glue_->pass();
  config::Settings after = settings_->copy();
  // The whole record is compared, so both the mark and its warning text must be gone, not merely
  // overruled by the enabled flag.
  EXPECT_EQ(after.schedule_programs[0], (Json{{"id", "p1"}, {"name", "Marked"}, {"enabled", true}}));
  // This one carries no mark, so it was the owner who switched it off, and it stays off.
  EXPECT_EQ(after.schedule_programs[1]["enabled"], false);
  EXPECT_EQ(after.zone_conditions[0]["enabled"], true);
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "config.json"));
}

TEST_F(GlueTest, SwitchingOffTheMakersSchedulesSaysHowItWent) {
  config::Settings settings = robots({SN1});
  settings.yarbo_password.clear();
  make(settings);
  const config::Robot robot = settings.robots[0];
  EXPECT_EQ(glue_->disable_yarbo_schedules(robot), (Json{{"mode", "signin"}}));

  // The glue is not rebuilt, so the next call must see the password from the live settings.
  settings_->change([](config::Settings& s) { s.yarbo_password = "secret"; });
  editor_.fail("disable_all_schedules", "The robot did not answer.");
  EXPECT_EQ(glue_->disable_yarbo_schedules(robot), (Json{{"mode", "manual"}, {"error", "The robot did not answer."}}));

  // An empty message clears the failure set above. Of the three schedules two are on, so the count
  // is 2 and the total 3.
  editor_.fail("disable_all_schedules", "");
  editor_.set_schedules({{1, true}, {2, false}, {3, true}});
  EXPECT_EQ(glue_->disable_yarbo_schedules(robot), (Json{{"mode", "auto"}, {"count", 2}, {"total", 3}}));
}

// ---- no-go zones ----

class ZonePassTest : public GlueTest {
 protected:
  // The default window contains the fixture's 10:00:30, so its zones should be on unless a test
  // passes other times.
  Json window(std::vector<std::int64_t> zones, const std::string& start = "09:00", const std::string& end = "11:00") {
    return {{"id", "z1"},     {"name", "Window"}, {"enabled", true}, {"days", {0, 1, 2, 3, 4, 5, 6}},
            {"start", start}, {"end", end},       {"zones", zones}};
  }
  // Call this before make, like the other tests that start from a state file.
  void with_state(const std::string& zones_state) {
    std::ofstream(dir_.path() / STATE_FILE) << R"({"cores": {}, "zones": )" + zones_state + "}";
  }
  // Runs without the link loop because these tests have no programs and so need no link. The clock
  // also moves on after the last pass, so a later call starts one interval further on.
  void passes(int count) {
    for (int i = 0; i < count; ++i) {
      glue_->pass();
      clock_.advance(PASS_S);
    }
  }
  std::map<std::int64_t, bool> applied() {
    return glue_->locked([](Locked& view) { return view.zones().zone_applied; });
  }
};

TEST_F(ZonePassTest, AWindowOpeningWritesOnceAndQuietPassesAskNothing) {
  config::Settings settings = robots({SN1});
  settings.zone_schedules = Json::array({window({5})});
  editor_.set_zones(Json::array({{{"id", 5}, {"name", "Drive"}, {"enable", false}}}));
  make(settings);
  passes(3);
  EXPECT_EQ(editor_.writes(), std::vector<std::string>{"zone 5 on"});
  // The first pass reads the map and switches the zone on. The other two find it recorded as
  // applied and do not contact the robot at all.
  EXPECT_EQ(editor_.zone_reads(), 1);
  const Json saved = state_file()["zones"];
  // The text uses the zone's name from the map, Drive, and not the rule's name, Window.
  EXPECT_EQ(saved["history"][0]["text"], "Turned on the \u201cDrive\u201d no-go zone.");
  EXPECT_EQ(saved["history"][0]["zoneId"], 5);
}

TEST_F(ZonePassTest, AZoneWhoseRuleWasDeletedGoesOffOnceAndIsForgotten) {
  // The stored entry says the scheduler had switched zone 5 on. With no rule left that names it,
  // the entry is the only reason to switch the zone off again, and it is removed once that is
  // done.
  with_state(R"({"zone_applied": {"5": true}})");
  editor_.set_zones(Json::array({{{"id", 5}, {"name", "Drive"}, {"enable", true}}}));
  make(robots({SN1}));
  passes(3);
  EXPECT_EQ(editor_.writes(), std::vector<std::string>{"zone 5 off"});
  EXPECT_TRUE(applied().empty());
}

// No zones are given to the editor, so zone 5 is gone from the map as well. One read finds that
// out, the entry is dropped without a write or a banner, and the second pass has nothing left to
// ask.
TEST_F(ZonePassTest, AZoneDeletedWithItsRuleIsForgottenSilently) {
  with_state(R"({"zone_applied": {"5": true}, "zone_missing": {}})");
  make(robots({SN1}));
  passes(2);
  EXPECT_TRUE(editor_.writes().empty());
  EXPECT_TRUE(applied().empty());
  EXPECT_TRUE(banners().empty());
  EXPECT_EQ(editor_.zone_reads(), 1);
}

TEST_F(ZonePassTest, AMissingZoneIsAnnouncedOnceAndLeftAloneForAnHour) {
  config::Settings settings = robots({SN1});
  settings.zone_schedules = Json::array({window({9})});
  make(settings);
  passes(1);
  EXPECT_EQ(banners(), std::vector<std::string>{"A no-go zone rule has nothing to act on"});
  ASSERT_EQ(notices().size(), 1u);
  EXPECT_NE(notices()[0].find("A rule still names no-go zone 9, which is no longer on your map."), std::string::npos);
  // The clock now stands at 10:51:00, still inside the window. The rule still wants the zone, so
  // only the wait for a recheck keeps the passes from reading the map.
  passes(100);  // 50 minutes
  EXPECT_EQ(editor_.zone_reads(), 1);
  // Once the wait is over the map is read again, but a zone that is still missing is not announced
  // a second time.
  clock_.advance(scheduler::ZONE_RECHECK_S);
  passes(1);
  EXPECT_EQ(editor_.zone_reads(), 2);
  EXPECT_EQ(banners().size(), 1u);
  EXPECT_TRUE(editor_.writes().empty());
}

TEST_F(ZonePassTest, RainRulesActOnlyWithWeatherData) {
  config::Settings settings = robots({SN1});
  settings.zone_conditions = Json::array({{{"id", "c1"},
                                           {"name", "Soft corner"},
                                           {"enabled", true},
                                           {"trigger", "rain"},
                                           {"amount_in", 0.2},
                                           {"dry_days", 2},
                                           {"zones", {5}}}});
  editor_.set_zones(Json::array({{{"id", 5}, {"name", "Low corner"}, {"enable", false}}}));
  make(settings);
  // No rain has been set yet, so the rule can decide nothing and the robot is not even asked for
  // its zones.
  passes(2);
  EXPECT_EQ(editor_.zone_reads(), 0);
  EXPECT_TRUE(editor_.writes().empty());

  // The fake clock's own day gets 0.5, above the rule's 0.2. The zone is switched on, and an
  // active no-go zone is one closed to the robot.
  rig_->set_rain(Rain{{{"2026-06-01", 0.5}}, true});
  passes(2);
  EXPECT_EQ(editor_.writes(), std::vector<std::string>{"zone 5 on"});
  EXPECT_EQ(banners(), std::vector<std::string>{"Rain closed a no-go zone"});
}

// The window is open and the zone is off, so the missing account is the only thing that prevents a
// read and a write.
TEST_F(ZonePassTest, WithoutAnAccountThePassLeavesTheRobotAlone) {
  config::Settings settings = robots({SN1});
  settings.yarbo_email.clear();
  settings.zone_schedules = Json::array({window({5})});
  editor_.set_zones(Json::array({{{"id", 5}, {"enable", false}}}));
  make(settings);
  passes(2);
  EXPECT_EQ(editor_.zone_reads(), 0);
  EXPECT_TRUE(editor_.writes().empty());
}

TEST_F(ZonePassTest, AFailedWriteIsTriedAgainOnTheNextPass) {
  config::Settings settings = robots({SN1});
  settings.zone_schedules = Json::array({window({5})});
  editor_.set_zones(Json::array({{{"id", 5}, {"enable", false}}}));
  editor_.fail("set_nogozone_enabled", "The robot did not answer.");
  make(settings);
  passes(1);
  // A zone is recorded as applied only after its write succeeds. Recording it earlier would make
  // the next pass believe there was nothing to do.
  EXPECT_TRUE(applied().empty());
  editor_.fail("set_nogozone_enabled", "");
  passes(1);
  EXPECT_EQ(editor_.writes(), std::vector<std::string>{"zone 5 on"});
  EXPECT_EQ(applied(), (std::map<std::int64_t, bool>{{5, true}}));
}

}  // namespace
}  // namespace corvale::scheduler_glue
