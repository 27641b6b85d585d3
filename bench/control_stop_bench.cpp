// A stop must not queue behind page polls: round trips of POST /api/control/stop through the
// real listener, handler and control routes to a control link on a fake carrier, while 16
// clients poll GET /api/status and GET /api/data of a small recording, beside the same stops
// on an idle server. Prints the stop's 50th and 99th percentile and the busy/idle ratio of each.
#include <httplib.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/robot/control_fleet.h"
#include "app/routes/control_routes.h"
#include "app/routes/status_routes.h"
#include "bench/map_service.h"
#include "tests/app/robot/control_fixture.h"

namespace corvale {
namespace {

constexpr int POLLERS = 16;
constexpr int STOPS = 60;

struct Signed {};

// The control family and the status route on the map service, one robot on a fake line.
struct ControlService {
  explicit ControlService(testing::TempDir& dir)
      : db(bench::recording(dir, 3'600)),
        line(system_clock()),
        fleet([this](std::shared_ptr<Signed>, std::string) { return line.factory(); }),
        service(db, dir.path() / "data", [this](bench::Service& s) { add_routes(s); }) {
    line.serial = "R1";
    fleet.set_session(std::make_shared<Signed>());
    fleet.get("127.0.0.1", "R1");
    line.grant();  // the link holds control, so each stop is halt, end of job and idle
  }

  void add_routes(bench::Service& s) {
    s.settings.change([](config::Settings& settings) { settings.robots = {{.host = "127.0.0.1", .serial = "R1"}}; });
    context = std::make_unique<control_routes::Context>(
        control_routes::Context{s.site, s.settings, s.services, recorders, &fleet, [] { return true; },
                                [] { return Json::object(); }, [] {}, [] { return std::vector<std::string>{"R1"}; }});
    control_routes::register_routes(s.site.routes, *context);
    status = std::make_unique<status_routes::StatusContext>(
        status_routes::StatusContext{recorders, s.settings, s.services, dir_of(s), [] { return true; },
                                     [] { return false; }, [] { return std::string("bench"); }});
    notice = std::make_unique<status_routes::Notice>(
        status_routes::NoticeOptions{"http://127.0.0.1:9/api/notice", [] { return false; }});
    status_routes::register_routes(s.site.routes, *status, *notice);
  }
  static std::filesystem::path dir_of(bench::Service& s) { return s.site.data_dir; }

  std::filesystem::path db;
  control::test::FakeLine line;
  control::BasicControlFleet<Signed> fleet;
  recorders::Table recorders;
  std::unique_ptr<control_routes::Context> context;
  std::unique_ptr<status_routes::StatusContext> status;
  std::unique_ptr<status_routes::Notice> notice;
  bench::Service service;
};

// The idle server's figures, for the ratio the busy run prints (idle runs first).
double idle_p50 = 0;
double idle_p99 = 0;

std::vector<double> stops(int port) {
  std::vector<double> ms;
  for (int i = 0; i < STOPS; ++i) {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(30, 0);
    const auto asked = bench::Clock::now();
    auto answer = client.Post("/api/control/stop", R"({"serial": "R1"})", "application/json");
    ms.push_back(bench::ms_since(asked));
    if (!answer || answer->status != 200) ms.back() = 1e9;
  }
  return ms;
}

void stop_round_trips(benchmark::State& state, bool busy) {
  testing::TempDir dir;
  ControlService control(dir);
  const int port = control.service.listener.port();
  httplib::Client warm("127.0.0.1", port);
  warm.set_read_timeout(600, 0);
  warm.Get("/api/data?robot=R1");  // the first build, outside the figures
  std::atomic<bool> done{false};
  std::vector<std::thread> pollers;
  if (busy) {
    for (int i = 0; i < POLLERS; ++i) {
      pollers.emplace_back([&, i] {
        while (!done.load()) {
          httplib::Client client("127.0.0.1", port);
          client.Get(i % 2 ? "/api/status" : "/api/data?robot=R1");
        }
      });
    }
  }
  for (auto _ : state) {
    const std::vector<double> ms = stops(port);
    const double p50 = bench::percentile(ms, 0.50);
    const double p99 = bench::percentile(ms, 0.99);
    state.counters["stop_p50_ms"] = p50;
    state.counters["stop_p99_ms"] = p99;
    if (!busy) {
      idle_p50 = p50;
      idle_p99 = p99;
    } else if (idle_p50 > 0) {
      state.counters["p50_ratio"] = p50 / idle_p50;
      state.counters["p99_ratio"] = p99 / idle_p99;
    }
  }
  done.store(true);
  for (std::thread& poller : pollers) poller.join();
}

void BM_StopOnIdleServer(benchmark::State& state) { stop_round_trips(state, false); }
void BM_StopWhile16Poll(benchmark::State& state) { stop_round_trips(state, true); }

BENCHMARK(BM_StopOnIdleServer)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StopWhile16Poll)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvale

BENCHMARK_MAIN();
