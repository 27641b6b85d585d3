// The web service under a household's load, run as an owner runs it: `corvale serve` on a copy
// of a season's recording, on 127.0.0.1, while `corvale record --replay` records into the same
// file, and 32 clients asking for /api/status and /api/position in turn, each request on a new
// connection as the service answers a browser (it closes every connection after one answer).
// Beside it the same clients against a bare cpp-httplib server in this process answering fixed
// bodies of the same sizes, with the same queue of connections waiting to be accepted. Three
// interleaved rounds: p50 and p99 per route (min and median of the rounds), their ratios to the
// bare server's, the requests answered and the slowest answer; then the time from starting
// serve again, its map cache saved by the run before, to the first 200 of /api/data (three
// restarts); and serve's peak resident memory. CORVALE_BENCH_SAMPLES sizes the recording (default 500,000),
// CORVALE_BENCH_SECONDS each round (default 5), CORVALE_BENCH_PROGRAM runs another build, and
// CORVALE_BENCH_CORES=2 runs it all (serve, the replay, the clients, the bare server) on two
// cores, as a small box would.
#include <httplib.h>
#include <sched.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/child_process.h"
#include "bench/http_load.h"
#include "bench/season_recording.h"
#include "bench/serve_child.h"

namespace corvale {
namespace {

namespace fs = std::filesystem;

constexpr int CLIENTS = 32;
constexpr int ROUNDS = 3;
const std::vector<std::string> ROUTES = {"/api/status", "/api/position"};

// Pins this process to the first CORVALE_BENCH_CORES of the cores it may use, before any
// thread or child starts, so they all keep to them; the cores it runs on.
int pin_to_cores() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 0;
  const int all = CPU_COUNT(&allowed);
  const char* text = std::getenv("CORVALE_BENCH_CORES");
  const int wanted = text != nullptr ? std::atoi(text) : 0;
  if (wanted <= 0 || wanted >= all) return all;
  cpu_set_t pinned;
  CPU_ZERO(&pinned);
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < wanted; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) {
      CPU_SET(cpu, &pinned);
      ++taken;
    }
  }
  return sched_setaffinity(0, sizeof pinned, &pinned) == 0 ? wanted : all;
}

double seconds_wanted() {
  const char* text = std::getenv("CORVALE_BENCH_SECONDS");
  const double seconds = text != nullptr ? std::strtod(text, nullptr) : 0.0;
  return seconds > 0 ? seconds : 5.0;
}

// A plain cpp-httplib server on its own thread answering each route with a fixed body.
class BareServer {
 public:
  explicit BareServer(const std::map<std::string, std::size_t>& sizes) {
    for (const auto& [route, size] : sizes) {
      server_.Get(route, [body = std::string(size, 'x')](const httplib::Request&, httplib::Response& res) {
        res.set_content(body, "application/json");
      });
    }
    server_.set_socket_options([this](int fd) {
      httplib::default_socket_options(fd);
      socket_ = fd;
    });
    port_ = server_.bind_to_any_port(bench::LOOPBACK);
    // The library listens with a queue of 5 connections: past it the kernel drops the clients'
    // connects, which retry a second or more later, so the bare server would answer fewer
    // clients at a time than the load sends and look faster than it is. serve's queue is the
    // largest the system allows; so is this one's (listening again only resizes the queue).
    ::listen(socket_, SOMAXCONN);
    // Bound already: clients that come before the loop starts wait in the kernel's queue.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~BareServer() {
    server_.stop();
    thread_.join();
  }
  BareServer(const BareServer&) = delete;
  BareServer& operator=(const BareServer&) = delete;
  int port() const { return port_; }

 private:
  httplib::Server server_;
  int socket_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// One route's quantiles, one entry per round.
struct Quantiles {
  std::vector<double> p50;
  std::vector<double> p99;
  std::size_t requests = 0;
  double slowest = 0;

  void add(const std::vector<double>& ms) {
    p50.push_back(bench::quantile(ms, 0.5));
    p99.push_back(bench::quantile(ms, 0.99));
    requests += ms.size();
    slowest = std::max(slowest, bench::quantile(ms, 1.0));
  }
};

double min_of(std::vector<double> v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }
double median_of(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
double ratio(double ours, double bare) { return bare > 0 ? ours / bare : 0; }

struct Measured {
  std::map<std::string, Quantiles> serve;
  std::map<std::string, Quantiles> bare;
  std::map<std::string, std::size_t> sizes;
  int failures = 0;
  bench::Figure restart;
  double peak_mb = 0;
};

// The load rounds on a running serve with a replay recording into the file.
void measure_load(const bench::ServeChild& service, const fs::path& capture, Measured& out) {
  auto serve = service.start();
  bench::until_answered(*serve, service.port, "/api/status");
  // The first map build, which the restarts find saved.
  bench::until_map_data(*serve, service.port, 600.0);
  for (const std::string& route : ROUTES) out.sizes[route] = bench::get_once(service.port, route)->body.size();
  bench::RunningChild replay({bench::program().string(), "record", "--db", service.db.string(), "--replay",
                              capture.string(), "--replay-speed", "4", "--serial", "R1"},
                             service.env(), service.data_dir / "replay-output.log");
  BareServer bare(out.sizes);
  const double seconds = seconds_wanted();
  for (int round = 0; round < ROUNDS; ++round) {
    int failed = 0;
    for (const auto& [route, ms] : bench::load(service.port, ROUTES, CLIENTS, seconds, failed)) {
      out.serve[route].add(ms);
    }
    out.failures += failed;
    for (const auto& [route, ms] : bench::load(bare.port(), ROUTES, CLIENTS, seconds, failed)) {
      out.bare[route].add(ms);
    }
  }
  if (!replay.running()) std::fprintf(stderr, "the replay ended before the load did\n");
  out.peak_mb = std::max(out.peak_mb, serve->peak_mb());
  replay.stop();
  serve->stop();
}

void measure_restarts(bench::ServeChild service, Measured& out) {
  for (int round = 0; round < ROUNDS; ++round) {
    // A port of its own each time: what the restart costs, not how the kernel's minute of
    // closed connections on the last port is met.
    service.port = bench::free_loopback_port();
    auto serve = service.start();
    const double seconds = bench::until_map_data(*serve, service.port);
    out.peak_mb = std::max(out.peak_mb, serve->peak_mb());
    out.restart.runs.push_back({seconds, serve->peak_mb()});
    serve->stop();
  }
}

void print(std::int64_t samples, int cores, const Measured& m) {
  std::printf("%lld samples, %d cores, %d clients, %d rounds of %.0f s, a new connection per request, %d failed\n",
              static_cast<long long>(samples), cores, CLIENTS, ROUNDS, seconds_wanted(), m.failures);
  std::printf("%-14s %6s | %-25s | %-25s | %-17s | %-15s | %s\n", "route", "bytes", "serve p50 ms min/median",
              "serve p99 ms min/median", "bare p50/p99 ms", "ratio p50/p99",
              "requests serve/bare  slowest ms serve/bare");
  for (const std::string& route : ROUTES) {
    const Quantiles& ours = m.serve.at(route);
    const Quantiles& bare = m.bare.at(route);
    std::printf("%-14s %6zu | %10.2f / %10.2f | %10.2f / %10.2f | %7.2f / %7.2f | %5.1fx / %5.1fx | %zu / %zu"
                "  %.1f / %.1f\n",
                route.c_str(), m.sizes.at(route), min_of(ours.p50), median_of(ours.p50), min_of(ours.p99),
                median_of(ours.p99), median_of(bare.p50), median_of(bare.p99),
                ratio(median_of(ours.p50), median_of(bare.p50)), ratio(median_of(ours.p99), median_of(bare.p99)),
                ours.requests, bare.requests, ours.slowest, bare.slowest);
  }
  std::printf("restart to the first /api/data: min %.3f s  median %.3f s\n", m.restart.min_s(), m.restart.median_s());
  std::printf("serve peak resident memory: %.1f MB\n", m.peak_mb);
}

}  // namespace
}  // namespace corvale

int main() {
  using namespace corvale;
  const int cores = pin_to_cores();
  const std::int64_t samples = bench::samples_wanted(500'000);
  testing::TempDir work;
  const bench::ServeChild service = bench::serve_on_a_season(work, samples);
  const fs::path capture = work.path() / "capture.jsonl";
  bench::run_program({"simulate", "--start", "1754000000", "--out", capture.string(), "--serial", "R1", "--hz", "5"},
                     service.data_dir);
  Measured measured;
  try {
    measure_load(service, capture, measured);
    measure_restarts(service, measured);
  } catch (const std::exception& e) {
    bench::print_serve_output(service, e.what());
    return 1;
  }
  print(samples, cores, measured);
  return 0;
}
