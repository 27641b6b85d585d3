// The alert loop over a real recording with a fake clock: passes that raise and deliver alerts
// with the robot's name when several are watched, the engine of a yard with nothing known, the
// off-map stop through a fake fleet and its banner from the samples after it, firmware notices
// on their own count, a host sleep, and a delivery that waited for the internet filed twice.
#include "app/service/alert_loop.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/base/json_text.h"
#include "app/base/protocol.h"
#include "app/routes/page_scope.h"
#include "tests/app/service/square_yard.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_fleet.h"
#include "tests/fakes/log_capture.h"
#include "tests/fakes/sample_writer.h"
#include "tests/fakes/temp_dir.h"

namespace corvale::alert_loop {
namespace {

using testing::Columns;

// Serials of the two robots, used as keys for samples, engines, links and alert history alike.
const std::string SN1 = "SERIAL0001";
const std::string SN2 = "SERIAL0002";
// What the mail hook throws while online_ is false, worded like a failed name lookup.
constexpr const char* OFFLINE = "Could not resolve host smtp.example: Temporary failure in name resolution";

// Runs a real AlertLoop on a real database in a temporary folder. A test calls make() with its
// settings, writes samples with sample(), runs loop_->pass() by hand and reads the results from
// the screen banners and the alert history. Time moves only when a test advances clock_, so ages
// and delays are exact.
class AlertLoopTest : public ::testing::Test {
 protected:
  // Storage and writer open the same database file, so the loop reads through store_ what the
  // tests add through writer_.
  AlertLoopTest() {
    store_ = std::make_unique<storage::Storage>(dir_.path() / "corvale.db",
                                                storage::StorageOptions{.flush_timer = false}, clock_);
    writer_ = std::make_unique<testing::SampleWriter>(dir_.path() / "corvale.db");
  }

  // Builds the loop anew for these settings. The old loop goes first because it was given a
  // reference to the settings object that is replaced next. Store, folder and clock carry over, so
  // a second make() in one test continues with the same recording and files.
  void make(config::Settings settings) {
    loop_.reset();
    settings_ = std::make_unique<config::LiveSettings>(std::move(settings), dir_.path() / "config.json");
    Hooks hooks;
    hooks.watched_serials = [this] { return page_scope::watched_serials(settings_->copy(), store_->serials()); };
    // Falls back to the serial when no configured robot matches or its name is empty.
    hooks.robot_name = [this](const std::string& serial) {
      for (const auto& robot : settings_->copy().robots) {
        if (robot.serial == serial && !robot.name.empty()) return robot.name;
      }
      return serial;
    };
    hooks.online = [this] { return online_.load(); };
    // Counts before it throws, so mails_ holds attempts, including the failed ones.
    hooks.mail = [this](const smtp_client::Mail&) {
      ++mails_;
      if (!online_) throw std::runtime_error(OFFLINE);
    };
    // A fixed session id, which the host sleep test finds again in the stored gaps.
    hooks.recording_session = [] { return std::optional<std::int64_t>(7); };
    hooks.recording = [this] { return recording_.load(); };
    loop_ = std::make_unique<AlertLoop>(Parts{*settings_, *store_, dir_.path(), clock_, &fleet_, std::move(hooks)});
  }

  // The robots share one host, the address under which pass_with_link() asks the fake fleet for
  // its link.
  static config::Settings robots(const std::vector<std::pair<std::string, std::string>>& named) {
    config::Settings settings;
    for (const auto& [serial, name] : named) {
      settings.robots.push_back({.host = "10.0.0.1", .serial = serial, .name = name});
    }
    return settings;
  }

  // Writes a sample dated age seconds before the clock's present time, so advance the clock first
  // if the sample must come after an event. Each serial gets one session, started at its first
  // sample; an empty serial is stored as a default Serial.
  void sample(const std::string& serial, double age, Columns columns) {
    const storage::Serial which = serial.empty() ? storage::Serial() : storage::Serial(serial);
    if (!sessions_.contains(serial)) sessions_[serial] = writer_->start_session(which);
    writer_->add(sessions_[serial], clock_.wall() - age, which, columns);
  }

  // Titles in the order the screen lists them; the tests read the latest from the back.
  std::vector<std::string> banner_titles() {
    std::vector<std::string> titles;
    for (const auto& banner : loop_->screen()->recent()) titles.push_back(banner.title);
    return titles;
  }

  // Returns the deliveries of the first history row with this key, as parsed JSON. The result is
  // null both when there is no such row and when the row holds no delivery text.
  Json delivered(const std::string& serial, const std::string& key) {
    for (const auto& row : store_->alert_history(serial)) {
      if (row["key"].text_or("") == key) return json_text::parse(row["delivered"].text_or("null"));
    }
    return nullptr;
  }

  // One pass beside the fleet's link watchdog: its clock steps whenever both sleep, and the
  // robot grants control as soon as it is asked.
  void pass_with_link(const std::string& serial) {
    fleet_.get("10.0.0.1", serial, 1883);
    std::size_t granted = 0;
    std::atomic<bool> done{false};
    // The pass sleeps on the fleet's clock while it works the link, so it needs a thread of its
    // own while this one steps that clock.
    std::thread caller([&] {
      loop_->pass();
      done = true;
    });
    // The limit uses real time, since the fake clock moves only when stepped.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done && std::chrono::steady_clock::now() < give_up) {
      // With fewer than two sleepers, the pass or the watchdog is still working, and a step now
      // would move time on under it.
      if (fleet_.clock.sleepers() < 2) {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        continue;
      }
      // Grants once for each rise in the number of requests: after the first, asks is 1 and
      // granted becomes 1, so the next round steps the clock. Granting comes before stepping, so
      // no time passes while a request is open.
      const std::size_t asks = fleet_.line(serial).sent_of(protocol::command::GET_CONTROLLER).size();
      if (asks > granted) {
        granted = asks;
        fleet_.line(serial).grant();
      } else {
        fleet_.clock.step();
      }
    }
    caller.join();
  }

  // Puts SN1 at x 30, y 5, outside the saved yard, with its wheels turning. The stop argument
  // decides whether the loop may halt it.
  void off_the_map(bool stop) {
    config::Settings settings = robots({{SN1, "Front"}});
    settings.stop_if_off_map = stop;
    make(settings);
    store_->save_map(testing::square_yard(), SN1);
    sample(SN1, 5, testing::positioned(0, 0, 4, {{"x", 30.0}, {"y", 5.0}, {"wheel_left", 0.4}, {"wheel_right", 0.4}}));
  }

  // Members are destroyed in reverse order, so the folder outlives the store and writer that have
  // a file open in it.
  testing::TempDir dir_;
  testing::FakeClock clock_{1780308030.0};
  std::unique_ptr<storage::Storage> store_;
  std::unique_ptr<testing::SampleWriter> writer_;
  std::map<std::string, std::int64_t> sessions_;
  std::unique_ptr<config::LiveSettings> settings_;
  // Has a clock of its own, apart from clock_: pass_with_link() steps this one, while sample ages
  // and alert times follow clock_.
  testing::FakeFleet fleet_;
  // Atomic because the hooks can run on the caller thread of pass_with_link().
  std::atomic<bool> online_{true};
  std::atomic<bool> recording_{false};
  std::atomic<int> mails_{0};
  // Declared last so that it is destroyed first, before the settings, store, clock and fleet it
  // refers to.
  std::unique_ptr<AlertLoop> loop_;
};

TEST_F(AlertLoopTest, WithTwoRobotsEachTitleNamesItsRobotAndWithOneTheLabelStandsAlone) {
  make(robots({{SN1, "Front"}, {SN2, "Back"}}));
  sample(SN1, 5, testing::positioned(1, 1, 4, {{"error_code", 12}}));
  sample(SN2, 5, testing::positioned(2, 2, 4, {{"error_code", 7}}));
  loop_->pass();
  EXPECT_EQ(banner_titles(), (std::vector<std::string>{"Error reported \u2014 Front", "Error reported \u2014 Back"}));
  // Each raise is filed with its deliveries: the notifier's own screen channel, then the page's.
  EXPECT_EQ(delivered(SN1, "error").size(), 2u);
  EXPECT_EQ(delivered(SN1, "error")[1]["channel"], "screen");

  make(robots({{SN1, "Front"}}));
  sample(SN1, 1, {{"error_code", 99}});
  // The error was already raised by the first loop in the same folder; clearing it lets this pass
  // raise it afresh, now without the robot's name.
  loop_->engine_for(SN1)->clear("error");
  loop_->pass();
  EXPECT_EQ(banner_titles().back(), "Error reported");
}

TEST_F(AlertLoopTest, ARobotKnownByAddressOnlyIsWatchedThroughTheSerialsTheRecordingHolds) {
  // The robot has no serial in the settings, so the watched serial can come only from the store,
  // where the sample below puts SN2.
  config::Settings settings;
  settings.robots.push_back({.host = "10.0.0.9"});
  make(settings);
  sample(SN2, 5, testing::positioned(1, 1, 4, {{"error_code", 3}}));
  loop_->pass();
  EXPECT_EQ(banner_titles(), (std::vector<std::string>{"Error reported"}));
  EXPECT_EQ(loop_->engines().size(), 1u);
  EXPECT_EQ(loop_->engines()[0].first, SN2);
}

TEST_F(AlertLoopTest, WithNoRobotAndNoRecordingOneEngineWatchesTheEmptySerialAndKeepsItsStateAsDefault) {
  make({});
  sample("", 5, {{"error_code", 4}});
  loop_->pass();
  const auto engines = loop_->engines();
  ASSERT_EQ(engines.size(), 1u);
  EXPECT_EQ(engines[0].first, "");
  EXPECT_EQ(state_file_name(""), "default.json");
  // A slash or space becomes a dash, so a serial cannot point into another folder.
  EXPECT_EQ(state_file_name("SN/1 x"), "SN-1-x.json");
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "alerts" / "default.json"));
  EXPECT_EQ(banner_titles(), (std::vector<std::string>{"Error reported"}));
  EXPECT_EQ(store_->alert_history(std::string()).size(), 1u);
}

TEST_F(AlertLoopTest, OffTheMapWithTheStopSwitchedOffRaisesTheAlertAndStopsNothing) {
  off_the_map(false);
  loop_->pass();
  EXPECT_EQ(banner_titles(), (std::vector<std::string>{"Off the map"}));
  // No link was even requested from the fleet. The second pass finds the robot still off the map
  // and adds no second banner.
  EXPECT_EQ(fleet_.gets, 0);
  loop_->pass();
  EXPECT_EQ(banner_titles().size(), 1u);
}

TEST_F(AlertLoopTest, OffTheMapWithTheStopOnHaltsTheRobotEndsItsJobAndSaysWhetherItTook) {
  off_the_map(true);
  // Must exist before the pass, or the log line checked below is missed.
  testing::LogCapture log;
  pass_with_link(SN1);
  const auto sent = fleet_.line(SN1).names();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(fleet_.line(SN1).sent_of(protocol::command::DSTOP).size(), 1u);
  EXPECT_EQ(fleet_.line(SN1).sent_of(protocol::command::STOP).size(), 1u);
  // Both commands were sent once, so comparing their positions proves that the halt went out
  // before the command that ends the job.
  const auto dstop = std::find(sent.begin(), sent.end(), std::string(protocol::command::DSTOP));
  const auto stop = std::find(sent.begin(), sent.end(), std::string(protocol::command::STOP));
  EXPECT_LT(dstop, stop);
  EXPECT_TRUE(log.contains("STOPPED " + SN1 + ": it left the edge of its own map"));
  // The banner waits for the samples after the stop: none yet, so the stop may not have taken.
  EXPECT_EQ(banner_titles(), (std::vector<std::string>{"Off the map"}));
  // No sample has arrived since the stop, so after 20 seconds the loop reports only that the stop
  // was sent, with critical severity.
  clock_.advance(20);
  loop_->pass();
  EXPECT_EQ(banner_titles().back(), STOP_SENT_TITLE);
  EXPECT_EQ(loop_->screen()->recent().back().body, STOP_SENT_TEXT);
  EXPECT_EQ(loop_->screen()->recent().back().severity, "critical");
}

TEST_F(AlertLoopTest, TheStoppedBannerNeedsTheWheelsAtRestAfterTheStop) {
  struct Case {
    const char* name;
    std::optional<double> wheels;  // absent: no sample after the stop
    std::string_view title;
  };
  for (const Case& c : {Case{"still", 0.0, STOPPED_TITLE}, Case{"turning", 0.3, STOP_SENT_TITLE},
                        Case{"unheard", std::nullopt, STOP_SENT_TITLE}}) {
    SCOPED_TRACE(c.name);
    // Each case starts on an empty database. The loop goes before the store it uses, both file
    // users close before the folder is emptied, and the session ids are dropped because they
    // belong to the deleted file.
    loop_.reset();
    store_.reset();
    writer_.reset();
    sessions_.clear();
    std::filesystem::remove_all(dir_.path());
    std::filesystem::create_directories(dir_.path());
    store_ = std::make_unique<storage::Storage>(dir_.path() / "corvale.db",
                                                storage::StorageOptions{.flush_timer = false}, clock_);
    writer_ = std::make_unique<testing::SampleWriter>(dir_.path() / "corvale.db");
    off_the_map(true);
    pass_with_link(SN1);
    clock_.advance(20);
    // The clock has moved 20 seconds, so an age of 1 dates this sample 19 seconds after the stop.
    // Wheels at 0.0 confirm the halt; 0.3, or no sample at all, does not.
    if (c.wheels) sample(SN1, 1, {{"wheel_left", *c.wheels}, {"wheel_right", *c.wheels}});
    loop_->pass();
    EXPECT_EQ(banner_titles().back(), c.title);
    if (c.title == STOPPED_TITLE) {
      EXPECT_EQ(loop_->screen()->recent().back().body, STOPPED_TEXT);
    }
  }
}

TEST_F(AlertLoopTest, FirmwareIsCheckedOnPassesOneSixteenAndThirtyOneEvenWithAlertsOff) {
  config::Settings settings = robots({{SN1, "Front"}});
  settings.alerts_enabled = false;
  make(settings);
  sample(SN1, 30, {{"fw_version", "1.1"}});
  std::vector<int> noticed;
  for (int pass = 1; pass <= 31; ++pass) {
    // Rewritten before each pass so that a check always has 1.0 to compare with the recorded 1.1.
    // The temporary stream closes at the end of the statement, so the file is complete when the
    // pass reads it.
    std::ofstream(dir_.path() / "firmware_seen.json") << R"({")" << SN1 << R"(": {"fw_version": "1.0"}})";
    const std::size_t before = banner_titles().size();
    loop_->pass();
    if (banner_titles().size() > before) noticed.push_back(pass);
  }
  // A check runs on the first pass and then on every fifteenth after it; the passes between leave
  // the banners alone.
  EXPECT_EQ(noticed, (std::vector<int>{1, 16, 31}));
  EXPECT_EQ(banner_titles().front(), "Firmware changed");
  EXPECT_EQ(loop_->screen()->recent().front().body, "System firmware: 1.0 \u2192 1.1");
  EXPECT_TRUE(store_->alert_history(SN1).empty());

  // A new loop would check on its first pass, so the silence here comes from the switch. Its
  // screen also starts empty, without the earlier banners.
  settings.firmware_alerts = false;
  make(settings);
  std::ofstream(dir_.path() / "firmware_seen.json") << R"({")" << SN1 << R"(": {"fw_version": "1.0"}})";
  loop_->pass();
  EXPECT_TRUE(banner_titles().empty());
}

TEST_F(AlertLoopTest, FirmwareDetailSaysWhatChangedAndWhenAModuleIsNew) {
  // Changes are joined with semicolons. A missing old version marks a module as new and adds the
  // closing advice.
  EXPECT_EQ(firmware_detail({{"System firmware", "1.0", "1.1"}, {"Lawn Mower firmware", std::nullopt, "2.0"}}),
            "System firmware: 1.0 \u2192 1.1; Lawn Mower firmware: now 2.0 (first time this module has been "
            "attached). If you just attached this module for the first time, you can ignore this.");
  EXPECT_EQ(firmware_detail({}), "");
}

TEST_F(AlertLoopTest, ASuspendMovesAwakeSinceAndAClockChangeOnlyRecordsTheGap) {
  make(robots({{SN1, "Front"}}));
  EXPECT_EQ(loop_->host_awake_since(), clock_.wall());
  clock_.advance(7200);
  const double now = clock_.wall();
  // A clock change is stored as a gap but leaves the awake time at the loop's start, 7200 seconds
  // ago. Only the suspension below moves it, to the end of its gap.
  loop_->on_host_gap({now - 100, now - 40, std::string(hostsleep::CLOCK_CHANGE)});
  EXPECT_EQ(loop_->host_awake_since(), now - 7200);
  loop_->on_host_gap({now - 3600, now - 10, std::string(hostsleep::SUSPENDED)});
  EXPECT_EQ(loop_->host_awake_since(), now - 10);
  const auto gaps = store_->sleep_gaps();
  ASSERT_EQ(gaps.size(), 2u);
  EXPECT_EQ(gaps[0]["kind"].text_or(""), "suspended");
  EXPECT_EQ(gaps[0]["session_id"].integer(), 7);
  // Heard an hour ago, but awake for only 10 s: the silence counts from the wake.
  sample(SN1, 3600, {{"battery_capacity", 50}});
  EXPECT_EQ(loop_->alert_state(SN1).get("_awake_since").real(), now - 10);
  loop_->pass();
  EXPECT_TRUE(banner_titles().empty());
  // Now 910 seconds have passed since the wake, enough for the lost contact alert that 10 seconds
  // did not raise.
  clock_.advance(900);
  loop_->pass();
  EXPECT_EQ(banner_titles(), (std::vector<std::string>{"Lost contact with the robot"}));
}

TEST_F(AlertLoopTest, ADeliveryThatWaitedForTheInternetIsFiledAgainWithItsResult) {
  config::Settings settings = robots({{SN1, "Front"}});
  settings.notify_screen = false;
  settings.notify_email = true;
  settings.smtp_host = "smtp.example";
  settings.smtp_to = "owner@example.com";
  make(settings);
  // Set before the pass so that the first mail fails and is kept waiting.
  online_ = false;
  sample(SN1, 5, {{"error_code", 12}});
  loop_->pass();
  Json first = delivered(SN1, "error");
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0]["channel"], "email");
  EXPECT_EQ(first[0]["detail"], notify::WAITING_NOTE);
  EXPECT_EQ(loop_->waiting(), 1u);

  // A settings save meanwhile rebuilds the notifier; the waiting mail goes with it.
  loop_->rebuild_notifier();
  online_ = true;
  // 61 seconds is reported as 1 minute late.
  clock_.advance(61);
  loop_->pass();
  Json second = delivered(SN1, "error");
  // The late result replaces the email entry in the same filing; the second delivery stays as it
  // was.
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[0]["ok"], true);
  EXPECT_EQ(second[0]["detail"], "1 min late, once the internet was back");
  EXPECT_EQ(second[1], first[1]);
  EXPECT_EQ(loop_->waiting(), 0u);
  // One failed attempt while offline and one that went through.
  EXPECT_EQ(mails_.load(), 2);
}

TEST_F(AlertLoopTest, TheWakeLockIsWantedOnlyWhileSomethingRecordsAndKeepAwakeIsOn) {
  // Tries all four combinations. The recording flag flips under a live loop, so the answer must
  // follow the hook at each call.
  for (bool keep : {false, true}) {
    config::Settings settings;
    settings.keep_awake = keep;
    make(settings);
    for (bool recording : {false, true}) {
      recording_ = recording;
      EXPECT_EQ(loop_->wake_lock_wanted(), keep && recording) << keep << recording;
    }
  }
}

}  // namespace
}  // namespace corvale::alert_loop
