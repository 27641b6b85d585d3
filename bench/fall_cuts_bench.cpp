// The fall-cleanup loop's cut filing over a whole season's recording: a first pass (no cut
// filed, nothing read before: it reads every progress row and files every finished mow) and a
// later pass on the same loop (it starts a day before the newest cut or row it read), each
// beside a bare sqlite3 read of the first pass's rows. Three interleaved rounds; prints min and
// median seconds and the ratios of medians. The size is CORVALE_BENCH_SAMPLES (default
// 2,000,000 samples, one a second: about 23 days of a robot mowing an hour and resting half).
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench/bench_main.h"
#include "app/schedule/fall_glue.h"
#include "bench/season_recording.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/sample_writer.h"

namespace corvale {
namespace {

constexpr const char* SERIAL = "FALLBENCH001";
constexpr double START_TS = 1'700'000'000.0;
constexpr std::int64_t MOW_ROWS = 3600;   // an hour's mow of one zone
constexpr std::int64_t REST_ROWS = 1800;  // then half an hour on the dock, no zone
constexpr std::int64_t ZONES = 6;

const char* const ROWS_SQL =
    "SELECT ts, plan_area_id, plan_area_done, plan_area_total FROM samples WHERE serial IS ? AND ts > ? "
    "AND plan_area_total > 0 AND plan_area_id IS NOT NULL ORDER BY ts";

// Mows of the zones in turn, each rising from nothing to the whole zone; every fifth stops at
// 62 %, so some zones wait for a second mow.
void fill(const std::filesystem::path& path, std::int64_t count) {
  testing::SampleWriter writer(path);
  const std::int64_t session = writer.start_session(std::string(SERIAL), std::nullopt, START_TS);
  writer.begin();
  for (std::int64_t row = 0; row < count; ++row) {
    const std::int64_t cycle = row / (MOW_ROWS + REST_ROWS);
    const std::int64_t within = row % (MOW_ROWS + REST_ROWS);
    testing::Columns columns;
    if (within < MOW_ROWS) {
      const double reach = cycle % 5 == 4 ? 0.62 : 1.0;
      columns = {{"plan_area_id", sqlite::Value(1 + cycle % ZONES)},
                 {"plan_area_done", sqlite::Value(400.0 * reach * static_cast<double>(within) / MOW_ROWS)},
                 {"plan_area_total", sqlite::Value(400.0)}};
    } else {
      columns = {{"plan_area_total", sqlite::Value(0.0)}};
    }
    writer.add(session, START_TS + static_cast<double>(row), std::string(SERIAL), columns);
  }
  writer.commit();
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Steps the loop's own statement from the start of the recording, reading each column as the
// loop does: the floor of any pass that reads every row.
double bare_read(const std::filesystem::path& db_path) {
  const auto start = std::chrono::steady_clock::now();
  sqlite3* db = nullptr;
  bench::check(sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), db);
  sqlite3_stmt* statement = nullptr;
  bench::check(sqlite3_prepare_v2(db, ROWS_SQL, -1, &statement, nullptr), db);
  sqlite3_bind_text(statement, 1, SERIAL, -1, SQLITE_STATIC);
  sqlite3_bind_double(statement, 2, 0.0);
  double sum = 0;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    sum += sqlite3_column_double(statement, 0) + static_cast<double>(sqlite3_column_int64(statement, 1)) +
           sqlite3_column_double(statement, 2) + sqlite3_column_double(statement, 3);
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  volatile double kept = sum;
  (void)kept;
  return seconds_since(start);
}

// Empties the filed cuts, so the next round's first pass files them all again.
void forget_cuts(const std::filesystem::path& db_path) {
  sqlite3* db = nullptr;
  bench::check(sqlite3_open(db_path.c_str(), &db), db);
  bench::check(sqlite3_exec(db, "DELETE FROM area_cuts", nullptr, nullptr, nullptr), db);
  sqlite3_close(db);
}

}  // namespace
}  // namespace corvale

int main() {
  using namespace corvale;
  const std::int64_t samples = bench::samples_wanted(2'000'000);
  const std::filesystem::path& db = bench::season_recording("fall-cuts", samples, fill);
  testing::TempDir work;
  config::Settings base;
  base.robots = {{.serial = SERIAL}};
  config::LiveSettings settings(base, work.path() / "config.json");
  testing::FakeClock clock(START_TS + static_cast<double>(samples));
  const config::Robot robot{.serial = SERIAL};
  bench::Figure first, later, bare;
  int filed = 0;
  for (int round = 0; round < 3; ++round) {
    forget_cuts(db);
    storage::Storage store(db, {.flush_timer = false});
    fall_glue::FallCleanup fall(fall_glue::FallParts{
        settings, store, clock, [](const std::string&) { return Json::object(); },
        [](const std::string&, const fall_glue::EditorWork&) {}});
    bare.runs.push_back({bare_read(db)});
    auto start = std::chrono::steady_clock::now();
    filed = fall.file_cuts(robot);
    first.runs.push_back({seconds_since(start)});
    start = std::chrono::steady_clock::now();
    const int again = fall.file_cuts(robot);
    later.runs.push_back({seconds_since(start)});
    if (filed == 0 || again != 0) {
      std::fprintf(stderr, "the first pass filed %d cuts and the later one %d\n", filed, again);
      return 1;
    }
  }
  std::printf("%lld samples, %d cuts filed by the first pass\n", static_cast<long long>(samples), filed);
  bench::print_rounds("fall_file_cuts, first", first, bare);
  bench::print_rounds("fall_file_cuts, later", later, bare);
  bench::print_rounds_ratio("later / first", later, first);
  return 0;
}
