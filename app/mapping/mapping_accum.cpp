/*
 * Keeps map accumulators on disk as gzip files, so a load can reuse a folded history instead of
 * walking the recording again. persist() streams the pieces of write_accum through Gzip and writes
 * the result under a name hashed from the key. load() reads it back through Gunzip and read_accum,
 * and returns it only if key, newest row id and fingerprint still fit the request and the
 * recording; otherwise the caller gets null. written_ holds the time of each successful write,
 * which due() uses to space writes out.
 */
#include "app/mapping/mapping_accum.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <sstream>

#include "app/base/atomic_file.h"
#include "app/base/digest.h"
#include "app/base/errors.h"
#include "app/base/log.h"
#include "app/base/num_text.h"
#include "app/mapping/mapping_accum_text.h"
#include "app/store/reads/map_samples.h"

namespace corvale::mapping {
namespace {

// Writes are under the accumulator lock, so they favour speed over the last few per cent.
constexpr int GZIP_LEVEL = 1;
constexpr int GZIP_WINDOW = 15 + 16;  // 15-bit window, gzip header and trailer
constexpr std::size_t STEP = std::size_t{1} << 16;

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return std::move(bytes).str();
}

// The content of one gzip stream, inflated a buffer at a time as the reader asks for it.
class Gunzip {
 public:
  // Reads straight from the caller's bytes without copying them, so they must outlive this object.
  explicit Gunzip(std::string_view bytes) {
    if (inflateInit2(&stream_, GZIP_WINDOW) != Z_OK) throw ValueError("could not start reading a gzip stream");
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream_.avail_in = static_cast<uInt>(bytes.size());
    if (bytes.size() > std::numeric_limits<uInt>::max() / 2) throw ValueError("the map cache file is too large");
  }
  ~Gunzip() { inflateEnd(&stream_); }
  // zlib's state points back at its z_stream, so a copy would not work and would free the same
  // state twice.
  Gunzip(const Gunzip&) = delete;
  Gunzip& operator=(const Gunzip&) = delete;

  // Gives at most STEP bytes per call, so it may return less than size; 0 for a nonzero size means
  // the stream has ended. A file cut short throws instead of looking like a normal end.
  std::size_t read(char* buffer, std::size_t size) {
    if (ended_) return 0;
    stream_.next_out = reinterpret_cast<Bytef*>(buffer);
    stream_.avail_out = static_cast<uInt>(std::min(size, STEP));
    while (stream_.avail_out > 0 && !ended_) {
      int status = inflate(&stream_, Z_NO_FLUSH);
      if (status == Z_STREAM_END) {
        ended_ = true;
      } else if (status != Z_OK) {
        throw ValueError("the map cache file is not a whole gzip stream");
      } else if (stream_.avail_in == 0 && stream_.avail_out > 0) {
        // Everything given was read and the stream has not ended: the file was cut short.
        throw ValueError("the map cache file ends early");
      }
    }
    return static_cast<std::size_t>(reinterpret_cast<char*>(stream_.next_out) - buffer);
  }

 private:
  z_stream stream_{};
  bool ended_ = false;
};

// A gzip stream of the pieces it is given.
class Gzip {
 public:
  Gzip() {
    if (deflateInit2(&stream_, GZIP_LEVEL, Z_DEFLATED, GZIP_WINDOW, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      throw Error("could not start a gzip stream");
    }
  }
  ~Gzip() { deflateEnd(&stream_); }
  Gzip(const Gzip&) = delete;
  Gzip& operator=(const Gzip&) = delete;

  void add(std::string_view bytes) {
    while (!bytes.empty()) {
      const std::size_t piece = std::min(bytes.size(), STEP);
      run(bytes.substr(0, piece), Z_NO_FLUSH);
      bytes.remove_prefix(piece);
    }
  }
  // Ends the stream and gives the buffer away, so it must be the last call.
  std::string finish() {
    run({}, Z_FINISH);
    return std::move(out_);
  }

 private:
  void run(std::string_view bytes, int flush) {
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream_.avail_in = static_cast<uInt>(bytes.size());
    int status = Z_OK;
    do {
      // total_out counts the compressed bytes so far and so marks where to write next. With 65536
      // bytes held and 10 used, the 65526 free are fewer than STEP, so the buffer grows to 131072.
      // The pointers are set again each round because growing can move it.
      if (out_.size() - stream_.total_out < STEP) out_.resize(out_.size() + STEP);
      stream_.next_out = reinterpret_cast<Bytef*>(out_.data() + stream_.total_out);
      stream_.avail_out = static_cast<uInt>(out_.size() - stream_.total_out);
      status = deflate(&stream_, flush);
      if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) throw Error("gzip compression failed");
    } while (stream_.avail_in > 0 || (flush == Z_FINISH && status != Z_STREAM_END));
    out_.resize(stream_.total_out);
  }

  z_stream stream_{};
  std::string out_;
};

// The origin is left out of the name, so a view has one file and a new origin overwrites it;
// load() notices the difference by comparing keys.
std::filesystem::path file_of(const std::filesystem::path& folder, const AccumKey& key) {
  return folder / (accum_tag(key.db, key.serial, key.cell_size) + ".json.gz");
}

storage::Serial serial_of(const std::string& core) { return core.empty() ? storage::Serial() : core; }

}  // namespace

// Seven decimals are about a centimetre of latitude, so smaller shifts in the origin usually keep
// the same key: 51.12345678 becomes 51.1234568.
AccumKey AccumKey::make(const std::string& db, const std::string& serial, double cell_size, analysis::LatLon origin) {
  return AccumKey{db, serial, cell_size, num_text::round_half_even(origin.lat, 7),
                  num_text::round_half_even(origin.lon, 7)};
}

bool AccumKey::same_view(const AccumKey& other) const {
  return db == other.db && serial == other.serial && cell_size == other.cell_size;
}

// load() compares this array with the one in the file, so changing its order or fields turns
// existing files away.
Json AccumKey::to_json() const { return Json::array({db, serial, cell_size, origin_lat, origin_lon}); }

std::string accum_tag(const std::string& db, const std::string& serial, double cell_size) {
  return digest::sha1_hex(db + "|" + serial + "|" + num_text::real_to_text(cell_size)).substr(0, 16);
}

namespace {

// The history a saved file folded is the recording's still: nothing edited since it was written
// (a file of the full-path layout, written before the recording counted its own edits: as many
// rows with a latitude up to its newest id, a walk over the history taken once at its load).
bool same_history(const SavedAccum& saved, const std::string& serial, storage::RecordStore& store) {
  // A file without a fingerprint offers nothing to compare, so it is not reused.
  if (!saved.fingerprint) return false;
  std::optional<std::int64_t> now = saved.version == ACCUM_VERSION_FULL_PATH
                                        ? storage::reads::counted_history(store, serial_of(serial), saved.accum.last_id)
                                        : std::optional<std::int64_t>(store.history_edits());
  if (!now) return false;
  if (*saved.fingerprint == *now) return true;
  log::named<"mapping">()->info("map cache is out of step with the recording; rebuilding");
  return false;
}

}  // namespace

std::unique_ptr<MapAccumulator> AccumFiles::load(const AccumKey& key, storage::RecordStore& store,
                                                 std::size_t budget) {
  std::optional<SavedAccum> saved;
  try {
    std::optional<std::string> bytes = read_file(file_of(folder(), key));
    if (!bytes) return nullptr;
    Gunzip content(*bytes);
    saved = read_accum([&content](char* buffer, std::size_t size) { return content.read(buffer, size); }, budget);
  } catch (const std::exception& error) {
    // Only failures to read the file become null here; errors from the store queries further down
    // reach the caller.
    log::named<"mapping">()->debug("map cache not read: {}", error.what());
    return nullptr;
  }
  if (saved->key != key.to_json() || !saved->accum.grid->last_ts()) return nullptr;
  // Rows removed from the end of the history mean a rebuild.
  std::optional<std::int64_t> newest = storage::reads::newest_positioned_id(store, {.serial = serial_of(key.serial)});
  // With last_id 500, a newest id of 480 rejects the file, while 520 passes: rows added since do
  // not spoil what was folded.
  if (!newest || *newest < saved->accum.last_id) return nullptr;
  if (!same_history(*saved, key.serial, store)) return nullptr;
  return std::make_unique<MapAccumulator>(std::move(saved->accum));
}

void AccumFiles::persist(const AccumKey& key, const MapAccumulator& accum, std::optional<std::int64_t> edits) {
  try {
    Gzip file;
    write_accum(key, accum, edits, [&file](std::string_view piece) { file.add(piece); });
    std::string bytes = file.finish();
    std::filesystem::path dir = folder();
    std::filesystem::create_directories(dir);
    // The process id keeps two processes saving the same view from sharing a temporary file.
    std::string temp = accum_tag(key.db, key.serial, key.cell_size) + "." + std::to_string(::getpid()) + ".tmp";
    atomic_file::write(file_of(dir, key), bytes, {.temp_name = temp});
    // Set only after the write succeeded, so a failed save does not push back the next one.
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
  // A key with no recorded write is due at once. The monotonic clock keeps changes of the system
  // time out of the interval.
  return it == written_.end() || clock_.monotonic() - it->second >= ACCUM_WRITE_INTERVAL_S;
}

// Forgetting the write times makes every key due again. Entries are removed whatever their name,
// and a missing folder or failed removal is passed over.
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
    // The entry may have vanished since it was listed, for example when its writer finished.
    if (ignored) continue;
    if (std::chrono::duration<double>(now - modified).count() > STALE_TEMP_S) {
      std::filesystem::remove(entry.path(), ignored);
    }
  }
}

}  // namespace corvale::mapping
