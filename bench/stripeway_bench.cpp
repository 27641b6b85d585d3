// The mowing-direction library on the service's largest inputs. paths_from_feedback over 4,000
// recorded plan-feedback payloads whose entries refer to 20 stored routes of 2,000 points,
// beside decoding the same payloads once (the floor: each payload must be decoded). master_mows
// over 1,000,000 stored sample rows, beside a bare loop that reads the same five columns.
// Building the inputs is not timed.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_main.h"
#include "app/base/codec.h"
#include "app/base/digest.h"
#include "app/base/json_text.h"
#include "app/store/sqlite_row.h"
#include "stripeway/feedback_paths.h"
#include "stripeway/master_mows.h"

namespace {

using corvale::Json;
using corvale::sqlite::Row;
using corvale::sqlite::Value;

// With 5 entries in each of 4,000 payloads there are 20,000 references to only 20 routes, so each
// route is referred to 1,000 times.
constexpr int PAYLOADS = 4000;
constexpr int ROUTES = 20;
constexpr int POINTS = 2000;
constexpr int ENTRIES = 5;  // zones per payload
constexpr std::size_t SAMPLES = 1'000'000;

struct Feedback {
  std::vector<std::string> payloads;          // compressed, with references, as recorded
  std::map<std::string, std::string> stored;  // digest -> compressed route, as in plan_paths
};

// Built on the first call and kept for the whole process. Both feedback benchmarks call it before
// their loops, so they share the same input and the building stays outside the measured time.
const Feedback& feedback() {
  static const Feedback built = [] {
    Feedback f;
    std::vector<std::string> digests;
    for (int r = 0; r < ROUTES; ++r) {
      Json route = Json::array();
      // Adding r to x makes the text of each route different, so 20 routes give 20 digests. The
      // integer division i / 40 keeps y constant for 40 points at a time: point 85 of route 2 is x
      // 23.25, y 1.8.
      for (int i = 0; i < POINTS; ++i) route.push_back(Json{{"x", 0.25 * i + r}, {"y", (i / 40) * 0.9}});
      std::string text = corvale::json_text::compact(route);
      // The digest is taken from the compact text before deflating, and the same digest goes into
      // the payloads as "$path". Hashing the deflated bytes at only one of the two places would
      // make the lookups miss.
      digests.push_back(corvale::digest::sha1_hex(text));
      f.stored[digests.back()] = corvale::codec::deflate(text);
    }
    for (int p = 0; p < PAYLOADS; ++p) {
      Json entries = Json::array();
      for (int k = 0; k < ENTRIES; ++k) {
        // The routes rotate with the payload number: payload 18 refers to routes 18, 19, 0, 1 and
        // 2. As ENTRIES is below ROUTES, no payload names a route twice, while neighbouring
        // payloads share four of their five.
        entries.push_back(
            Json{{"id", k + 1}, {"clean_times", 0}, {"index", p}, {"path", {{"$path", digests[(p + k) % ROUTES]}}}});
      }
      f.payloads.push_back(
          corvale::codec::compress(Json{{"state", 1}, {"cleanAreaId", 1}, {"cleanPathProgress", entries}}));
    }
    return f;
  }();
  return built;
}

// A robot going between the master zone (3) and two others, one row a second, progress climbing
// and the finished area growing on each visit.
const std::vector<Row>& samples() {
  static const std::vector<Row> rows = [] {
    // One column list is shared by all the rows through the pointer. Its order must match the
    // values put into each row below and the positions read in BM_FiveColumnsBaseline.
    auto columns = std::make_shared<corvale::sqlite::Columns>(
        std::vector<std::string>{"ts", "plan_area_id", "plan_area_done", "plan_area_total", "plan_area_finished"});
    // The fixed seed, with plain remainders in place of a library distribution, gives the same
    // rows on each run.
    std::mt19937 random(7);
    std::vector<Row> out;
    out.reserve(SAMPLES);
    double ts = 1.7e9, finished = 0.0, done = 0.0;
    std::int64_t zone = 3;
    for (std::size_t i = 0; i < SAMPLES; ++i) {
      // Row 0 already leaves zone 3, so rows 0 to 399 are in zone 4 or 5, rows 400 to 799 in zone
      // 3, and so on in turn.
      if (i % 400 == 0) zone = zone == 3 ? 4 + static_cast<std::int64_t>(random() % 2) : 3;
      // A reset comes after three visits of 400 rows, so it falls on a change of zone.
      if (i % 1200 == 0) finished = 0.0, done = 0.0;
      finished += (random() % 100) * 0.04;
      // Progress gains 0.1 a row, about 40 in one visit, and stays at the cap of 100 for roughly
      // the last 200 rows before the reset.
      done = std::min(100.0, done + 0.1);
      // One row in 50, the first included, has a null zone, while its time, progress and finished
      // area still advance.
      Value zone_value = i % 50 == 0 ? Value() : Value(zone);
      // The time is advanced inside the list, so the first row is stamped 1.7e9 + 1.
      out.emplace_back(columns, std::vector<Value>{ts += 1.0, zone_value, done, 100.0, finished});
    }
    return out;
  }();
  return rows;
}

// Best rate of each benchmark, written by its loop and read by the report in main. Zero means that
// the benchmark has not run.
double feedback_ours = 0, feedback_decode = 0, mows_ours = 0, mows_bare = 0;

template <class Work>
double seconds_of(Work work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_PathsFromFeedback(benchmark::State& state) {
  const Feedback& f = feedback();
  // Stands in for the plan_paths lookup. It returns a copy of the compressed route, and that
  // copying is part of the measured time; an unknown digest gives nullopt.
  stripeway::FetchPath fetch = [&](const std::string& digest) -> std::optional<std::string> {
    auto found = f.stored.find(digest);
    if (found == f.stored.end()) return std::nullopt;
    return found->second;
  };
  for (auto _ : state) {
    double s = seconds_of([&] { benchmark::DoNotOptimize(stripeway::paths_from_feedback(f.payloads, fetch)); });
    state.SetIterationTime(s);
    // The fastest of the iterations is kept, which lessens the effect of other load on the
    // machine.
    feedback_ours = std::max(feedback_ours, PAYLOADS / s);
  }
  state.counters["payloads/s"] = feedback_ours;
}

void BM_DecodeOnceBaseline(benchmark::State& state) {
  const Feedback& f = feedback();
  for (auto _ : state) {
    double s = seconds_of([&] {
      // Only the payloads are decoded here; the stored routes behind their references are left
      // untouched.
      for (const std::string& payload : f.payloads) benchmark::DoNotOptimize(corvale::codec::decode(payload));
    });
    state.SetIterationTime(s);
    feedback_decode = std::max(feedback_decode, PAYLOADS / s);
  }
  state.counters["payloads/s"] = feedback_decode;
}

void BM_MasterMows(benchmark::State& state) {
  const std::vector<Row>& rows = samples();
  for (auto _ : state) {
    double s = seconds_of([&] { benchmark::DoNotOptimize(stripeway::master_mows(rows, 3)); });
    state.SetIterationTime(s);
    mows_ours = std::max(mows_ours, SAMPLES / s);
  }
  state.counters["rows/s"] = mows_ours;
}

void BM_FiveColumnsBaseline(benchmark::State& state) {
  const std::vector<Row>& rows = samples();
  for (auto _ : state) {
    double s = seconds_of([&] {
      double sum = 0;
      for (const Row& row : rows) {
        // Columns are read by position. A null zone counts as 0 through integer_or, so those rows
        // need no branch here.
        sum += row[std::size_t{0}].real_or(0) + static_cast<double>(row[std::size_t{1}].integer_or(0)) +
               row[std::size_t{2}].real_or(0) + row[std::size_t{3}].real_or(0) + row[std::size_t{4}].real_or(0);
      }
      benchmark::DoNotOptimize(sum);
    });
    state.SetIterationTime(s);
    mows_bare = std::max(mows_bare, SAMPLES / s);
  }
  state.counters["rows/s"] = mows_bare;
}

// Manual time means that only what is passed to SetIterationTime is reported, so each pass through
// a loop has to set it. The fixed count stops the library from choosing its own number of
// iterations.
BENCHMARK(BM_PathsFromFeedback)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeOnceBaseline)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MasterMows)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FiveColumnsBaseline)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  using namespace corvale;
  return bench::run_benchmarks(argc, argv, [] {
    // The flag of each group needs both rates above zero, so a run filtered to one side of a pair
    // leaves it false.
    return std::vector<bench::Group>{{feedback_ours > 0 && feedback_decode > 0,
                                      {{"paths_from_feedback", feedback_ours, "payloads/s"},
                                       {"decoding once", feedback_decode, "payloads/s"},
                                       bench::ratio_line("ratio (decode / paths)", feedback_decode, feedback_ours)}},
                                     {mows_ours > 0 && mows_bare > 0,
                                      {{"master_mows", mows_ours, "rows/s"},
                                       {"five columns read", mows_bare, "rows/s"},
                                       bench::ratio_line("ratio (bare / mows)", mows_bare, mows_ours)}}};
  });
}
