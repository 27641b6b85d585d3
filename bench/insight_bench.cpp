// The two background panels over a season-sized recording, each beside a bare Storage.query
// scan of the same columns (every value touched by position, no analysis):
// (1) the battery panel's analyses over the newest 30 days: the history selection through
//     build and charge_peaks, the runtime selection through discharge_runs and
//     runtime_summary;
// (2) the readiness panel's assessment of the robot's whole record, streamed as the panel reads
//     it, beside a bare streaming scan of the same positions.
// The recording (2,000,000 samples, one every 2 s, charging and mowing in turn) is made once
// per run in a temporary folder. Prints rows per second and the ratios.
#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/bench_main.h"
#include "app/insight/battery.h"
#include "app/insight/readiness_read.h"
#include "app/store/storage.h"
#include "bench/season_recording.h"
#include "tests/fakes/temp_dir.h"

namespace corvale {
namespace {

constexpr int SAMPLES = 2'000'000;
constexpr double STEP_S = 2.0;
constexpr double START = 1718539200.0;
constexpr double END = START + SAMPLES * STEP_S;

const std::string HISTORY_SQL =
    "SELECT ts, battery_capacity, battery_health, recharge_state, battery_voltage, battery_current, charge_current, "
    "ambient_temp, planning_paused, cell_temp_1, cell_temp_2, cell_temp_3, cell_temp_4, cell_temp_5, cell_temp_6 "
    "FROM samples WHERE ts >= ? AND battery_capacity IS NOT NULL AND serial IS 'R1' ORDER BY ts";
const std::string RUN_SQL =
    "SELECT ts, battery_capacity, recharge_state, latitude, longitude, blade_left_rpm, blade_mid_rpm, "
    "blade_right_rpm FROM samples WHERE ts >= ? AND battery_capacity IS NOT NULL AND serial IS 'R1' ORDER BY ts";
const std::string POSITION_SQL =
    "SELECT latitude, longitude, ts FROM samples WHERE latitude IS NOT NULL AND serial IS 'R1' ORDER BY ts";

using bench::check;

// Charging for an hour, then mowing four hours down to 20 %, over and over; the snapshot
// columns (cell temperatures) on one row in sixty.
void generate(const std::filesystem::path& path) {
  bench::BulkWriter bulk(path);  // one transaction, committed and folded when it goes
  sqlite3* db = bulk.handle();
  sqlite3_stmt* insert = nullptr;
  check(sqlite3_prepare_v2(db,
                           "INSERT INTO samples (session_id, ts, serial, kind, battery_capacity, recharge_state, "
                           "battery_voltage, battery_current, charge_current, latitude, longitude, blade_mid_rpm, "
                           "cell_temp_1, cell_temp_2, cell_temp_3, cell_temp_4, cell_temp_5, cell_temp_6) VALUES (1, "
                           "?, 'R1', 'device_msg', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                           -1, &insert, nullptr),
        db);
  constexpr int CYCLE = 5 * 1800;  // rows per charge-and-mow cycle
  for (int i = 0; i < SAMPLES; ++i) {
    const int phase = i % CYCLE;
    const bool charging = phase < 1800;
    const double pct = charging ? 20 + phase * 80.0 / 1800 : 100 - (phase - 1800) * 80.0 / 7200;
    sqlite3_bind_double(insert, 1, START + i * STEP_S);
    sqlite3_bind_double(insert, 2, pct);
    sqlite3_bind_int(insert, 3, charging ? 2 : 0);
    sqlite3_bind_double(insert, 4, 36000 + pct * 60);
    sqlite3_bind_double(insert, 5, charging ? (pct > 99 ? 100 : 1500) : -3000);
    sqlite3_bind_double(insert, 6, charging ? 1500 : 0);
    sqlite3_bind_double(insert, 7, 45.2 + (i % 1000) * 2e-6);
    sqlite3_bind_double(insert, 8, -90.4 - (i % 777) * 2e-6);
    sqlite3_bind_double(insert, 9, charging ? 0 : 3000);
    for (int c = 0; c < 6; ++c) {
      if (i % 60 == 0) {
        sqlite3_bind_double(insert, 10 + c, 24 + c * 0.5);
      } else {
        sqlite3_bind_null(insert, 10 + c);
      }
    }
    check(sqlite3_step(insert), db);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
}

const std::filesystem::path& recording() {
  return bench::season_recording("battery", SAMPLES,
                                 [](const std::filesystem::path& path, std::int64_t) { generate(path); });
}

template <typename Work>
void timed_pass(benchmark::State& state, double& best, Work&& work) {
  auto start = std::chrono::steady_clock::now();
  std::int64_t rows = work();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  state.SetIterationTime(seconds);
  best = std::max(best, static_cast<double>(rows) / seconds);
  state.counters["rows/s"] = best;
}

// Every value of every row touched by position: what any reader of the rows pays.
double scan(const storage::Rows& rows) {
  double sum = 0.0;
  for (const storage::Row& row : rows) {
    for (const storage::Value& value : row.values()) sum += value.real_or(0.0);
  }
  return sum;
}

double battery_rate = 0, battery_scan_rate = 0, assess_rate = 0, assess_scan_rate = 0;
constexpr double BATTERY_SINCE = END - 30 * 86400.0;

void BM_BatteryPanel(benchmark::State& state) {
  storage::Storage store(recording(), {.flush_timer = false});
  for (auto _ : state) {
    timed_pass(state, battery_rate, [&] {
      storage::Rows history = store.query(HISTORY_SQL, {BATTERY_SINCE});
      battery::BatteryHistory built = battery::build(history);
      std::vector<battery::ChargePeak> peaks = battery::charge_peaks(history);
      storage::Rows run_rows = store.query(RUN_SQL, {BATTERY_SINCE});
      Json runtime = battery::runtime_summary(battery::discharge_runs(run_rows));
      benchmark::DoNotOptimize(built.cycles + static_cast<std::int64_t>(peaks.size()));
      benchmark::DoNotOptimize(runtime);
      return static_cast<std::int64_t>(history.size() + run_rows.size());
    });
  }
}

void BM_BareBatteryScan(benchmark::State& state) {
  storage::Storage store(recording(), {.flush_timer = false});
  for (auto _ : state) {
    timed_pass(state, battery_scan_rate, [&] {
      storage::Rows history = store.query(HISTORY_SQL, {BATTERY_SINCE});
      storage::Rows run_rows = store.query(RUN_SQL, {BATTERY_SINCE});
      benchmark::DoNotOptimize(scan(history) + scan(run_rows));
      return static_cast<std::int64_t>(history.size() + run_rows.size());
    });
  }
}

void BM_ReadinessAssess(benchmark::State& state) {
  storage::Storage store(recording(), {.flush_timer = false});
  for (auto _ : state) {
    timed_pass(state, assess_rate, [&] {
      readiness::Readiness r = readiness::assess_recording(store, "R1", 1.5);
      benchmark::DoNotOptimize(r.cells);
      return r.total_samples;
    });
  }
}

void BM_BareReadinessScan(benchmark::State& state) {
  storage::Storage store(recording(), {.flush_timer = false});
  for (auto _ : state) {
    timed_pass(state, assess_scan_rate, [&] {
      double sum = 0.0;
      std::int64_t rows = 0;
      store.each_row(POSITION_SQL, {}, [&](const storage::RowView& row) {
        for (std::size_t i = 0; i < row.size(); ++i) sum += row.real_or(i, 0.0);
        ++rows;
      });
      benchmark::DoNotOptimize(sum);
      return rows;
    });
  }
}

BENCHMARK(BM_BatteryPanel)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareBatteryScan)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadinessAssess)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareReadinessScan)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvale

int main(int argc, char** argv) {
  using namespace corvale;
  return bench::run_benchmarks(argc, argv, [] {
    return std::vector<bench::Group>{
        {battery_rate > 0 && battery_scan_rate > 0,
         {{"battery panel, 30 days", battery_rate, "rows/s"},
          {"bare query scan, same columns", battery_scan_rate, "rows/s"},
          bench::ratio_line("ratio (scan / panel)", battery_scan_rate, battery_rate)}},
        {assess_rate > 0 && assess_scan_rate > 0,
         {{"readiness assess, whole record", assess_rate, "rows/s"},
          {"bare streaming scan, same columns", assess_scan_rate, "rows/s"},
          bench::ratio_line("ratio (scan / assess)", assess_scan_rate, assess_rate)}}};
  });
}
