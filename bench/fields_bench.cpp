// The recorder's per-message cost: decode a compressed status payload and extract its 159
// columns, beside the bare library work of the same message (zlib inflate and nlohmann
// parse only). Prints messages per second for each and the ratio of the two.
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>

#include <benchmark/benchmark.h>

#include "bench/bench_main.h"
#include "app/base/codec.h"
#include "app/base/json_text.h"
#include "app/store/fields.h"

namespace corvale {
namespace {

// The size is measured on compact JSON text and becomes the whole output buffer of the bare
// benchmark, so it must be no smaller than what the compressed bytes inflate to.
struct Message {
  std::string compressed;
  std::size_t inflated_size = 0;
};

const Message& status_message() {
  // The fixture is read and compressed once, on the first call; callers take the reference before
  // their timed loop, so none of this work is measured. A missing fixture throws.
  static const Message message = [] {
    std::ifstream in(std::string(CORVALE_SOURCE_DIR) + "/tests/app/data/status_payload.json", std::ios::binary);
    if (!in) throw std::runtime_error("cannot read the status payload fixture");
    std::ostringstream text;
    text << in.rdbuf();
    Json payload = json_text::parse(text.str());
    return Message{codec::compress(payload), json_text::compact(payload).size()};
  }();
  return message;
}

void BM_BareInflateAndParse(benchmark::State& state) {
  const Message& message = status_message();
  std::string out(message.inflated_size, '\0');
  for (auto _ : state) {
    // uncompress reads this as the buffer's capacity and overwrites it with the length produced,
    // so it is set afresh for each message.
    uLongf size = static_cast<uLongf>(out.size());
    if (uncompress(reinterpret_cast<Bytef*>(out.data()), &size,
                   reinterpret_cast<const Bytef*>(message.compressed.data()),
                   static_cast<uLong>(message.compressed.size())) != Z_OK) {
      // SkipWithError only marks the run as failed; the break is what leaves the loop.
      state.SkipWithError("inflate failed");
      break;
    }
    Json payload = Json::parse(out.data(), out.data() + size);
    benchmark::DoNotOptimize(payload);
  }
  // A rate counter is divided by elapsed time: 50,000 iterations in 2 s show as 25,000 msg/s.
  state.counters["msg/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BareInflateAndParse);

void BM_DecodeAndExtractAll(benchmark::State& state) {
  const Message& message = status_message();
  for (auto _ : state) {
    // Decoding sits inside the loop, so each iteration pays for the whole path from compressed
    // bytes to columns.
    std::vector<fields::FieldValue> row = fields::extract_all(codec::decode(message.compressed));
    benchmark::DoNotOptimize(row);
  }
  state.counters["msg/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeAndExtractAll);

// The extraction alone, on a payload decoded once.
void BM_ExtractAllOnly(benchmark::State& state) {
  const Json payload = codec::decode(status_message().compressed);
  for (auto _ : state) {
    std::vector<fields::FieldValue> row = fields::extract_all(payload);
    benchmark::DoNotOptimize(row);
  }
  state.counters["msg/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ExtractAllOnly);

// Keeps each benchmark's time per message (the median when repeated) so main can print the
// ratio after the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit RatioReporter(OutputOptions options) : ConsoleReporter(options) {}

  // Repetitions share one run name without the aggregate's suffix, so each overwrites the last and
  // the median, reported after them, stays: 100, 120 and 140 ns end as 120. Failed runs leave no
  // entry.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if ((run.run_type == Run::RT_Iteration || median) && !run.error_occurred) {
        // The adjusted time is in the benchmark's own unit, which is nanoseconds only while the
        // registrations set no other Unit; main's 1e9 division relies on that.
        nanoseconds_[run.run_name.str()] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Empty when the benchmark was filtered out or failed, which main turns into 0.
  std::optional<double> time_of(const std::string& name) const {
    auto found = nanoseconds_.find(name);
    if (found == nanoseconds_.end()) return std::nullopt;
    return found->second;
  }

 private:
  std::map<std::string, double> nanoseconds_;
};

}  // namespace
}  // namespace corvale

int main(int argc, char** argv) {
  using namespace corvale;
  RatioReporter reporter(isatty(STDOUT_FILENO) != 0 ? benchmark::ConsoleReporter::OO_Defaults
                                                    : benchmark::ConsoleReporter::OO_Tabular);
  return bench::run_benchmarks(
      argc, argv,
      [&reporter] {
        // These names must match the run names exactly; a registration option such as Iterations
        // adds a suffix and the lookup would then find nothing.
        const double bare = reporter.time_of("BM_BareInflateAndParse").value_or(0);
        const double ours = reporter.time_of("BM_DecodeAndExtractAll").value_or(0);
        // Both times must be present for the group's condition to hold. Nanoseconds per message
        // become a rate, so 20,000 ns gives 50,000 msg/s, and the inner checks avoid dividing by
        // zero.
        return std::vector<bench::Group>{{bare > 0 && ours > 0,
                                          {{"decode + extract_all", ours > 0 ? 1e9 / ours : 0, "msg/s"},
                                           {"bare inflate + parse", bare > 0 ? 1e9 / bare : 0, "msg/s"},
                                           bench::ratio_line("ratio (ours / bare), time per message", ours, bare)}}};
      },
      &reporter);
}
