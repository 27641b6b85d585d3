#include "app/mapping/mapping_accum.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "app/base/atomic_file.h"
#include "app/base/digest.h"
#include "app/base/gzip.h"
#include "app/base/log.h"
#include "app/base/num_text.h"
#include "app/mapping/mapping_accum_text.h"
#include "app/mapping/mapping_reads.h"

namespace corvale::mapping {
namespace {

// Writes are under the accumulator lock, so they favour speed over the last few per cent.
constexpr int GZIP_LEVEL = 1;


std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return std::move(bytes).str();
}

std::filesystem::path file_of(const std::filesystem::path& folder, const AccumKey& key) {
  return folder / (accum_tag(key.db, key.serial, key.cell_size) + ".json.gz");
}

storage::Serial serial_of(const std::string& core) { return core.empty() ? storage::Serial() : core; }

}  // namespace

AccumKey AccumKey::make(const std::string& db, const std::string& serial, double cell_size, analysis::LatLon origin) {
  return AccumKey{db, serial, cell_size, num_text::round_half_even(origin.lat, 7),
                  num_text::round_half_even(origin.lon, 7)};
}

bool AccumKey::same_view(const AccumKey& other) const {
  return db == other.db && serial == other.serial && cell_size == other.cell_size;
}

Json AccumKey::to_json() const { return Json::array({db, serial, cell_size, origin_lat, origin_lon}); }

std::string accum_tag(const std::string& db, const std::string& serial, double cell_size) {
  return digest::sha1_hex(db + "|" + serial + "|" + num_text::real_to_text(cell_size)).substr(0, 16);
}

std::optional<std::int64_t> counted_history(storage::RecordStore& store, const std::string& serial,
                                            std::int64_t last_id) {
  Sql sql = counted_history_sql(serial_of(serial), last_id);
  storage::Rows rows = store.query(sql.text, sql.params);
  if (rows.empty()) return std::nullopt;
  return rows.front()["n"].integer();
}

namespace {

// The history a saved file folded is the recording's still: nothing edited since it was written
// (a file of the full-path layout: as many positioned rows up to its newest id).
bool same_history(const SavedAccum& saved, const std::string& serial, storage::RecordStore& store) {
  if (!saved.fingerprint) return false;
  std::optional<std::int64_t> now = saved.version == ACCUM_VERSION_FULL_PATH
                                        ? counted_history(store, serial, saved.accum.last_id)
                                        : std::optional<std::int64_t>(store.history_edits());
  if (!now) return false;
  if (*saved.fingerprint == *now) return true;
  log::named<"mapping">()->info("map cache is out of step with the recording; rebuilding");
  return false;
}

}  // namespace

std::unique_ptr<MapAccumulator> AccumFiles::load(const AccumKey& key, storage::RecordStore& store) {
  std::optional<SavedAccum> saved;
  try {
    std::optional<std::string> bytes = read_file(file_of(folder(), key));
    if (!bytes) return nullptr;
    std::optional<std::string> text = gzip::decompress(*bytes, ACCUM_MAX_BYTES);
    if (!text) return nullptr;
    saved = accum_from_text(*text);
  } catch (const std::exception& error) {
    log::named<"mapping">()->debug("map cache not read: {}", error.what());
    return nullptr;
  }
  if (saved->key != key.to_json() || !saved->accum.grid->last_ts()) return nullptr;
  // Rows removed from the end of the history mean a rebuild.
  std::optional<std::int64_t> newest = newest_id(store, Filter{.serial = serial_of(key.serial)});
  if (!newest || *newest < saved->accum.last_id) return nullptr;
  if (!same_history(*saved, key.serial, store)) return nullptr;
  return std::make_unique<MapAccumulator>(std::move(saved->accum));
}

void AccumFiles::persist(const AccumKey& key, const MapAccumulator& accum, std::optional<std::int64_t> edits) {
  try {
    std::string bytes = gzip::compress(accum_to_text(key, accum, edits), GZIP_LEVEL);
    std::filesystem::path dir = folder();
    std::filesystem::create_directories(dir);
    std::string temp = accum_tag(key.db, key.serial, key.cell_size) + "." + std::to_string(::getpid()) + ".tmp";
    atomic_file::write(file_of(dir, key), bytes, {.temp_name = temp});
    written_[key] = clock_.monotonic();
    sweep_temporaries(dir);
  } catch (const std::exception& error) {
    if (reported_) return;
    reported_ = true;
    log::named<"mapping">()->warn("could not save the map cache; every page load will rebuild the grid from the whole recording ({})",
                   error.what());
  }
}

bool AccumFiles::due(const AccumKey& key) const {
  auto it = written_.find(key);
  return it == written_.end() || clock_.monotonic() - it->second >= ACCUM_WRITE_INTERVAL_S;
}

void AccumFiles::drop_all() {
  written_.clear();
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder(), error)) {
    std::error_code ignored;
    std::filesystem::remove(entry.path(), ignored);
  }
}

// A temporary file a day old was left by a process that died while writing.
void AccumFiles::sweep_temporaries(const std::filesystem::path& dir) const {
  auto now = std::filesystem::file_time_type::clock::now();
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    if (entry.path().extension() != ".tmp") continue;
    std::error_code ignored;
    auto modified = std::filesystem::last_write_time(entry.path(), ignored);
    if (ignored) continue;
    if (std::chrono::duration<double>(now - modified).count() > STALE_TEMP_S) {
      std::filesystem::remove(entry.path(), ignored);
    }
  }
}

}  // namespace corvale::mapping
