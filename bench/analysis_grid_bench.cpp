// IncrementalGrid.add over 5,000,000 synthetic samples fed in pages of 50,000 (as the map page
// reads them), then to_rtk_map, beside a loop that only sums the same rows' fields: the
// memory-bandwidth floor of the same pass. Page generation is not timed.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_main.h"
#include "analysis/incremental_grid.h"

namespace {

constexpr std::size_t ROWS = 5'000'000;
constexpr std::size_t PAGE = 50'000;
constexpr std::size_t EXTRAS = 18;  // the map page averages 18 metrics per cell

// A mower driving stripes over a 60 m x 40 m yard at 0.6 m/s, one sample a second, with a
// patch of float fixes and metrics that are sometimes missing.
class Mower {
 public:
  explicit Mower(std::uint32_t seed) : rng_(seed) {}

  void next_page(std::vector<analysis::GridSample>& page) {
    page.clear();
    for (std::size_t i = 0; i < PAGE; ++i) page.push_back(next());
  }

 private:
  analysis::GridSample next() {
    t_ += 1.0;
    x_ += direction_ * 0.6;
    if (x_ > 60 || x_ < 0) direction_ = -direction_, y_ = y_ + 0.5 > 40 ? 0 : y_ + 0.5;
    bool shaded = (x_ - 20) * (x_ - 20) + (y_ - 20) * (y_ - 20) < 36;
    std::int64_t status = shaded && unit_(rng_) < 0.5 ? 5 : 4;
    std::vector<std::optional<double>> extras(EXTRAS);
    for (std::size_t k = 0; k < EXTRAS; ++k) {
      if (unit_(rng_) < 0.9) extras[k] = unit_(rng_) * static_cast<double>(k + 1);
    }
    return analysis::GridSample(x_ + unit_(rng_) * 0.1, y_, status, 20 + static_cast<std::int64_t>(rng_() % 10), t_,
                                std::move(extras));
  }

  std::mt19937 rng_;
  std::uniform_real_distribution<double> unit_{0.0, 1.0};
  double t_ = 1.7e9, x_ = 0, y_ = 0, direction_ = 1;
};

std::vector<std::string> extra_names() {
  std::vector<std::string> names;
  for (std::size_t k = 0; k < EXTRAS; ++k) names.push_back("metric_" + std::to_string(k));
  return names;
}

double rows_per_second_grid = 0, rows_per_second_sum = 0, map_seconds = 0;
std::size_t map_cells = 0;

// Times `work` over each page of the 5,000,000 rows and reports the rate.
template <class Work>
double timed_pass(benchmark::State& state, Work work) {
  Mower mower(42);
  std::vector<analysis::GridSample> page;
  page.reserve(PAGE);
  double seconds = 0;
  for (std::size_t done = 0; done < ROWS; done += PAGE) {
    mower.next_page(page);
    auto start = std::chrono::steady_clock::now();
    work(page);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.SetIterationTime(seconds);
  return static_cast<double>(ROWS) / seconds;
}

void BM_IncrementalGridAdd(benchmark::State& state) {
  for (auto _ : state) {
    analysis::IncrementalGrid grid(analysis::GridOptions{.extra_fields = extra_names()});
    double rate = timed_pass(state, [&](const std::vector<analysis::GridSample>& page) { grid.add(page); });
    auto start = std::chrono::steady_clock::now();
    analysis::RtkMap map = grid.to_rtk_map();
    map_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    map_cells = map.cells.size();
    benchmark::DoNotOptimize(map);
    rows_per_second_grid = std::max(rows_per_second_grid, rate);
  }
  state.counters["rows/s"] = rows_per_second_grid;
}

void BM_SumFieldsBaseline(benchmark::State& state) {
  for (auto _ : state) {
    double sum = 0;
    double rate = timed_pass(state, [&](const std::vector<analysis::GridSample>& page) {
      for (const analysis::GridSample& row : page) {
        sum += row.x() + row.y() + static_cast<double>(row.status().value_or(0)) +
               static_cast<double>(row.sat_num().value_or(0)) + row.ts().value_or(0);
        for (std::size_t k = 0; k < EXTRAS; ++k) sum += row.extra(k).value_or(0);
      }
      benchmark::DoNotOptimize(sum);
    });
    rows_per_second_sum = std::max(rows_per_second_sum, rate);
  }
  state.counters["rows/s"] = rows_per_second_sum;
}

BENCHMARK(BM_IncrementalGridAdd)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SumFieldsBaseline)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  using namespace corvale;
  return bench::run_benchmarks(argc, argv, [] {
    return std::vector<bench::Group>{{rows_per_second_grid > 0 && rows_per_second_sum > 0,
                                      {{"IncrementalGrid.add", rows_per_second_grid, "rows/s"},
                                       {"sum of the fields", rows_per_second_sum, "rows/s"},
                                       bench::ratio_line("ratio (sum / add)", rows_per_second_sum, rows_per_second_grid),
                                       {"to_rtk_map", map_seconds * 1000, "ms", 3, bench::text("for %zu cells", map_cells)}}}};
  });
}
