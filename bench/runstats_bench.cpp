// Measuring plan run times over a season: runstats::plan_estimates over the 60-day window of
// a 2,000,000-sample recording (60 days of three 3-hour runs a day at 1 Hz, with a charging
// break in each), beside Storage.query reading the same window's rows with the same columns
// in one statement: what the measurement costs over simply reading what it looks at. The
// recording is generated once per run in a temporary folder. Prints both times and the ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

#include <benchmark/benchmark.h>

#include "bench/bench_main.h"
#include "app/schedule/runstats.h"
#include "app/store/storage.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/sample_writer.h"
#include "tests/fakes/temp_dir.h"

namespace corvale {
namespace {

constexpr int DAYS = 60;
constexpr int RUNS_PER_DAY = 3;
constexpr int RUN_ROWS = 11112;                      // 60 × 3 × 11112 ≈ 2,000,000 samples
constexpr int CHARGE_FROM = 5000, CHARGE_TO = 7000;  // rows on the charger mid-run
constexpr double END = 1'790'000'000.0;

struct Recording {
  testing::TempDir dir;
  testing::FakeClock clock{END};
  std::unique_ptr<storage::Storage> store;
  std::int64_t rows = 0;
};

void fill(Recording& made) {
  const auto db = made.dir.path() / "corvale.db";
  made.store = std::make_unique<storage::Storage>(db, storage::StorageOptions{.flush_timer = false}, made.clock);
  testing::SampleWriter writer(db);
  const std::int64_t session = writer.start_session("SN1");
  for (int day = 0; day < DAYS; ++day) {
    writer.begin();
    for (int run = 0; run < RUNS_PER_DAY; ++run) {
      const double start = END - (DAYS - day) * 86400.0 + 28800.0 + run * 4 * 3600.0;
      for (int i = 0; i < RUN_ROWS; ++i) {
        const bool charging = i >= CHARGE_FROM && i < CHARGE_TO;
        testing::Columns columns = {{"recharge_state", charging ? 2 : 0},
                                    {"battery_charging", charging ? 3 : 1},
                                    {"battery_capacity", 40.0 + (i % 600) / 10.0},
                                    {"planning_paused", 0},
                                    {"planning_status", 1}};
        if (!charging) {  // the robot reports no plan while it sits on the charger
          columns.emplace_back("plan_id", run + 1);
          columns.emplace_back("plan_state", i + 1 == RUN_ROWS ? 5 : 1);
          columns.emplace_back("plan_duration_s", static_cast<double>(i));
          columns.emplace_back("plan_area_done", i * 0.1);
          columns.emplace_back("plan_area_total", RUN_ROWS * 0.1);
        }
        writer.add(session, start + i, "SN1", columns);
        ++made.rows;
      }
    }
    writer.commit();
  }
}

Recording& recording() {
  static Recording r;
  static const bool filled = (fill(r), true);
  (void)filled;
  return r;
}

double estimates_seconds = 0, query_seconds = 0;
std::size_t plans_found = 0, rows_read = 0;

template <typename Work>
void timed(benchmark::State& state, double& best, Work&& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  state.SetIterationTime(seconds);
  best = best == 0 ? seconds : std::min(best, seconds);
}

void BM_PlanEstimates(benchmark::State& state) {
  Recording& r = recording();
  for (auto _ : state) {
    timed(state, estimates_seconds, [&] { plans_found = runstats::plan_estimates(*r.store, "SN1", r.clock).size(); });
  }
}

void BM_QuerySameRows(benchmark::State& state) {
  Recording& r = recording();
  for (auto _ : state) {
    timed(state, query_seconds, [&] {
      const storage::Rows rows = r.store->query(
          "SELECT ts, plan_id, plan_state, plan_duration_s, plan_area_done, plan_area_total, recharge_state, "
          "battery_charging, recharging_status, battery_capacity, planning_paused, planning_status FROM samples "
          "WHERE serial IS ? AND ts > ? ORDER BY ts",
          {"SN1", r.clock.wall() - runstats::DEFAULT_WINDOW_DAYS * 86400.0});
      rows_read = rows.size();
    });
  }
}

BENCHMARK(BM_PlanEstimates)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuerySameRows)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvale

int main(int argc, char** argv) {
  using namespace corvale;
  return bench::run_benchmarks(argc, argv, [] {
    const bool measured = estimates_seconds > 0 && query_seconds > 0;
    return std::vector<bench::Group>{
        {measured,
         {{"samples in the recording", measured ? static_cast<double>(recording().rows) : 0.0},
          {"plan_estimates, 60 days", estimates_seconds, "s", 3, bench::text("(%zu plans)", plans_found)},
          {"Storage.query of the same rows", query_seconds, "s", 3, bench::text("(%zu rows)", rows_read)},
          bench::ratio_line("ratio (plan_estimates / query)", estimates_seconds, query_seconds)}}};
  });
}
