// The commands that walk a whole season's recording, run as an owner runs them (the corvale
// program as a child process, timed, with its peak resident memory), each beside a bare
// sqlite3 scan in this process of the same columns in the same order: `rtk` (and beside it
// bench/rtk_grid.py, the same report in plain Python), `stats`, `map` built first and then
// again from its saved accumulator, and `reprocess` over a copy of a recording that kept its
// payloads. Three interleaved rounds; prints min and median seconds, the ratio of medians and
// the peak memory. The size is CORVALE_BENCH_SAMPLES (default 500,000; run it again at
// 2,000,000, or 10,000,000 and 50,000,000, the largest install, with time to spare, to see memory
// stay flat); CORVALE_BENCH_LINES names the lines to run (some of rtk, python, stats, map,
// reprocess, comma-separated; all by default), since at the largest sizes some take an hour;
// CORVALE_BENCH_PROGRAM runs another build of the program instead.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_main.h"
#include "app/base/codec.h"
#include "app/mapping/mapping_rows.h"
#include "bench/child_process.h"
#include "bench/season_recording.h"

namespace corvale {
namespace {

using bench::Figure;
using bench::Run;

// Steps one statement to the end summing every column as a real: the floor of any reader of it.
Run bare_scan(const std::filesystem::path& db_path, const std::string& sql) {
  auto start = std::chrono::steady_clock::now();
  sqlite3* db = nullptr;
  bench::check(sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), db);
  sqlite3_stmt* statement = nullptr;
  bench::check(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), db);
  int columns = sqlite3_column_count(statement);
  double sum = 0;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    for (int c = 0; c < columns; ++c) {
      // A payload is read as its bytes, not parsed as a number.
      sum += sqlite3_column_type(statement, c) == SQLITE_BLOB ? sqlite3_column_bytes(statement, c)
                                                              : sqlite3_column_double(statement, c);
    }
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  volatile double kept = sum;
  (void)kept;
  return Run{std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 0};
}

// The mowing recording with a status payload kept beside one sample in ten, as a recorder
// that keeps payloads leaves it for `reprocess`. Decoding the payloads is most of that
// command's work, so a payload on every sample would make its line take many minutes.
void write_mowing_with_payloads(const std::filesystem::path& path, std::int64_t count) {
  bench::write_mowing(path, count);
  const std::string payload = codec::compress(bench::status_payload());
  bench::BulkWriter bulk(path);
  sqlite3_stmt* insert = nullptr;
  bench::check(sqlite3_prepare_v2(bulk.handle(),
                                  "INSERT INTO raw_messages (sample_id, topic, payload, is_original) "
                                  "SELECT id, 'device/R1/msg', ?, 1 FROM samples WHERE id % 10 = 0 ORDER BY id",
                                  -1, &insert, nullptr),
               bulk.handle());
  sqlite3_bind_blob(insert, 1, payload.data(), static_cast<int>(payload.size()), SQLITE_STATIC);
  bench::check(sqlite3_step(insert), bulk.handle());
  sqlite3_finalize(insert);
}

// Whether CORVALE_BENCH_LINES (all lines when unset) names `line`.
bool wanted(const std::string& line) {
  const char* text = std::getenv("CORVALE_BENCH_LINES");
  if (text == nullptr || *text == '\0') return true;
  const std::string lines = "," + std::string(text) + ",";
  return lines.find("," + line + ",") != std::string::npos;
}

}  // namespace
}  // namespace corvale

int main() {
  using namespace corvale;
  const std::int64_t samples = bench::samples_wanted(500'000);
  const std::filesystem::path& db = bench::mowing_recording(samples);
  testing::TempDir work;
  const std::string rtk_sql =
      "SELECT x, y, rtk_status, rtk_sat_num, ts FROM samples WHERE x IS NOT NULL AND y IS NOT NULL ORDER BY id";
  const std::string map_sql = "SELECT " + mapping::select_list() +
                              ", id FROM samples WHERE latitude IS NOT NULL AND rtk_status IS NOT NULL ORDER BY ts, id";
  const std::string stats_sql = "SELECT COUNT(*), MIN(ts), MAX(ts) FROM samples";
  const std::string reprocess_sql = "SELECT id, sample_id, payload FROM raw_messages ORDER BY id";
  const std::string rtk_script = std::string(CORVALE_SOURCE_DIR) + "/bench/rtk_grid.py";
  const std::filesystem::path* kept = nullptr;
  if (wanted("reprocess")) kept = &bench::season_recording("mowing-kept", samples, write_mowing_with_payloads);
  Figure rtk, python_rtk, bare_rtk, stats, bare_stats, map_first, map_cached, bare_map, reprocess, bare_reprocess;
  for (int round = 0; round < 3; ++round) {
    std::filesystem::path data = work.path() / ("data" + std::to_string(round));
    std::filesystem::create_directories(data);
    std::string out = (work.path() / "map.html").string();
    if (wanted("rtk")) {
      bare_rtk.runs.push_back(bare_scan(db, rtk_sql));
      rtk.runs.push_back(bench::run_program({"rtk", "--db", db.string()}, data));
    }
    if (wanted("python")) {
      if (!wanted("rtk")) bare_rtk.runs.push_back(bare_scan(db, rtk_sql));
      python_rtk.runs.push_back(bench::run_child({"python3", rtk_script, db.string()}));
    }
    if (wanted("stats")) {
      bare_stats.runs.push_back(bare_scan(db, stats_sql));
      stats.runs.push_back(bench::run_program({"stats", "--db", db.string()}, data));
    }
    if (wanted("map")) {
      bare_map.runs.push_back(bare_scan(db, map_sql));
      map_first.runs.push_back(bench::run_program({"map", "--db", db.string(), "--out", out}, data));
      map_cached.runs.push_back(bench::run_program({"map", "--db", db.string(), "--out", out}, data));
    }
    if (kept != nullptr) {
      // reprocess rewrites the samples: each round works on a fresh copy.
      std::filesystem::path copy = work.path() / "reprocess.db";
      std::filesystem::copy_file(*kept, copy, std::filesystem::copy_options::overwrite_existing);
      bare_reprocess.runs.push_back(bare_scan(copy, reprocess_sql));
      reprocess.runs.push_back(bench::run_program({"reprocess", "--db", copy.string()}, data));
    }
  }
  std::printf("%lld samples, load average at the end %s\n", static_cast<long long>(samples), [] {
    static char text[64] = "?";
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
      if (std::fgets(text, sizeof text, f) == nullptr) text[0] = '\0';
      std::fclose(f);
    }
    return text;
  }());
  if (wanted("rtk")) bench::print_rounds("corvale rtk", rtk, bare_rtk);
  if (wanted("python")) bench::print_rounds("python rtk_grid.py", python_rtk, bare_rtk);
  if (wanted("rtk") && wanted("python")) bench::print_rounds_ratio("rtk / python", rtk, python_rtk);
  if (wanted("stats")) bench::print_rounds("corvale stats", stats, bare_stats);
  if (wanted("map")) {
    bench::print_rounds("corvale map, first", map_first, bare_map);
    bench::print_rounds("corvale map, cached", map_cached, bare_map);
    bench::print_rounds_ratio("cached / first build", map_cached, map_first);
  }
  if (kept != nullptr) bench::print_rounds("corvale reprocess", reprocess, bare_reprocess);
  return 0;
}
