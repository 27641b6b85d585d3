// The recorder service over a hand-driven transport and a real store on a fake clock: start
// and stop, health, the kept errors, the restart that never runs two recorders, and the
// snapshot, progress and data-saver threads, whose minutes pass in milliseconds.
#include "app/recording/recorder_service.h"

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/transport/transport.h"
#include "tests/app/store/storage_fixture.h"
#include "tests/fakes/live_transport.h"
#include "tests/fakes/log_capture.h"
#include "tests/fakes/sample_writer.h"
#include "tests/fakes/threads.h"
#include "tests/fakes/wait.h"
#include "vandrel/exceptions.h"

namespace corvale::recorder_service {
namespace {

using testing::Columns;
using testing::eventually;
using testing::LiveTransport;

const std::string SN = "SN1";

// A data-saver switch the test flips, counting how often the service reads it: every
// data-saver decision and every progress pass reads it first thing after waking.
struct Saver {
  std::atomic<bool> on{false};
  std::atomic<int> reads{0};
  DataSaverSwitch reader() {
    return [this] {
      ++reads;
      return on.load();
    };
  }
};

class ServiceTest : public testing::StoreTest {
 protected:
  void SetUp() override {
    store_ = open();
    writer_ = std::make_unique<testing::SampleWriter>(db_path());
    rows_session_ = writer_->start_session(SN, "rows of the test");
  }
  void TearDown() override {
    service_.reset();  // joins its threads before the store goes
  }

  // A service whose every start gets a new LiveTransport, prepared by `prepare_`.
  RecorderService& make(ServiceOptions options = {}) {
    if (!options.serial) options.serial = SN;
    if (!options.data_saver) options.data_saver = saver_.reader();
    options.restart_wait_s = 0.05;
    service_ = std::make_unique<RecorderService>(
        *store_,
        [this]() -> std::shared_ptr<transport::Transport> {
          if (factory_failure_) factory_failure_();
          auto transport = std::make_shared<LiveTransport>(clock_, std::vector<std::string>{SN});
          if (prepare_) prepare_(*transport);
          transports_.push_back(transport);
          return transport;
        },
        std::move(options), clock_);
    return *service_;
  }
  LiveTransport& transport() { return *transports_.back(); }

  // A row of `kind` for the robot, `age` seconds old now.
  void row(std::string_view kind, double age, const Columns& columns) {
    std::int64_t id = writer_->add(rows_session_, clock_.wall() - age, SN, columns);
    writer_->exec("UPDATE samples SET kind = '" + std::string(kind) + "' WHERE id = " + std::to_string(id));
  }
  void heartbeat(double age = 0, int working_state = 1) {
    row("heart_beat", age, {{"hb_working_state", working_state}});
  }
  void job(double age, Columns columns) { row("device_msg", age, columns); }

  // Moves the clock by `seconds` and waits until the `wakes` loops that read the data-saver
  // switch on waking have done their pass and sleep again (with `sleepers` threads asleep).
  void pass(double seconds, int wakes, std::size_t sleepers) {
    ASSERT_TRUE(clock_.wait_for_sleepers(sleepers));
    int before = saver_.reads;
    clock_.advance(seconds);
    ASSERT_TRUE(eventually([&] { return saver_.reads >= before + wakes; }));
    ASSERT_TRUE(clock_.wait_for_sleepers(sleepers));
  }

  std::int64_t session_samples(std::int64_t session, std::string_view kind) const {
    return count("SELECT COUNT(*) FROM samples WHERE session_id = " + std::to_string(session) + " AND kind = '" +
                 std::string(kind) + "'");
  }

  std::unique_ptr<storage::Storage> store_;
  std::unique_ptr<testing::SampleWriter> writer_;
  std::int64_t rows_session_ = 0;
  Saver saver_;
  std::function<void()> factory_failure_;
  std::function<void(LiveTransport&)> prepare_;
  std::vector<std::shared_ptr<LiveTransport>> transports_;
  std::unique_ptr<RecorderService> service_;
};

// ---- start and stop ----

TEST_F(ServiceTest, StartsOnceStopsOnceAndKeepsTheLastSession) {
  RecorderService& service = make();
  EXPECT_FALSE(service.stop());
  EXPECT_EQ(service.status()["sessionId"], nullptr);

  ASSERT_TRUE(service.start("a note"));
  EXPECT_FALSE(service.start());
  EXPECT_TRUE(service.running());
  Json running = service.status();
  ASSERT_TRUE(running["sessionId"].is_number_integer());
  EXPECT_EQ(running["startedAt"], clock_.wall());
  EXPECT_EQ(running["error"], nullptr);
  clock_.advance(12.5);
  EXPECT_EQ(service.uptime(), 12.5);
  EXPECT_EQ(service.status()["elapsed"], 12.5);
  EXPECT_EQ(transports_.size(), 1u);  // the refused start built nothing

  transport().deliver(testing::status_message(SN, clock_.wall()));
  EXPECT_TRUE(service.stop());
  EXPECT_FALSE(service.stop());
  EXPECT_FALSE(service.running());
  Json stopped = service.status();
  EXPECT_EQ(stopped["sessionId"], running["sessionId"]);
  EXPECT_EQ(stopped["startedAt"], nullptr);
  EXPECT_EQ(stopped["elapsed"], 0.0);
  EXPECT_EQ(stopped["state"], "stopped");
  EXPECT_EQ(service.uptime(), 0.0);
  EXPECT_EQ(service.transport(), nullptr);

  std::string session = std::to_string(running["sessionId"].get<std::int64_t>());
  EXPECT_EQ(peek().scalar("SELECT transport || '|' || note FROM sessions WHERE id = " + session).text(),
            "cloud|a note");
  EXPECT_EQ(count("SELECT COUNT(*) FROM sessions WHERE ended_at IS NULL AND id = " + session), 0);
  EXPECT_EQ(session_samples(running["sessionId"], "device_msg"), 1);
}

TEST_F(ServiceTest, HealthMovesFromSearchingToRecordingToWaiting) {
  RecorderService& service = make({.snapshots = false});
  EXPECT_EQ(service.health().to_json(),
            (Json{{"connected", false}, {"state", "stopped"}, {"secondsSinceMessage", nullptr}, {"host", nullptr}}));
  ASSERT_TRUE(service.start());
  EXPECT_EQ(service.health().state, STATE_SEARCHING);  // not connected, never heard

  transport().set_connected(true);
  transport().set_host("192.168.1.40");
  EXPECT_EQ(service.health().state, STATE_RECORDING);  // connected, nothing heard yet
  transport().deliver(testing::heartbeat_message(SN, clock_.wall() - 0.04));
  EXPECT_EQ(
      service.health().to_json(),
      (Json{{"connected", true}, {"state", "recording"}, {"secondsSinceMessage", 0.0}, {"host", "192.168.1.40"}}));
  clock_.advance(59.9);
  EXPECT_EQ(service.health().state, STATE_RECORDING);
  clock_.advance(10.1);
  EXPECT_EQ(service.health().state, STATE_WAITING);  // 70 s of silence, link up
  EXPECT_EQ(service.status()["secondsSinceMessage"], 70.0);
  transport().set_connected(false);
  EXPECT_EQ(service.health().state, STATE_WAITING);  // heard before
  EXPECT_EQ(service.status()["running"], true);
}

TEST_F(ServiceTest, ARefusedSignInIsToldApartFromANetworkFailure) {
  RecorderService& service = make();
  struct Case {
    const char* name;
    std::function<void()> factory_failure;
    std::function<void()> start_failure;
    bool started;
    bool refused;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"the factory's sign-in is refused", [] { throw vandrel::AuthenticationError("Invalid username or password"); },
       nullptr, false, true, "Invalid username or password"},
      {"the factory cannot reach the cloud", [] { throw vandrel::MqttConnectionError("MQTT connection failed"); },
       nullptr, false, false, "MQTT connection failed"},
      {"the factory has no account", [] { throw transport::TransportError("Sign in first."); }, nullptr, false, false,
       "Sign in first."},
      {"the transport's sign-in is refused", nullptr,
       [] { throw vandrel::AuthenticationError("Invalid username or password"); }, true, true,
       "Invalid username or password"},
      {"the transport cannot reach the cloud", nullptr, [] { throw vandrel::YarboSDKError("Failed to fetch"); }, true,
       false, "Failed to fetch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    factory_failure_ = c.factory_failure;
    prepare_ = [&](LiveTransport& transport) { transport.fail_start(c.start_failure); };
    EXPECT_EQ(service.start(), c.started);
    // A recording whose transport failed ends by itself and keeps the failure.
    ASSERT_TRUE(eventually([&] { return !service.running(); }));
    EXPECT_EQ(service.sign_in_refused(), c.refused);
    EXPECT_EQ(service.status()["error"], c.error);
  }
  factory_failure_ = nullptr;
  prepare_ = nullptr;
  ASSERT_TRUE(service.start());
  EXPECT_FALSE(service.sign_in_refused());
  EXPECT_EQ(service.status()["error"], nullptr);
}

TEST_F(ServiceTest, StopThenStartGivesANewSessionAndNeverTwoWriters) {
  testing::LogCapture log;
  RecorderService& service = make({.snapshots = false});
  ASSERT_TRUE(service.start());
  std::int64_t first = service.status()["sessionId"];
  LiveTransport& slow = transport();
  slow.hold_stop();  // the first recorder cannot let go of its transport

  EXPECT_TRUE(service.stop(0.05));
  EXPECT_FALSE(service.running());
  EXPECT_EQ(service.status()["state"], "stopped");
  // Its recorder thread still runs, so nothing new starts beside it.
  EXPECT_FALSE(service.start());
  EXPECT_EQ(service.status()["error"], "the last recording has not finished stopping yet");
  EXPECT_EQ(transports_.size(), 1u);
  EXPECT_TRUE(log.contains("not starting: the last recording has not finished stopping yet"));

  // Once it lets go, within the wait, the next start goes ahead.
  auto release = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    slow.release_stop();
  });
  ASSERT_TRUE(eventually([&] { return service.start(); }));
  release.get();
  std::int64_t second = service.status()["sessionId"];
  EXPECT_NE(second, first);
  EXPECT_EQ(transports_.size(), 2u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sessions WHERE ended_at IS NULL AND transport = 'cloud'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sessions WHERE ended_at IS NOT NULL AND id = " + std::to_string(first)), 1);

  service.stop();
  ASSERT_TRUE(service.start());
  EXPECT_NE(service.status()["sessionId"], second);
}

// ---- side threads ----

TEST_F(ServiceTest, SnapshotsComeFiveSecondsAfterStartThenEveryFiveMinutes) {
  RecorderService& service = make();
  prepare_ = [](LiveTransport& transport) {
    transport.answer(LiveTransport::STATUS, {{"BatteryMSG", {{"capacity", 61}}}});
  };
  ASSERT_TRUE(service.start());
  std::int64_t session = service.status()["sessionId"];
  // The thread names itself once it runs.
  EXPECT_TRUE(eventually([] { return testing::threads_named("snapshots") == 1; }));
  // Nothing is asked just before `seconds` more have passed; then snapshot `nth` is stored.
  auto snapshot_due_in = [&](double seconds, int nth) {
    ASSERT_TRUE(clock_.wait_for_sleepers(3));
    clock_.advance(seconds - 0.1);
    ASSERT_TRUE(clock_.wait_for_sleepers(3));
    EXPECT_EQ(transport().asked(LiveTransport::STATUS), nth - 1);
    clock_.advance(0.1);
    ASSERT_TRUE(eventually([&] { return service.snapshots_stored() == nth; }));
  };
  snapshot_due_in(5, 1);
  snapshot_due_in(300, 2);

  // A robot that does not answer costs a warning and nothing else.
  transport().fail(LiveTransport::STATUS, "no device message in the reply for SN1");
  testing::LogCapture log;
  ASSERT_TRUE(clock_.wait_for_sleepers(3));
  clock_.advance(300);
  ASSERT_TRUE(log.wait_for("could not ask the robot for a status snapshot: no device message in the reply for SN1"));
  EXPECT_EQ(service.status()["snapshots"], 2);

  service.stop();
  EXPECT_EQ(session_samples(session, "device_msg"), 2);
  EXPECT_EQ(peek()
                .scalar("SELECT COUNT(*) FROM samples WHERE session_id = " + std::to_string(session) +
                        " AND battery_capacity = 61")
                .integer(),
            2);
  EXPECT_TRUE(eventually([] { return testing::threads_named("snapshots") == 0; }));
}

TEST_F(ServiceTest, ProgressIsAskedOnlyForAJobWhoseProgressIsNotAlreadyArriving) {
  struct Case {
    const char* name;
    Columns status;     // the newest job status row
    double status_age;  // seconds
    std::optional<double> progress_age;
    bool asked;
  };
  const std::vector<Case> cases = {
      {"no job status at all", {}, 0, std::nullopt, false},
      {"working, progress 10 s old", {{"planning_status", 2}}, 5, 10.0, false},
      {"working, progress 25 s old", {{"planning_status", 2}}, 5, 25.0, true},
      {"starting, no progress", {{"planning_status", 1}}, 5, std::nullopt, true},
      {"working, but the status is 181 s old", {{"planning_status", 3}}, 181, std::nullopt, false},
      {"parked, progress 100 s old", {{"planning_status", 0}, {"planning_paused", 2}}, 5, 100.0, false},
      {"parked, progress 301 s old", {{"planning_status", 0}, {"planning_paused", 2}}, 5, 301.0, true},
      {"idle", {{"planning_status", 0}, {"planning_paused", 0}}, 5, std::nullopt, false},
      {"a status that is not a number", {{"planning_status", "busy"}}, 5, std::nullopt, false},
  };
  RecorderService& service = make({.snapshots = false});
  prepare_ = [](LiveTransport& transport) { transport.answer(LiveTransport::PROGRESS, {{"areaDone", 3}}); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writer_->exec("DELETE FROM samples");
    if (!c.status.empty()) job(c.status_age, c.status);
    if (c.progress_age) row("plan_feedback", *c.progress_age, {});
    ASSERT_TRUE(service.start());
    EXPECT_EQ(service.progress_once(), c.asked);
    EXPECT_EQ(transport().asked(LiveTransport::PROGRESS), c.asked ? 1 : 0);
    service.stop();
  }
  EXPECT_EQ(service.progress_stored(), 3);
}

TEST_F(ServiceTest, AJobParkedOnTheDockIsAskedForProgressAtMostOncePerPass) {
  RecorderService& service = make({.snapshots = false});
  prepare_ = [](LiveTransport& transport) { transport.answer(LiveTransport::PROGRESS, {{"areaDone", 3}}); };
  ASSERT_TRUE(service.start());
  std::int64_t session = service.status()["sessionId"];
  auto progress_pass = [&] {
    job(0, {{"planning_status", 0}, {"planning_paused", 2}});
    // Every 10 s the data saver reads the switch; every 30 s the progress loop does too.
    pass(10, 1, 2);
    pass(10, 1, 2);
    pass(10, 2, 2);
  };
  progress_pass();
  EXPECT_EQ(transport().asked(LiveTransport::PROGRESS), 1);
  // The reading just stored is progress within 300 s itself, so nothing more is asked
  // until it is 300 s old.
  for (int round = 0; round < 9; ++round) progress_pass();
  EXPECT_EQ(transport().asked(LiveTransport::PROGRESS), 1);
  progress_pass();
  EXPECT_EQ(transport().asked(LiveTransport::PROGRESS), 2);
  service.stop();
  EXPECT_EQ(session_samples(session, "plan_feedback"), 2);
}

TEST_F(ServiceTest, TheDataSaverLeavesTheStreamOffAndReadsOnlyAnAwakeRobot) {
  saver_.on = true;
  RecorderService& service = make({.snapshots = false});
  prepare_ = [](LiveTransport& transport) {
    transport.answer(LiveTransport::STATUS, {{"StateMSG", {{"working_state", 1}}}});
    transport.answer(LiveTransport::PROGRESS, {{"areaDone", 3}});
  };
  ASSERT_TRUE(service.start());
  // With snapshots off no snapshot thread runs, yet the saver takes readings below.
  EXPECT_EQ(testing::threads_named("snapshots"), 0);
  EXPECT_EQ(transport().stream_switches(), std::vector<bool>{false});  // before start
  EXPECT_FALSE(transport().streaming());

  // Asleep (no heartbeat within 120 s): nothing is asked, the stream stays off.
  heartbeat(121);
  pass(10, 1, 2);
  pass(10, 1, 2);
  pass(10, 2, 2);  // the progress loop is skipped while the saver is on
  EXPECT_EQ(transport().asked(LiveTransport::STATUS), 0);
  EXPECT_EQ(transport().asked(LiveTransport::PROGRESS), 0);
  EXPECT_EQ(transport().stream_switches(), std::vector<bool>{false});

  // Awake without a job: a reading at once, then one per 120 s.
  heartbeat();
  pass(10, 1, 2);
  EXPECT_EQ(transport().asked(LiveTransport::STATUS), 1);
  for (int tick = 0; tick < 11; ++tick) {
    heartbeat();
    pass(10, tick % 3 == 1 ? 2 : 1, 2);
  }
  EXPECT_EQ(transport().asked(LiveTransport::STATUS), 1);
  heartbeat();
  pass(10, 1, 2);
  EXPECT_EQ(transport().asked(LiveTransport::STATUS), 2);
  EXPECT_EQ(transport().asked(LiveTransport::PROGRESS), 0);

  // Awake and working: a reading every 20 s, progress at once and then every 120 s.
  job(0, {{"planning_status", 2}});
  heartbeat();
  pass(10, 1, 2);
  EXPECT_EQ(transport().asked(LiveTransport::STATUS), 2);  // 10 s since the last
  EXPECT_EQ(transport().asked(LiveTransport::PROGRESS), 1);
  heartbeat();
  pass(10, 2, 2);
  EXPECT_EQ(transport().asked(LiveTransport::STATUS), 3);
  EXPECT_EQ(transport().asked(LiveTransport::PROGRESS), 1);
  EXPECT_EQ(service.snapshots_stored(), 3);

  // The owner turns the saver off: the stream comes back at the next tick.
  saver_.on = false;
  pass(10, 1, 2);
  EXPECT_EQ(transport().stream_switches(), (std::vector<bool>{false, true}));
  EXPECT_TRUE(transport().streaming());
  EXPECT_EQ(transport().asked(LiveTransport::STATUS), 3);
}

TEST_F(ServiceTest, ASwitchThatFailsCountsAsOff) {
  RecorderService& service = make({.snapshots = false, .data_saver = []() -> bool { throw ValueError("unreadable"); }});
  ASSERT_TRUE(service.start());
  EXPECT_EQ(transport().stream_switches(), std::vector<bool>{true});
  EXPECT_TRUE(transport().streaming());
}

TEST_F(ServiceTest, RediscoveryAsksTheLocateFunctionAndSurvivesItsFailure) {
  testing::LogCapture log;
  std::function<std::optional<std::string>(const std::string&)> locate = [](const std::string& serial) {
    return serial == SN ? std::optional<std::string>("10.0.0.9") : std::nullopt;
  };
  EXPECT_EQ(make({.locate = [&](const std::string& serial) { return locate(serial); }}).rediscover(), "10.0.0.9");
  EXPECT_TRUE(log.contains("found SN1 at 10.0.0.9"));
  locate = [](const std::string&) -> std::optional<std::string> { throw ValueError("no network"); };
  EXPECT_EQ(service_->rediscover(), std::nullopt);
  EXPECT_TRUE(log.contains("rediscovery failed: no network"));
  EXPECT_EQ(make().rediscover(), std::nullopt);  // no locate function
}

}  // namespace
}  // namespace corvale::recorder_service
