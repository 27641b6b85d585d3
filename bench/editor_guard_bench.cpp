// What a map write pays before it reaches the robot, over a season-sized recording
// (2,000,000 samples of one robot, one every 2 s, the job fields as a robot reports them:
// the status on every row, progress while it mows, no plan id at all in the last day):
// (1) GET /api/terrasculpt/jobstate through the service's handler;
// (2) the write guard's check (the job state of the core's newest samples);
// beside (3) a bare indexed read of the core's newest sample on the SQLite C API.
// Prints milliseconds per call of each and the ratios.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>

#include <benchmark/benchmark.h>

#include "bench/bench_main.h"
#include "app/service/server.h"
#include "app/web/gates.h"
#include "bench/season_recording.h"
#include "tests/fakes/fake_recorder.h"
#include "tests/fakes/idle_services.h"

namespace corvale {
namespace {

constexpr std::int64_t SAMPLES = 2'000'000;
constexpr double STEP_S = 2.0;
constexpr double START = 1718539200.0;

// Just after the newest sample of the recording made.
double end_time() { return START + static_cast<double>(bench::samples_wanted(SAMPLES)) * STEP_S; }

using bench::check;

// Mowing four hours, then docked for an hour, over and over, from the first row on.
void generate(const std::filesystem::path& path, std::int64_t samples) {
  bench::BulkWriter bulk(path);
  sqlite3* db = bulk.handle();
  sqlite3_stmt* insert = nullptr;
  check(sqlite3_prepare_v2(db,
                           "INSERT INTO samples (session_id, ts, serial, kind, working_state, planning_status, "
                           "plan_state, plan_left_time_s, plan_area_done, plan_area_total, planning_paused) "
                           "VALUES (1, ?, 'R1', 'device_msg', ?, ?, ?, ?, ?, ?, 0)",
                           -1, &insert, nullptr),
        db);
  constexpr std::int64_t CYCLE = 5 * 1800;
  for (std::int64_t i = 0; i < samples; ++i) {
    const bool mowing = i % CYCLE < 7200;
    sqlite3_bind_double(insert, 1, START + static_cast<double>(i) * STEP_S);
    sqlite3_bind_int(insert, 2, mowing ? 1 : 0);
    sqlite3_bind_int(insert, 3, mowing ? 1 : 0);
    sqlite3_bind_int(insert, 4, mowing ? 1 : 0);
    if (mowing) {
      sqlite3_bind_double(insert, 5, static_cast<double>(7200 - i % CYCLE) * STEP_S);
      sqlite3_bind_double(insert, 6, static_cast<double>(i % CYCLE));
      sqlite3_bind_double(insert, 7, 7200.0);
    } else {
      for (int column = 5; column <= 7; ++column) sqlite3_bind_null(insert, column);
    }
    check(sqlite3_step(insert), db);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
}

const std::filesystem::path& recording() {
  return bench::season_recording("jobstate", bench::samples_wanted(SAMPLES), generate);
}

// The service over the recording, its clock at the recording's end.
struct Service {
  Service()
      : settings(initial(), folder.path() / "config.json"),
        store(recording(), {.flush_timer = false}),
        server(settings, store, services, parts(), folder.path(), {}, clock) {}
  static config::Settings initial() {
    config::Settings s;
    s.licence_accepted = true;
    s.robots = {{.serial = "R1"}};
    return s;
  }
  server::Parts parts() {
    server::Parts p;
    p.make_recorder = [this](const config::Robot& robot) {
      return std::make_shared<testing::FakeRecorder>(clock, std::optional<std::string>(robot.serial));
    };
    p.account_robots = [](const std::string&, const std::string&) { return std::vector<std::string>{}; };
    return p;
  }
  struct EndClock final : Clock {
    double wall() const override { return end_time(); }
    double monotonic() const override { return 0.0; }
    bool sleep_for(double, std::stop_token) override { return false; }
  };

  testing::TempDir folder;
  EndClock clock;
  config::LiveSettings settings;
  storage::Storage store;
  services::Services services = testing::idle_services();
  server::Server server;
};

double route_ms = 0, guard_ms = 0, bare_ms = 0;

template <typename Work>
void timed(benchmark::State& state, double& best_ms, Work&& work) {
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    work();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(ms / 1000.0);
    if (best_ms == 0 || ms < best_ms) best_ms = ms;
  }
}

void BM_JobstateRoute(benchmark::State& state) {
  Service service;
  timed(state, route_ms, [&] {
    web::Request request;
    request.method = "GET";
    request.target = "/api/terrasculpt/jobstate?serial=R1";
    request.remote_address = "127.0.0.1";
    web::Reply reply = service.server.respond(request);
    if (reply.body.find("\"active\": true") == std::string::npos) state.SkipWithError("the robot should be mowing");
  });
}

void BM_WriteGuard(benchmark::State& state) {
  storage::Storage store(recording(), {.flush_timer = false});
  const storage::QueryFn query = [&store](std::string_view sql, const sqlite::Params& params) {
    return store.query(sql, params);
  };
  timed(state, guard_ms, [&] {
    const auto view = gates::plan_edit_jobstate(query, std::string("R1"), end_time());
    if (!view || !view->blocks_writes()) state.SkipWithError("the guard should hold the write");
  });
}

void BM_BareNewestSample(benchmark::State& state) {
  sqlite3* db = nullptr;
  check(sqlite3_open_v2(recording().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), db);
  sqlite3_stmt* newest = nullptr;
  check(sqlite3_prepare_v2(db, "SELECT * FROM samples WHERE serial IS 'R1' ORDER BY ts DESC LIMIT 1", -1, &newest,
                           nullptr),
        db);
  timed(state, bare_ms, [&] {
    check(sqlite3_step(newest), db);
    benchmark::DoNotOptimize(sqlite3_column_double(newest, 0));
    sqlite3_reset(newest);
  });
  sqlite3_finalize(newest);
  sqlite3_close(db);
}

BENCHMARK(BM_JobstateRoute)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteGuard)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareNewestSample)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvale

int main(int argc, char** argv) {
  using namespace corvale;
  return bench::run_benchmarks(argc, argv, [] {
    return std::vector<bench::Group>{{route_ms > 0 && guard_ms > 0 && bare_ms > 0,
                                      {{"jobstate route", route_ms, "ms", 3},
                                       {"write guard check", guard_ms, "ms", 3},
                                       {"bare newest sample, indexed", bare_ms, "ms", 3},
                                       bench::ratio_line("ratio (route / bare)", route_ms, bare_ms, 1),
                                       bench::ratio_line("ratio (guard / bare)", guard_ms, bare_ms, 1)}}};
  });
}
