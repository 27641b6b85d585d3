// The commands that walk a whole season's recording, run as an owner runs them (the corvale
// program as a child process, timed, with its peak resident memory), each beside a bare
// sqlite3 scan in this process of the same columns in the same order: `rtk`, `stats`, and
// `map` built first and then again from its saved accumulator. Three interleaved rounds;
// prints min and median seconds, the ratio of medians and the peak memory. The size is
// CORVALE_BENCH_SAMPLES (default 500,000; run it again at 2,000,000 to see memory stay flat);
// CORVALE_BENCH_PROGRAM runs another build of the program instead.
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/mapping/mapping_rows.h"
#include "bench/season_recording.h"
#include "tests/fakes/sample_writer.h"

namespace corvale {
namespace {

struct Run {
  double seconds = 0;
  double peak_mb = 0;
};

struct Figure {
  std::vector<Run> runs;
  double min_s() const {
    double best = runs.empty() ? 0 : runs[0].seconds;
    for (const Run& run : runs) best = std::min(best, run.seconds);
    return best;
  }
  double median_s() const {
    std::vector<double> s;
    for (const Run& run : runs) s.push_back(run.seconds);
    std::sort(s.begin(), s.end());
    return s.empty() ? 0 : s[s.size() / 2];
  }
  double peak_mb() const {
    double most = 0;
    for (const Run& run : runs) most = std::max(most, run.peak_mb);
    return most;
  }
};

// The program beside this benchmark's build, or CORVALE_BENCH_PROGRAM (another build to
// compare with in the same run).
std::filesystem::path program() {
  if (const char* other = std::getenv("CORVALE_BENCH_PROGRAM"); other != nullptr && *other != '\0') return other;
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "app" / "corvale";
}

// Runs the program with `args`, its output thrown away, its data directory `data_dir`.
Run run_program(std::vector<std::string> args, const std::filesystem::path& data_dir) {
  std::string path = program().string();
  args.insert(args.begin(), path);
  auto start = std::chrono::steady_clock::now();
  pid_t child = fork();
  if (child == 0) {
    setenv("CORVALE_DATA_DIR", data_dir.c_str(), 1);
    std::FILE* null = std::fopen("/dev/null", "w");
    dup2(fileno(null), 1);
    dup2(fileno(null), 2);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  Run run{std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
          static_cast<double>(usage.ru_maxrss) / 1024.0};
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(args[1] + " failed with status " + std::to_string(status));
  }
  return run;
}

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
    for (int c = 0; c < columns; ++c) sum += sqlite3_column_double(statement, c);
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  volatile double kept = sum;
  (void)kept;
  return Run{std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 0};
}

void print(const char* name, const Figure& ours, const Figure& bare) {
  std::printf("%-22s min %7.3f s  median %7.3f s  peak %7.1f MB   bare median %7.3f s   ratio %5.2fx\n", name,
              ours.min_s(), ours.median_s(), ours.peak_mb(), bare.median_s(),
              bare.median_s() > 0 ? ours.median_s() / bare.median_s() : 0.0);
}

}  // namespace
}  // namespace corvale

int main() {
  using namespace corvale;
  const std::int64_t samples = bench::samples_wanted(500'000);
  const std::filesystem::path& db =
      bench::season_recording("mowing", samples, [](const std::filesystem::path& path, std::int64_t count) {
        testing::SampleWriter writer(path);
        std::int64_t session = writer.start_session("R1");
        writer.begin();
        testing::write_mowing(writer, session, "R1", testing::MowPattern{.count = count});
        writer.commit();
      });
  testing::TempDir work;
  const std::string rtk_sql =
      "SELECT x, y, rtk_status, rtk_sat_num, ts FROM samples WHERE x IS NOT NULL AND y IS NOT NULL ORDER BY id";
  const std::string map_sql = "SELECT " + mapping::select_list() +
                              ", id FROM samples WHERE latitude IS NOT NULL AND rtk_status IS NOT NULL ORDER BY ts, id";
  const std::string stats_sql = "SELECT COUNT(*), MIN(ts), MAX(ts) FROM samples";
  Figure rtk, bare_rtk, stats, bare_stats, map_first, map_cached, bare_map;
  for (int round = 0; round < 3; ++round) {
    std::filesystem::path data = work.path() / ("data" + std::to_string(round));
    std::filesystem::create_directories(data);
    std::string out = (work.path() / "map.html").string();
    bare_rtk.runs.push_back(bare_scan(db, rtk_sql));
    rtk.runs.push_back(run_program({"rtk", "--db", db.string()}, data));
    bare_stats.runs.push_back(bare_scan(db, stats_sql));
    stats.runs.push_back(run_program({"stats", "--db", db.string()}, data));
    bare_map.runs.push_back(bare_scan(db, map_sql));
    map_first.runs.push_back(run_program({"map", "--db", db.string(), "--out", out}, data));
    map_cached.runs.push_back(run_program({"map", "--db", db.string(), "--out", out}, data));
  }
  std::printf("%lld samples, load average at the end %s\n", static_cast<long long>(samples), [] {
    static char text[64] = "?";
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
      if (std::fgets(text, sizeof text, f) == nullptr) text[0] = '\0';
      std::fclose(f);
    }
    return text;
  }());
  print("corvale rtk", rtk, bare_rtk);
  print("corvale stats", stats, bare_stats);
  print("corvale map, first", map_first, bare_map);
  print("corvale map, cached", map_cached, bare_map);
  std::printf("cached / first build   %5.2fx\n",
              map_first.median_s() > 0 ? map_cached.median_s() / map_first.median_s() : 0);
  return 0;
}
