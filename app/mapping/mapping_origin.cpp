/*
 * Keeps one south-west corner per recording and core in a table backed by origin.json. A request
 * first looks in the table, which is filled from the file the first time a recording is named. A
 * fresh entry is returned as it stands, an older one is lowered by the rows added since, and a
 * missing one is computed from the whole recording. The corner is saved only when it is new or has
 * moved.
 */
#include "app/mapping/mapping_origin.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "analysis/error.h"
#include "app/base/atomic_file.h"
#include "app/base/json_text.h"
#include "app/base/log.h"
#include "app/mapping/mapping_view.h"
#include "app/store/reads/map_origin.h"
#include "app/store/storage_serials.h"

namespace corvale::mapping {
namespace {

// An absent `checked` is written as null, while an absent `last_id` is left out altogether, as
// load_file takes that field only when it is an integer.
Json entry_json(double lat, double lon, std::optional<double> checked, double last_ts,
                std::optional<std::int64_t> last_id, const std::string& db) {
  Json entry = {
      {"lat", lat}, {"lon", lon}, {"checked", checked ? Json(*checked) : Json(nullptr)}, {"last_ts", last_ts}};
  if (last_id) entry["last_id"] = *last_id;
  // The recording the origin belongs to: an origin of another recording is never used.
  entry["db"] = db;
  return entry;
}

std::filesystem::path origin_path(const DataDir& data_dir) { return data_dir() / std::string(ORIGIN_FILE); }

}  // namespace

Origins::Origins(DataDir data_dir, Clock& clock) : data_dir_(std::move(data_dir)), clock_(clock) {}

analysis::LatLon Origins::origin(storage::RecordStore* store, const storage::Serial& serial,
                                 const std::filesystem::path& db) {
  // Serials that name no robot share the empty core, and `*serial` is read only once names_robot
  // has accepted it.
  Key key{db.string(), storage::names_robot(serial) ? *serial : std::string()};
  std::optional<Entry> held = entry_for(key);
  if (held) {
    // An entry read from the file has no `checked` and so falls through to the top-up. One checked
    // at second 100 is returned without a query until second 160, when the difference reaches 60.
    if (held->checked && clock_.monotonic() - *held->checked < ORIGIN_RECHECK_S) return {held->lat, held->lon};
    Entry updated = top_up(store, serial, key.first, *held);
    // A top-up that only advances the marks stays in memory. After a restart the same rows are
    // then looked at again, which gives the same minimum.
    bool moved = updated.lat != held->lat || updated.lon != held->lon;
    store_entry(key, updated, moved);
    return {updated.lat, updated.lon};
  }
  log::named<"mapping">()->info("origin: computing from the whole recording for {} (held: none)",
                 key.second.empty() ? "all robots" : key.second);
  Entry computed = compute(store, serial, key.first);
  store_entry(key, computed, true);
  return {computed.lat, computed.lon};
}

void Origins::forget() {
  std::lock_guard lock(lock_);
  table_.clear();
  // Cleared with the table, so the next request looks for the file again rather than taking the
  // recording as loaded.
  loaded_.clear();
  std::error_code ignored;
  std::filesystem::remove(origin_path(data_dir_), ignored);
}

std::optional<Origins::Entry> Origins::entry_for(const Key& key) {
  std::lock_guard lock(lock_);
  if (!loaded_.contains(key.first)) {
    load_file(key.first);
    // Marked even when the file was absent or unreadable, so it is not opened again for this
    // recording until forget().
    loaded_.insert(key.first);
  }
  auto it = table_.find(key);
  if (it == table_.end()) return std::nullopt;
  // A copy, since the table may change as soon as the lock is released.
  return it->second;
}

// Called under the lock, once per recording and process.
void Origins::load_file(const std::string& db) {
  try {
    std::ifstream in(origin_path(data_dir_), std::ios::binary);
    if (!in) return;
    std::stringstream text;
    text << in.rdbuf();
    Json file = json_text::parse(text.str());
    if (!file.is_object()) return;
    for (const auto& [core, value] : file.items()) {
      // A malformed entry is skipped alone; the others in the file still load.
      if (!value.is_object() || !value.contains("lat") || !value.contains("lon")) continue;
      if (!value["lat"].is_number() || !value["lon"].is_number()) continue;
      // A file without the field was written before origins named their recording.
      if (value.contains("db") && value["db"] != Json(db)) continue;
      Entry entry;
      entry.lat = value["lat"].get<double>();
      entry.lon = value["lon"].get<double>();
      if (value.contains("last_ts") && value["last_ts"].is_number()) entry.last_ts = value["last_ts"].get<double>();
      if (value.contains("last_id") && value["last_id"].is_number_integer()) {
        entry.last_id = value["last_id"].get<std::int64_t>();
      }
      // No recheck stamp is carried over, so the entry is topped up at its first use.
      table_.try_emplace(Key{db, core}, entry);
    }
  } catch (const std::exception& error) {
    log::named<"mapping">()->debug("origin.json not read: {}", error.what());
  }
}

// Only rows newer than the entry's last look count, by id, so rows another robot's
// recorder commits after newer ones are still seen; an entry from an older file without
// an id falls back to time once.
Origins::Entry Origins::top_up(storage::RecordStore* store, const storage::Serial& serial, const std::string& db,
                               Entry entry) {
  StoreFor reads(store, db);
  const storage::reads::PositionedExtent found =
      entry.last_id ? storage::reads::positioned_extent_after_id(*reads, serial, *entry.last_id)
                    : storage::reads::positioned_extent_after_ts(*reads, serial, entry.last_ts);
  // Without newer rows the corner and both marks stay, and only the check time moves on.
  if (found.newest_ts) {
    // Each axis is lowered on its own, so the corner need not be a recorded point: a held (50.0,
    // 8.0) and new minima (49.9, 8.2) give (49.9, 8.0).
    if (found.lat) entry.lat = std::min(entry.lat, *found.lat);
    if (found.lon) entry.lon = std::min(entry.lon, *found.lon);
    // Rows that arrive late may be older than those already seen; the maximum keeps this mark from
    // going back.
    entry.last_ts = std::max(entry.last_ts, *found.newest_ts);
    entry.last_id = found.newest_id;
  }
  entry.checked = clock_.monotonic();
  return entry;
}

Origins::Entry Origins::compute(storage::RecordStore* given, const storage::Serial& serial, const std::string& db) {
  StoreFor store(given, db);
  const storage::reads::PositionedExtent found = storage::reads::whole_positioned_extent(*store, serial);
  // The query has already reduced the rows to their minima, so reference_point gets a span of one
  // row.
  analysis::PositionRow corner{found.lat, found.lon};
  analysis::LatLon point = analysis::reference_point(std::span(&corner, 1));  // throws without positions
  Entry entry;
  entry.lat = point.lat;
  entry.lon = point.lon;
  entry.checked = clock_.monotonic();
  entry.last_ts = found.newest_ts.value_or(0.0);
  entry.last_id = found.newest_id;
  return entry;
}

void Origins::store_entry(const Key& key, const Entry& entry, bool write) {
  std::lock_guard lock(lock_);
  // The table is filled before the file is tried, so a failed write costs only the saved copy.
  table_[key] = entry;
  if (write) write_file(key.first);
}

// Called under the lock, so two writers never share the temporary file.
void Origins::write_file(const std::string& db) {
  try {
    Json file = Json::object();
    for (const auto& [key, entry] : table_) {
      // The file is replaced as a whole with the cores of this one recording; entries of other
      // recordings stay in the table only.
      if (key.first != db) continue;
      file[key.second] = entry_json(entry.lat, entry.lon, entry.checked, entry.last_ts, entry.last_id, db);
    }
    std::filesystem::path path = origin_path(data_dir_);
    std::filesystem::create_directories(path.parent_path());
    atomic_file::write(path, json_text::compact(file), {.temp_name = "origin.tmp"});
  } catch (const std::exception& error) {
    log::named<"mapping">()->debug("origin.json not written: {}", error.what());
  }
}

}  // namespace corvale::mapping
