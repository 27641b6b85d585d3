// How long `corvale serve` takes to end after SIGTERM with requests stuck in flight, run as an
// owner runs it, on a copy of a season's recording on 127.0.0.1: with only its own warm-up
// requests (the baseline), then with 32 requests at once of each kind that does not answer
// soon: bodies of 1 MiB of small JSON objects (slow to parse), bodies that never arrive (a
// Content-Length of 1000, two bytes sent, the connection held open), and map data built from
// the whole recording (one build holding a read of the recording, the rest waiting on the page
// cache's lock). Three rounds each, each a new serve on a new data directory, so no map cache
// is saved from the round before; min, median and max of the stop, and the ratio of its median
// to the baseline's. CORVALE_BENCH_SAMPLES sizes the recording (default 500,000),
// CORVALE_BENCH_PROGRAM runs another build.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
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
using Clock = std::chrono::steady_clock;

constexpr int CLIENTS = 32;
constexpr int ROUNDS = 3;

struct Load {
  const char* name;
  std::vector<std::string> requests;  // each sent whole on a connection of its own, in turn
};

std::string json_objects_body() {
  std::string body = "[";
  while (body.size() < 1024 * 1024) body += "{},";
  body.back() = ']';
  return body;
}

std::vector<Load> loads() {
  const std::string objects = json_objects_body();
  const std::string slow_parse = "POST /api/ha/control/bogus HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                                 "application/json\r\nContent-Length: " +
                                 std::to_string(objects.size()) + "\r\n\r\n" + objects;
  const std::string never_sent = "POST /api/alerts/settings HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000\r\n\r\n{}";
  const std::string data = "GET /api/data HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  return {{"warm-up only", {}},
          {"1 MiB JSON bodies", {slow_parse}},
          {"bodies never sent", {never_sent}},
          {"map data builds", {data}}};
}

// A connection to the service with `request` sent on it, held open; -1 when it failed.
int send_held(int port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET, bench::LOOPBACK, &address.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One round: a new serve, the load put in flight, SIGTERM, and the seconds until it ended.
double stop_under(const bench::ServeChild& service, const Load& load, int& status) {
  auto serve = service.start();
  bench::until_answered(*serve, service.port, "/api/status");
  std::vector<int> held;
  for (int i = 0; i < CLIENTS && !load.requests.empty(); ++i) {
    held.push_back(send_held(service.port, load.requests[i % load.requests.size()]));
  }
  // Long enough for every request to be read and under way.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const auto sent = Clock::now();
  kill(serve->pid(), SIGTERM);
  while (serve->running() && Clock::now() - sent < std::chrono::seconds(120)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - sent).count();
  status = serve->stop(0.0);
  for (const int fd : held) {
    if (fd >= 0) ::close(fd);
  }
  return seconds;
}

}  // namespace
}  // namespace corvale

int main() {
  using namespace corvale;
  const std::int64_t samples = bench::samples_wanted(500'000);
  testing::TempDir work;
  bench::ServeChild service = bench::serve_on_a_season(work, samples);
  std::vector<std::pair<std::string, bench::Figure>> figures;
  int failed = 0;
  try {
    for (const Load& load : loads()) {
      bench::Figure figure;
      for (int round = 0; round < ROUNDS; ++round) {
        // A port of its own each time, as the kernel keeps the last one's closed connections.
        service.port = bench::free_loopback_port();
        service.data_dir = work.path() / ("data-" + std::to_string(figures.size()) + "-" + std::to_string(round));
        bench::write_serve_settings(service.data_dir);
        int status = 0;
        figure.runs.push_back({stop_under(service, load, status), 0});
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
      }
      figures.emplace_back(load.name, figure);
    }
  } catch (const std::exception& e) {
    bench::print_serve_output(service, e.what());
    return 1;
  }
  std::printf("%lld samples, %d requests in flight per load, %d rounds, %d stop(s) not ending with status 0\n",
              static_cast<long long>(samples), CLIENTS, ROUNDS, failed);
  std::printf("%-26s | %-26s | %s\n", "load", "SIGTERM to exit s min/med/max", "ratio to warm-up only (median)");
  const bench::Figure& baseline = figures.front().second;
  for (const auto& [name, figure] : figures) {
    double most = 0;
    for (const bench::Run& run : figure.runs) most = std::max(most, run.seconds);
    std::printf("%-26s | %7.2f / %7.2f / %7.2f | %6.1fx\n", name.c_str(), figure.min_s(), figure.median_s(), most,
                bench::ratio(figure, baseline));
  }
  return failed == 0 ? 0 : 1;
}
