// Crafted outside input refused: a replay line nested 60,000 deep, a number past a double's
// range, an 800 KB GGA text of escaped line ends. Our parse entry beside the bare parser on
// the same text, and on an ordinary status payload, where the depth check is the only cost.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>

#include "app/base/json_text.h"
#include "app/store/gnss.h"

namespace {

const std::string& deep_line() {
  static const std::string line = R"({"ts":1,"topic":"snowbot/S/device/DeviceMSG","data":)" + std::string(60000, '[') +
                                  std::string(60000, ']') + "}";
  return line;
}

const std::string& status_payload() {
  static const std::string text = [] {
    std::ifstream in(std::string(CORVALE_SOURCE_DIR) + "/tests/app/data/status_payload.json", std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return corvale::json_text::compact(corvale::json_text::parse(all.str()));
  }();
  return text;
}

const std::string& long_gga() {
  static const std::string text = [] {
    std::string escapes;
    for (int i = 0; i < 200000; ++i) escapes += "\\r\\n";
    return "$GNGGA,114955.00,4512.5,N,09023.45,W,4,24," + escapes + "0.6,262.55,M,-33.1,M,1.5,0001*6A";
  }();
  return text;
}

void BM_RefuseDeepLine(benchmark::State& state) {
  for (auto _ : state) {
    try {
      benchmark::DoNotOptimize(corvale::json_text::parse(deep_line()));
    } catch (const corvale::json_text::BeyondLimits&) {
    }
  }
}

// The bare parser takes the line whole; copying the value it builds is what overflowed.
void BM_BareParseDeepLine(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(corvale::Json::parse(deep_line()));
}

void BM_RefuseOutOfRangeNumber(benchmark::State& state) {
  const std::string line = R"({"ts":1,"topic":"snowbot/S/device/DeviceMSG","data":{"v":1e999}})";
  for (auto _ : state) {
    try {
      benchmark::DoNotOptimize(corvale::json_text::parse(line));
    } catch (const corvale::json_text::BeyondLimits&) {
    }
  }
}

void BM_ParseStatusPayload(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(corvale::json_text::parse(status_payload()));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(status_payload().size()));
}

void BM_BareParseStatusPayload(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(corvale::Json::parse(status_payload()));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(status_payload().size()));
}

void BM_RefuseLongGga(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(corvale::gnss::parse_gga(long_gga()));
}

void BM_ParseGga(benchmark::State& state) {
  const std::string sentence = "$GNGGA,114955.00,4512.5,N,09023.45,W,4,24,0.6,262.55,M,-33.1,M,1.5,0001*6A\\r\\n";
  for (auto _ : state) benchmark::DoNotOptimize(corvale::gnss::parse_gga(sentence));
}

BENCHMARK(BM_RefuseDeepLine)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareParseDeepLine)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RefuseOutOfRangeNumber)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseStatusPayload)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareParseStatusPayload)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RefuseLongGga)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseGga)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
