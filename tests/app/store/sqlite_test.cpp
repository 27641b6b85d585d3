/*
 * Checks the SQLite wrapper from single values up to whole connections: how a Value converts or
 * refuses, how rows come back listed or streamed, and how transactions, locks and cached
 * statements behave. Most tests share a fixture that opens a new database file in a folder of its
 * own. Listed rows serve as the reference for streamed ones, which are read straight from the
 * running statement and so depend on it being reset afterwards.
 */
#include "app/store/sqlite.h"

#include <gtest/gtest.h>

#include "tests/fakes/temp_dir.h"

namespace corvale::sqlite {
namespace {

TEST(SqliteValue, ReadsEachKindAsCallersNeed) {
  EXPECT_EQ(Value(3).real(), 3.0);
  // A real converts to an integer only when nothing is lost: 3.0 gives 3, while 3.5 throws.
  EXPECT_EQ(Value(3.0).integer(), 3);
  EXPECT_THROW(Value(3.5).integer(), TypeError);
  EXPECT_THROW(Value("3").real(), TypeError);
  EXPECT_THROW(Value(2).text(), TypeError);
  EXPECT_EQ(Value(Blob{"\x01\x02"}).text(), "\x01\x02");
  EXPECT_THROW(Value(Blob{"x"}).to_json(), TypeError);
  EXPECT_EQ(Value().real_or(1.5), 1.5);
  EXPECT_EQ(Value(std::optional<std::string>()).text_or("none"), "none");
  EXPECT_EQ(Value(std::optional<std::string>("a")).text(), "a");
  // JSON kinds without an SQLite counterpart are mapped: true becomes the integer 1, and an array
  // becomes its compact text.
  EXPECT_EQ(Value::from_json(Json(true)), Value(1));
  EXPECT_EQ(Value::from_json(Json({1, 2})), Value("[1,2]"));
  EXPECT_EQ(Value::from_json(Json()), Value());
}

class SqliteConnection : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  // Declared after dir_, so the folder exists before the file is opened and is removed only after
  // the connection has closed. The zero timeout makes a held lock fail at once instead of waiting.
  Connection db_{dir_.path() / "t.db", OpenOptions{.busy_timeout_s = 0}};
};

TEST_F(SqliteConnection, RoundTripsEveryKindAndNamesColumns) {
  db_.exec("CREATE TABLE t (a, b, c, d, e)");
  // The explicit length keeps the leading zero byte; built from the bare literal, the string would
  // end there and be empty.
  db_.query("INSERT INTO t VALUES (?, ?, ?, ?, ?)", {Value(), 7, 2.5, "text", Blob{std::string("\0b", 2)}});
  Rows rows = db_.query("SELECT a, b, c, d, e AS payload FROM t");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0]["a"].is_null());
  EXPECT_EQ(rows[0]["b"], Value(7));
  EXPECT_EQ(rows[0][2], Value(2.5));
  EXPECT_EQ(rows[0]["d"], Value("text"));
  EXPECT_EQ(rows[0]["payload"], Value(Blob{std::string("\0b", 2)}));
  EXPECT_THROW(db_.query("SELECT ?", {}), Error);  // parameter count checked
  EXPECT_THROW(db_.query("SELECT * FROM missing"), Error);
}

TEST_F(SqliteConnection, TransactionRollsBackUnlessCommitted) {
  db_.exec("CREATE TABLE t (x)");
  {
    Transaction transaction(db_);
    // The scope ends without a commit, so the destructor has to undo this insert.
    db_.exec("INSERT INTO t VALUES (1)");
  }
  EXPECT_EQ(db_.scalar("SELECT COUNT(*) FROM t").integer(), 0);
  {
    Transaction transaction(db_);
    db_.exec("INSERT INTO t VALUES (1)");
    transaction.commit();
  }
  EXPECT_EQ(db_.scalar("SELECT COUNT(*) FROM t").integer(), 1);
  EXPECT_FALSE(db_.in_transaction());
}

TEST_F(SqliteConnection, ALockHeldElsewhereIsBusy) {
  db_.exec("PRAGMA journal_mode=WAL");
  db_.exec("CREATE TABLE t (x)");
  Connection other(dir_.path() / "t.db", OpenOptions{.busy_timeout_s = 0});
  other.exec("BEGIN IMMEDIATE");
  try {
    // No statement follows, so the constructor itself has to ask for the write lock. A deferred
    // BEGIN would succeed here and run into FAIL.
    Transaction transaction(db_);
    FAIL() << "took a lock another connection holds";
  } catch (const Error& error) {
    EXPECT_TRUE(error.busy());
  }
  try {
    // The other connection still holds its lock, yet this error must not read as busy: the cause
    // is the missing table.
    db_.exec("INSERT INTO nowhere VALUES (1)");
    FAIL() << "wrote to a missing table";
  } catch (const Error& error) {
    EXPECT_FALSE(error.busy());
  }
}

TEST_F(SqliteConnection, CachedStatementsAreReusedAndReset) {
  db_.exec("CREATE TABLE t (x)");
  for (int i = 0; i < 3; ++i) {
    // The same statement comes back on each pass, and SQLite refuses to bind one that is still
    // running, so run has to leave it reset. The sum 0 + 1 + 2 = 3 shows that each pass used its
    // own parameter.
    Statement& insert = db_.cached("INSERT INTO t VALUES (?)");
    insert.bind(1, i);
    insert.run();
  }
  EXPECT_EQ(&db_.cached("INSERT INTO t VALUES (?)"), &db_.cached("INSERT INTO t VALUES (?)"));
  EXPECT_EQ(db_.scalar("SELECT SUM(x) FROM t").integer(), 3);
}

// A streamed row must read every kind exactly as the listed row's Value does, so a reader
// moved onto the stream gives the same answers and the same errors.
TEST_F(SqliteConnection, StreamedRowsReadEachKindAsListedRowsDo) {
  // The column has no declared type, so SQLite stores each value in the kind it was given.
  db_.exec("CREATE TABLE t (v)");
  // The edge cases are here on purpose: a whole-number real, a real far beyond 64 bits, the
  // largest integer, and empty text beside an empty blob.
  const Value values[] = {Value(),         Value(7),        Value(-3.0), Value(2.5),
                          Value(1e300),    Value("4G"),     Value(""),   Value(Blob{std::string("\0b", 2)}),
                          Value(Blob{""}), Value(INT64_MAX)};
  for (const Value& v : values) db_.query("INSERT INTO t VALUES (?)", {v});
  Rows listed = db_.query("SELECT v FROM t ORDER BY rowid");
  std::size_t i = 0;
  // Runs both reads and compares first whether they threw TypeError, then what they returned. When
  // both throw, both results stay empty and count as equal.
  auto same = [](auto streamed, auto listed_read, const char* what, std::size_t row) {
    std::optional<decltype(streamed())> got, want;
    bool got_throws = false, want_throws = false;
    try {
      got = streamed();
    } catch (const TypeError&) {
      got_throws = true;
    }
    try {
      want = listed_read();
    } catch (const TypeError&) {
      want_throws = true;
    }
    EXPECT_EQ(got_throws, want_throws) << what << " of row " << row;
    EXPECT_EQ(got, want) << what << " of row " << row;
  };
  db_.each("SELECT v FROM t ORDER BY rowid", {}, [&](const RowView& row) {
    ASSERT_LT(i, listed.size());
    const Value& value = listed[i][0];
    EXPECT_EQ(row.value(0), value) << "row " << i;
    EXPECT_EQ(row.is_null(0), value.is_null());
    same([&] { return row.real(0); }, [&] { return value.real(); }, "real", i);
    same([&] { return row.integer(0); }, [&] { return value.integer(); }, "integer", i);
    same(
        [&]() -> std::optional<std::string> {
          // The streamed text is only a view, so it is copied into a string to compare with the
          // listed one.
          std::optional<std::string_view> text = row.text(0);
          if (!text) return std::nullopt;
          return std::string(*text);
        },
        [&] { return value.text(); }, "text", i);
    // The row has one column, so index 1 is out of range and must throw rather than read as null.
    EXPECT_THROW(row.real(1), ColumnError);
    ++i;
  });
  // Without this count, a stream that delivered no rows would pass, since the checks sit inside
  // the callback.
  EXPECT_EQ(i, std::size(values));
}

TEST_F(SqliteConnection, AStreamedStatementIsResetWhenItsCallbackThrows) {
  db_.exec("CREATE TABLE t (x)");
  db_.exec("INSERT INTO t VALUES (1), (2), (3)");
  Statement& select = db_.cached("SELECT x FROM t ORDER BY x");
  int seen = 0;
  EXPECT_THROW(select.each([&](const RowView& row) {
    ++seen;
    if (row.integer(0) == 2) throw std::runtime_error("stop");
  }),
               std::runtime_error);
  EXPECT_EQ(seen, 2);
  // Reset, so the next run starts from the first row and a writer is not kept waiting.
  std::vector<std::int64_t> again;
  select.each([&](const RowView& row) { again.push_back(*row.integer(0)); });
  EXPECT_EQ(again, (std::vector<std::int64_t>{1, 2, 3}));
  db_.exec("INSERT INTO t VALUES (4)");
  EXPECT_EQ(db_.scalar("SELECT COUNT(*) FROM t").integer(), 4);
}

TEST(SqliteOpen, AReadOnlyOpenOfAMissingFileFails) {
  testing::TempDir dir;
  // A read-only open must not create the file either, which the next check confirms.
  EXPECT_THROW(Connection(dir.path() / "absent.db", OpenOptions{.read_only = true}), Error);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "absent.db"));
}

}  // namespace
}  // namespace corvale::sqlite
