#include "app/bridge/latest_readings.h"

namespace corvale::homeassistant {

namespace {

// `indexable` false writes the term so SQLite cannot pick the (serial, ts) index for it: over
// the rows added since the last pass, the row-id range is the narrow one.
std::string serial_clause(const std::string& serial, bool indexable = true) {
  if (serial.empty()) return "";
  return indexable ? " AND serial IS ?" : " AND +serial IS ?";
}

storage::Params with_serial(storage::Params params, const std::string& serial) {
  if (!serial.empty()) params.emplace_back(serial);
  return params;
}

std::string snapshot_column_list() {
  std::string list;
  for (const std::string& column : SNAPSHOT_COLUMNS) list += ", " + column;
  return list;
}

}  // namespace

LatestReadings::LatestReadings(storage::RecordStore& store, std::string serial, Clock& clock)
    : store_(store), serial_(std::move(serial)), clock_(clock) {}

Snapshot LatestReadings::read() {
  std::lock_guard lock(mutex_);
  // Read before the rows, so an edit committed while this pass reads is seen by the next one.
  const std::uint64_t edits = store_.sample_edits();
  const std::int64_t top = top_id();
  // A top below what was searched means rows went that the count did not tell of (another
  // process): start afresh rather than miss reused ids.
  if (!primed_ || edits != edits_ || top < searched_id_) {
    newest_.clear();
    newest_ts_.reset();
    searched_id_ = 0;
    edits_ = edits;
    primed_ = true;
    read_all();
  } else if (top > searched_id_) {
    read_added(top);
  }
  searched_id_ = top;

  Snapshot snapshot;
  for (const std::string& column : SNAPSHOT_COLUMNS) {
    if (const auto found = newest_.find(column); found != newest_.end()) snapshot.latest[column] = found->second.value;
  }
  snapshot.online = newest_ts_ && clock_.wall() - *newest_ts_ < ONLINE_WITHIN_S;
  return snapshot;
}

std::int64_t LatestReadings::top_id() {
  const auto rows = store_.query("SELECT MAX(id) AS id FROM samples");
  return rows.empty() ? 0 : rows.front()["id"].integer_or(0);
}

// The plain per-column queries, once; rows added while they run are read again next pass,
// which is harmless: a value is only replaced by one at least as new.
void LatestReadings::read_all() {
  const storage::Params params = with_serial({}, serial_);
  for (const std::string& column : SNAPSHOT_COLUMNS) {
    // The column names come from the fixed list, never from outside.
    const auto rows = store_.query("SELECT " + column + " AS v, ts FROM samples WHERE " + column + " IS NOT NULL" +
                                       serial_clause(serial_) + " ORDER BY ts DESC LIMIT 1",
                                   params);
    if (!rows.empty()) newest_[column] = {rows.front()["v"].to_json(), rows.front()["ts"].real_or(0)};
  }
  const auto rows =
      store_.query("SELECT MAX(ts) AS ts FROM samples WHERE ts IS NOT NULL" + serial_clause(serial_), params);
  if (!rows.empty()) newest_ts_ = rows.front()["ts"].real();
}

// Only rows past the searched id: ids grow with every insert, and a removal resets the search.
void LatestReadings::read_added(std::int64_t top_id) {
  const auto rows = store_.query(
      "SELECT ts" + snapshot_column_list() + " FROM samples WHERE id > ? AND id <= ?" + serial_clause(serial_, false),
      with_serial({searched_id_, top_id}, serial_));
  for (const auto& row : rows) {
    const auto ts = row["ts"].real();
    if (!ts) continue;
    if (!newest_ts_ || *ts > *newest_ts_) newest_ts_ = *ts;
    for (const std::string& column : SNAPSHOT_COLUMNS) {
      const auto& value = row[column];
      if (value.is_null()) continue;
      auto found = newest_.find(column);
      if (found == newest_.end() || *ts >= found->second.ts) newest_[column] = {value.to_json(), *ts};
    }
  }
}

}  // namespace corvale::homeassistant
