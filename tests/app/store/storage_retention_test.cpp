/*
 * Checks how a recording sheds data: purges by age or of everything, payload-only purges,
 * forgetting one robot, compaction, trimming the log, and two rewrites of kept payloads. SetUp
 * writes a small recording of exactly known size, a test runs an operation on it, and the outcome
 * is mostly read back by SQL from the file, where rows still queued in the store do not show.
 * Batched purges sleep on the shared fake clock between batches, so those tests need a second
 * thread to advance it, and that thread uses the pauses to watch or disturb the running purge.
 */
#include <fmt/format.h>

#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "app/base/codec.h"
#include "app/base/json_text.h"
#include "app/store/retention.h"
#include "tests/app/store/storage_fixture.h"
#include "tests/fakes/log_capture.h"
#include "tests/fakes/wait.h"

namespace corvale::storage {
namespace {

using retention::DAY_S;
using testing::heartbeat_message;
using testing::plan_message;
using testing::sample_route;
using testing::status_message;
using testing::StoreTest;

// Row counts of the tables a purge may shrink. The defaulted comparison covers all five, so one
// EXPECT_EQ also catches a table that lost rows it should have kept.
struct Counts {
  std::int64_t samples, raw, sessions, plan_paths, sleep_gaps;
  bool operator==(const Counts&) const = default;
};

// GoogleTest prints a Counts through this operator when a comparison fails; without it the message
// would show plain bytes.
std::ostream& operator<<(std::ostream& out, const Counts& c) {
  return out << "{samples " << c.samples << ", raw " << c.raw << ", sessions " << c.sessions << ", plan_paths "
             << c.plan_paths << ", sleep_gaps " << c.sleep_gaps << "}";
}

// A season in miniature: R1 with a closed session of old rows and an open one of old and
// new rows, R2 with a closed recent session, an open and a closed session without rows,
// two sleep gaps, and one row of every table no purge may touch.
class RetentionTest : public StoreTest {
 protected:
  void SetUp() override {
    store_ = open();
    double now = clock_.wall();
    // Ages are picked around the cutoffs the tests use: forty days is past both 30 days and one
    // day, two days is past one day but not 30, and half a day is within both.
    double old = now - 40 * DAY_S;
    std::int64_t s1 = store_->start_session("local", "R1");
    store_->add(status_message("R1", old), s1);
    store_->add(status_message("R1", old + 1), s1);
    // The three plans of this fixture carry the same route and share one plan_paths row. A 30-day
    // purge removes both R1 plans, yet the path has to stay because R2's recent plan still refers
    // to it.
    store_->add(plan_message("R1", old + 2, sample_route()), s1);
    store_->add(heartbeat_message("R1", old + 3), s1);
    store_->end_session(s1);
    std::int64_t s2 = store_->start_session("local", "R1");
    store_->add(status_message("R1", old + 10), s2);
    store_->add(plan_message("R1", old + 11, sample_route()), s2);
    store_->add(heartbeat_message("R1", now - 2 * DAY_S), s2);
    store_->add(status_message("R1", now - 0.5 * DAY_S), s2);
    std::int64_t s3 = store_->start_session("cloud", "R2");
    store_->add(status_message("R2", now - 2 * DAY_S), s3);
    store_->add(plan_message("R2", now - 2 * DAY_S + 1, sample_route()), s3);
    store_->end_session(s3);
    store_->start_session("local");                       // open, no rows yet
    store_->end_session(store_->start_session("local"));  // closed, no rows
    // This gap ended 35 days ago and goes with a 30-day purge; the next one, a day old, stays.
    store_->add_sleep_gap(now - 36 * DAY_S, now - 35 * DAY_S, "suspended", std::nullopt);
    store_->add_sleep_gap(now - DAY_S, now - 0.9 * DAY_S, "stall", s2);
    store_->save_map(Json{{"areas", Json::array()}}, "R1");
    store_->save_map(Json{{"areas", Json::array()}}, "R2");
    store_->record_alert("R1", "stuck", "Stuck", "", "critical", old);
    store_->note_area_height("R1", 3, 5, old);
    store_->record_area_cut("R1", 3, old, 5, 1.0);
    store_->add_weather(old, "KXYZ", "f", Json{{"temp", 50}});
    store_->save_daily_summary(Json{{"serial", "R1"},
                                    {"day", "2023-10-05"},
                                    {"samples", 4},
                                    {"hours_working", 0.1},
                                    {"area_cut_m2", 10.0},
                                    {"faults", 0}});
    // "Mystery" is a field without a mapping, which gives unmapped_fields the row that
    // expect_untouched_tables looks for.
    store_->add(transport::Message(protocol::device_topic("R2", protocol::LEAF_DEVICE_MSG), now - 60,
                                   Json{{"Mystery", {{"knob", 1}}}}),
                s3);
    // Adds are queued, so without this flush the SQL counts would miss rows.
    store_->flush();
    // The last add made one more recent R2 sample.
  }

  // Sees what is written to the file and not what the store has queued: with one row waiting after
  // a refused compaction, samples still reads 11.
  Counts counts() const {
    return Counts{count("SELECT COUNT(*) FROM samples"), count("SELECT COUNT(*) FROM raw_messages"),
                  count("SELECT COUNT(*) FROM sessions"), count("SELECT COUNT(*) FROM plan_paths"),
                  count("SELECT COUNT(*) FROM sleep_gaps")};
  }

  // The trace puts the table's name into a failure, since the loop runs the same check on them
  // all. Maps are counted exactly, one for R1 and one for R2, because more than zero would not
  // notice the loss of one.
  void expect_untouched_tables() const {
    for (const char* table : {"maps", "alerts", "area_heights", "area_cuts", "weather_samples", "daily_summary",
                              "unmapped_fields", "meta"}) {
      SCOPED_TRACE(table);
      EXPECT_GT(count(std::string("SELECT COUNT(*) FROM ") + table), 0);
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM maps"), 2);
  }

  // 5,100 more old samples with a payload each: more than one purge batch.
  void add_old_samples_past_one_batch() {
    peek().exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5100) "
        "INSERT INTO samples (session_id, ts, kind) SELECT 1, 1000 + i, 'device_msg' FROM n");
    peek().exec(
        "INSERT INTO raw_messages (sample_id, topic, payload, is_original) "
        "SELECT id, 't', x'00', 1 FROM samples WHERE ts < 100000");
  }

  // Held by pointer so that a test can close the store and open the same file again with other
  // options.
  std::unique_ptr<Storage> store_;
};

// Samples are 4 + 4 + 3 over the three sessions with rows, each with its payload; two more
// sessions have none. The expected numbers of the other tests build on these, so a change to SetUp
// has to be carried through all of them.
TEST_F(RetentionTest, FixtureAsBuilt) { EXPECT_EQ(counts(), (Counts{11, 11, 5, 1, 2})); }

// One purge call, the result it should return, and the rows that should be left in a freshly built
// fixture.
struct PurgeCase {
  const char* name;
  std::function<PurgeResult(Storage&)> run;
  PurgeResult result;
  Counts left;
};

TEST_F(RetentionTest, PurgeMatrixKeepsOpenSessions) {
  // In the 30-day case six samples go: four from the first session and two from the second. The
  // first session and the closed one without rows go too, leaving 3 of 5. Payloads that leave
  // along with their samples are not reported, hence {6, 0} although raw also falls from 11 to 5.
  const PurgeCase cases[] = {
      {"everything", [](Storage& s) { return s.purge(std::nullopt); }, {11, 0}, {0, 0, 2, 0, 0}},
      {"older than 30 days", [](Storage& s) { return s.purge(30.0); }, {6, 0}, {5, 5, 3, 1, 1}},
      {"payloads older than 30 days", [](Storage& s) { return s.purge(30.0, true); }, {0, 6}, {11, 5, 5, 1, 2}},
      {"every payload", [](Storage& s) { return s.purge(std::nullopt, true); }, {0, 11}, {11, 0, 5, 1, 2}},
      {"status payloads older than a day",
       [](Storage& s) { return s.purge_status_raw(1.0); },
       {0, 6},
       {11, 5, 5, 1, 2}},
  };
  for (const PurgeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs the full fixture, so the file is deleted and built anew. The -wal and -shm
    // files belong to the deleted database and must go with it, or the new file would start beside
    // a stale log.
    TearDown();
    std::filesystem::remove(db_path());
    std::filesystem::remove(db_path().string() + "-wal");
    std::filesystem::remove(db_path().string() + "-shm");
    SetUp();
    PurgeResult result = c.run(*store_);
    EXPECT_EQ(result.samples, c.result.samples);
    EXPECT_EQ(result.raw_messages, c.result.raw_messages);
    EXPECT_EQ(counts(), c.left);
    // The two open sessions, one with rows and one without, outlive each of these purges, even the
    // one that removes all samples.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sessions WHERE ended_at IS NULL"), 2);
    EXPECT_FALSE(store_->housekeeping());
    expect_untouched_tables();
  }
}

// All three plans are older than the one-day cutoff, so age alone would have removed them; their
// kind is what keeps them.
TEST_F(RetentionTest, StatusPurgeKeepsPlanPayloadsOfAnyAge) {
  store_->purge_status_raw(1.0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM raw_messages r JOIN samples s ON s.id = r.sample_id "
                  "WHERE s.kind = 'plan_feedback'"),
            3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM raw_messages r JOIN samples s ON s.id = r.sample_id "
                  "WHERE s.kind IN ('device_msg', 'heart_beat')"),
            2);  // the status of half a day ago, and R2's unmapped-path message
}

TEST_F(RetentionTest, PreviewCountsWithoutDeleting) {
  PurgePreview preview = store_->purge_preview(30.0);
  // The six rows a 30-day purge would take span from the first old status to the plan eleven
  // seconds later, which is what from and to report. Without an age there is no cutoff, and the
  // JSON then holds null.
  EXPECT_EQ(preview.samples, 6);
  EXPECT_EQ(preview.from, clock_.wall() - 40 * DAY_S);
  EXPECT_EQ(preview.to, clock_.wall() - 40 * DAY_S + 11);
  EXPECT_EQ(preview.cutoff, clock_.wall() - 30 * DAY_S);
  EXPECT_FALSE(preview.everything);
  PurgePreview all = store_->purge_preview(std::nullopt);
  EXPECT_EQ(all.samples, 11);
  EXPECT_TRUE(all.everything);
  EXPECT_EQ(all.to_json()["cutoff"], Json());
  EXPECT_EQ(counts().samples, 11);
}

TEST_F(RetentionTest, PurgeLogsItsCounts) {
  testing::LogCapture log;
  store_->purge(30.0);
  EXPECT_TRUE(log.contains(R"(purged {"samples":6,"rawMessages":0})")) << log.text();
}

// Payloads beyond one batch: removed a batch at a time, the flag up while it runs.
TEST_F(RetentionTest, OldPayloadsGoInBatchesWithHousekeepingSet) {
  add_old_samples_past_one_batch();
  std::atomic<bool> seen_housekeeping{false};
  // The purge sleeps on the fake clock between batches and would hang if nothing advanced it. The
  // flag is read before the advance, while the purge is surely asleep, so the reading is stored by
  // the time purge returns. The 5 ms limit on waiting lets the loop notice the stop request.
  std::jthread driver([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      if (clock_.wait_for_sleepers(1, std::chrono::milliseconds(5))) {
        seen_housekeeping = seen_housekeeping || store_->housekeeping();
        clock_.advance(PURGE_BREATHE_S);
      }
    }
  });
  PurgeResult result = store_->purge(30.0, true);
  driver.request_stop();
  // 5,100 added payloads plus the fixture's six old ones; the samples themselves stay, and five
  // recent payloads are left.
  EXPECT_EQ(result.raw_messages, 5100 + 6);
  EXPECT_EQ(result.samples, 0);
  EXPECT_TRUE(seen_housekeeping.load());
  EXPECT_FALSE(store_->housekeeping());
  EXPECT_EQ(counts().raw, 5);
}

// Samples beyond one batch: removed with their payloads a batch at a time, the flag up, and a
// recorder's rows added in a pause between batches written and kept.
TEST_F(RetentionTest, OldSamplesGoInBatchesWhileTheRecorderGoesOn) {
  add_old_samples_past_one_batch();
  const std::int64_t session = store_->start_session("local", "R1");
  std::atomic<int> pauses{0};
  std::jthread recorder([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      if (!clock_.wait_for_sleepers(1, std::chrono::milliseconds(5))) continue;
      // Rows are added in the first pause alone, so the final count is fixed at 60 however many
      // batches follow. Their times start at the present, out of the purge's reach.
      if (pauses++ == 0) {
        EXPECT_TRUE(store_->housekeeping());
        for (int i = 0; i < 60; ++i) store_->add(status_message("R1", clock_.wall() + i), session);
      }
      clock_.advance(PURGE_BREATHE_S);
    }
  });
  PurgeResult result = store_->purge(30.0);
  recorder.request_stop();
  // Joined here and not at the end of the scope, so that the thread is done with the store before
  // the flush and the counts below.
  recorder.join();
  EXPECT_GE(pauses.load(), 1) << "one transaction, no pause between batches";
  EXPECT_EQ(result.samples, 5100 + 6);
  EXPECT_EQ(result.raw_messages, 0);
  EXPECT_FALSE(store_->housekeeping());
  store_->flush();
  // Five recent samples plus the recorder's 60. Four sessions remain: the three a 30-day purge
  // leaves in the fixture, and the recorder's own, which is still open.
  EXPECT_EQ(counts(), (Counts{5 + 60, 5 + 60, 4, 1, 1}));
  EXPECT_EQ(store_->history_edits(), 5100 + 6) << "every removed sample counted";
  expect_untouched_tables();
}

// A stop raised while a batched purge pauses between batches ends it there, samples and
// payloads alike (the parameter: payloads only): the rest stays for the next sweep.
class RetentionStopTest : public RetentionTest, public ::testing::WithParamInterface<bool> {};

TEST_P(RetentionStopTest, ABatchedPurgeEndsAfterItsBatchOnceHousekeepingIsStopped) {
  add_old_samples_past_one_batch();
  std::jthread stopper([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      if (!clock_.wait_for_sleepers(1, std::chrono::milliseconds(5))) continue;
      // The stop has to be raised before the clock moves; the other way round the purge could wake
      // and start another batch before seeing it.
      store_->stop_housekeeping();
      clock_.advance(PURGE_BREATHE_S);
    }
  });
  const bool raw_only = GetParam();
  const PurgeResult result = store_->purge(30.0, raw_only);
  stopper.request_stop();
  // Exactly one batch is gone, counted in payloads or in samples depending on the parameter. Had
  // the stop been ignored, the result would be 5,106.
  EXPECT_EQ(raw_only ? result.raw_messages : result.samples, PURGE_BATCH);
  EXPECT_FALSE(store_->housekeeping());
  const Counts left = counts();
  EXPECT_EQ(raw_only ? left.raw : left.samples, 11 + 5100 - PURGE_BATCH) << "the rest waits for the next sweep";
}

INSTANTIATE_TEST_SUITE_P(SamplesOrPayloads, RetentionStopTest, ::testing::Bool());

// While a compaction holds the file, rows added only queue (a flush would wait for the whole
// rewrite), reads that would flush first go on without them, and the end writes them.
TEST_F(RetentionTest, RowsAddedDuringACompactionWaitForItsEnd) {
  store_.reset();
  // The short busy timeout makes a flush that runs into the lock give up soon and log "is busy",
  // which the last check would catch. With the flush timer off, nothing but the calls below can
  // empty the queue.
  store_ = open({.busy_timeout_s = 0.05, .flush_timer = false});
  const std::int64_t session = store_->start_session("local", "R1");
  testing::LogCapture log;
  sqlite::Connection other = peek();
  // BEGIN IMMEDIATE takes the write lock at once. Readers are not held up in write-ahead mode, so
  // stats() still works while the compaction waits.
  other.exec("BEGIN IMMEDIATE");  // holds the compaction at its start
  std::jthread compaction([&] { store_->vacuum(); });
  // Rows must not be added before the compaction is announced, or they could be flushed in the
  // ordinary way and the queue would not hold 120.
  ASSERT_TRUE(testing::eventually([&] { return store_->compacting(); }));
  for (int i = 0; i < 120; ++i) store_->add(status_message("R1", clock_.wall() + i), session);
  EXPECT_EQ(store_->queued_rows(), 120u);
  EXPECT_EQ(store_->stats().samples, 11);
  other.exec("ROLLBACK");
  compaction.join();
  EXPECT_FALSE(store_->compacting());
  EXPECT_EQ(store_->queued_rows(), 0u);
  EXPECT_EQ(counts().samples, 11 + 120);
  EXPECT_FALSE(log.contains("is busy")) << log.text();
}

TEST_F(RetentionTest, ForgetRobotRemovesOnlyThatRobotAndSparesItsOpenSession) {
  // An empty or absent serial matches nothing; it must not be taken as "all robots" or as the
  // sessions that have no serial.
  EXPECT_EQ(store_->forget_robot(""), ForgetResult{});
  EXPECT_EQ(store_->forget_robot(std::nullopt), ForgetResult{});
  EXPECT_EQ(counts().samples, 11);

  Footprint footprint = store_->robot_footprint("R1");
  EXPECT_EQ(footprint.to_json(), Json({{"serial", "R1"},
                                       {"samples", 8},
                                       {"sessions", 2},
                                       {"maps", 1},
                                       {"from", clock_.wall() - 40 * DAY_S},
                                       {"to", clock_.wall() - 0.5 * DAY_S}}));

  // R1 has two sessions but one is removed: the closed one goes, the open one stays as a row
  // without its eight samples. Unlike purge, this result does count the payloads that leave with
  // their samples.
  ForgetResult forgot = store_->forget_robot("R1");
  EXPECT_EQ(forgot.to_json(), Json({{"samples", 8}, {"sessions", 1}, {"maps", 1}, {"rawMessages", 8}}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM samples WHERE serial = 'R1'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM samples WHERE serial = 'R2'"), 3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sessions WHERE serial = 'R1' AND ended_at IS NULL"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sessions WHERE ended_at IS NOT NULL AND serial IS NULL"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM maps WHERE serial = 'R2'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM alerts WHERE serial = 'R1'"), 1);  // alerts stay
}

TEST_F(RetentionTest, VacuumWithTooLittleRoomChangesNothing) {
  store_.reset();
  // 1000 bytes free is far below the need and rounds to the "0 MB" of the message.
  store_ = open({.flush_timer = false, .free_space = [](const std::filesystem::path&) { return 1000; }});
  store_->add(status_message("R1", clock_.wall()), 1);  // queued: a refused compaction must not even flush
  Files before = store_->files();
  try {
    store_->vacuum();
    FAIL() << "compacted without room";
  } catch (const NotEnoughRoom& error) {
    // The need is twice the database and its log together, in millions of bytes: 1,500,000 bytes
    // on disk would give "3 MB".
    std::string expected = fmt::format(
        "Compacting needs about {:.0f} MB free next to the recording while it runs, and there is 0 MB. Delete older "
        "recordings first, or free some space.",
        2.0 * static_cast<double>(before.db + before.wal) / 1e6);
    EXPECT_EQ(std::string(error.what()), expected);
  }
  EXPECT_FALSE(store_->housekeeping());
  EXPECT_EQ(store_->queued_rows(), 1u);
  EXPECT_EQ(store_->files().db, before.db);
  EXPECT_EQ(counts().samples, 11);
}

TEST_F(RetentionTest, VacuumCompactsAndFoldsTheLogBack) {
  store_->purge(std::nullopt);
  Room room = store_->room_for_compact();
  // The same factor of two as in the refusal message, with the log counted in, since its pages
  // have to end up in the rewritten file as well.
  EXPECT_EQ(room.needed, 2 * (store_->files().db + store_->files().wal));
  EXPECT_GT(room.free, 0);
  VacuumResult result = store_->vacuum();
  EXPECT_TRUE(result.cleared);
  EXPECT_EQ(result.log_bytes, 0);
  EXPECT_EQ(store_->files().wal, 0);
  EXPECT_FALSE(store_->housekeeping());
  EXPECT_EQ(count("SELECT COUNT(*) FROM maps"), 2);
  store_->add(status_message("R1", clock_.wall()), 1);  // the writer carries on
  // The purge left no samples, so the one counted here is the row just added, which stats()
  // flushes before it reads.
  EXPECT_EQ(store_->stats().samples, 1);
}

TEST_F(RetentionTest, TrimLogLeavesASmallLogAndFoldsBackALargeOne) {
  TrimResult small = store_->trim_log();
  EXPECT_TRUE(small.cleared);
  EXPECT_EQ(small.after, small.before);

  {
    // A reader holding its snapshot keeps the writer from recycling the log.
    sqlite::Connection reader = peek();
    reader.exec("BEGIN");
    // A plain BEGIN takes no snapshot yet; the first read does. Without this query the log could
    // be recycled after all.
    reader.scalar("SELECT COUNT(*) FROM meta");
    sqlite::Connection writer = peek();
    // 66 blobs of 1 MiB are 69,206,016 bytes, enough to pass the limit, as the assertion below
    // confirms. Random content makes sure that the pages really are written in full.
    writer.exec(
        "CREATE TABLE ballast (b BLOB);"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 66) "
        "INSERT INTO ballast SELECT randomblob(1048576) FROM n");
    // The snapshot has to end before trim_log, because a log still being read cannot be folded
    // back completely. Closing both connections leaves the log in place, as the store still has
    // the file open.
    reader.exec("COMMIT");
  }
  ASSERT_GT(store_->files().wal, WAL_LIMIT_BYTES);
  testing::LogCapture log;
  TrimResult large = store_->trim_log();
  EXPECT_TRUE(large.cleared);
  EXPECT_GT(large.before, WAL_LIMIT_BYTES);
  EXPECT_EQ(large.after, 0);
  EXPECT_TRUE(log.contains("MB write-ahead log back into the recording")) << log.text();
}

TEST_F(RetentionTest, ReextractFillsColumnsFromKeptPayloadsAndSkipsUndecodableOnes) {
  // Clears two columns that can be had again from the payloads, then spoils the payload of sample
  // 1, a status message, so that one row cannot be refilled.
  peek().exec("UPDATE samples SET battery_capacity = NULL, working_state = NULL");
  peek().exec("UPDATE raw_messages SET payload = x'00ff00' WHERE sample_id = 1");
  std::vector<std::pair<std::int64_t, std::int64_t>> progress;
  ReextractResult result =
      store_->reextract(4, [&](std::int64_t done, std::int64_t total) { progress.emplace_back(done, total); });
  EXPECT_EQ(result.updated, 10);
  EXPECT_EQ(result.skipped, 1);
  // Progress comes after each batch of four and counts skipped rows too: 4, 8, then the remaining
  // three make 11.
  EXPECT_EQ(progress, (std::vector<std::pair<std::int64_t, std::int64_t>>{{4, 11}, {8, 11}, {11, 11}}));
  // Five status messages less the spoiled one. Sample 1 keeps its NULL and does not fail the whole
  // run.
  EXPECT_EQ(count("SELECT COUNT(*) FROM samples WHERE battery_capacity = 80"), 4);
  EXPECT_TRUE(peek().scalar("SELECT battery_capacity FROM samples WHERE id = 1").is_null());
  EXPECT_EQ(count("SELECT COUNT(*) FROM samples WHERE plan_state = 1"), 3);
}

// Plan payloads kept whole by an older build: rewritten once to refer to their routes.
TEST_F(RetentionTest, DedupePlanPathsRewritesInlineRoutesOnce) {
  store_->purge(std::nullopt);
  transport::Message inline_plan = plan_message("R1", clock_.wall(), sample_route(40));
  std::int64_t session = store_->start_session("local", "R1");
  store_->add(status_message("R1", clock_.wall()), session);
  store_->flush();
  sqlite::Connection db = peek();
  // Inserted by SQL because add would store the route apart from the payload, and the test needs
  // it inline. Both inserts must use the same connection, as last_insert_rowid() there names the
  // sample just written.
  for (int i = 0; i < 2; ++i) {
    db.query("INSERT INTO samples (session_id, ts, serial, kind) VALUES (?, ?, 'R1', 'plan_feedback')",
             {session, clock_.wall() + i});
    db.query("INSERT INTO raw_messages (sample_id, topic, payload, is_original) VALUES (?, ?, ?, 1)",
             {db.last_insert_rowid(), inline_plan.topic(), sqlite::Blob{codec::compress(inline_plan.data())}});
  }
  std::int64_t calls = 0;
  DedupeResult first = store_->dedupe_plan_paths([&](std::int64_t, std::int64_t) { ++calls; });
  EXPECT_EQ(first.rewritten, 2);
  EXPECT_GT(first.saved, 0);
  EXPECT_EQ(calls, 2);  // row 0, and the end
  // Both plans had the same route, so one stored path serves the two of them.
  EXPECT_EQ(count("SELECT COUNT(*) FROM plan_paths"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM raw_messages r JOIN samples s ON s.id = r.sample_id "
                  "WHERE s.kind = 'plan_feedback' AND r.is_original = 0"),
            2);
  // Reading a plan puts the route back in, so callers get the full message as it was before the
  // rewrite.
  EXPECT_EQ(store_->latest_plan("R1"), inline_plan.data());

  // The rewritten payloads are no longer marked as originals and hold no inline route, so a repeat
  // finds nothing to do.
  DedupeResult second = store_->dedupe_plan_paths();
  EXPECT_EQ(second.rewritten, 0);
  EXPECT_EQ(second.saved, 0);
}

}  // namespace
}  // namespace corvale::storage
