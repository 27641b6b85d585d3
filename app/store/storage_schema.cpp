/*
 * Opens a recording's SQLite file and brings it up to the current schema, creating what is missing
 * and keeping the rows already there. open_recording() refuses a newer file first, then sets the
 * journal, creates the tables, records the version, adds missing columns and ends with the indexes
 * and triggers. The order matters, as indexes name columns an older file may lack. Each step
 * checks for what exists, so opening again, or after an opening cut short, completes the work
 * without repeating it. The creation lists are built once and also supply the names given to
 * callers.
 */
#include "app/store/storage_schema.h"

#include <algorithm>
#include <set>

#include "app/base/log.h"
#include "app/base/num_text.h"
#include "app/store/fields.h"

namespace corvale::storage {
namespace {

// The name must equal the one inside the SQL, since it is used to look the object up in the file
// and to list it. It is a view, so give it text that lives as long as the program, such as a
// literal.
struct Creation {
  std::string_view name;
  std::string sql;
};

// The fixed columns come first, then those of the field definitions, so a field defined there
// needs no edit here.
std::string samples_sql() {
  std::string sql =
      "CREATE TABLE IF NOT EXISTS samples (\n"
      "  id INTEGER PRIMARY KEY,\n"
      "  session_id INTEGER NOT NULL REFERENCES sessions(id),\n"
      "  ts REAL NOT NULL,\n"
      "  serial TEXT,\n"
      "  kind TEXT NOT NULL";
  // The comma goes in front of each line, so none is left hanging before the closing bracket, even
  // with no fields at all.
  for (const std::string& line : fields::sample_column_lines()) sql += ",\n  " + line;
  return sql + "\n)";
}

// Tables, each followed by the index that belongs to it alone.
const std::vector<Creation>& table_creations() {
  // Built on the first call and kept. An index must come after its table, as the list runs in
  // order. IF NOT EXISTS skips a table that is already there, so a column added to a statement
  // here reaches new files only; existing ones need a step such as add_delivered_column().
  static const std::vector<Creation> creations = {
      {"meta", "CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)"},
      {"sessions",
       "CREATE TABLE IF NOT EXISTS sessions (id INTEGER PRIMARY KEY, started_at REAL NOT NULL, ended_at REAL, "
       "transport TEXT NOT NULL, serial TEXT, note TEXT)"},
      {"samples", samples_sql()},
      {"raw_messages",
       "CREATE TABLE IF NOT EXISTS raw_messages (id INTEGER PRIMARY KEY, "
       "sample_id INTEGER NOT NULL REFERENCES samples(id), topic TEXT NOT NULL, payload BLOB NOT NULL, "
       "is_original INTEGER NOT NULL)"},
      {"area_heights",
       "CREATE TABLE IF NOT EXISTS area_heights (serial TEXT NOT NULL, area_id INTEGER NOT NULL, ts REAL NOT NULL, "
       "height INTEGER, PRIMARY KEY (serial, area_id, ts))"},
      {"area_heights_at", "CREATE INDEX IF NOT EXISTS area_heights_at ON area_heights (serial, area_id, ts)"},
      {"area_cuts",
       "CREATE TABLE IF NOT EXISTS area_cuts (serial TEXT NOT NULL, area_id INTEGER NOT NULL, ts REAL NOT NULL, "
       "height INTEGER, peak REAL, PRIMARY KEY (serial, area_id, ts))"},
      {"area_cuts_recent", "CREATE INDEX IF NOT EXISTS area_cuts_recent ON area_cuts (serial, ts DESC)"},
      {"unmapped_fields",
       "CREATE TABLE IF NOT EXISTS unmapped_fields (serial TEXT NOT NULL, path TEXT NOT NULL, "
       "first_seen REAL NOT NULL, last_seen REAL NOT NULL, samples INTEGER NOT NULL, last_value TEXT, "
       "PRIMARY KEY (serial, path))"},
      {"plan_paths", "CREATE TABLE IF NOT EXISTS plan_paths (hash TEXT PRIMARY KEY, payload BLOB NOT NULL)"},
      {"maps",
       "CREATE TABLE IF NOT EXISTS maps (id INTEGER PRIMARY KEY, ts REAL NOT NULL, serial TEXT, "
       "payload BLOB NOT NULL)"},
      {"weather_samples",
       "CREATE TABLE IF NOT EXISTS weather_samples (id INTEGER PRIMARY KEY, ts REAL NOT NULL, station_id TEXT, "
       "units TEXT, temp REAL, feels REAL, humidity REAL, wind REAL, gust REAL, wind_dir REAL, pressure REAL, "
       "uv REAL, solar REAL, rain REAL)"},
      {"sleep_gaps",
       "CREATE TABLE IF NOT EXISTS sleep_gaps (id INTEGER PRIMARY KEY, started_at REAL NOT NULL, "
       "ended_at REAL NOT NULL, kind TEXT NOT NULL, session_id INTEGER)"},
      {"alerts",
       "CREATE TABLE IF NOT EXISTS alerts (id INTEGER PRIMARY KEY, serial TEXT, key TEXT NOT NULL, "
       "label TEXT NOT NULL, detail TEXT, severity TEXT, at REAL NOT NULL, cleared_at REAL, acknowledged_at REAL, "
       "delivered TEXT, UNIQUE(serial, key, at))"},
      {"daily_summary",
       "CREATE TABLE IF NOT EXISTS daily_summary (serial TEXT NOT NULL, day TEXT NOT NULL, samples INTEGER NOT NULL, "
       "hours_working REAL NOT NULL, area_cut_m2 REAL NOT NULL, battery_min REAL, battery_max REAL, "
       "faults INTEGER NOT NULL, first_ts REAL, last_ts REAL, PRIMARY KEY (serial, day))"},
  };
  return creations;
}

// The indexes over the other tables. They name sample columns (latitude, plan_state), so
// they are created after an older file has gained its missing columns.
const std::vector<Creation>& index_creations() {
  // SQLite uses an index with a WHERE only for queries whose own conditions imply it, so a read
  // meant for one must keep that condition, such as latitude IS NOT NULL. Existence is judged by
  // name alone: a changed definition under an old name leaves existing files with the old index.
  static const std::vector<Creation> creations = {
      {"idx_alerts_at", "CREATE INDEX IF NOT EXISTS idx_alerts_at ON alerts(at)"},
      {"idx_alerts_serial_at", "CREATE INDEX IF NOT EXISTS idx_alerts_serial_at ON alerts(serial, at)"},
      {"idx_sleep_gaps_ts", "CREATE INDEX IF NOT EXISTS idx_sleep_gaps_ts ON sleep_gaps(started_at)"},
      {"idx_maps_ts", "CREATE INDEX IF NOT EXISTS idx_maps_ts ON maps(ts)"},
      {"idx_weather_ts", "CREATE INDEX IF NOT EXISTS idx_weather_ts ON weather_samples(ts)"},
      {"idx_samples_ts", "CREATE INDEX IF NOT EXISTS idx_samples_ts ON samples(ts)"},
      {"idx_samples_serial_ts", "CREATE INDEX IF NOT EXISTS idx_samples_serial_ts ON samples(serial, ts)"},
      {"idx_samples_session", "CREATE INDEX IF NOT EXISTS idx_samples_session ON samples(session_id)"},
      {"idx_samples_plan_ts",
       "CREATE INDEX IF NOT EXISTS idx_samples_plan_ts ON samples(serial, ts) WHERE plan_state IS NOT NULL"},
      {"idx_samples_kind_ts", "CREATE INDEX IF NOT EXISTS idx_samples_kind_ts ON samples(serial, kind, ts)"},
      {"idx_samples_pos_ts",
       "CREATE INDEX IF NOT EXISTS idx_samples_pos_ts ON samples(serial, ts) WHERE latitude IS NOT NULL"},
      {"idx_raw_sample", "CREATE INDEX IF NOT EXISTS idx_raw_sample ON raw_messages(sample_id)"},
      // The yard's south-west corner is one seek per robot on these, not a walk over the recording.
      {"idx_samples_pos_lat",
       "CREATE INDEX IF NOT EXISTS idx_samples_pos_lat ON samples(serial, latitude) "
       "WHERE latitude IS NOT NULL AND rtk_status IS NOT NULL"},
      {"idx_samples_pos_lon",
       "CREATE INDEX IF NOT EXISTS idx_samples_pos_lon ON samples(serial, longitude) "
       "WHERE latitude IS NOT NULL AND rtk_status IS NOT NULL"},
  };
  return creations;
}

// Every removed or rewritten sample counts once in meta, whichever program or statement did
// it, so a cache of folded samples checks one value instead of recounting the history.
std::string edits_trigger(std::string_view name, std::string_view event) {
  // The trigger runs for each row, so deleting 500 samples adds 500, also when a DELETE has no
  // WHERE. The first edit inserts 1; later ones cast the stored text to a number and add one, so
  // "1" becomes "2". The key is pasted in because a trigger cannot hold bound parameters.
  return "CREATE TRIGGER IF NOT EXISTS " + std::string(name) + " AFTER " + std::string(event) +
         " ON samples BEGIN INSERT INTO meta (key, value) VALUES ('" + std::string(EDITS_KEY) +
         "', 1) ON CONFLICT(key) DO UPDATE SET value = CAST(value AS INTEGER) + 1; END";
}

const std::vector<Creation>& trigger_creations() {
  // Inserting a sample has no trigger, so ordinary recording leaves the count alone. Each name is
  // given twice and the two must match.
  static const std::vector<Creation> creations = {
      {"samples_removed", edits_trigger("samples_removed", "DELETE")},
      {"samples_rewritten", edits_trigger("samples_rewritten", "UPDATE")},
  };
  return creations;
}

// These two indexes sit in the table list, so table_names() has to leave them out. Another index
// put there must be added here and to the list in index_names(), or it would be reported as a
// table.
bool is_index(std::string_view name) { return name == "area_heights_at" || name == "area_cuts_recent"; }

bool has_table(sqlite::Connection& db, std::string_view table) {
  // No matching row gives a null scalar, which is how absence shows.
  return !db.scalar("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", {table}).is_null();
}

// The version a file's meta names, or absent when it names none.
std::optional<std::int64_t> stored_version(sqlite::Connection& db, const std::filesystem::path& path) {
  // A new file has no meta table yet and selecting from it would fail, so its presence is checked
  // first.
  if (!has_table(db, "meta")) return std::nullopt;
  sqlite::Value value = db.scalar("SELECT value FROM meta WHERE key = 'schema_version'");
  if (value.is_null()) return std::nullopt;
  if (value.is_integer()) return value.integer();
  // The value column is TEXT, so the version normally arrives as text and is parsed.
  auto version = num_text::parse_integer(value.text_or(""));
  if (!version) {
    // Throws instead of returning absent, because an absent version is accepted as a file to bring
    // up to date.
    throw StorageError(path.string() + " names schema version '" + value.text_or("") + "', which is not a number.");
  }
  return version;
}

// Refuses a newer file before anything in it changes.
void refuse_newer(sqlite::Connection& db, const std::filesystem::path& path) {
  auto version = stored_version(db, path);
  // A file without a version passes, as do equal and older ones; only a greater number is refused.
  if (version && *version > SCHEMA_VERSION) {
    throw StorageError(path.string() + " was written by schema version " + std::to_string(*version) +
                       ", newer than the version " + std::to_string(SCHEMA_VERSION) +
                       " this build speaks. Upgrade the tool.");
  }
}

// Compares the columns the table really has with the field list, not the version number, so it
// also completes a file whose version is already current. Returns the names it added, in field
// order.
std::vector<std::string> add_missing_columns(sqlite::Connection& db) {
  std::vector<std::string> have = sample_columns(db);
  std::set<std::string, std::less<>> present(have.begin(), have.end());
  std::vector<std::string> added;
  for (const fields::FieldSpec& spec : fields::FIELDS) {
    // SQLite has no IF NOT EXISTS for ADD COLUMN and fails on a duplicate, so present columns must
    // be skipped.
    if (present.contains(spec.column)) continue;
    db.exec(fields::add_column_sql(spec));
    added.emplace_back(spec.column);
  }
  return added;
}

// An alerts table made without this column is left as it was by CREATE TABLE IF NOT EXISTS, so the
// column is added here, and only when the table lacks it.
void add_delivered_column(sqlite::Connection& db) {
  for (const sqlite::Row& row : db.query("PRAGMA table_info(alerts)")) {
    if (row["name"].text_or("") == "delivered") return;
  }
  db.exec("ALTER TABLE alerts ADD COLUMN delivered TEXT");
}

// Decides only whether the build is announced; the creation itself copes with an index that
// exists.
bool has_index(sqlite::Connection& db, std::string_view name) {
  return !db.scalar("SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = ?", {name}).is_null();
}

// An index new to a long recording is built over every row once, which can take minutes on a
// small board: said before it starts, so a slow first start is not mistaken for a hang.
void create_indexes(sqlite::Connection& db, const std::filesystem::path& path) {
  // Looks for one row instead of counting, which stays quick on a long recording. With no samples
  // there is nothing to announce.
  bool has_samples = !db.scalar("SELECT 1 FROM samples LIMIT 1").is_null();
  for (const Creation& creation : index_creations()) {
    if (has_samples && !has_index(db, creation.name)) {
      log::named<"storage">()->info("{}: building the index {} over the recording (once)", path.string(),
                                    creation.name);
    }
    db.exec(creation.sql);
  }
}

}  // namespace

const std::vector<std::string_view>& table_names() {
  // The views point into the creation list, which lives until the program ends, so they stay valid
  // for callers.
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> list;
    for (const Creation& creation : table_creations()) {
      if (!is_index(creation.name)) list.push_back(creation.name);
    }
    return list;
  }();
  return names;
}

const std::vector<std::string_view>& index_names() {
  static const std::vector<std::string_view> names = [] {
    // The two indexes kept in the table list are named by hand, as index_creations() does not hold
    // them.
    std::vector<std::string_view> list = {"area_heights_at", "area_cuts_recent"};
    for (const Creation& creation : index_creations()) list.push_back(creation.name);
    return list;
  }();
  return names;
}

const std::vector<std::string_view>& trigger_names() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> list;
    for (const Creation& creation : trigger_creations()) list.push_back(creation.name);
    return list;
  }();
  return names;
}

// Gives the names in table order. A missing table yields an empty list, not an error, so the
// tables must be created before this is relied on.
std::vector<std::string> sample_columns(sqlite::Connection& connection) {
  std::vector<std::string> names;
  for (const sqlite::Row& row : connection.query("PRAGMA table_info(samples)"))
    names.push_back(row["name"].text_or(""));
  return names;
}

OpenedRecording open_recording(const std::filesystem::path& path, double busy_timeout_s, double now) {
  // A bare file name has an empty parent path, which is no directory to create.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  sqlite::Connection db(path, sqlite::OpenOptions{.busy_timeout_s = busy_timeout_s});
  // Must come before the journal mode is set, since WAL mode is recorded in the file itself and
  // would already change a newer one.
  refuse_newer(db, path);

  // WAL lets the read connections go on while the writer commits. The mode stays with the file,
  // but the two settings below belong to this connection and have to be set at each opening.
  db.exec("PRAGMA journal_mode=WAL");
  // In WAL mode NORMAL syncs at checkpoints instead of at each commit: a power cut may lose the
  // last commits but does not corrupt the file.
  db.exec("PRAGMA synchronous=NORMAL");
  // This trims the log file after it has been reset; it does not stop the log growing past the
  // limit while readers hold it.
  db.exec("PRAGMA journal_size_limit=" + std::to_string(WAL_LIMIT_BYTES));

  for (const Creation& creation : table_creations()) db.exec(creation.sql);
  // OR IGNORE keeps the values of an existing file, so its creation time survives and its older
  // version is still there for the check below.
  db.query("INSERT OR IGNORE INTO meta (key, value) VALUES ('schema_version', ?)", {std::to_string(SCHEMA_VERSION)});
  db.query("INSERT OR IGNORE INTO meta (key, value) VALUES ('created_at', ?)", {num_text::real_to_text(now)});
  // Raises an older version. This comes before the columns are added, yet an opening that stops in
  // between does no harm, as the column checks ignore the version.
  if (stored_version(db, path).value_or(0) < SCHEMA_VERSION) {
    db.query("UPDATE meta SET value = ? WHERE key = 'schema_version'", {std::to_string(SCHEMA_VERSION)});
  }

  // The connection moves into the result, so the steps from here on must use opened.writer and no
  // longer db.
  OpenedRecording opened{std::move(db), {}};
  opened.added_columns = add_missing_columns(opened.writer);
  add_delivered_column(opened.writer);
  create_indexes(opened.writer, path);
  for (const Creation& creation : trigger_creations()) opened.writer.exec(creation.sql);
  return opened;
}

}  // namespace corvale::storage
