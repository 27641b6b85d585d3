// Parsing outside JSON of the shapes that once cost more than their size: arrays of small
// objects, arrays of arrays, nesting close to the depth limit, and one object of many keys,
// each from 10 KB to 10 MB. Our parse entry (depth limit and all) beside the library's plain
// parse of the same text; s_per_MB should stay flat across the sizes. For many keys the
// plain parse of the ordered value the program uses is itself quadratic, so the baseline
// there is the library's plain parse into its sorted value, with the ordered one up to 100 KB.
#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "app/base/json_text.h"

namespace {

enum Shape { OBJECTS, ARRAYS, DEEP, KEYS };

// Items joined into one array of about `size` bytes; the object of keys k0, k1, ... for KEYS.
std::string build(Shape shape, std::size_t size) {
  if (shape == KEYS) {
    std::string text = "{";
    for (int i = 0; text.size() < size; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    text.back() = '}';
    return text;
  }
  const int depth = corvale::json_text::MAX_DEPTH - 1;  // under the array that holds them
  const std::string item = shape == OBJECTS  ? "{}"
                           : shape == ARRAYS ? "[]"
                                             : std::string(depth, '[') + std::string(depth, ']');
  std::string text = "[";
  while (text.size() + item.size() + 2 <= size) {
    if (text.size() > 1) text += ',';
    text += item;
  }
  return text + "]";
}

// One text per shape and size, made once.
const std::string& text_of(Shape shape, std::size_t size) {
  static std::map<std::pair<int, std::size_t>, std::string> made;
  auto [slot, fresh] = made.try_emplace({shape, size});
  if (fresh) slot->second = build(shape, size);
  return slot->second;
}

void per_megabyte(benchmark::State& state, std::size_t size) {
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
  state.counters["s_per_MB"] = benchmark::Counter(
      static_cast<double>(size) / 1e6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

template <Shape shape>
void BM_Parse(benchmark::State& state) {
  const std::string& text = text_of(shape, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(corvale::json_text::parse(text));
  per_megabyte(state, text.size());
}

template <Shape shape>
void BM_BareParse(benchmark::State& state) {
  const std::string& text = text_of(shape, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(corvale::Json::parse(text));
  per_megabyte(state, text.size());
}

void BM_BareParseSorted(benchmark::State& state) {
  const std::string& text = text_of(KEYS, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
  per_megabyte(state, text.size());
}

void sizes(benchmark::internal::Benchmark* b) {
  for (std::int64_t size : {10'000, 100'000, 1'000'000, 10'000'000}) b->Arg(size);
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Parse<OBJECTS>)->Apply(sizes);
BENCHMARK(BM_BareParse<OBJECTS>)->Apply(sizes);
BENCHMARK(BM_Parse<ARRAYS>)->Apply(sizes);
BENCHMARK(BM_BareParse<ARRAYS>)->Apply(sizes);
BENCHMARK(BM_Parse<DEEP>)->Apply(sizes);
BENCHMARK(BM_BareParse<DEEP>)->Apply(sizes);
BENCHMARK(BM_Parse<KEYS>)->Apply(sizes);
BENCHMARK(BM_BareParseSorted)->Apply(sizes);
BENCHMARK(BM_BareParse<KEYS>)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
