// A long-lived map editor must not grow with use: 10,000 map reads through one editor over the
// fake cloud's brokers, beside the same reads through the bare cloud client. Prints each run's
// time per read and the growth of the process's resident memory over the reads (after 500 to
// warm up), and the editor's replies still kept.
#include <unistd.h>

#include <chrono>
#include <fstream>

#include <benchmark/benchmark.h>

#include "terrasculpt/terrasculptor.h"
#include "tests/fakes/fake_robot_cloud.h"
#include "tests/fakes/fake_yard.h"
#include "tests/vandrel/cloud_parts.h"

namespace terrasculpt {
namespace {

constexpr int WARM_UP = 500;
constexpr int READS = 10'000;
constexpr const char* SERIAL = "SERIALM0001";

double resident_kib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024.0);
}

struct Yard {
  Yard() {
    corvale::testing::FakeRobotOptions options;
    options.map = corvale::testing::FakeYard::seeded_map();
    cloud.add_robot(SERIAL, false, options);
  }
  vandrel::ClientOptions client() { return vandrel::testing::client_options(cloud.api(), cloud.ca_file()); }
  corvale::testing::FakeRobotCloud cloud;
};

template <typename Read>
void measure(benchmark::State& state, Read read) {
  for (auto _ : state) {
    for (int i = 0; i < WARM_UP; ++i) read();
    double before = resident_kib();
    auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < READS; ++i) read();
    std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - started;
    state.counters["rss_growth_kib"] = resident_kib() - before;
    state.counters["per_read_ms"] = took.count() / READS;
  }
}

void BM_EditorMapReads(benchmark::State& state) {
  Yard yard;
  Terrasculptor editor(yard.cloud.api().account().email, yard.cloud.api().account().password, SERIAL,
                       EditorOptions{yarbo_links(yard.client())});
  editor.connect();
  measure(state, [&] { benchmark::DoNotOptimize(editor.get_map()); });
  state.counters["replies_kept"] = static_cast<double>(editor.retained_replies());
}

void BM_BareClientMapReads(benchmark::State& state) {
  Yard yard;
  vandrel::YarboClient client(yard.client());
  client.login(yard.cloud.api().account().email, yard.cloud.api().account().password);
  auto robot = client.device(client.get_devices().front());
  robot.core().subscribe_data_feedback();
  measure(state, [&] { benchmark::DoNotOptimize(robot.core().get_map()); });
}

BENCHMARK(BM_BareClientMapReads)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_EditorMapReads)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace terrasculpt

BENCHMARK_MAIN();
