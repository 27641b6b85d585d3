#include "app/mapping/mapping_origin.h"
#include "app/store/storage_serials.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "analysis/error.h"
#include "app/base/atomic_file.h"
#include "app/base/json_text.h"
#include "app/base/log.h"
#include "app/mapping/mapping_reads.h"
#include "app/mapping/mapping_view.h"

namespace corvale::mapping {
namespace {

constexpr std::string_view POSITIONED = "latitude IS NOT NULL AND rtk_status IS NOT NULL";

struct Extent {
  std::optional<double> lat;
  std::optional<double> lon;
  std::optional<double> newest_ts;
  std::optional<std::int64_t> newest_id;
};

// MIN(latitude), MIN(longitude), MAX(ts), MAX(id) over the core's positioned rows that pass
// `condition` with its one parameter: the rows added since an entry's last look.
Extent newer_extent(storage::RecordStore* given, const std::filesystem::path& db, const storage::Serial& serial,
              std::string_view condition, const storage::Params& params) {
  std::string sql =
      "SELECT MIN(latitude) AS lat, MIN(longitude) AS lon, MAX(ts) AS ts, MAX(id) AS id FROM samples "
      "WHERE " +
      std::string(POSITIONED);
  storage::Params all = params;
  sql += " AND " + std::string(condition);
  if (storage::names_robot(serial)) {
    // Unary plus keeps the planner on the id range of a top-up instead of the serial's whole index.
    sql += condition.starts_with("id") ? " AND +serial = ?" : " AND serial = ?";
    all.emplace_back(*serial);
  }
  StoreFor store(given, db);
  storage::Rows rows = store->query(sql, all);
  if (rows.empty()) return {};
  const storage::Row& row = rows.front();
  return Extent{row["lat"].real(), row["lon"].real(), row["ts"].real(), row["id"].integer()};
}

// The smallest value of `column` among the positioned rows of one robot (null: the rows with
// no serial), read off its position index in one seek.
std::optional<double> lowest(const storage::EachRow& each_row, std::string_view column,
                             const sqlite::Value& serial) {
  std::string sql = "SELECT MIN(" + std::string(column) + ") FROM samples WHERE " + std::string(POSITIONED) +
                    (serial.is_null() ? " AND serial IS NULL" : " AND serial = ?");
  std::optional<double> found;
  each_row(sql, serial.is_null() ? storage::Params{} : storage::Params{serial},
           [&](const storage::RowView& row) { found = row.real(0); });
  return found;
}

// The robots with positioned rows, null standing for the rows without a serial.
std::vector<sqlite::Value> positioned_serials(const storage::EachRow& each_row) {
  std::vector<sqlite::Value> serials;
  each_row("SELECT 1 FROM samples WHERE " + std::string(POSITIONED) + " AND serial IS NULL LIMIT 1", {},
           [&](const storage::RowView&) { serials.emplace_back(); });
  for (sqlite::Value& serial : storage::distinct_serials(each_row, "latitude IS NOT NULL")) {
    serials.push_back(std::move(serial));
  }
  return serials;
}

// The south-west corner of every positioned row of the core and its newest one, in one snapshot
// (a row committed meanwhile is in both or in neither), from the position indexes instead of a
// walk over the whole recording.
Extent whole_extent(storage::RecordStore& store, const storage::Serial& serial) {
  Extent found;
  store.read_snapshot([&](const storage::EachRow& each_row) {
    std::vector<sqlite::Value> serials =
        storage::names_robot(serial) ? std::vector<sqlite::Value>{sqlite::Value(*serial)} : positioned_serials(each_row);
    auto lower = [](std::optional<double>& kept, std::optional<double> value) {
      if (value && (!kept || *value < *kept)) kept = value;
    };
    for (const sqlite::Value& robot : serials) {
      lower(found.lat, lowest(each_row, "latitude", robot));
      lower(found.lon, lowest(each_row, "longitude", robot));
      std::string newest = "SELECT MAX(ts) FROM samples WHERE " + std::string(POSITIONED) +
                           (robot.is_null() ? " AND serial IS NULL" : " AND serial = ?");
      each_row(newest, robot.is_null() ? storage::Params{} : storage::Params{robot}, [&](const storage::RowView& row) {
        std::optional<double> ts = row.real(0);
        if (ts && (!found.newest_ts || *ts > *found.newest_ts)) found.newest_ts = ts;
      });
    }
    Sql newest_id = newest_id_sql(Filter{.serial = serial});
    each_row(newest_id.text, newest_id.params, [&](const storage::RowView& row) { found.newest_id = row.integer(0); });
  });
  return found;
}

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
  Key key{db.string(), storage::names_robot(serial) ? *serial : std::string()};
  std::optional<Entry> held = entry_for(key);
  if (held) {
    if (held->checked && clock_.monotonic() - *held->checked < ORIGIN_RECHECK_S) return {held->lat, held->lon};
    Entry updated = top_up(store, serial, key.first, *held);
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
  loaded_.clear();
  std::error_code ignored;
  std::filesystem::remove(origin_path(data_dir_), ignored);
}

std::optional<Origins::Entry> Origins::entry_for(const Key& key) {
  std::lock_guard lock(lock_);
  if (!loaded_.contains(key.first)) {
    load_file(key.first);
    loaded_.insert(key.first);
  }
  auto it = table_.find(key);
  if (it == table_.end()) return std::nullopt;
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
  Extent found = entry.last_id ? newer_extent(store, db, serial, "id > ?", {*entry.last_id})
                               : newer_extent(store, db, serial, "ts > ?", {entry.last_ts});
  if (found.newest_ts) {
    if (found.lat) entry.lat = std::min(entry.lat, *found.lat);
    if (found.lon) entry.lon = std::min(entry.lon, *found.lon);
    entry.last_ts = std::max(entry.last_ts, *found.newest_ts);
    entry.last_id = found.newest_id;
  }
  entry.checked = clock_.monotonic();
  return entry;
}

Origins::Entry Origins::compute(storage::RecordStore* given, const storage::Serial& serial, const std::string& db) {
  StoreFor store(given, db);
  Extent found = whole_extent(*store, serial);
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
  table_[key] = entry;
  if (write) write_file(key.first);
}

// Called under the lock, so two writers never share the temporary file.
void Origins::write_file(const std::string& db) {
  try {
    Json file = Json::object();
    for (const auto& [key, entry] : table_) {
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
