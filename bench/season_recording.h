// What the benchmarks over a season's recording share: the recording made once per process
// (the store's own schema, the rows written by the benchmark's generator, the log folded back),
// its size taken from CORVALE_BENCH_SAMPLES (past ten million, the largest install: eight robots),
// the status message of the test fixtures, and the process's peak resident memory. With CORVALE_BENCH_RECORDINGS naming
// a folder, recordings are kept there and reused by later runs (ten million rows take minutes
// to write); a benchmark must then not change its recording in place. Header-only, for
// benchmarks only; a failed SQLite call throws.
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/base/json_text.h"
#include "app/store/storage.h"
#include "bench/child_process.h"
#include "tests/fakes/sample_writer.h"
#include "tests/fakes/temp_dir.h"

namespace corvale::bench {

inline void check(int code, sqlite3* db) {
  if (code != SQLITE_OK && code != SQLITE_DONE && code != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
}

// The samples a run asks for in CORVALE_BENCH_SAMPLES (500000 or 2e6), else `fallback`.
inline std::int64_t samples_wanted(std::int64_t fallback) {
  const char* text = std::getenv("CORVALE_BENCH_SAMPLES");
  if (text == nullptr || *text == '\0') return fallback;
  double value = std::strtod(text, nullptr);
  return value >= 1 ? static_cast<std::int64_t>(value) : fallback;
}

// The status message of the test fixtures, as a robot reports it.
inline Json status_payload() {
  std::ifstream in(std::string(CORVALE_SOURCE_DIR) + "/tests/app/data/status_payload.json", std::ios::binary);
  if (!in) throw std::runtime_error("cannot read the status payload fixture");
  std::ostringstream text;
  text << in.rdbuf();
  return json_text::parse(text.str());
}

// A bare connection writing straight into the file: no store, no batching, one transaction.
class BulkWriter {
 public:
  explicit BulkWriter(const std::filesystem::path& path) {
    check(sqlite3_open(path.c_str(), &db_), db_);
    check(sqlite3_exec(db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF; BEGIN", nullptr, nullptr, nullptr), db_);
  }
  ~BulkWriter() {
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_exec(db_, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
  }
  BulkWriter(const BulkWriter&) = delete;
  BulkWriter& operator=(const BulkWriter&) = delete;
  sqlite3* handle() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// Writes the recording `name` of `samples` rows at `file` through `fill`; see season_recording.
inline void make_recording(const std::filesystem::path& file, const std::string& name, std::int64_t samples,
                           const std::function<void(const std::filesystem::path&, std::int64_t)>& fill) {
  auto start = std::chrono::steady_clock::now();
  storage::Storage(file, {.flush_timer = false}).close();
  fill(file, samples);
  {
    BulkWriter fold(file);  // folds whatever the generator left in the log
  }
  std::fprintf(stderr, "generated %lld samples of %s in %.1f s\n", static_cast<long long>(samples), name.c_str(),
               std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

// The recording `name` of `samples` rows, made on first use by `fill` (handed the path of a
// file that has the store's schema and no rows) and kept until the process ends, or found in
// CORVALE_BENCH_RECORDINGS, where it is written under a temporary name first so that an
// interrupted run leaves nothing to reuse.
inline const std::filesystem::path& season_recording(
    const std::string& name, std::int64_t samples,
    const std::function<void(const std::filesystem::path&, std::int64_t)>& fill) {
  static testing::TempDir dir;
  static std::map<std::string, std::filesystem::path> made;
  auto found = made.find(name);
  if (found != made.end()) return found->second;
  const char* kept = std::getenv("CORVALE_BENCH_RECORDINGS");
  if (kept == nullptr || *kept == '\0') {
    std::filesystem::path file = dir.path() / (name + ".db");
    make_recording(file, name, samples, fill);
    return made.emplace(name, file).first->second;
  }
  std::filesystem::path file = std::filesystem::path(kept) / (name + "-" + std::to_string(samples) + ".db");
  if (!std::filesystem::exists(file)) {
    std::filesystem::create_directories(file.parent_path());
    std::filesystem::path part = file.string() + ".part";
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(part.string() + suffix);
    make_recording(part, name, samples, fill);
    std::filesystem::rename(part, file);
  }
  return made.emplace(name, file).first->second;
}

// One robot, R1, mowing through one session of `count` rows.
inline void write_mowing(const std::filesystem::path& path, std::int64_t count) {
  testing::SampleWriter writer(path);
  std::int64_t session = writer.start_session("R1");
  writer.begin();
  testing::write_mowing(writer, session, "R1", testing::MowPattern{.count = count});
  writer.commit();
}

// One robot records about 5.8 million samples in a season of 200 days of 8 hours; more than
// this many samples is the largest install the system is made for, eight robots.
inline constexpr std::int64_t ONE_ROBOT_SAMPLES = 10'000'000;
inline constexpr int FLEET_ROBOTS = 8;
// Rows of each robot between two of the fleet's commits: the log of one transaction of fifty
// million rows would need the file's size again beside it.
inline constexpr std::int64_t FLEET_CHUNK = 3600;
inline constexpr int FLEET_CHUNKS_PER_COMMIT = 40;

// Eight robots, R1 to R8, mowing at the same time through a session each, `count` rows in
// all, their rows interleaved an hour at a time as their recorders would write them: R1 in
// the yard of write_mowing, the others in yards of their own 150 m apart to the east.
inline void write_fleet(const std::filesystem::path& path, std::int64_t count) {
  testing::SampleWriter writer(path);
  writer.exec("PRAGMA cache_size=-262144");  // 256 MiB: the indexes of tens of millions of rows
  std::vector<std::int64_t> sessions;
  for (int r = 0; r < FLEET_ROBOTS; ++r) sessions.push_back(writer.start_session("R" + std::to_string(r + 1)));
  const std::int64_t each = count / FLEET_ROBOTS;
  int chunks = 0;
  writer.begin();
  for (std::int64_t first = 0; first < each; first += FLEET_CHUNK) {
    for (int r = 0; r < FLEET_ROBOTS; ++r) {
      testing::write_mowing(writer, sessions[static_cast<std::size_t>(r)], "R" + std::to_string(r + 1),
                            testing::MowPattern{.first = first,
                                                .count = std::min(FLEET_CHUNK, each - first),
                                                .east_offset = 150.0 * r,
                                                .seed = static_cast<std::uint32_t>(r + 1)});
    }
    if (++chunks % FLEET_CHUNKS_PER_COMMIT == 0) {
      writer.commit();
      writer.exec("PRAGMA wal_checkpoint(TRUNCATE)");
      writer.begin();
    }
  }
  writer.commit();
}

// The season's mowing recording of `samples` rows, shared by the benchmarks (and by their kept
// recordings in CORVALE_BENCH_RECORDINGS): one robot's, or past ONE_ROBOT_SAMPLES the fleet's.
inline const std::filesystem::path& mowing_recording(std::int64_t samples) {
  if (samples > ONE_ROBOT_SAMPLES) return season_recording("fleet", samples, write_fleet);
  return season_recording("mowing", samples, write_mowing);
}

// The peak resident memory of this process, in MB (VmHWM), since it started or since the
// last reset_peak_memory.
inline double peak_memory_mb() { return peak_resident_mb("/proc/self/status"); }

// Starts the peak over from the memory resident now (Linux's clear_refs, value 5).
inline void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace corvale::bench
