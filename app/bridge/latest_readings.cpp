#include "app/bridge/latest_readings.h"

#include "app/store/reads/latest_values.h"

namespace corvale::homeassistant {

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

std::int64_t LatestReadings::top_id() { return storage::reads::top_sample_id(store_); }

// The plain per-column queries, once; rows added while they run are read again next pass,
// which is harmless: a value is only replaced by one at least as new.
void LatestReadings::read_all() {
  for (const std::string& column : SNAPSHOT_COLUMNS) {
    const auto rows = storage::reads::newest_reading(store_, column, serial_);
    if (!rows.empty()) newest_[column] = {rows.front()["v"].to_json(), rows.front()["ts"].real_or(0)};
  }
  newest_ts_ = storage::reads::newest_sample_ts(store_, serial_);
}

// Only rows past the searched id: ids grow with every insert, and a removal resets the search.
void LatestReadings::read_added(std::int64_t top_id) {
  const auto rows = storage::reads::rows_in_id_range(store_, SNAPSHOT_COLUMNS, serial_, searched_id_, top_id);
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
