// The reading side: `query` and `each_row` on pooled read connections, and the named reads. Reads
// marked "locked" use the writer connection under the writer lock; those that must see
// queued rows flush first.
#include <system_error>

#include "app/base/codec.h"
#include "app/base/log.h"
#include "app/base/num_text.h"
#include "app/store/storage.h"
#include "app/store/storage_serials.h"

namespace corvale::storage {
namespace {

std::int64_t size_of(const std::filesystem::path& path) {
  std::error_code error;
  auto size = std::filesystem::file_size(path, error);
  // On an error file_size returns the largest unsigned value, which the cast would turn into -1,
  // so a file that is absent or cannot be read counts as 0 bytes instead.
  return error ? 0 : static_cast<std::int64_t>(size);
}

// The suffix goes after the whole file name and replaces no extension, as SQLite names its side
// files: rec.db gives rec.db-wal.
std::filesystem::path companion(const std::filesystem::path& path, std::string_view suffix) {
  return std::filesystem::path(path.string() + std::string(suffix));
}

// Takes the first column of each row. A NULL becomes an empty string, so the list stays as long as
// the result.
std::vector<std::string> texts(const Rows& rows) {
  std::vector<std::string> list;
  list.reserve(rows.size());
  for (const Row& row : rows) list.push_back(row[0].text_or(""));
  return list;
}

// Height and peak stay optional, so a NULL is not mistaken for a measured 0. Columns are found by
// name, so a query feeding this must select all four.
AreaCut area_cut(const Row& row) {
  return AreaCut{row["area_id"].integer_or(0), row["ts"].real_or(0), row["height"].integer(), row["peak"].real()};
}

// " AND <condition>" with its parameter, when the value is present.
template <typename T>
void add_condition(std::string& sql, Params& params, std::string_view condition, const std::optional<T>& value) {
  // An absent value adds neither text nor parameter, which keeps placeholders and parameters in
  // step. The SQL so far must already have a WHERE for the AND to follow.
  if (!value) return;
  sql += " AND ";
  sql += condition;
  params.emplace_back(*value);
}

// " <word> serial = ?" with its parameter, when a robot is named.
void add_robot_filter(std::string& sql, Params& params, std::string_view word, std::string_view column,
                      const Serial& serial) {
  // With no robot named the filter disappears and the query covers the rows of every robot. The
  // word and the column are pasted into the SQL, so pass only fixed text there; the serial alone
  // is bound.
  if (!names_robot(serial)) return;
  sql += " ";
  sql += word;
  sql += " ";
  sql += column;
  sql += " = ?";
  params.emplace_back(*serial);
}

// Gives the shared function of the same name a way to run its SQL on a read connection, so it sees
// committed rows only.
std::vector<Value> distinct_serials(ReadConnections& readers, std::string_view condition) {
  return storage::distinct_serials(
      [&](std::string_view sql, const Params& params, const RowFn& each) { readers.each(sql, params, each); },
      condition);
}

std::vector<std::string> serial_texts(const std::vector<Value>& serials) {
  std::vector<std::string> list;
  list.reserve(serials.size());
  for (const Value& serial : serials) list.push_back(serial.text_or(""));
  return list;
}

}  // namespace

// Sees committed rows only: a caller that needs samples still in the queue must flush first.
Rows Storage::query(std::string_view sql, const Params& params) { return readers_.query(sql, params); }

void Storage::each_row(std::string_view sql, const Params& params, const RowFn& each) {
  readers_.each(sql, params, each);
}

// For reads whose results must agree with each other; separate query() calls may each see a
// different commit.
void Storage::read_snapshot(const std::function<void(const EachRow& each_row)>& reads) { readers_.snapshot(reads); }

Files Storage::files() {
  return Files{size_of(path_), size_of(companion(path_, "-wal")), size_of(companion(path_, "-shm"))};
}

// The flush alone holds the writer lock: the counts read committed rows on a reader.
Stats Storage::stats() {
  // Without the flush, queued samples would be missing from the counts. The reads below are
  // separate statements, so a commit between two of them may show in one and not in the other.
  flush_for_read();
  Stats stats;
  // An aggregate without GROUP BY gives one row even over an empty table, so at(0) holds; MIN and
  // MAX are then NULL and both times stay absent.
  Row span = query("SELECT COUNT(*) AS n, MIN(ts) AS first_ts, MAX(ts) AS last_ts FROM samples").at(0);
  stats.samples = span["n"].integer_or(0);
  stats.first_ts = span["first_ts"].real();
  stats.last_ts = span["last_ts"].real();
  stats.sessions = query("SELECT COUNT(*) FROM sessions").at(0)[0].integer_or(0);
  stats.serials = serial_texts(distinct_serials(readers_, "1 = 1"));
  stats.size_bytes = size_of(path_);
  return stats;
}

std::int64_t Storage::history_edits() {
  Rows rows = query("SELECT value FROM meta WHERE key = ?", {std::string(EDITS_KEY)});
  // The row appears with the first sample removed or rewritten, so none means no edits yet.
  if (rows.empty()) return 0;
  const Value& value = rows.front()[0];
  // The value column is TEXT, so the count the triggers write comes back as text, such as "3", and
  // has to be parsed. Text that is no number counts as 0.
  return value.is_integer() ? value.integer_or(0) : num_text::parse_integer(value.text_or("")).value_or(0);
}

std::vector<std::string> Storage::serials() {
  flush_for_read();
  // A robot is listed only once one of its samples has a latitude, so this can be shorter than the
  // serials in stats().
  return serial_texts(distinct_serials(readers_, "latitude IS NOT NULL"));
}

std::vector<Serial> Storage::recorded_serials() {
  std::vector<Serial> list;
  // Samples without a serial are asked for separately and stand in the list as an absent serial,
  // ahead of the named ones. LIMIT 1 ends the search at the first such sample.
  if (!query("SELECT 1 FROM samples WHERE serial IS NULL LIMIT 1").empty()) list.emplace_back(std::nullopt);
  for (const Value& serial : distinct_serials(readers_, "1 = 1")) list.push_back(serial.text());
  return list;
}

std::optional<double> Storage::oldest_sample_ts(const Serial& serial) {
  // IS treats two NULLs as equal where = would match nothing, so a serial bound as NULL still
  // finds its samples. With no samples MIN is NULL and the result is absent.
  return query("SELECT MIN(ts) FROM samples WHERE serial IS ?", {null_serial(serial)}).at(0)[0].real();
}

std::vector<std::string> Storage::summarized_days(const Serial& serial) {
  // The serial column of daily_summary is NOT NULL, so the robot is bound as text and a plain = is
  // enough, unlike the reads of samples.
  return texts(query("SELECT day FROM daily_summary WHERE serial = ?", {text_serial(serial)}));
}

// The range takes in its start but not its end, so neighbouring days share no row: with days of 0
// to 86400 and 86400 to 172800, a sample at 86400 belongs to the second only.
Rows Storage::day_rows(const Serial& serial, double start, double end) {
  return query(
      "SELECT ts, working_state, plan_id, plan_area_finished, battery_capacity, error_code, abnormal_error_code, "
      "abnormal_ctrl_error FROM samples WHERE serial IS ? AND ts >= ? AND ts < ? ORDER BY ts",
      {null_serial(serial), start, end});
}

// The limit counts stored summaries, not calendar days: asking for 7 when 3 days have none reaches
// back 10 days.
Rows Storage::daily_summaries(const Serial& serial, std::int64_t days) {
  return query(
      "SELECT serial, day, samples, hours_working, area_cut_m2, battery_min, battery_max, faults, first_ts, last_ts "
      "FROM daily_summary WHERE serial = ? ORDER BY day DESC LIMIT ?",
      {text_serial(serial), days});
}

// One robot at a time, newest first on its (serial, kind, ts) index, so a recording without a
// kept plan costs a seek per robot rather than a walk of every sample; the writer lock is held
// for the flush only.
std::optional<Json> Storage::latest_plan(const Serial& serial) {
  // A plan still in the queue may be the newest one, so it has to be written before the readers
  // look.
  flush_for_read();
  const std::string newest =
      "SELECT s.ts, r.payload FROM samples s JOIN raw_messages r ON r.sample_id = s.id "
      "WHERE s.serial IS ? AND s.kind = 'plan_feedback' ORDER BY s.ts DESC LIMIT 1";
  std::vector<Value> robots;
  if (names_robot(serial)) {
    robots.emplace_back(*serial);
  } else {
    robots = distinct_serials(readers_, "1 = 1");
    robots.emplace_back();  // samples without a serial
  }
  std::optional<Row> found;
  for (const Value& robot : robots) {
    Rows rows = query(newest, {robot});
    if (rows.empty()) continue;
    // Keeps the newest of the robots' newest plans. The comparison is strict, so with times 100,
    // 250 and 250 the second robot's plan stays.
    if (!found || rows[0][0].real_or(0) > (*found)[0].real_or(0)) found = rows[0];
  }
  if (!found) return std::nullopt;
  // Only the newest plan is tried: if it does not decode the answer is none, not an older plan
  // that might be out of date.
  try {
    return decode_kept((*found)[1].text_or(""));
  } catch (const Error& error) {
    log::get("storage")->debug("the newest plan payload does not decode: {}", error.what());
    return std::nullopt;
  }
}

std::optional<MapSnapshot> Storage::latest_map(const Serial& serial) {
  Lock lock(writer_lock_);
  std::string sql = "SELECT ts, payload FROM maps";
  Params params;
  add_robot_filter(sql, params, "WHERE", "serial", serial);
  Rows rows = writer().query(sql + " ORDER BY ts DESC LIMIT 1", params);
  if (rows.empty()) return std::nullopt;
  // A payload that does not decode throws to the caller here, where map_snapshots() skips it.
  return MapSnapshot{rows[0]["ts"].real_or(0), decode_kept(rows[0]["payload"].text_or(""))};
}

std::vector<MapSnapshot> Storage::map_snapshots(const Serial& serial, std::int64_t limit) {
  Lock lock(writer_lock_);
  std::string sql = "SELECT ts, payload FROM maps";
  Params params;
  add_robot_filter(sql, params, "WHERE", "serial", serial);
  // Parameters bind in the order of their placeholders, so the limit must follow the serial that
  // the filter may have added.
  params.emplace_back(limit);
  std::vector<MapSnapshot> snapshots;
  for (const Row& row : writer().query(sql + " ORDER BY ts DESC LIMIT ?", params)) {
    // Caught for each row, so one bad map does not lose the others. The limit was applied before
    // decoding: with a limit of 5 and one bad map, 4 come back even if older ones exist.
    try {
      snapshots.push_back(MapSnapshot{row["ts"].real_or(0), decode_kept(row["payload"].text_or(""))});
    } catch (const Error& error) {
      log::get("storage")->debug("skipped an archived map that does not decode: {}", error.what());
    }
  }
  return snapshots;
}

std::optional<Json> Storage::raw_payload(std::int64_t sample_id) {
  Lock lock(writer_lock_);
  // When a sample has several payloads the one with the lowest id is returned. A sample can also
  // have none, for example after a purge of payloads only.
  Rows rows = writer().query("SELECT payload FROM raw_messages WHERE sample_id = ? ORDER BY id LIMIT 1", {sample_id});
  if (rows.empty()) return std::nullopt;
  return decode_kept(rows[0][0].text_or(""));
}

Rows Storage::alert_history(const Serial& serial, std::optional<double> since, std::optional<double> until,
                            std::int64_t limit) {
  std::string sql =
      "SELECT id, serial, key, label, detail, severity, at, cleared_at, acknowledged_at, delivered FROM alerts "
      "WHERE 1 = 1";
  Params params;
  // An absent serial means the alerts of every robot. IS is used so that a serial bound as NULL
  // can match alerts stored without one.
  if (serial) {
    sql += " AND serial IS ?";
    params.push_back(null_serial(serial));
  }
  add_condition(sql, params, "at >= ?", since);
  // Both bounds are inclusive, so an alert exactly at since or until is returned.
  add_condition(sql, params, "at <= ?", until);
  params.emplace_back(limit);
  return query(sql + " ORDER BY at DESC LIMIT ?", params);
}

Rows Storage::sleep_gaps(std::optional<double> since, std::optional<double> until,
                         const std::vector<std::string>& kinds) {
  std::string sql = "SELECT id, started_at, ended_at, kind, session_id FROM sleep_gaps WHERE 1 = 1";
  Params params;
  // Gaps that overlap the window, not only those inside it.
  add_condition(sql, params, "ended_at >= ?", since);
  // With a window of 150 to 300, a gap from 100 to 200 is kept, as it ends after 150 and starts
  // before 300.
  add_condition(sql, params, "started_at <= ?", until);
  // No kinds means every kind. Otherwise there is one placeholder for each, so three kinds give IN
  // (?, ?, ?), and their values are bound after the time bounds.
  if (!kinds.empty()) {
    sql += " AND kind IN (?";
    for (std::size_t i = 1; i < kinds.size(); ++i) sql += ", ?";
    sql += ")";
    for (const std::string& kind : kinds) params.emplace_back(kind);
  }
  return query(sql + " ORDER BY started_at", params);
}

// A height holds from its time until the next entry: with entries at 10 and 20, asking at 15 gives
// the one from 10, and asking at 5 gives nothing. An entry whose height is NULL also comes back as
// absent.
std::optional<std::int64_t> Storage::area_height_at(const Serial& serial, std::int64_t area_id, double at) {
  Lock lock(writer_lock_);
  Rows rows = writer().query(
      "SELECT height FROM area_heights WHERE serial = ? AND area_id = ? AND ts <= ? ORDER BY ts DESC LIMIT 1",
      {text_serial(serial), area_id, at});
  if (rows.empty()) return std::nullopt;
  return rows[0][0].integer();
}

double Storage::last_area_cut_ts(const Serial& serial) {
  Lock lock(writer_lock_);
  // MAX over no rows is NULL, returned as time 0.0, so a robot with no cuts needs no separate
  // case.
  return writer().scalar("SELECT MAX(ts) FROM area_cuts WHERE serial = ?", {text_serial(serial)}).real_or(0.0);
}

std::vector<AreaCut> Storage::area_cuts(const Serial& serial, std::int64_t limit) {
  Lock lock(writer_lock_);
  std::vector<AreaCut> cuts;
  for (const Row& row :
       writer().query("SELECT area_id, ts, height, peak FROM area_cuts WHERE serial = ? ORDER BY ts DESC LIMIT ?",
                      {text_serial(serial), limit})) {
    cuts.push_back(area_cut(row));
  }
  return cuts;
}

std::map<std::int64_t, AreaCut> Storage::last_cut_per_area(const Serial& serial) {
  std::map<std::int64_t, AreaCut> newest;
  // The cuts arrive newest first and try_emplace keeps the first for each area: of cuts at 300 and
  // 200, the one at 300 stays. Only the latest AREA_CUTS_LIMIT cuts are looked at, so an area last
  // cut before those is absent.
  for (const AreaCut& cut : area_cuts(serial, AREA_CUTS_LIMIT)) newest.try_emplace(cut.area_id, cut);
  return newest;
}

std::vector<UnmappedSummary> Storage::unmapped_summary(std::int64_t limit) {
  Lock lock(writer_lock_);
  // The lock is held from the flush to the end of the query, so no other holder of it can write
  // between the two.
  flush_before_read();
  std::vector<UnmappedSummary> list;
  for (const Row& row :
       writer().query("SELECT serial, path, first_seen, last_seen, samples, last_value FROM unmapped_fields "
                      "ORDER BY last_seen DESC LIMIT ?",
                      {limit})) {
    list.push_back(UnmappedSummary{row["serial"].text_or(""), row["path"].text_or(""), row["first_seen"].real_or(0),
                                   row["last_seen"].real_or(0), row["samples"].integer_or(0),
                                   row["last_value"].text()});
  }
  return list;
}

std::vector<std::string> Storage::sample_columns() {
  Lock lock(writer_lock_);
  // Asks the live table, so columns added when the file was opened are included.
  return storage::sample_columns(writer());
}

}  // namespace corvale::storage
