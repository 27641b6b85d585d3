// Replaying a capture at full speed: our ReplayTransport (read, parse, build messages,
// deliver on its thread) beside the bare work of reading and parsing the same lines.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "app/base/json.h"
#include "app/transport/replay.h"
#include "tests/fakes/temp_dir.h"

namespace {

constexpr int LINES = 20000;

const std::filesystem::path& capture() {
  // Declared before the path, so it exists when the capture is written and is destroyed after it.
  static corvale::testing::TempDir dir;
  static const std::filesystem::path path = [] {
    auto file_path = dir.path() / "capture.jsonl";
    std::ofstream file(file_path);
    for (int i = 0; i < LINES; ++i) {
      // Stamps run from 1000 to 10999.5 in half-second steps, within the stream's default six
      // significant digits.
      file << R"({"ts": )" << 1000 + i * 0.5
           << R"(, "topic": "snowbot/S1/device/DeviceMSG", "data": {"BatteryMSG": {"capacity": 80}, "i": )" << i
           << "}}\n";
    }
    // Returning closes the stream, so the last buffered lines are on disk before a reader opens
    // the file.
    return file_path;
  }();
  return path;
}

void BM_ReplayTransport(benchmark::State& state) {
  for (auto _ : state) {
    corvale::transport::ReplayTransport replay(capture(), 0.0);
    std::size_t count = 0;
    replay.start([&](const corvale::transport::Message& message) { count += message.kind().size(); });
    // The callback adds to count on the replay's thread, so count may be read only after this
    // wait.
    replay.wait(std::nullopt);
    benchmark::DoNotOptimize(count);
  }
  state.SetItemsProcessed(state.iterations() * LINES);
}

void BM_BareReadAndParse(benchmark::State& state) {
  for (auto _ : state) {
    std::ifstream file(capture());
    std::string line;
    // Each line parses to an object of three members, so a pass ends at 60,000.
    std::size_t count = 0;
    while (std::getline(file, line)) count += corvale::Json::parse(line).size();
    benchmark::DoNotOptimize(count);
  }
  state.SetItemsProcessed(state.iterations() * LINES);
}

// Wall time, because the benchmark's own thread mostly waits while the replay's thread works.
BENCHMARK(BM_ReplayTransport)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareReadAndParse)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
