/*
 * Checks what opening a recording does to its schema: a new file gets the full set of tables,
 * indexes and triggers, an older one gains what it lacks, a current one is left alone, and a newer
 * one or a file that is no database is refused. The tests prepare a file, often by SQL on a direct
 * connection, open it through the store, and compare the schema, the meta rows and the log. They
 * also follow the edit count, which triggers in the file keep, so changes made by other
 * connections are counted as well.
 */
#include "app/store/storage_schema.h"

#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "app/store/fields.h"
#include "tests/app/store/storage_fixture.h"
#include "tests/fakes/log_capture.h"

namespace corvale::storage {
namespace {

using testing::StoreTest;

// SQLite's own objects are left out, such as the automatic indexes behind UNIQUE constraints, so
// the result holds just the names the schema gives.
std::set<std::string> names_of(sqlite::Connection& db, std::string_view type) {
  std::set<std::string> names;
  for (const Row& row :
       db.query("SELECT name FROM sqlite_master WHERE type = ? AND name NOT LIKE 'sqlite_%'", {type})) {
    names.insert(row[0].text_or(""));
  }
  return names;
}

// The fixed order makes two dumps comparable as plain text. Automatic indexes have no SQL of their
// own and add an empty string.
std::string schema_text(sqlite::Connection& db) {
  std::string text;
  for (const Row& row : db.query("SELECT type, name, sql FROM sqlite_master ORDER BY type, name")) {
    text += row[0].text_or("") + " " + row[1].text_or("") + " " + row[2].text_or("") + "\n";
  }
  return text;
}

std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

class SchemaTest : public StoreTest {};

TEST_F(SchemaTest, FreshOpenMakesExactlyTheTablesIndexesAndMeta) {
  // The returned store is dropped at once, so the file is closed again before it is inspected.
  open();
  sqlite::Connection db = peek();
  EXPECT_EQ(names_of(db, "table"), std::set<std::string>(table_names().begin(), table_names().end()));
  // Fixed numbers beside the comparison with table_names(): a table added to or lost from that
  // list would otherwise change both sides alike and go unnoticed.
  EXPECT_EQ(table_names().size(), 13u);
  EXPECT_EQ(names_of(db, "index").size(), 16u);
  for (std::string_view index : index_names()) EXPECT_TRUE(names_of(db, "index").contains(std::string(index)));
  EXPECT_EQ(names_of(db, "trigger"), std::set<std::string>(trigger_names().begin(), trigger_names().end()));

  Rows meta = db.query("SELECT key, value FROM meta ORDER BY key");
  ASSERT_EQ(meta.size(), 2u);
  EXPECT_EQ(meta[0]["key"].text(), "created_at");
  // The start of the fake clock. The second meta row is the schema version, which sorts after
  // created_at.
  EXPECT_EQ(meta[0]["value"].text(), "1700000000.0");
  EXPECT_EQ(meta[1]["value"].text(), "5");
  EXPECT_EQ(db.scalar("PRAGMA journal_mode").text(), "wal");

  std::vector<std::string> columns = sample_columns(db);
  // Five fixed columns, id, session_id, ts, serial and kind, come before the extracted fields.
  ASSERT_EQ(columns.size(), 5 + fields::FIELD_COLUMNS.size());
  EXPECT_EQ(columns[4], "kind");
  EXPECT_EQ(columns[5], fields::FIELD_COLUMNS[0]);
}

// Whoever removes or rewrites samples (this store, another build, the sqlite3 shell), the file
// counts it; adding rows and touching other tables do not.
TEST_F(SchemaTest, TheFileCountsEverySampleRemovedOrRewritten) {
  auto store = open();
  EXPECT_EQ(store->history_edits(), 0);
  std::int64_t session = store->start_session("local", "R1");
  const double old = clock_.wall() - 3 * 86400.0;
  for (int i = 0; i < 30; ++i) store->add(testing::status_message("R1", old + i, true), session);
  for (int i = 0; i < 30; ++i) store->add(testing::status_message("R1", clock_.wall() - 100 + i, true), session);
  store->flush();
  store->save_map(Json::object(), "R1");
  EXPECT_EQ(store->history_edits(), 0);

  sqlite::Connection shell = peek();
  // Takes the rows at old, old + 1 and old + 2, so three edits.
  shell.query("DELETE FROM samples WHERE ts < ?", {old + 3});
  EXPECT_EQ(store->history_edits(), 3);
  // The time is a whole number of seconds, so comparing the REAL column for equality finds exactly
  // one row.
  shell.query("UPDATE samples SET rtk_status = 1 WHERE ts = ?", {old + 10});
  EXPECT_EQ(store->history_edits(), 4);
  shell.exec("DELETE FROM maps");
  EXPECT_EQ(store->history_edits(), 4);
  // The updated row is among these 27 and counts a second time: the number is of edits, not of
  // distinct samples.
  store->purge(1.0);  // the 27 old rows left
  EXPECT_EQ(store->history_edits(), 4 + 27);
  store->forget_robot("R1");
  EXPECT_EQ(store->history_edits(), 4 + 27 + 30);
}

// A recording made before the file counted its edits gains the counting, and the position
// indexes, at its next open; building an index over rows already there is said first.
TEST_F(SchemaTest, AnOlderFileGainsTheEditCountAndPositionIndexes) {
  {
    auto store = open();
    std::int64_t session = store->start_session("local", "R1");
    for (int i = 0; i < 10; ++i) store->add(testing::status_message("R1", 1000.0 + i, true), session);
    // Closing writes the queued rows. They must be in the file before the index is dropped, as the
    // message under test is about building over existing rows.
    store->close();
    sqlite::Connection db = peek();
    db.exec("DROP TRIGGER samples_removed; DROP TRIGGER samples_rewritten; DROP INDEX idx_samples_pos_lat");
    db.exec("DELETE FROM samples WHERE ts < 1002");  // not counted: the file did not count then
  }
  testing::LogCapture log;
  auto store = open();
  EXPECT_TRUE(log.contains("building the index idx_samples_pos_lat over the recording (once)")) << log.text();
  // The longitude index was not dropped, so it must not be announced.
  EXPECT_FALSE(log.contains("idx_samples_pos_lon")) << log.text();
  sqlite::Connection db = peek();
  EXPECT_EQ(names_of(db, "trigger").size(), 2u);
  EXPECT_TRUE(names_of(db, "index").contains("idx_samples_pos_lat"));
  EXPECT_EQ(store->history_edits(), 0);
  db.exec("DELETE FROM samples WHERE ts < 1005");
  // The rows at 1000 and 1001 went before counting began; 1002, 1003 and 1004 are the three
  // counted now.
  EXPECT_EQ(store->history_edits(), 3);
}

TEST_F(SchemaTest, SecondOpenChangesNothing) {
  open();
  sqlite::Connection first = peek();
  std::string before = schema_text(first);
  Rows meta_before = first.query("SELECT key, value FROM meta ORDER BY key");
  first.close();
  // An hour passes so that a second open that wrote created_at again would show in the meta rows.
  clock_.advance(3600);
  testing::LogCapture log;
  auto store = open();
  EXPECT_TRUE(store->added_columns().empty());
  sqlite::Connection db = peek();
  EXPECT_EQ(schema_text(db), before);
  Rows meta_after = db.query("SELECT key, value FROM meta ORDER BY key");
  ASSERT_EQ(meta_after.size(), meta_before.size());
  for (std::size_t i = 0; i < meta_after.size(); ++i) EXPECT_EQ(meta_after[i].values(), meta_before[i].values());
  EXPECT_FALSE(log.contains("new column"));
}

// An older build's file: version 4, samples without some columns (latitude among them,
// which an index names), alerts without `delivered`.
TEST_F(SchemaTest, OlderFileGainsExactlyTheMissingColumnsInTableOrder) {
  // Two named fields and the last one of the table, so that gaps inside the field list and at its
  // end are both covered.
  const std::set<std::string_view> missing = {"latitude", "battery_capacity", fields::FIELD_COLUMNS.back()};
  {
    sqlite::Connection db(db_path(), {});
    std::string sql =
        "CREATE TABLE samples (id INTEGER PRIMARY KEY, session_id INTEGER NOT NULL, ts REAL NOT NULL, "
        "serial TEXT, kind TEXT NOT NULL";
    for (const fields::FieldSpec& spec : fields::FIELDS) {
      if (!missing.contains(spec.column)) sql += ", " + std::string(spec.column) + " " + std::string(spec.sql_type);
    }
    db.exec(sql + ")");
    db.exec(
        "CREATE TABLE alerts (id INTEGER PRIMARY KEY, serial TEXT, key TEXT NOT NULL, label TEXT NOT NULL, "
        "detail TEXT, severity TEXT, at REAL NOT NULL, cleared_at REAL, acknowledged_at REAL, "
        "UNIQUE(serial, key, at))");
    db.exec("CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
    db.exec("INSERT INTO meta VALUES ('schema_version', '4'), ('created_at', '1600000000.5')");
    db.exec("INSERT INTO samples (session_id, ts, kind) VALUES (1, 10.0, 'device_msg')");
  }
  testing::LogCapture log;
  auto store = open();

  std::vector<std::string> expected;
  // Walks the field list and not the set, which sorts by name, to get the order in which the
  // columns should be added.
  for (std::string_view column : fields::FIELD_COLUMNS) {
    if (missing.contains(column)) expected.emplace_back(column);
  }
  EXPECT_EQ(store->added_columns(), expected);
  std::vector<std::string> columns = store->sample_columns();
  EXPECT_EQ(columns.size(), 5 + fields::FIELD_COLUMNS.size());
  // SQLite appends added columns at the end of the table, so the three come last here, whatever
  // their place in the field list.
  EXPECT_EQ(std::vector<std::string>(columns.end() - 3, columns.end()), expected);
  EXPECT_TRUE(log.contains("corvale.db: added 3 new column(s) — run `corvale reprocess`")) << log.text();

  EXPECT_EQ(count("SELECT COUNT(*) FROM pragma_table_info('alerts') WHERE name = 'delivered'"), 1);
  EXPECT_EQ(peek().scalar("SELECT value FROM meta WHERE key = 'schema_version'").text(), "5");
  // The version moves from 4 to 5 while the creation time of the old file is kept.
  EXPECT_EQ(peek().scalar("SELECT value FROM meta WHERE key = 'created_at'").text(), "1600000000.5");
  EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_samples_pos_ts'"), 1);
  // The row from before the upgrade is still there, with NULL in the new column until its payload
  // is read again.
  EXPECT_EQ(count("SELECT COUNT(*) FROM samples WHERE latitude IS NULL"), 1);
}

TEST_F(SchemaTest, NewerFileIsRefusedUntouched) {
  {
    sqlite::Connection db(db_path(), {});
    db.exec("CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
    db.exec("INSERT INTO meta VALUES ('schema_version', '6')");
    db.exec("CREATE TABLE future_things (x)");
  }
  // Taken after the block has closed its connection, so the bytes are final.
  std::string before = file_bytes(db_path());
  try {
    open();
    FAIL() << "a newer file was opened";
  } catch (const StorageError& error) {
    EXPECT_EQ(std::string(error.what()), db_path().string() +
                                             " was written by schema version 6, newer than the version 5 this build "
                                             "speaks. Upgrade the tool.");
  }
  EXPECT_EQ(file_bytes(db_path()), before);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE name = 'samples'"), 0);
  // Switching to write-ahead mode changes the file's header, so the version has to be checked
  // before the journal mode is set.
  EXPECT_EQ(peek().scalar("PRAGMA journal_mode").text(), "delete");
}

TEST_F(SchemaTest, FileThatIsNotADatabaseFailsWithSqliteError) {
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // open.
  std::ofstream(db_path()) << "this is a text file, not a recording\n";
  EXPECT_THROW(open(), sqlite::Error);
}

TEST_F(SchemaTest, MissingFolderIsCreated) {
  std::filesystem::path nested = dir_.path() / "a" / "b" / "corvale.db";
  // Built directly because open() uses the fixture's own path; here both parent folders are
  // missing.
  Storage store(nested, {.flush_timer = false}, clock_);
  EXPECT_TRUE(std::filesystem::exists(nested));
}

}  // namespace
}  // namespace corvale::storage
