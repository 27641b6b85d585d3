// The Home Assistant bridge's 10 s state read over a season-sized recording: the kept snapshot
// (LatestReadings, which reads only the rows added since its last pass) beside the plain
// per-column queries of latest_snapshot, on 2,000,000 samples of one robot in which two of the
// snapshot's columns (hb_working_state, recharging_status) are never filled. Between passes ten
// new samples arrive, as in ten seconds of recording. Prints the time per pass and the ratio.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>

#include <benchmark/benchmark.h>

#include "bench/bench_main.h"
#include "app/bridge/latest_readings.h"
#include "app/store/storage.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/temp_dir.h"

namespace corvale {
namespace {

constexpr int SAMPLES = 2'000'000;
constexpr double START = 1718539200.0;
constexpr int NEW_PER_PASS = 10;

void check(int code, sqlite3* db) {
  if (code != SQLITE_OK && code != SQLITE_DONE && code != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
}

class Inserter {
 public:
  explicit Inserter(const std::filesystem::path& path) {
    check(sqlite3_open(path.c_str(), &db_), db_);
    check(sqlite3_exec(db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF", nullptr, nullptr, nullptr), db_);
    check(sqlite3_prepare_v2(db_,
                             "INSERT INTO samples (session_id, ts, serial, kind, battery_capacity, rtk_status, "
                             "working_state, abnormal_error_code, error_code, charge_state, battery_charging, "
                             "recharge_state) VALUES (1, ?, 'R1', 'device_msg', ?, ?, ?, ?, ?, ?, ?, ?)",
                             -1, &insert_, nullptr),
          db_);
  }
  ~Inserter() {
    sqlite3_finalize(insert_);
    sqlite3_close(db_);
  }
  void exec(const char* sql) { check(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), db_); }
  // Row i: a reading every second; the fault codes on one row in a hundred.
  void add(int i) {
    sqlite3_bind_double(insert_, 1, START + i);
    sqlite3_bind_double(insert_, 2, 20 + (i % 8000) / 100.0);
    sqlite3_bind_int(insert_, 3, i % 7 == 0 ? 5 : 4);
    sqlite3_bind_int(insert_, 4, (i / 3600) % 2);
    for (int c = 5; c <= 6; ++c) {
      if (i % 100 == 0) {
        sqlite3_bind_int(insert_, c, 0);
      } else {
        sqlite3_bind_null(insert_, c);
      }
    }
    sqlite3_bind_int(insert_, 7, (i / 3600) % 2 == 0 ? 2 : 0);
    sqlite3_bind_int(insert_, 8, 0);
    sqlite3_bind_int(insert_, 9, 0);
    check(sqlite3_step(insert_), db_);
    sqlite3_reset(insert_);
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
};

testing::TempDir& folder() {
  static testing::TempDir dir;
  return dir;
}

const std::filesystem::path& recording() {
  static const std::filesystem::path path = [] {
    std::filesystem::path file = folder().path() / "corvale.db";
    auto start = std::chrono::steady_clock::now();
    storage::Storage(file, {.flush_timer = false}).close();
    Inserter inserter(file);
    inserter.exec("INSERT INTO sessions (id, started_at, transport, serial) VALUES (1, 0, 'bench', 'R1')");
    inserter.exec("BEGIN");
    for (int i = 0; i < SAMPLES; ++i) inserter.add(i);
    inserter.exec("COMMIT");
    inserter.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    std::fprintf(stderr, "generated %d samples in %.1f s\n", SAMPLES,
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return file;
  }();
  return path;
}

int next_row = SAMPLES;
double plain_s = 0, kept_s = 0;

// Ten seconds of new samples between passes, not timed.
void add_new_rows(Inserter& inserter) {
  inserter.exec("BEGIN");
  for (int i = 0; i < NEW_PER_PASS; ++i) inserter.add(next_row++);
  inserter.exec("COMMIT");
}

template <typename Pass>
void timed_passes(benchmark::State& state, double& best, Pass&& pass) {
  Inserter inserter(recording());
  for (auto _ : state) {
    add_new_rows(inserter);
    auto start = std::chrono::steady_clock::now();
    homeassistant::Snapshot snapshot = pass();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(snapshot);
    state.SetIterationTime(seconds);
    if (best == 0 || seconds < best) best = seconds;
  }
}

void BM_PlainQueries(benchmark::State& state) {
  storage::Storage store(recording(), {.flush_timer = false});
  testing::FakeClock clock(START + SAMPLES);
  timed_passes(state, plain_s, [&] { return homeassistant::latest_snapshot(store, "R1", clock); });
}

void BM_KeptSnapshot(benchmark::State& state) {
  storage::Storage store(recording(), {.flush_timer = false});
  testing::FakeClock clock(START + SAMPLES);
  homeassistant::LatestReadings readings(store, "R1", clock);
  readings.read();  // the first pass is the plain queries' cost, once
  timed_passes(state, kept_s, [&] { return readings.read(); });
}

BENCHMARK(BM_PlainQueries)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeptSnapshot)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace corvale

int main(int argc, char** argv) {
  using namespace corvale;
  return bench::run_benchmarks(argc, argv, [] {
    return std::vector<bench::Group>{{plain_s > 0 && kept_s > 0,
                                      {{"plain per-column queries, best pass", plain_s * 1e3, "ms", 3},
                                       {"kept snapshot, best pass", kept_s * 1e3, "ms", 3},
                                       bench::ratio_line("ratio (plain / kept)", plain_s, kept_s, 0)}}};
  });
}
