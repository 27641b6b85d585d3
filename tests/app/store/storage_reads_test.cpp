/*
 * Checks the reading side of the recording store while samples are queued, committed, purged or
 * written by another connection. Added samples wait in a queue and are committed in batches of 50
 * or by a flush; plain queries see only what is committed, while some summary calls take in the
 * queue first. Reads run on query-only connections borrowed from a pool, so they can nest, run on
 * several threads and hold a snapshot while the writer goes on. Time comes from a fake clock,
 * which lets the tests step through caching intervals without waiting.
 */
#include <atomic>
#include <chrono>
#include <latch>
#include <thread>

#include <gtest/gtest.h>

#include "tests/app/store/storage_fixture.h"

namespace corvale::storage {
namespace {

using testing::plan_message;
using testing::status_message;
using testing::StoreTest;

class ReadsTest : public StoreTest {};

TEST_F(ReadsTest, QueryAfterAddSeesNothingWhileStatsDoes) {
  auto store = open();
  std::int64_t session = store->start_session("local", "R1");
  store->add(status_message("R1", 42.0), session);
  // The sample is still in the queue and query does not commit it. stats does, which is why the
  // same query afterwards finds 1.
  EXPECT_EQ(store->query("SELECT COUNT(*) AS n FROM samples").at(0)["n"].integer(), 0);
  Stats stats = store->stats();
  EXPECT_EQ(stats.samples, 1);
  EXPECT_EQ(stats.sessions, 1);
  EXPECT_EQ(stats.first_ts, 42.0);
  EXPECT_EQ(stats.serials, std::vector<std::string>{"R1"});
  EXPECT_GT(stats.size_bytes, 0);
  EXPECT_EQ(store->query("SELECT COUNT(*) AS n FROM samples").at(0)["n"].integer(), 1);
}

// The newest position is kept between commits: the store's own writes show at once, a write
// by another connection (a recorder in another process) at the next look at the file.
TEST_F(ReadsTest, TheKeptNewestPositionFollowsEveryWrite) {
  auto store = open();
  const std::int64_t session = store->start_session("local", "R1");
  EXPECT_FALSE(store->latest_position("R1"));
  store->add(status_message("R1", 100.0, true), session);
  store->flush();
  ASSERT_TRUE(store->latest_position("R1"));
  EXPECT_EQ(store->latest_position("R1")->ts, 100.0);
  store->add(status_message("R1", 101.0, true), session);
  store->flush();
  EXPECT_EQ(store->latest_position("R1")->ts, 101.0) << "the store's own commit shows at once";

  // Written through a connection of the test's own, so the store gets no word of it from its own
  // commits.
  peek().query("INSERT INTO samples (session_id, ts, kind, serial, latitude, longitude) VALUES (?, 102.0, 'status', 'R1', 45.2, -90.4)",
               {session});
  // Until this interval has passed the store may answer with the position it kept; the fake clock
  // skips the wait.
  clock_.advance(LOOK_INTERVAL_S);
  EXPECT_EQ(store->latest_position("R1")->ts, 102.0) << "another connection's commit shows at the next look";
}

TEST_F(ReadsTest, WritingThroughQueryFailsAndChangesNothing) {
  auto store = open();
  store->add(status_message("R1", 1.0), store->start_session("local", "R1"));
  store->flush();
  // The last entry tries to lift the read-only setting itself, so it has to be refused like the
  // writes.
  const char* writes[] = {
      "DELETE FROM samples",
      "INSERT INTO meta (key, value) VALUES ('x', 'y')",
      "UPDATE sessions SET note = 'changed'",
      "CREATE TABLE intruder (x)",
      "PRAGMA query_only=OFF",
  };
  for (const char* sql : writes) {
    SCOPED_TRACE(sql);
    EXPECT_THROW(store->query(sql), sqlite::Error);
  }
  EXPECT_THROW(store->query("DELETE FROM samples"), sqlite::Error);  // still read-only after the PRAGMA
  EXPECT_EQ(count("SELECT COUNT(*) FROM samples"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sessions WHERE note IS NULL"), 1);
  EXPECT_EQ(store->query("PRAGMA table_info(samples)").size(), store->sample_columns().size());
}

TEST_F(ReadsTest, RowsAnswerByNameAndByPosition) {
  auto store = open();
  store->add(status_message("R1", 7.5), store->start_session("local", "R1"));
  store->flush();
  // IS matches a null parameter too, where = would match no row, so the same SQL can also ask for
  // samples without a serial.
  Rows rows = store->query("SELECT ts AS t, serial, battery_capacity FROM samples WHERE serial IS ?", {"R1"});
  ASSERT_EQ(rows.size(), 1u);
  const Row& row = rows[0];
  EXPECT_EQ(row["t"].real(), 7.5);
  // Column names are matched without regard to case.
  EXPECT_EQ(row["T"].real(), 7.5);
  EXPECT_EQ(row[1].text(), "R1");
  EXPECT_EQ(row["battery_capacity"].integer(), 80);
  EXPECT_EQ(row.columns(), (std::vector<std::string>{"t", "serial", "battery_capacity"}));
  EXPECT_EQ(row.to_json(), Json({{"t", 7.5}, {"serial", "R1"}, {"battery_capacity", 80.0}}));
  // find reports an unknown column with a null pointer, while the brackets throw.
  EXPECT_EQ(row.find("kind"), nullptr);
  EXPECT_THROW(row["kind"], sqlite::ColumnError);
  EXPECT_THROW(row[3], sqlite::ColumnError);
  EXPECT_THROW(row["serial"].real(), TypeError);
  EXPECT_TRUE(store->query("SELECT * FROM samples WHERE serial IS ?", {nullptr}).empty());
}

TEST_F(ReadsTest, SerialsNeedAPositionWhileRecordedSerialsListEveryRobot) {
  auto store = open();
  // The session names no robot, so samples of several robots can share it.
  std::int64_t session = store->start_session("local");
  store->add(status_message("R2", 1.0), session);
  store->add(status_message("R1", 2.0, true), session);
  store->add(status_message(std::nullopt, 3.0), session);
  // Nothing was flushed, so serials has to take in the queued samples. R2 is left out because its
  // status carried no position.
  EXPECT_EQ(store->serials(), std::vector<std::string>{"R1"});
  EXPECT_EQ(store->recorded_serials(), (std::vector<Serial>{std::nullopt, "R1", "R2"}));
  EXPECT_EQ(store->oldest_sample_ts(std::nullopt), 3.0);
  // Here an empty serial means the same as none: the samples that name no robot.
  EXPECT_EQ(store->oldest_sample_ts(""), 3.0);
  EXPECT_EQ(store->oldest_sample_ts("R9"), std::nullopt);
  Rows day = store->day_rows("R2", 0.0, 10.0);
  ASSERT_EQ(day.size(), 1u);
  EXPECT_EQ(day[0]["battery_capacity"].real_or(-1), 80.0);
  EXPECT_EQ(day[0]["working_state"].integer_or(-1), 1);
  // R2's only sample is at 1.0, before this window begins.
  EXPECT_TRUE(store->day_rows("R2", 1.5, 10.0).empty());
}

// The small questions walk one robot at a time: the answers must still cover every robot,
// the one without a serial included, and the newest plan of any robot is the newest of all.
TEST_F(ReadsTest, SerialsAndTheLatestPlanCoverEveryRobotOneAtATime) {
  auto store = open();
  std::int64_t session = store->start_session("local");
  for (const char* serial : {"R3", "R1", "R2"}) store->add(status_message(serial, 1.0, true), session);
  store->add(status_message(std::nullopt, 2.0, true), session);
  Json route = testing::sample_route();
  // The times run 10, 30, 20 in order of adding, so the newest plan is neither the last one added
  // nor that of the last robot by name. Only comparing times finds it.
  transport::Message oldest = plan_message("R2", 10, route, 1);
  transport::Message newest = plan_message("R1", 30, route, 2);
  transport::Message between = plan_message("R3", 20, route, 3);
  for (const transport::Message& plan : {oldest, newest, between}) store->add(plan, session);
  EXPECT_EQ(store->serials(), (std::vector<std::string>{"R1", "R2", "R3"}));
  EXPECT_EQ(store->recorded_serials(), (std::vector<Serial>{std::nullopt, "R1", "R2", "R3"}));
  EXPECT_EQ(store->stats().serials, (std::vector<std::string>{"R1", "R2", "R3"}));
  // For plans, no serial or an empty one asks for the newest of any robot, unlike
  // oldest_sample_ts, where it means the samples without a serial.
  EXPECT_EQ(store->latest_plan(std::nullopt), newest.data());
  EXPECT_EQ(store->latest_plan(""), newest.data());
  EXPECT_EQ(store->latest_plan("R3"), between.data());
  EXPECT_EQ(store->latest_plan("R2"), oldest.data());
  EXPECT_EQ(store->latest_plan("R9"), std::nullopt);
}

// A streamed read hands the rows over in order, each once, and another read may run inside
// it without waiting for the first to end.
TEST_F(ReadsTest, EachRowStreamsCommittedRowsAndAllowsAReadInside) {
  auto store = open();
  std::int64_t session = store->start_session("local", "R1");
  // The store commits after 50 and after 100 of these, so the last 20 stay queued.
  for (int i = 0; i < 120; ++i) store->add(status_message("R1", i), session);
  store->add(status_message("R1", 500.0), session);  // queued, not committed: not streamed
  std::vector<double> times;
  std::int64_t inner = -1;
  store->each_row("SELECT ts, serial FROM samples WHERE ts < ? ORDER BY ts DESC", {1000.0}, [&](const RowView& row) {
    times.push_back(row.real_or(0, -1));
    EXPECT_EQ(row.text(1), "R1");
    // Runs while the outer read is still on its first row, so it cannot rely on that statement
    // having finished.
    if (times.size() == 1) inner = store->query("SELECT COUNT(*) FROM samples").at(0)[0].integer_or(-1);
  });
  ASSERT_EQ(times.size(), 100u);  // two batches of 50 committed
  // Had the queued sample at 500.0 been committed, it would come first here.
  EXPECT_EQ(times.front(), 99.0);
  EXPECT_EQ(times.back(), 0.0);
  EXPECT_EQ(inner, 100);
  EXPECT_THROW(store->each_row("DELETE FROM samples", {}, [](const RowView&) {}), sqlite::Error);
  store->close();
  // After close the error is the store's own, not one from SQLite.
  EXPECT_THROW(store->each_row("SELECT 1", {}, [](const RowView&) {}), StorageError);
}

TEST_F(ReadsTest, ASnapshotSeesOneStateWhileTheWriterCommitsAndPurges) {
  auto store = open();
  std::int64_t session = store->start_session("local", "R1");
  // Exactly one batch, so all 50 are committed without a flush before the snapshot begins.
  for (int i = 0; i < 50; ++i) store->add(status_message("R1", i), session);
  // Counts through the reader it is given, so the count stays inside the snapshot; a query on the
  // store would see the newest state.
  auto count = [](const storage::EachRow& each_row) {
    std::int64_t n = -1;
    each_row("SELECT COUNT(*) FROM samples", {}, [&](const RowView& row) { n = row.integer_or(0, -1); });
    return n;
  };
  std::vector<std::int64_t> seen;
  store->read_snapshot([&](const storage::EachRow& each_row) {
    seen.push_back(count(each_row));
    // This second batch is committed on the same thread while the snapshot is open, so the
    // snapshot must not hold up the writer. Outside it the count goes to 100 and, after the purge,
    // to 0.
    for (int i = 50; i < 100; ++i) store->add(status_message("R1", i), session);
    seen.push_back(count(each_row));
    store->purge(std::nullopt);
    seen.push_back(count(each_row));
  });
  EXPECT_EQ(seen, (std::vector<std::int64_t>{50, 50, 50}));
  EXPECT_EQ(store->query("SELECT COUNT(*) FROM samples").at(0)[0].integer_or(-1), 0);
  // A failed read ends its transaction: the connection goes back to the pool usable.
  EXPECT_THROW(store->read_snapshot([](const storage::EachRow& each_row) {
    each_row("SELECT no_such_column FROM samples", {}, [](const RowView&) {});
  }),
               sqlite::Error);
  store->read_snapshot([&](const storage::EachRow& each_row) { EXPECT_EQ(count(each_row), 0); });
  store->close();
}

// A request runs on a thread of its own: its read must borrow a kept connection, not open one.
TEST_F(ReadsTest, ReadsOnShortLivedThreadsShareOneKeptConnection) {
  auto store = open();
  store->add(status_message("R1", 1.0), store->start_session("local", "R1"));
  store->flush();
  for (int i = 0; i < 20; ++i) {
    // Each thread is joined before the next one starts, so no two reads overlap and one connection
    // is enough for all twenty.
    std::jthread([&] { EXPECT_EQ(store->query("SELECT COUNT(*) FROM samples").at(0)[0].integer(), 1); }).join();
  }
  EXPECT_EQ(store->read_connections(), 1u);
}

TEST_F(ReadsTest, SleepGapsOverlappingTheWindowAreReturned) {
  auto store = open();
  const double day = 1'718'000'000.0;
  const double h = 3600.0;
  store->add_sleep_gap(day - 1 * h, day + 7 * h, "suspended", std::nullopt);  // 23:00 to 07:00
  store->add_sleep_gap(day + 1 * h, day + 5 * h, "clock-change", 3);          // ends before 06:00
  store->add_sleep_gap(day + 8 * h, day + 9 * h, "stall", std::nullopt);
  store->add_sleep_gap(day + 13 * h, day + 14 * h, "stall", std::nullopt);  // after noon
  // A gap counts if it overlaps 06:00 to 12:00 at all. The first began the evening before but runs
  // until 07:00, so it is in, as is the stall from 08:00 to 09:00.
  Rows gaps = store->sleep_gaps(day + 6 * h, day + 12 * h);
  ASSERT_EQ(gaps.size(), 2u);
  EXPECT_EQ(gaps[0]["kind"].text(), "suspended");
  EXPECT_EQ(gaps[1]["kind"].text(), "stall");
  // The kinds narrow the window further: of the two stalls only the morning one overlaps, and a
  // kind that matches nothing is no error.
  EXPECT_EQ(store->sleep_gaps(day + 6 * h, day + 12 * h, {"stall", "unknown"}).size(), 1u);
  EXPECT_EQ(store->sleep_gaps().size(), 4u);
  EXPECT_EQ(store->sleep_gaps(std::nullopt, std::nullopt, {"clock-change"}).at(0)["session_id"].integer(), 3);
}

TEST_F(ReadsTest, UsageIsCachedForAnHourThenRecountedOnceInTheBackground) {
  auto store = open();
  std::int64_t session = store->start_session("local", "R1");
  store->add(status_message("R1", 1000.0), session);
  store->add(status_message("R1", 1000.0 + 600), session);

  // With no figures kept yet, the first call counts on the spot and includes the two queued
  // samples.
  Usage first = store->usage();
  EXPECT_EQ(first.samples, 2);
  EXPECT_EQ(first.age_s, 0);
  EXPECT_EQ(first.cores, 1);
  EXPECT_GT(first.raw_bytes, 0);
  EXPECT_EQ(first.span_hours, 600.0 / 3600.0);
  EXPECT_EQ(first.bytes_per_hour, std::nullopt);  // under half an hour recorded
  EXPECT_EQ(first.file_bytes, store->files().db + store->files().wal + store->files().shm);

  store->add(status_message("R1", 1000.0 + 7200), session);
  clock_.advance(100);
  // The third sample is already added, but the figures are only 100 seconds old, so they still say
  // 2.
  Usage cached = store->usage();
  EXPECT_EQ(cached.samples, 2);
  EXPECT_EQ(cached.age_s, 100);

  // 100 + 3500 makes exactly 3600 seconds, so figures that are just an hour old already count as
  // stale.
  clock_.advance(3500);
  Usage stale = store->usage();  // the old figures, at once, while a recount starts
  EXPECT_EQ(stale.samples, 2);
  EXPECT_EQ(stale.age_s, 3600);
  // Twenty more calls, whether the recount is still running or done, must not start another.
  for (int i = 0; i < 20; ++i) store->usage();
  EXPECT_EQ(store->usage_recounts(), 1);
  Usage fresh;
  // The recount runs on a real thread that the fake clock does not drive, so this polls in real
  // time, for at most about 400 × 5 ms = 2 seconds.
  for (int i = 0; i < 400 && (fresh = store->usage()).samples != 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(fresh.samples, 3);
  // The samples now span 7200 seconds, two hours, which is long enough to give a rate.
  EXPECT_TRUE(fresh.bytes_per_hour.has_value());
  EXPECT_EQ(store->usage_recounts(), 1);

  store->add(status_message("R2", 9000.0), session);
  // Dropping the kept figures makes the next call count at once rather than answer with old ones,
  // hence an age of 0 and the new sample included.
  store->invalidate_usage();
  Usage recounted = store->usage();
  EXPECT_EQ(recounted.samples, 4);
  EXPECT_EQ(recounted.cores, 2);
  EXPECT_EQ(recounted.age_s, 0);
  EXPECT_EQ(recounted.to_json().size(), 14u);
}

// Two readers and a writer at once: each reader has its own connection, sees only
// committed batches, never an error, and never a count that goes back.
TEST_F(ReadsTest, ReadersOnTwoThreadsWhileAThirdWrites) {
  auto store = open();
  std::int64_t session = store->start_session("local", "R1");
  std::atomic<bool> writing{true};
  std::atomic<int> failures{0};
  std::atomic<std::size_t> most_connections{0};
  std::latch both_reading(2);
  auto reader = [&] {
    store->query("SELECT 1");
    both_reading.arrive_and_wait();
    std::int64_t last = 0;
    int reads = 0;
    // At least five reads are made even if the writer finishes first, so the checks below do not
    // pass for want of reads.
    while (writing.load() || reads < 5) {
      try {
        std::int64_t n = store->query("SELECT COUNT(*) FROM samples").at(0)[0].integer_or(-1);
        // Batches hold 50 samples, so a count such as 130 would mean that part of a batch was
        // visible. A count below the last one would mean a read went back in time.
        if (n < last || n % 50 != 0) failures++;
        last = n;
        most_connections = std::max(most_connections.load(), store->read_connections());
      } catch (const std::exception&) {
        failures++;
      }
      ++reads;
    }
  };
  std::jthread first(reader);
  std::jthread second(reader);
  std::jthread writer([&] {
    // 1000 samples are 20 full batches, so none is left in the queue and the final count needs no
    // flush.
    for (int i = 0; i < 1000; ++i) store->add(status_message("R1", i), session);
    writing = false;
  });
  // The writer clears the flag that ends the readers' loops. All three are joined before the
  // totals are read, so no thread is still changing them.
  writer.join();
  first.join();
  second.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(most_connections.load(), 2u);
  EXPECT_EQ(store->query("SELECT COUNT(*) FROM samples").at(0)[0].integer(), 1000);
}

// A thread reading two recordings gets a connection to each; closing one closes its
// connections and leaves the other store's alone.
TEST_F(ReadsTest, ReadConnectionsBelongToTheirStoreAndCloseWithIt) {
  auto here = open();
  here->add(status_message("R1", 1.0), here->start_session("local", "R1"));
  here->flush();
  // Declared before the second store, so its folder is removed only after that store has been
  // destroyed.
  testing::TempDir other_dir;
  Storage there(other_dir.path() / "other.db", {.flush_timer = false}, clock_);

  EXPECT_EQ(here->query("SELECT COUNT(*) FROM samples").at(0)[0].integer(), 1);
  EXPECT_EQ(there.query("SELECT COUNT(*) FROM samples").at(0)[0].integer(), 0);
  std::jthread([&] { here->query("SELECT 1"); }).join();
  EXPECT_EQ(here->read_connections(), 1u);  // the other thread's went when it ended
  EXPECT_EQ(there.read_connections(), 1u);

  here->close();
  EXPECT_EQ(here->read_connections(), 0u);
  EXPECT_THROW(here->query("SELECT 1"), StorageError);
  EXPECT_EQ(there.query("SELECT COUNT(*) FROM samples").at(0)[0].integer(), 0);
}

}  // namespace
}  // namespace corvale::storage
