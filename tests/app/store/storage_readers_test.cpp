#include "app/store/storage_readers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/store/storage_fixture.h"

namespace corvale::storage {
namespace {

using testing::StoreTest;

class ReadersTest : public StoreTest {
 protected:
  // A recording with `rows` samples of R1, through the store.
  void record(int rows) {
    auto store = open();
    const std::int64_t session = store->start_session("local", "R1");
    for (int i = 0; i < rows; ++i) store->add(testing::status_message("R1", 100.0 + i), session);
    store->close();
  }

  // `readers` reads at once, each holding its connection until all have one.
  static void read_together(ReadConnections& pool, int readers) {
    std::latch all_in(readers);
    std::vector<std::jthread> threads;
    for (int i = 0; i < readers; ++i) {
      threads.emplace_back(
          [&] { pool.each("SELECT 1", {}, [&](const sqlite::RowView&) { all_in.arrive_and_wait(); }); });
    }
  }

  std::int64_t samples_after(ReadConnections& pool, double ts) {
    return pool.query("SELECT COUNT(*) FROM samples WHERE ts > ?", {ts}).at(0)[0].integer_or(-1);
  }
};

TEST_F(ReadersTest, ConnectionsOpenForReadsAtOnceAndUpToTheKeptNumberStay) {
  record(1);
  struct Case {
    int at_once;
    std::size_t kept;
  };
  const Case cases[] = {{1, 1}, {4, 4}, {READERS_KEPT, READERS_KEPT}, {READERS_KEPT + 8, READERS_KEPT}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at_once);
    ReadConnections pool(db_path());
    read_together(pool, c.at_once);
    EXPECT_EQ(pool.open_count(), c.kept);
    // The kept ones serve the next round: none more opens.
    read_together(pool, static_cast<int>(c.kept));
    EXPECT_EQ(pool.open_count(), c.kept);
  }
}

// A statement is prepared once per connection and used again: each use has its own parameters
// and sees what was committed since, past a throwing reader of its rows and past the point
// where the connection lets its statements go.
TEST_F(ReadersTest, KeptStatementsAnswerEachReadAfresh) {
  record(5);
  ReadConnections pool(db_path());
  EXPECT_EQ(samples_after(pool, 0.0), 5);
  EXPECT_EQ(samples_after(pool, 102.0), 2);
  EXPECT_THROW(pool.each("SELECT ts FROM samples WHERE ts > ?", {0.0},
                         [](const sqlite::RowView&) { throw std::runtime_error("reader gave up"); }),
               std::runtime_error);
  std::vector<double> seen;
  pool.each("SELECT ts FROM samples WHERE ts > ?", {102.0},
            [&](const sqlite::RowView& row) { seen.push_back(row.real(0).value_or(-1)); });
  EXPECT_EQ(seen, (std::vector<double>{103.0, 104.0})) << "the statement the throw left starts over";
  {
    auto store = open();
    store->add(testing::status_message("R1", 200.0), store->start_session("local", "R1"));
    store->close();
  }
  EXPECT_EQ(samples_after(pool, 0.0), 6) << "a kept statement reads the rows committed since";
  for (std::size_t i = 0; i < STATEMENTS_KEPT + 5; ++i) {
    EXPECT_EQ(pool.query("SELECT " + std::to_string(i), {}).at(0)[0].integer_or(-1), static_cast<std::int64_t>(i));
  }
  EXPECT_EQ(samples_after(pool, 103.0), 2) << "after the connection let its statements go";
  EXPECT_EQ(pool.open_count(), 1u);
}

// A read inside another's rows borrows a second connection, so the same text nested is two
// statements, each with its own rows.
TEST_F(ReadersTest, TheSameStatementNestedInsideItsOwnRowsReadsApart) {
  record(3);
  ReadConnections pool(db_path());
  std::vector<std::int64_t> inner;
  pool.each("SELECT COUNT(*) FROM samples WHERE ts > ?", {0.0},
            [&](const sqlite::RowView&) { inner.push_back(samples_after(pool, 101.0)); });
  EXPECT_EQ(inner, (std::vector<std::int64_t>{1}));
  EXPECT_EQ(pool.open_count(), 2u);
}

// Every kept connection refuses writes however often it has been handed out: four reads hold
// the four kept connections at once and each tries the writes on its own.
TEST_F(ReadersTest, EveryKeptConnectionStaysQueryOnly) {
  record(1);
  ReadConnections pool(db_path());
  for (int round = 0; round < 3; ++round) read_together(pool, 4);
  ASSERT_EQ(pool.open_count(), 4u);
  const char* writes[] = {"DELETE FROM samples", "PRAGMA query_only=OFF", "DELETE FROM samples"};
  std::latch all_in(4);
  std::atomic<int> refused{0};
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < 4; ++i) {
      threads.emplace_back([&] {
        pool.snapshot([&](const sqlite::EachRow& each_row) {
          each_row("SELECT 1", {}, [&](const sqlite::RowView&) { all_in.arrive_and_wait(); });
          for (const char* sql : writes) {
            try {
              each_row(sql, {}, [](const sqlite::RowView&) {});
            } catch (const sqlite::Error&) {
              refused.fetch_add(1);
            }
          }
        });
      });
    }
  }
  EXPECT_EQ(refused.load(), 12);
  EXPECT_EQ(pool.open_count(), 4u) << "the four kept connections were the ones tried";
  EXPECT_EQ(count("SELECT COUNT(*) FROM samples"), 1);
}

}  // namespace
}  // namespace corvale::storage
