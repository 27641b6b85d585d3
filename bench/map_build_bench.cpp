// The map pipeline over a 2,000,000-sample recording of one mowing robot (about 23 days at
// one sample a second, written straight into the file once per run):
// (1) the first all-time build: every positioned row read in pages of 50,000, projected,
//     folded into the coverage grid, the accumulator written to mapcache/ and the inputs
//     assembled (the path thinned);
// (2) an incremental update after an hour of new rows (3,600), folded onto the grid in memory;
// (3) a restart: the saved accumulator loaded and checked, then the same hour folded;
// beside a bare sqlite3 pass over the same rows that reads the same columns and sums them
// per cell in a plain hash map: the floor of reading and folding. Prints rows per second
// and where the time of each build went.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_main.h"
#include "app/mapping/mapping_pipeline.h"
#include "app/mapping/mapping_reads.h"
#include "app/mapping/mapping_rows.h"
#include "app/store/storage.h"
#include "bench/season_recording.h"
#include "tests/fakes/sample_writer.h"
#include "tests/fakes/temp_dir.h"

namespace corvale {
namespace {

constexpr std::int64_t SAMPLES = 2'000'000;
constexpr std::int64_t HOUR = 3600;

struct Recording {
  std::filesystem::path db;
  std::int64_t session = 0;
  std::int64_t written = 0;  // rows of the mowing run so far
};

Recording& recording() {
  static Recording made;
  static bool generated = [] {
    made.db = bench::season_recording("mowing", SAMPLES, [](const std::filesystem::path& path, std::int64_t count) {
      testing::SampleWriter writer(path);
      made.session = writer.start_session("R1");
      writer.begin();
      testing::write_mowing(writer, made.session, "R1", testing::MowPattern{.count = count});
      writer.commit();
    });
    made.written = SAMPLES;
    return true;
  }();
  (void)generated;
  return made;
}

// Appends the next hour of the mowing run.
void record_an_hour() {
  Recording& r = recording();
  testing::SampleWriter writer(r.db);
  writer.begin();
  testing::write_mowing(writer, r.session, "R1", testing::MowPattern{.first = r.written, .count = HOUR});
  writer.commit();
  r.written += HOUR;
}

mapping::View all_time() {
  mapping::View view;
  view.db = recording().db;
  view.serial = "R1";
  return view;
}

std::unique_ptr<mapping::Pipeline> pipeline_on(const std::filesystem::path& data_dir) {
  mapping::PipelineOptions options;
  options.data_dir = [data_dir] { return data_dir; };
  return std::make_unique<mapping::Pipeline>(options);
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Figures {
  std::vector<double> rates;
  mapping::BuildReport report;  // of the last iteration
  double total_s = 0;
};
Figures first_build, update, restart, bare;

// Times one build through the pipeline and keeps its figures.
void timed_build(benchmark::State& state, Figures& figures, mapping::Pipeline& pipeline, storage::Storage& store) {
  auto start = std::chrono::steady_clock::now();
  std::shared_ptr<const mapping::MapInputs> inputs = pipeline.map_inputs(all_time(), &store, true);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  benchmark::DoNotOptimize(inputs);
  state.SetIterationTime(seconds);
  figures.report = pipeline.last_build();
  figures.total_s = seconds;
  figures.rates.push_back(static_cast<double>(figures.report.rows) / seconds);
  state.counters["rows/s"] = median(figures.rates);
}

void BM_FirstBuild(benchmark::State& state) {
  storage::Storage store(recording().db, {.flush_timer = false});
  for (auto _ : state) {
    testing::TempDir data;
    auto pipeline = pipeline_on(data.path());
    timed_build(state, first_build, *pipeline, store);
  }
}

void BM_IncrementalUpdate(benchmark::State& state) {
  storage::Storage store(recording().db, {.flush_timer = false});
  testing::TempDir data;
  auto pipeline = pipeline_on(data.path());
  pipeline->map_inputs(all_time(), &store, true);
  for (auto _ : state) {
    state.PauseTiming();
    record_an_hour();
    state.ResumeTiming();
    timed_build(state, update, *pipeline, store);
  }
}

void BM_RestartAndUpdate(benchmark::State& state) {
  storage::Storage store(recording().db, {.flush_timer = false});
  testing::TempDir data;
  pipeline_on(data.path())->map_inputs(all_time(), &store, true);
  for (auto _ : state) {
    state.PauseTiming();
    record_an_hour();
    state.ResumeTiming();
    auto restarted = pipeline_on(data.path());
    timed_build(state, restart, *restarted, store);
  }
}

using bench::check;

struct CellSums {
  std::int64_t samples = 0;
  double sums[18] = {};
};

// The same rows and columns through bare sqlite3, projected and summed per cell.
void BM_BareReadAndSum(benchmark::State& state) {
  sqlite3* db = nullptr;
  check(sqlite3_open_v2(recording().db.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), db);
  mapping::Filter filter{.serial = std::string("R1")};
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    std::unordered_map<std::int64_t, CellSums> cells;
    std::int64_t rows = 0;
    std::optional<std::pair<double, std::int64_t>> after;
    double ref_lat = testing::YARD_BASE.lat, ref_lon = testing::YARD_BASE.lon;
    double per_lon = 111320.0 * std::cos(ref_lat * M_PI / 180.0);
    while (true) {
      storage::reads::Statement sql =
          storage::reads::page_sql(mapping::select_list(), filter, SAMPLES * 2, after, mapping::MAP_PAGE_ROWS);
      sqlite3_stmt* stmt = nullptr;
      check(sqlite3_prepare_v2(db, sql.text.c_str(), -1, &stmt, nullptr), db);
      sqlite3_bind_text(stmt, 1, "R1", 2, SQLITE_STATIC);
      sqlite3_bind_int64(stmt, 2, SAMPLES * 2);
      int next = 3;
      if (after) {
        sqlite3_bind_double(stmt, next++, after->first);
        sqlite3_bind_int64(stmt, next++, after->second);
      }
      sqlite3_bind_int64(stmt, next, mapping::MAP_PAGE_ROWS);
      std::int64_t in_page = 0;
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        double east = (sqlite3_column_double(stmt, 1) - ref_lon) * per_lon;
        double north = (sqlite3_column_double(stmt, 0) - ref_lat) * 111320.0;
        std::int64_t key = static_cast<std::int64_t>(std::floor(east / 2.0)) * 1000003 +
                           static_cast<std::int64_t>(std::floor(north / 2.0));
        CellSums& cell = cells[key];
        ++cell.samples;
        for (int c = 4; c < 22; ++c) cell.sums[c - 4] += sqlite3_column_double(stmt, c);
        after = std::make_pair(sqlite3_column_double(stmt, 31), sqlite3_column_int64(stmt, 32));
        ++in_page;
      }
      sqlite3_finalize(stmt);
      rows += in_page;
      if (in_page < mapping::MAP_PAGE_ROWS) break;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(cells);
    state.SetIterationTime(seconds);
    bare.rates.push_back(static_cast<double>(rows) / seconds);
    bare.total_s = seconds;
    state.counters["rows/s"] = median(bare.rates);
  }
  sqlite3_close(db);
}

BENCHMARK(BM_FirstBuild)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareReadAndSum)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IncrementalUpdate)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RestartAndUpdate)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// A build's line, with how its time divides under it.
bench::Group build_lines(const char* name, const Figures& f) {
  if (f.rates.empty()) return {};
  const mapping::BuildReport& r = f.report;
  bench::Group group{true,
                     {{name, median(f.rates), "rows/s", 0,
                       bench::text("%8.1f ms for %lld rows", f.total_s * 1000, static_cast<long long>(r.rows))},
                      {bench::text("    read and project %.1f ms, fold %.1f ms, write %.1f ms, assemble (thin) %.1f ms",
                                   r.read_s * 1000, r.fold_s * 1000, r.persist_s * 1000, r.assemble_s * 1000)}}};
  const double folding = r.read_s + r.fold_s;
  if (folding > 0) {
    group.lines.push_back(
        {bench::text("    reading, projecting and folding alone: %.0f rows/s", static_cast<double>(r.rows) / folding)});
  }
  return group;
}

}  // namespace
}  // namespace corvale

int main(int argc, char** argv) {
  using namespace corvale;
  return bench::run_benchmarks(argc, argv, [] {
    return std::vector<bench::Group>{
        build_lines("first all-time build", first_build), build_lines("update, an hour of rows", update),
        build_lines("restart, load and update", restart),
        {!bare.rates.empty(),
         {{"bare sqlite3 read and sum", median(bare.rates), "rows/s", 0, bench::text("%8.1f ms", bare.total_s * 1000)}}},
        {!first_build.rates.empty() && !bare.rates.empty(),
         {bench::ratio_line("ratio (bare / first build)", median(bare.rates), median(first_build.rates))}}};
  });
}
