// The map page's polling under load: 32 clients over loopback, each asking GET /api/data
// with the version it holds (X-Corvale-Data-Have) and GET /api/position in a loop, through
// the real listener, handler and map routes, while a replay records into the same file.
// Run on a small recording (one hour of mowing) and on a 2,000,000-sample one (about 23
// days): the answers come from the page cache and the data version's two index lookups, so
// the two must be of the same order. Beside it the bare baseline: cpp-httplib answering a
// fixed body of the same size to the same clients. Prints requests per second and the
// 50th and 99th percentile latency per route.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/recording/recorder.h"
#include "app/recording/simulate.h"
#include "app/routes/map_routes.h"
#include "app/routes/page_scope.h"
#include "app/store/storage.h"
#include "app/transport/replay.h"
#include "app/web/handler.h"
#include "app/web/http_server.h"
#include "app/yard/yard.h"
#include "bench/map_service.h"
#include "tests/fakes/page_renderer.h"
#include "tests/fakes/sample_writer.h"
#include "tests/fakes/temp_dir.h"

namespace corvale {
namespace {

using bench::Clock;
using bench::ms_since;
using bench::percentile;
using bench::recording;
using bench::Service;

constexpr int CLIENTS = 32;
constexpr double RUN_S = 8.0;
constexpr std::int64_t SMALL = 3'600;
constexpr std::int64_t LARGE = 2'000'000;

struct Latencies {
  std::vector<double> data_ms;
  std::vector<double> position_ms;
  std::int64_t requests = 0;
  std::int64_t failures = 0;
  double seconds = 0;
};

// CLIENTS threads polling `port` for RUN_S seconds; each keeps the data version it got.
Latencies poll(int port, const std::string& data_path, const std::string& position_path) {
  std::vector<Latencies> each(CLIENTS);
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  auto start = Clock::now();
  for (int i = 0; i < CLIENTS; ++i) {
    threads.emplace_back([&, i] {
      Latencies& mine = each[i];
      std::string have;
      while (!stop.load()) {
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(30, 0);
        auto asked = Clock::now();
        httplib::Headers headers;
        if (!have.empty()) headers.emplace("X-Corvale-Data-Have", have);
        auto data = client.Get(data_path, headers);
        mine.data_ms.push_back(ms_since(asked));
        if (!data || data->status != 200) ++mine.failures;
        if (data && data->has_header("X-Corvale-Data-Version")) have = data->get_header_value("X-Corvale-Data-Version");
        httplib::Client second("127.0.0.1", port);
        asked = Clock::now();
        auto position = second.Get(position_path);
        mine.position_ms.push_back(ms_since(asked));
        if (!position || position->status != 200) ++mine.failures;
        mine.requests += 2;
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(RUN_S));
  stop.store(true);
  for (std::thread& thread : threads) thread.join();
  Latencies all;
  all.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (Latencies& one : each) {
    all.data_ms.insert(all.data_ms.end(), one.data_ms.begin(), one.data_ms.end());
    all.position_ms.insert(all.position_ms.end(), one.position_ms.begin(), one.position_ms.end());
    all.requests += one.requests;
    all.failures += one.failures;
  }
  return all;
}

void report(benchmark::State& state, const Latencies& figures) {
  state.counters["req/s"] = static_cast<double>(figures.requests) / figures.seconds;
  state.counters["data_p50_ms"] = percentile(figures.data_ms, 0.50);
  state.counters["data_p99_ms"] = percentile(figures.data_ms, 0.99);
  state.counters["position_p50_ms"] = percentile(figures.position_ms, 0.50);
  state.counters["position_p99_ms"] = percentile(figures.position_ms, 0.99);
  state.counters["failures"] = static_cast<double>(figures.failures);
  // Answers near a second are connections the listen queue turned away once (TCP retries).
  auto slow = [](const std::vector<double>& ms) {
    return static_cast<double>(std::count_if(ms.begin(), ms.end(), [](double v) { return v > 900.0; }));
  };
  state.counters["over_900ms"] = slow(figures.data_ms) + slow(figures.position_ms);
}

// A simulated robot replayed into the store while the clients poll.
struct Replay {
  Replay(const std::filesystem::path& folder, storage::Storage& store) {
    simulate::SimConfig config;
    config.serial = "R1";
    simulate::generate(folder / "capture.jsonl", config);
    recorder = std::make_unique<recorder::Recorder>(
        std::make_shared<transport::ReplayTransport>(folder / "capture.jsonl", 20.0), store,
        recorder::RecorderOptions{.serial = "R1", .idle_interval_s = 0});
    thread = std::thread([this] { result = recorder->run(); });
  }
  ~Replay() {
    recorder->stop();
    thread.join();
  }
  std::unique_ptr<recorder::Recorder> recorder;
  recorder::RecorderResult result;
  std::thread thread;
};

void polled_service(benchmark::State& state, std::int64_t samples) {
  testing::TempDir dir;
  std::filesystem::path db = recording(dir, samples);
  Service service(db, dir.path() / "data");
  int port = service.listener.port();
  httplib::Client warm("127.0.0.1", port);
  warm.set_read_timeout(600, 0);
  warm.Get("/api/data?robot=R1");  // the first build, outside the figures
  for (auto _ : state) {
    Replay replay(dir.path(), service.store);
    Latencies figures = poll(port, "/api/data?robot=R1", "/api/position?robot=R1");
    state.SetIterationTime(figures.seconds);
    report(state, figures);
  }
}

void BM_PollSmallRecording(benchmark::State& state) { polled_service(state, SMALL); }
void BM_PollLargeRecording(benchmark::State& state) { polled_service(state, LARGE); }

// The same clients against cpp-httplib answering a fixed body: the floor of the transport.
void BM_BareHttplib(benchmark::State& state) {
  httplib::Server server;
  server.new_task_queue = [] { return new httplib::ThreadPool(CLIENTS); };
  const std::string body = "{\"unchanged\": true}";
  server.Get("/api/data", [&](const httplib::Request&, httplib::Response& response) {
    response.set_header("X-Corvale-Data-Version", "0123456789abcdef0123");
    response.set_content(body, "application/json");
  });
  server.Get("/api/position", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("{\"available\": true, \"x\": 1.5, \"y\": 2.5, \"rtk\": 4, \"fresh\": true}",
                         "application/json");
  });
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  for (auto _ : state) {
    Latencies figures = poll(port, "/api/data", "/api/position");
    state.SetIterationTime(figures.seconds);
    report(state, figures);
  }
  server.stop();
  serving.join();
}

BENCHMARK(BM_PollSmallRecording)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_PollLargeRecording)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_BareHttplib)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace corvale

BENCHMARK_MAIN();
