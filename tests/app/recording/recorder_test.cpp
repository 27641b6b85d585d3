/*
 * Runs whole recording sessions and checks three things: the rows that reach the store, the counts
 * in the result, and whether the session row is closed. Tests queue steps on a scripted transport
 * before calling run(), and the transport plays one step at each wait, in the order queued.
 * Fixture, transport and recorder share one clock, so durations and wait counts can be compared
 * exactly. The database is read back with separate SQL queries, so a count held in memory cannot
 * pass for a written row. Tests with extra threads or a real broker poll the recorder's counts
 * before they go on.
 */
#include "app/recording/recorder.h"

#include <csignal>
#include <thread>

#include <gtest/gtest.h>

#include "app/base/codec.h"
#include "app/base/stop_signals.h"
#include "app/recording/simulate.h"
#include "app/transport/local.h"
#include "app/transport/replay.h"
#include "tests/app/store/storage_fixture.h"
#include "tests/fakes/fake_robot.h"
#include "tests/fakes/log_capture.h"
#include "tests/fakes/mosquitto_broker.h"
#include "tests/fakes/scripted_transport.h"
#include "tests/fakes/wait.h"

namespace corvale::recorder {
namespace {

using testing::heartbeat_message;
using testing::ScriptedTransport;
using testing::status_message;

// Work state 0 with both wheel speeds at 0 is what the recorder treats as idle. A run of these a
// second apart is thinned to its first message under the default interval.
transport::Message parked_message(double ts) {
  Json data = {{"StateMSG", {{"working_state", 0}}}, {"WheelSpeedMSG", {{"left", 0}, {"right", 0}}}};
  return transport::Message("snowbot/R1/device/DeviceMSG", ts, std::move(data));
}

// The recorder gets the store by reference and shares ownership of the transport. A test that
// replaces store_ must therefore do so before make(), and it can still use transport_ after the
// recorder is done.
class RecorderTest : public testing::StoreTest {
 protected:
  void SetUp() override {
    store_ = open();
    transport_ = std::make_shared<ScriptedTransport>(clock_);
  }

  // The default options set the serial alone, so tests that say nothing else run with the default
  // idle interval.
  std::unique_ptr<Recorder> make(RecorderOptions options = {.serial = "R1"}) {
    return std::make_unique<Recorder>(transport_, *store_, std::move(options), clock_);
  }

  // Delivers `messages` at the next wait.
  void arrive(std::vector<transport::Message> messages) {
    // The step runs later, inside run(), so the closure has to own the messages; a reference to
    // the parameter would dangle by then.
    transport_->then([messages = std::move(messages)](ScriptedTransport& t) {
      for (const auto& message : messages) t.deliver(message);
    });
  }
  // Gives a run without a duration its end: the recorder returns once the transport reports that
  // it has finished.
  void finish_next() {
    transport_->then([](ScriptedTransport& t) { t.finish(); });
  }

  std::int64_t samples() const { return count("SELECT COUNT(*) FROM samples"); }
  bool session_closed(std::int64_t id) const {
    return peek().scalar("SELECT ended_at IS NOT NULL FROM sessions WHERE id = " + std::to_string(id)).integer() == 1;
  }

  std::unique_ptr<storage::Storage> store_;
  std::shared_ptr<ScriptedTransport> transport_;
};

// ---- how a session ends ----

TEST_F(RecorderTest, AReplayReachingItsEndClosesTheSessionWithEveryRowWritten) {
  testing::LogCapture log;
  std::filesystem::path capture = dir_.path() / "capture.jsonl";
  simulate::generate(capture, {}, simulate::DEFAULT_DEAD_ZONES, 120);
  auto replay = std::make_shared<transport::ReplayTransport>(capture);
  Recorder recorder(replay, *store_, {.serial = "SIMULATED0001", .note = "replayed"}, clock_);

  RecorderResult result = recorder.run();

  EXPECT_EQ(result.by_kind, (std::map<std::string, std::int64_t>{{"device_msg", 120}, {"heart_beat", 4}}));
  EXPECT_EQ(result.total, 124);
  EXPECT_EQ(samples(), 124);
  EXPECT_EQ(count("SELECT COUNT(*) FROM raw_messages"), 124);
  EXPECT_TRUE(session_closed(result.session_id));
  EXPECT_EQ(peek().scalar("SELECT transport || '|' || note FROM sessions").text(), "replay|replayed");
  EXPECT_TRUE(log.contains("info recorder: transport finished")) << log.text();
  EXPECT_EQ(recorder.session_id(), result.session_id);
}

TEST_F(RecorderTest, ADurationEndsTheRunWhenItRunsOut) {
  auto recorder = make();
  RecorderResult result = recorder->run(10.0);
  EXPECT_EQ(result.duration(), 10.0);
  // Twenty waits over 10 s mean that each wait moves the shared clock on by half a second. Other
  // tests rely on this step when they work out what is due at which wait.
  EXPECT_EQ(transport_->waits(), 20);
  EXPECT_EQ(transport_->starts(), 1);
  EXPECT_EQ(transport_->stops(), 1);
  EXPECT_EQ(result.rate(), 0.0);
  EXPECT_TRUE(session_closed(result.session_id));
}

TEST_F(RecorderTest, StopFromAnotherThreadEndsTheRunWithItsRowsWritten) {
  arrive({status_message("R1", 1), status_message("R1", 2)});
  auto recorder = make();
  // Stopping only after both messages are counted keeps the stop from overtaking the delivery. The
  // thread is declared after the recorder it refers to, so it is joined before the recorder is
  // destroyed.
  std::jthread stopper([&] {
    while (recorder->counts().total < 2) std::this_thread::yield();
    recorder->stop();
  });
  RecorderResult result = recorder->run();
  EXPECT_EQ(result.total, 2);
  EXPECT_EQ(samples(), 2);
  EXPECT_TRUE(session_closed(result.session_id));
}

// ---- failures ----

TEST_F(RecorderTest, AMessageThatCannotBeStoredIsLoggedAndLaterOnesAreStored) {
  testing::LogCapture log;
  // The payload is an array where the store needs an object, so this message alone is refused. Of
  // three arrivals, two are counted and stored, and the failure is logged once.
  transport::Message broken("snowbot/R1/device/DeviceMSG", 2, Json::array({1, 2}));
  arrive({status_message("R1", 1), broken, status_message("R1", 3)});
  finish_next();
  RecorderResult result = make()->run();
  EXPECT_EQ(result.total, 2);
  EXPECT_EQ(samples(), 2);
  EXPECT_EQ(log.count("error recorder: failed to store message from snowbot/R1/device/DeviceMSG"), 1u) << log.text();
}

// The row is extracted before the thinning, and a payload the store refuses is still judged
// by it: a parked robot's messages with a rover fix that is not a text are thinned as any
// parked message is, and only the one kept is refused (and logged) by the store.
TEST_F(RecorderTest, AParkedMessageTheStoreWouldRefuseIsThinnedLikeAnyOther) {
  testing::LogCapture log;
  std::vector<transport::Message> parked;
  for (int i = 0; i < 10; ++i) {
    // The timestamps run from 100 to 109, a second apart, all within one idle interval.
    Json data = parked_message(100 + i).data();
    data["rtk_base_data"] = {{"rover", {{"gngga", 4512.5}}}};
    parked.emplace_back("snowbot/R1/device/DeviceMSG", 100 + i, std::move(data));
  }
  arrive(parked);
  finish_next();
  auto recorder = make({.serial = "R1"});
  // The first message is picked to be kept and is then refused, so the total is 0. It still opens
  // the idle interval, which is why the other nine are thinned and do not each fail in turn.
  EXPECT_EQ(recorder->run().total, 0);
  EXPECT_EQ(recorder->skipped_idle(), 9);
  EXPECT_EQ(log.count("error recorder: failed to store message from snowbot/R1/device/DeviceMSG"), 1u) << log.text();
}

// 300,000 small objects in some 900 bytes, as the robot compresses a message, between good
// messages on the robot's own broker: the recorder stores it and every message after it,
// where parsing it once held the link's thread for minutes while the link dropped.
TEST_F(RecorderTest, ACraftedMessageOfManySmallObjectsIsStoredAndSoAreTheMessagesAfterIt) {
  testing::MosquittoBroker broker;
  testing::FakeRobotOptions robot_options;
  robot_options.port = broker.port();
  robot_options.serial = "R1";
  testing::FakeRobot robot(robot_options);
  robot.start();
  transport::LocalOptions options;
  options.host = broker.host();
  options.port = broker.port();
  options.serial = "R1";
  // An idle interval of 0 turns thinning off, so a missing row here can only mean a lost message.
  auto recorder = std::make_unique<Recorder>(std::make_shared<transport::LocalMqttTransport>(options), *store_,
                                             RecorderOptions{.serial = "R1", .idle_interval_s = 0}, clock_);
  std::jthread running([&recorder] { recorder->run(); });
  // The capacity marks where a row came from: 10 for the probes, 20 for the crafted message, 31 to
  // 33 for the ones after it.
  auto battery = [](int capacity) {
    return codec::compress(Json{{"BatteryMSG", {{"capacity", capacity}}}, {"StateMSG", {{"working_state", 1}}}});
  };
  // The subscription is not acknowledged to the transport: publish until one is stored.
  ASSERT_TRUE(testing::eventually([&] {
    // Each poll publishes again, so several rows with capacity 10 may be stored. The final queries
    // allow for that and do not count them.
    robot.publish_bytes("DeviceMSG", battery(10));
    return recorder->counts().total > 0;
  }));
  // The text opens with one object and the loop adds 299,999 more, which makes 300,000.
  std::string crafted = R"({"BatteryMSG":{"capacity":20},"x":[{})";
  for (int i = 1; i < 300000; ++i) crafted += ",{}";
  crafted = codec::deflate(crafted + "]}");
  ASSERT_LT(crafted.size(), 2000u);
  robot.publish_bytes("DeviceMSG", crafted);
  for (int capacity = 31; capacity <= 33; ++capacity) robot.publish_bytes("DeviceMSG", battery(capacity));
  const std::int64_t before = recorder->counts().total;
  // Far more than the parse takes even under the sanitizers, far less than it once took.
  EXPECT_TRUE(testing::eventually([&] { return recorder->counts().total >= before + 4; }, std::chrono::seconds(20)))
      << recorder->counts().total - before;
  // run() has to return before the queries below, since that is when the rows still queued are
  // known to be written.
  recorder->stop();
  running.join();
  EXPECT_EQ(count("SELECT COUNT(*) FROM samples WHERE battery_capacity IN (20, 31, 32, 33)"), 4);
  // A row with a NULL capacity matches neither this query nor the one above, so only rows that
  // carry a battery reading are judged.
  EXPECT_EQ(count("SELECT COUNT(*) FROM samples WHERE battery_capacity NOT IN (10, 20, 31, 32, 33)"), 0);
}

TEST_F(RecorderTest, RowsTheStoreLostAfterAcceptingThemAreNotCounted) {
  // The first store is released before the second is opened. With a batch of 4 and no flush timer,
  // nothing is written until a fourth row arrives, which puts the failure at a known moment.
  store_.reset();
  store_ = open({.batch_size = 4, .flush_timer = false});
  auto recorder = make();
  // The trigger makes the insert fail when the batch is written, after the store has already
  // accepted the rows into its queue.
  peek().exec("CREATE TRIGGER refuse BEFORE INSERT ON samples BEGIN SELECT RAISE(ABORT, 'disk on fire'); END");
  arrive({status_message("R1", 1), status_message("R1", 2), heartbeat_message("R1", 2.5)});
  Counts while_queued;
  transport_->then([&](ScriptedTransport& t) {
    // Three rows are accepted but not yet written, and they count for now: two device messages and
    // one heartbeat.
    while_queued = recorder->counts();
    t.deliver(status_message("R1", 4));  // makes the batch due: it fails and takes the three with it
  });
  Counts after_loss;
  transport_->then([&](ScriptedTransport& t) {
    // The failed batch took all four rows with it, so the counts are back at zero. Once the
    // trigger is gone, messages 5 and 6 are stored and make up the final total of 2.
    after_loss = recorder->counts();
    peek().exec("DROP TRIGGER refuse");
    t.deliver(status_message("R1", 5));
    t.deliver(status_message("R1", 6));
    t.finish();
  });
  RecorderResult result = recorder->run();
  EXPECT_EQ(while_queued, (Counts{3, {{"device_msg", 2}, {"heart_beat", 1}}}));
  EXPECT_EQ(after_loss, Counts{});
  EXPECT_EQ(result.total, 2);
  EXPECT_EQ(result.by_kind, (std::map<std::string, std::int64_t>{{"device_msg", 2}}));
  EXPECT_EQ(samples(), 2);
}

TEST_F(RecorderTest, ASessionThatCannotOpenFailsBeforeTheTransportStarts) {
  // With the store closed, the session row cannot be created. The zero starts below show that the
  // session is opened before the transport is touched.
  store_->close();
  EXPECT_THROW(make()->run(), storage::StorageError);
  EXPECT_EQ(transport_->starts(), 0);
}

TEST_F(RecorderTest, ATransportThatFailsToStartStillClosesTheSession) {
  transport_->fail_start("the broker refused");
  auto recorder = make();
  EXPECT_THROW(recorder->run(), transport::TransportError);
  // stop() is called even though the start failed, and the session opened just before it is closed
  // on the way out of the exception.
  EXPECT_EQ(transport_->stops(), 1);
  ASSERT_TRUE(recorder->session_id());
  EXPECT_TRUE(session_closed(*recorder->session_id()));
}

TEST_F(RecorderTest, BadArgumentsAndASecondRunAreRefused) {
  auto recorder = make();
  EXPECT_THROW(recorder->run(-1.0), ValueError);
  EXPECT_THROW(recorder->run(std::nan("")), ValueError);
  // A negative or NaN duration is refused before a session row is created. Such a refusal does not
  // use up the recorder's single run, so run(0.0) below still works and only the call after it is
  // refused.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), 0);
  recorder->run(0.0);
  EXPECT_THROW(recorder->run(0.0), RecorderError);
  EXPECT_THROW(Recorder(nullptr, *store_), ValueError);
}

// ---- the message handler ----

TEST_F(RecorderTest, MessagesAfterTheSessionClosedAreDropped) {
  finish_next();
  auto recorder = make();
  RecorderResult result = recorder->run();
  transport_->deliver(status_message("R1", 9));
  EXPECT_EQ(recorder->counts(), Counts{});
  EXPECT_EQ(result.total, 0);
  // Flushing forces out any row that was wrongly queued by the late message; without it the count
  // could be 0 merely because nothing had been written yet.
  store_->flush();
  EXPECT_EQ(samples(), 0);
}

TEST_F(RecorderTest, ProgressIsLoggedWhenDueWithTheThinnedCount) {
  testing::LogCapture log;
  std::vector<transport::Message> parked;
  for (int i = 0; i < 10; ++i) parked.push_back(parked_message(100 + i));
  arrive({status_message("R1", 1), heartbeat_message("R1", 1)});
  arrive(parked);
  auto recorder = make({.serial = "R1", .progress_seconds = 1.0});
  // At half a second a wait, 2.5 s leaves room for progress at 1 s and 2 s but not at 3 s. Both
  // arrivals are in by the second wait, so the two lines carry the same numbers: 1 status, 1
  // parked and 1 heartbeat make 3.
  recorder->run(2.5);
  // Due after the second wait (1 s) and the fourth (2 s); of the parked stream only the first is kept.
  EXPECT_TRUE(log.contains("info recorder: recorded 3 messages (2 telemetry, 1 heartbeat, 9 thinned while idle)"))
      << log.text();
  EXPECT_EQ(log.count("recorded 3 messages"), 2u) << log.text();
  EXPECT_EQ(recorder->skipped_idle(), 9);
}

TEST_F(RecorderTest, IdleIntervalZeroStoresTheParkedStream) {
  std::vector<transport::Message> parked;
  for (int i = 0; i < 10; ++i) parked.push_back(parked_message(100 + i));
  arrive(parked);
  finish_next();
  auto recorder = make({.serial = "R1", .idle_interval_s = 0});
  // The same ten messages leave a single row under the default interval.
  EXPECT_EQ(recorder->run().total, 10);
  EXPECT_EQ(recorder->skipped_idle(), 0);
}

// ---- signals ----

std::atomic<int> earlier_handler_calls{0};
// A signal handler may do very little; adding to a lock-free atomic is among the things it is
// allowed to do.
void earlier_handler(int) { earlier_handler_calls.fetch_add(1); }

// Keeps an ordinary handler in place for the test, so a signal never ends the test program.
class SignalTest : public RecorderTest {
 protected:
  void SetUp() override {
    RecorderTest::SetUp();
    struct sigaction action = {};
    action.sa_handler = earlier_handler;
    sigemptyset(&action.sa_mask);
    // Signal handling belongs to the whole process, so the previous action is saved here and put
    // back in TearDown for the tests that follow.
    sigaction(SIGINT, &action, &saved_);
    // The counter is shared by the tests of this program, so each one starts it from zero.
    earlier_handler_calls = 0;
  }
  void TearDown() override { sigaction(SIGINT, &saved_, nullptr); }

  // Ends the run after 20 more waits, should the recorder miss the signal.
  void end_eventually() {
    // The empty steps only let waits pass. A missed signal then shows up as too many waits in the
    // test instead of a run that hangs.
    for (int i = 0; i < 20; ++i) transport_->then([](ScriptedTransport&) {});
    finish_next();
  }

  static void (*current_handler())(int) {
    struct sigaction current = {};
    // With a null new action, sigaction only reports the current one and changes nothing.
    sigaction(SIGINT, nullptr, &current);
    return current.sa_handler;
  }

  struct sigaction saved_ = {};
};

TEST_F(SignalTest, AnInterruptOnTheMainThreadEndsTheSessionCleanly) {
  ASSERT_TRUE(stop_signals::on_main_thread());
  arrive({status_message("R1", 1), status_message("R1", 2)});
  transport_->then([](ScriptedTransport&) { std::raise(SIGINT); });
  end_eventually();

  RecorderResult result = make()->run();
  // One wait for the messages and one for the signal: the run ends there and leaves the spare
  // steps unused. The earlier handler's zero calls show that the recorder's own handler took the
  // signal.
  EXPECT_EQ(transport_->waits(), 2);
  EXPECT_EQ(earlier_handler_calls, 0);
  EXPECT_EQ(result.total, 2);
  EXPECT_EQ(samples(), 2);
  EXPECT_TRUE(session_closed(result.session_id));
  // The handler it replaced is back.
  EXPECT_EQ(current_handler(), &earlier_handler);
  std::raise(SIGINT);
  EXPECT_EQ(earlier_handler_calls, 1);
}

TEST_F(SignalTest, OffTheMainThreadNothingIsInstalled) {
  void (*during)(int) = nullptr;
  transport_->then([&](ScriptedTransport& t) {
    // Read in the middle of the run, when a handler installed by the recorder would be in place.
    // The join below makes the value visible to the main thread before it is compared.
    during = current_handler();
    t.finish();
  });
  std::jthread runner([&] { make()->run(); });
  runner.join();
  EXPECT_EQ(during, &earlier_handler);
}

// ---- the result ----

TEST(RecorderResult, DurationIsNeverNegativeAndRateNeedsADuration) {
  struct Case {
    double started, ended;
    std::int64_t total;
    double duration, rate;
  };
  // From 100 to 110 with 50 messages gives 10 s and 5 a second. Equal times give a rate of 0
  // instead of a division by zero, and an end before the start (100 to 90) counts as no duration.
  for (const Case& c : {Case{100, 110, 50, 10, 5}, Case{100, 100, 50, 0, 0}, Case{100, 90, 50, 0, 0}}) {
    RecorderResult result{1, c.total, {}, c.started, c.ended};
    EXPECT_EQ(result.duration(), c.duration);
    EXPECT_EQ(result.rate(), c.rate);
  }
}

}  // namespace
}  // namespace corvale::recorder
