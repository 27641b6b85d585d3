/*
 * Drives a store through its public calls and reads the resulting tables over a separate
 * connection, so what counts is what was committed, not what was accepted. Samples need a started
 * session and pass through a queue that a full batch, age, a flush, the end of the session or a
 * close writes out. Alerts, zone heights, cuts, maps, weather and summaries are read back with no
 * flush in between. Time comes from the fixture's clock, moved by hand, so real waiting is needed
 * only where the store runs its own thread. Write failures are provoked from the second
 * connection, by a held lock or by a trigger that aborts inserts.
 */
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "app/base/codec.h"
#include "app/base/digest.h"
#include "app/base/json_text.h"
#include "tests/app/store/storage_fixture.h"
#include "tests/fakes/log_capture.h"

namespace corvale::storage {
namespace {

using testing::heartbeat_message;
using testing::plan_message;
using testing::sample_route;
using testing::status_message;
using testing::StoreTest;

class WriterTest : public StoreTest {
 protected:
  // Rows still waiting in the store's queue are not in this count, so a test can tell a queued
  // sample from a written one.
  std::int64_t committed() const { return count("SELECT COUNT(*) FROM samples"); }

  // Waits a little real time for the timer thread, which runs on its own.
  bool eventually_committed(std::int64_t rows) const {
    // 400 polls 5 ms apart allow about two seconds of real time. The match is exact, so a count
    // that overshoots keeps polling and ends in false.
    for (int i = 0; i < 400; ++i) {
      if (committed() == rows) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
};

// ---- batching ----

TEST_F(WriterTest, FortyNineRowsWaitAndTheFiftiethCommitsAll) {
  auto store = open();
  std::int64_t session = store->start_session("local", "R1");
  // The clock stands still here, so age cannot cause a write and batch size alone decides: 49 rows
  // wait, and the row stamped 149 makes 50.
  for (int i = 0; i < 49; ++i) store->add(status_message("R1", 100.0 + i), session);
  EXPECT_EQ(committed(), 0);
  EXPECT_EQ(store->queued_rows(), 49u);
  store->add(status_message("R1", 149.0), session);
  EXPECT_EQ(committed(), 50);
  EXPECT_EQ(store->queued_rows(), 0u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM raw_messages"), 50);
}

TEST_F(WriterTest, AnAddFiveSecondsAfterTheLastFlushCommitsTheQueue) {
  auto store = open();
  std::int64_t session = store->start_session("local", "R1");
  store->add(status_message("R1", 1.0), session);
  // Age is measured on the fixture's clock, not on the message timestamps. At 4.9 s the second add
  // still queues; the further 0.1 s makes 5.0, and the third add takes all three rows with it.
  clock_.advance(4.9);
  store->add(status_message("R1", 2.0), session);
  EXPECT_EQ(committed(), 0);
  clock_.advance(0.1);
  store->add(status_message("R1", 3.0), session);
  EXPECT_EQ(committed(), 3);
}

TEST_F(WriterTest, TheTimerWritesAQueueThatStopsGrowing) {
  auto store = open({.flush_timer = true});
  std::int64_t session = store->start_session("local", "R1");
  store->add(status_message("R1", 1.0), session);
  // The timer thread must already be sleeping on the clock before it is moved. Otherwise it could
  // start its wait after the advance and measure from the later time.
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  clock_.advance(4.0);
  // The real pause gives the thread a chance to write too early. Without it the zero below could
  // pass merely because the thread had not run yet.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(committed(), 0);
  // This makes 4 + 1 = 5 s. No add follows, so only the timer can write the row.
  clock_.advance(1.0);
  EXPECT_TRUE(eventually_committed(1));
}

// With the timer on, the store's writer thread writes the batch an add filled: a batch it loses
// is logged and counted for the recorder, not thrown at the add, and the next one goes in.
TEST_F(WriterTest, TheWriterThreadWritesTheBatchAnAddFilled) {
  testing::LogCapture log;
  auto store = open({.flush_timer = true});
  std::int64_t session = store->start_session("local", "R1");
  // The trigger is created over the second connection, and the store meets it only when it tries
  // to insert a sample. Queueing alone still succeeds.
  peek().exec("CREATE TRIGGER refuse BEFORE INSERT ON samples BEGIN SELECT RAISE(ABORT, 'disk on fire'); END");
  for (int i = 0; i < 50; ++i) EXPECT_NO_THROW(store->add(status_message("R1", i), session));
  // The failure happens on the writer thread after the adds have returned, so the loss has to be
  // polled for. The limit of about two seconds turns a loss that is never reported into a failed
  // check, not a hang.
  for (int i = 0; i < 400 && store->lost_rows(session).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // All 50 rows count as lost here, because no add was told of the failure. Without the timer, the
  // add that throws leaves its own row out of this count.
  EXPECT_EQ(store->lost_rows(session), (LostRows{{"device_msg", 50}}));
  EXPECT_TRUE(log.contains("disk on fire; dropped 50 row(s)")) << log.text();

  peek().exec("DROP TRIGGER refuse");
  for (int i = 0; i < 50; ++i) store->add(status_message("R1", 100 + i), session);
  EXPECT_TRUE(eventually_committed(50));
}

// Adds far faster than the disk takes them wait for the writer thread instead of running the
// queue past its bound.
TEST_F(WriterTest, AddsFasterThanTheWriterThreadWaitForItAndLoseNothing) {
  // The bound of 120 holds two batches of 50 and a little more, far below the 3000 rows added. If
  // the store dropped rows at the bound, as it does for a busy file, they would show up in
  // lost_rows.
  auto store = open({.max_queued_rows = 120, .flush_timer = true});
  std::int64_t session = store->start_session("local", "R1");
  for (int i = 0; i < 3000; ++i) store->add(status_message("R1", i), session);
  // The count is read straight after this call, so the flush has to cover the rows still queued
  // and also a batch the writer thread has in hand.
  store->flush();
  EXPECT_EQ(committed(), 3000);
  EXPECT_TRUE(store->lost_rows(session).empty());
}

TEST_F(WriterTest, EndSessionWritesTheQueueAndCloses) {
  auto store = open();
  std::int64_t session = store->start_session("replay", std::nullopt, "replayed from x.jsonl");
  // One row is far short of a batch, the timer is off and no add follows the clock's advance, so
  // the commit checked below comes from end_session.
  store->add(status_message(std::nullopt, 1.0), session);
  clock_.advance(7);
  store->end_session(session);
  EXPECT_EQ(committed(), 1);
  Row row = peek().query("SELECT * FROM sessions").at(0);
  EXPECT_EQ(row["transport"].text(), "replay");
  EXPECT_TRUE(row["serial"].is_null());
  EXPECT_EQ(row["note"].text(), "replayed from x.jsonl");
  // Both times come from the fixture's clock, which moved exactly 7 s between start and end, so
  // they can be compared without a tolerance.
  EXPECT_EQ(row["ended_at"].real(), row["started_at"].real_or(0) + 7);
  EXPECT_TRUE(peek().query("SELECT serial FROM samples").at(0)["serial"].is_null());
}

TEST_F(WriterTest, APayloadThatIsNotAnObjectFailsBeforeAnythingIsQueued) {
  auto store = open();
  // An array is valid JSON but has no fields to read. No session was started, and the id 1 passed
  // below does not matter because the payload is refused first.
  transport::Message bad(protocol::device_topic("R1", protocol::LEAF_DEVICE_MSG), 1.0, Json::array({1, 2}));
  EXPECT_THROW(store->add(bad, 1), fields::PayloadError);
  EXPECT_EQ(store->queued_rows(), 0u);
}

TEST_F(WriterTest, AClosedStoreRefusesWork) {
  auto store = open();
  std::int64_t session = store->start_session("local", "R1");
  store->add(status_message("R1", 1.0), session);
  // Closing writes the one waiting row before the store shuts. After that, adds and reads alike
  // throw StorageError.
  store->close();
  EXPECT_EQ(committed(), 1);
  EXPECT_THROW(store->add(status_message("R1", 2.0), session), StorageError);
  EXPECT_THROW(store->query("SELECT 1"), StorageError);
  EXPECT_THROW(store->stats(), StorageError);
  store->close();  // a second close does nothing
}

// ---- kept payloads ----

struct KeptCase {
  const char* name;
  bool keep_raw;
  std::function<transport::Message()> message;
  int raw_rows;
  // Independent of byte_for_byte: a plan whose path is not a list expects 1 here although its
  // bytes are only checked to inflate. With keep_raw off the value is never compared, since there
  // is no row.
  int is_original;
  // True demands that the stored blob equal the message's raw bytes, so the message must carry
  // some. False only demands that the blob inflate.
  bool byte_for_byte;
};

TEST_F(WriterTest, KeptPayloadByCase) {
  // Borrows the data of an ordinary status message and passes its spaced text as the received
  // bytes. The spaces make a re-encoded, compact copy differ from what arrived, so the byte
  // comparison would notice it.
  auto local = [] {
    transport::Message cloud = status_message("R1", 1);
    // Plain JSON with spaces, as an older firmware sends it: kept exactly so.
    return status_message("R1", 1, false, std::make_shared<const std::string>(json_text::spaced(cloud.data())));
  };
  const KeptCase cases[] = {
      {"local transport keeps the received bytes", true, local, 1, 1, true},
      {"cloud transport keeps compressed JSON", true, [] { return status_message("R1", 1); }, 1, 0, false},
      {"plan whose route is stored by reference", true, [] { return plan_message("R1", 1, sample_route()); }, 1, 0,
       false},
      {"plan without a route list", true, [] { return plan_message("R1", 1, Json("not a list")); }, 1, 1, false},
      {"keep_raw off", false, [] { return plan_message("R1", 1, sample_route()); }, 0, 0, false},
  };
  for (const KeptCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a new file, which keeps the row counts separate and makes the case's
    // only sample number 1 for raw_payload below.
    std::filesystem::remove(db_path());
    auto store = open({.keep_raw = c.keep_raw, .flush_timer = false});
    transport::Message message = c.message();
    store->add(message, store->start_session("local", "R1"));
    store->flush();
    EXPECT_EQ(committed(), 1);
    Rows raw = peek().query("SELECT payload, is_original, topic FROM raw_messages");
    ASSERT_EQ(raw.size(), static_cast<std::size_t>(c.raw_rows));
    // With keep_raw off the route is not stored either. The case uses a plan with a real route, so
    // a stray write would be seen here.
    if (!c.keep_raw) {
      EXPECT_EQ(count("SELECT COUNT(*) FROM plan_paths"), 0);
    }
    if (raw.empty()) continue;
    EXPECT_EQ(raw[0]["is_original"].integer(), c.is_original);
    EXPECT_EQ(raw[0]["topic"].text(), message.topic());
    std::string payload = raw[0]["payload"].text_or("");
    EXPECT_TRUE(raw[0]["payload"].is_blob());
    if (c.byte_for_byte) {
      EXPECT_EQ(payload, *message.raw());
    } else {
      ASSERT_TRUE(codec::inflate(payload).has_value());
    }
    // Whichever way the payload was kept, as received bytes, compressed JSON or with its route by
    // reference, reading it back must give the full message data.
    EXPECT_EQ(store->raw_payload(1), message.data());
    store.reset();
  }
}

// ---- routes ----

TEST_F(WriterTest, TwoPlansSharingARouteStoreItOnceAndBothReadBackWhole) {
  auto store = open();
  std::int64_t session = store->start_session("cloud", "R1");
  Json route = sample_route(50);
  transport::Message first = plan_message("R1", 10, route, 1);
  transport::Message second = plan_message("R1", 12, route, 2);
  store->add(first, session);
  store->add(second, session);
  EXPECT_EQ(count("SELECT COUNT(*) FROM plan_paths"), 1);  // written ahead of the batch
  store->flush();

  Row path = peek().query("SELECT hash, payload FROM plan_paths").at(0);
  // The key is the SHA-1 of the route's compact JSON, so equal routes give equal keys and the
  // second plan finds the row the first one wrote.
  EXPECT_EQ(path["hash"].text(), digest::sha1_hex(json_text::compact(route)));
  EXPECT_EQ(json_text::parse(*codec::inflate(path["payload"].text_or(""))), route);
  Json kept = codec::decode(peek().query("SELECT payload FROM raw_messages WHERE sample_id = 1").at(0)[0].text_or(""));
  // In the kept message a one-member object naming the hash stands where the point list was.
  // raw_payload has to put the list back, which the comparisons below check for both plans.
  EXPECT_EQ(kept["cleanPathProgress"][0]["path"], Json({{"$path", path["hash"].text_or("")}}));

  EXPECT_EQ(store->raw_payload(1), first.data());
  EXPECT_EQ(store->raw_payload(2), second.data());
  // The newest plan goes by message time, so 12 wins over 10. No serial means the newest of any
  // robot, while a serial without plans gives nothing.
  EXPECT_EQ(store->latest_plan("R1"), second.data());
  EXPECT_EQ(store->latest_plan(std::nullopt), second.data());
  EXPECT_EQ(store->latest_plan("R2"), std::nullopt);
}

TEST_F(WriterTest, AReferenceWhoseRouteRowIsGoneReadsAsAnEmptyRoute) {
  auto store = open();
  store->add(plan_message("R1", 10, sample_route()), store->start_session("cloud", "R1"));
  store->flush();
  // The raw row still names the hash, which now leads nowhere. Reading must not fail: the path
  // becomes an empty array and its neighbours, such as index 0, stay intact.
  peek().exec("DELETE FROM plan_paths");
  std::optional<Json> payload = store->raw_payload(1);
  ASSERT_TRUE(payload.has_value());
  EXPECT_EQ((*payload)["cleanPathProgress"][0]["path"], Json::array());
  EXPECT_EQ((*payload)["cleanPathProgress"][0]["index"], 0);
}

// ---- the unmapped census ----

TEST_F(WriterTest, CensusCountsAPathAcrossFlushesAndKeepsItsFirstSighting) {
  auto store = open();
  std::int64_t session = store->start_session("local", "R1");
  // Mystery.knob is a path the store has no mapping for, while the battery capacity is a known
  // field. The census must list the first and leave out the second.
  auto mystery = [](double ts, int value) {
    return transport::Message(protocol::device_topic("R1", protocol::LEAF_DEVICE_MSG), ts,
                              Json{{"Mystery", {{"knob", value}}}, {"BatteryMSG", {{"capacity", 5}}}});
  };
  for (int i = 0; i < 3; ++i) store->add(mystery(100.0 + i, i), session);
  // Three rows are short of a batch and nothing flushes them here, so the summary has to account
  // for rows still queued. They carry the values 0, 1 and 2, hence the last value "2", kept as
  // text.
  std::vector<UnmappedSummary> summary = store->unmapped_summary();
  ASSERT_EQ(summary.size(), 1u);
  EXPECT_EQ(summary[0].serial, "R1");
  EXPECT_EQ(summary[0].path, "Mystery.knob");
  EXPECT_EQ(summary[0].samples, 3);
  EXPECT_EQ(summary[0].first_seen, 100.0);
  EXPECT_EQ(summary[0].last_value, "2");

  // The fourth sighting adds to the same entry: 3 + 1 = 4 samples, the last time and value move to
  // 200 and "7", and the first time stays 100.
  store->add(mystery(200.0, 7), session);
  summary = store->unmapped_summary();
  ASSERT_EQ(summary.size(), 1u);
  EXPECT_EQ(summary[0].samples, 4);
  EXPECT_EQ(summary[0].first_seen, 100.0);
  EXPECT_EQ(summary[0].last_seen, 200.0);
  EXPECT_EQ(summary[0].last_value, "7");
  EXPECT_EQ(summary[0].to_json()["lastSeen"], 200.0);
}

// ---- flush failures ----

TEST_F(WriterTest, ABusyFileKeepsTheBatchAndLosesNothingOnceItFrees) {
  testing::LogCapture log;
  // The short timeout makes the store give up on the lock after 20 ms, so the test does not stall
  // on it.
  auto store = open({.busy_timeout_s = 0.02, .flush_timer = false});
  std::int64_t session = store->start_session("local", "R1");
  // The connection needs a name because the lock lasts only as long as its transaction. A
  // temporary would close at the end of the statement and let go of it.
  sqlite::Connection other = peek();
  other.exec("BEGIN IMMEDIATE");  // another writer holds the lock

  // The 50th add tries to write and meets the lock. The add does not throw, since its row is still
  // safe in the queue and can be retried.
  for (int i = 0; i < 50; ++i) EXPECT_NO_THROW(store->add(status_message("R1", i), session));
  EXPECT_EQ(store->queued_rows(), 50u);
  EXPECT_TRUE(log.contains("is busy")) << log.text();
  // A direct flush, unlike an add, reports the busy file to its caller. The error is caught by
  // hand so that busy() can be checked as well as the type.
  try {
    store->flush();
    FAIL() << "a busy flush reported success";
  } catch (const sqlite::Error& error) {
    EXPECT_TRUE(error.busy());
  }
  EXPECT_EQ(store->queued_rows(), 50u);

  other.exec("ROLLBACK");
  // The queue is already past 50, so this add retries at once and writes 50 + 1 = 51 rows.
  store->add(status_message("R1", 50), session);
  EXPECT_EQ(committed(), 51);
  EXPECT_EQ(count("SELECT COUNT(*) FROM raw_messages"), 51);
  EXPECT_TRUE(store->lost_rows(session).empty());
}

TEST_F(WriterTest, AFileBusyForLongDropsOnlyTheOldestRowsBeyondTheBound) {
  testing::LogCapture log;
  auto store = open({.busy_timeout_s = 0.005, .max_queued_rows = 60, .flush_timer = false});
  std::int64_t session = store->start_session("local", "R1");
  sqlite::Connection other = peek();
  other.exec("BEGIN IMMEDIATE");
  // From the 61st add on, the queue is at its bound and each new row pushes out the oldest: 70 -
  // 60 = 10 are lost, those stamped 0 to 9. The survivors therefore start at 10.
  for (int i = 0; i < 70; ++i) store->add(status_message("R1", i), session);
  EXPECT_EQ(store->queued_rows(), 60u);
  EXPECT_EQ(store->lost_rows(session), (LostRows{{"device_msg", 10}}));
  EXPECT_TRUE(log.contains("dropped the")) << log.text();
  other.exec("ROLLBACK");
  store->flush();
  EXPECT_EQ(committed(), 60);
  EXPECT_EQ(peek().scalar("SELECT MIN(ts) FROM samples").real(), 10.0);
}

TEST_F(WriterTest, AFailedFlushLosesItsBatchOnlyAndCountsWhatWasLost) {
  testing::LogCapture log;
  auto store = open();
  std::int64_t session = store->start_session("local", "R1");
  peek().exec("CREATE TRIGGER refuse BEFORE INSERT ON samples BEGIN SELECT RAISE(ABORT, 'disk on fire'); END");
  for (int i = 0; i < 48; ++i) store->add(status_message("R1", i), session);
  store->add(heartbeat_message("R1", 48), session);
  // Without the timer the write runs inside the add that fills the batch, so 48 status rows and
  // one heartbeat wait quietly and the 50th add throws.
  EXPECT_THROW(store->add(status_message("R1", 49), session), sqlite::Error);
  // The row of the add that threw is not counted: its caller knows it was not stored.
  EXPECT_EQ(store->lost_rows(session), (LostRows{{"device_msg", 48}, {"heart_beat", 1}}));
  // Unlike a busy file, which keeps its rows for a retry, this error empties the queue. One bad
  // batch then cannot block those that follow.
  EXPECT_EQ(store->queued_rows(), 0u);
  EXPECT_TRUE(log.contains("disk on fire; dropped 50 row(s)")) << log.text();

  peek().exec("DROP TRIGGER refuse");
  // Exactly 50 rows afterwards shows that the new batch went in and nothing of the failed one came
  // back.
  for (int i = 0; i < 50; ++i) store->add(status_message("R1", 100 + i), session);
  EXPECT_EQ(committed(), 50);
}

// ---- straight-through writes ----

class AlertTest : public WriterTest, public ::testing::WithParamInterface<Serial> {};

TEST_P(AlertTest, RaiseThenClearIsOneRowKeepingTheFirstLabel) {
  auto store = open();
  const Serial serial = GetParam();
  store->record_alert(serial, "battery_low", "Battery low", "12%", "warning", 100.0);
  // The same serial, key and start time name the same episode, so this updates the first row.
  // Label and severity keep their first values, while the detail and the clearing time take the
  // new ones.
  store->record_alert(serial, "battery_low", "Battery LOW", "9%", "critical", 100.0, 160.0);
  Rows rows = store->alert_history(serial);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["label"].text(), "Battery low");
  EXPECT_EQ(rows[0]["severity"].text(), "warning");
  EXPECT_EQ(rows[0]["detail"].text(), "9%");
  EXPECT_EQ(rows[0]["cleared_at"].real(), 160.0);
  EXPECT_TRUE(rows[0]["acknowledged_at"].is_null());
  // An empty serial is stored like a missing one, so both read back as NULL.
  EXPECT_EQ(rows[0]["serial"].text(), serial && !serial->empty() ? serial : std::nullopt);

  // Delivery results are put into one shape before they are stored: the number 1 becomes true, and
  // a missing channel or detail becomes empty text.
  store->record_delivery(serial, "battery_low", 100.0,
                         Json::array({{{"channel", "ntfy"}, {"ok", 1}}, {{"ok", false}, {"detail", "timeout"}}}));
  EXPECT_EQ(store->alert_history(serial)[0]["delivered"].text(),
            R"([{"channel":"ntfy","ok":true,"detail":""},{"channel":"","ok":false,"detail":"timeout"}])");

  // A new start time opens a second episode with the same key. Its missing detail and severity are
  // stored as empty text, not NULL.
  store->record_alert(serial, "battery_low", "Battery low", std::nullopt, std::nullopt, 500.0);
  rows = store->alert_history(serial);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["at"].real(), 500.0);  // newest first
  EXPECT_EQ(rows[0]["detail"].text(), "");
  EXPECT_EQ(rows[0]["severity"].text(), "");
}

// The runs without a serial matter because SQL never finds NULL equal to NULL. A plain comparison
// would miss the existing row when the alert clears.
INSTANTIATE_TEST_SUITE_P(Serials, AlertTest, ::testing::Values(Serial("R1"), Serial(std::nullopt), Serial("")));

TEST_F(WriterTest, DeliveryOfAnEpisodeNeverFiledChangesNothing) {
  auto store = open();
  store->record_alert("R1", "stuck", "Stuck", "", "critical", 10.0);
  // This call misses the filed alert by its start time, 11 against 10, and the next one by its
  // serial. Neither may mark a row as delivered.
  store->record_delivery("R1", "stuck", 11.0, Json::array({{{"channel", "screen"}, {"ok", true}}}));
  store->record_delivery("R2", "stuck", 10.0, Json::array({{{"channel", "screen"}, {"ok", true}}}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM alerts WHERE delivered IS NOT NULL"), 0);
}

TEST_F(WriterTest, ZoneHeightsAndCuts) {
  auto store = open();
  store->note_area_height("R1", 7, 0, 0.0);  // at 0 means now
  EXPECT_EQ(peek().scalar("SELECT ts FROM area_heights").real(), clock_.wall());
  store->note_area_height("R1", 7, 5, clock_.wall() + 100);
  EXPECT_EQ(store->area_height_at("R1", 7, clock_.wall() + 50), 0);  // a reading after `at` is ignored
  // The limit is inclusive: a reading taken exactly at the time asked for counts.
  EXPECT_EQ(store->area_height_at("R1", 7, clock_.wall() + 100), 5);
  EXPECT_EQ(store->area_height_at("R1", 8, clock_.wall() + 100), std::nullopt);
  EXPECT_EQ(store->area_height_at(std::nullopt, 7, clock_.wall() + 100), std::nullopt);

  EXPECT_EQ(store->last_area_cut_ts("R1"), 0.0);
  EXPECT_TRUE(store->record_area_cut("R1", 7, 300.0, 5, 0.98));
  // Zone and time identify a cut, so a repeat is refused even though its height and peak differ.
  EXPECT_FALSE(store->record_area_cut("R1", 7, 300.0, 6, 0.99));
  EXPECT_TRUE(store->record_area_cut("R1", 7, 400.0, std::nullopt, 1.0));
  // Recorded after the cut at 400 but dated before it, so the checks below show that the latest
  // cut goes by its time, not by the order of recording.
  EXPECT_TRUE(store->record_area_cut("R1", 9, 350.0, 4, 0.5));
  EXPECT_EQ(store->last_area_cut_ts("R1"), 400.0);
  std::map<std::int64_t, AreaCut> last = store->last_cut_per_area("R1");
  ASSERT_EQ(last.size(), 2u);
  EXPECT_EQ(last[7].ts, 400.0);
  // The newest cut of the zone wins even without a height; the 5 from the cut at 300 is not
  // carried over.
  EXPECT_EQ(last[7].height, std::nullopt);
  EXPECT_EQ(last[9].to_json(), Json({{"areaId", 9}, {"ts", 350.0}, {"height", 4}, {"peak", 0.5}}));
}

TEST_F(WriterTest, MapsAreArchivedOnlyWhenTheyChange) {
  auto store = open();
  Json map = json_text::parse(R"({"areas":[{"id":1,"range":[{"x":1.5,"y":2}]}],"nogozones":[]})");
  // The same content with its keys in another order at every level, which must count as no change.
  Json reordered = json_text::parse(R"({"nogozones":[],"areas":[{"range":[{"y":2,"x":1.5}],"id":1}]})");
  EXPECT_TRUE(store->save_map_if_changed(map, "R1"));
  clock_.advance(10);
  EXPECT_FALSE(store->save_map_if_changed(reordered, "R1"));
  EXPECT_FALSE(store->save_map_if_changed(reordered, std::nullopt));  // newest of any robot
  Json moved = map;
  moved["areas"][0]["range"][0]["x"] = 1.75;
  EXPECT_TRUE(store->save_map_if_changed(moved, "R1"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM maps"), 2);

  std::optional<MapSnapshot> newest = store->latest_map("R1");
  ASSERT_TRUE(newest.has_value());
  EXPECT_EQ(newest->map, moved);
  EXPECT_EQ(newest->ts, clock_.wall());
  EXPECT_EQ(store->map_snapshots("R1").size(), 2u);
  EXPECT_EQ(store->latest_map("R2"), std::nullopt);
}

TEST_F(WriterTest, WeatherSleepGapsAndDailySummaries) {
  auto store = open();
  // The empty station id is stored as NULL, windDir lands in the wind_dir column, and a reading
  // that was not given, such as gust, stays NULL.
  store->add_weather(50.0, "", "f", Json{{"temp", 61.5}, {"windDir", 270}, {"rain", nullptr}});
  Row weather = peek().query("SELECT * FROM weather_samples").at(0);
  EXPECT_TRUE(weather["station_id"].is_null());
  EXPECT_EQ(weather["temp"].real(), 61.5);
  EXPECT_EQ(weather["wind_dir"].real(), 270.0);
  EXPECT_TRUE(weather["gust"].is_null());

  EXPECT_EQ(store->add_sleep_gap(10.0, 20.0, "suspended", std::nullopt), 1);

  store->save_daily_summary(Json{{"serial", "R1"},
                                 {"day", "2024-06-01"},
                                 {"samples", 10},
                                 {"hours_working", 1.5},
                                 {"area_cut_m2", 120.0},
                                 {"faults", 0}});
  // A second summary for the same serial and day replaces the first, so two days remain after
  // three saves.
  store->save_daily_summary(Json{{"serial", "R1"},
                                 {"day", "2024-06-01"},
                                 {"samples", 12},
                                 {"hours_working", 2.0},
                                 {"area_cut_m2", 150.0},
                                 {"faults", 1},
                                 {"battery_min", 40}});
  store->save_daily_summary(Json{{"serial", "R1"},
                                 {"day", "2024-06-02"},
                                 {"samples", 3},
                                 {"hours_working", 0.0},
                                 {"area_cut_m2", 0.0},
                                 {"faults", 0}});
  Rows days = store->daily_summaries("R1");
  ASSERT_EQ(days.size(), 2u);
  // Newest day first, so the replaced first of June is at index 1.
  EXPECT_EQ(days[0]["day"].text(), "2024-06-02");
  EXPECT_EQ(days[1]["samples"].integer(), 12);
  EXPECT_EQ(days[1]["battery_min"].real(), 40.0);
  EXPECT_TRUE(days[1]["battery_max"].is_null());
  std::vector<std::string> summarized = store->summarized_days("R1");
  EXPECT_EQ(std::set<std::string>(summarized.begin(), summarized.end()),
            (std::set<std::string>{"2024-06-01", "2024-06-02"}));
  // No serial does not mean any robot here, unlike for latest_plan and save_map_if_changed.
  EXPECT_TRUE(store->summarized_days(std::nullopt).empty());
}

}  // namespace
}  // namespace corvale::storage
