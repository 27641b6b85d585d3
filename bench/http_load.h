// Browser-like load on a web server on this machine, for the benchmarks of the service: a
// number of client threads, each asking for its routes in turn for a fixed time, every
// request on a new connection closed after the answer (as the service answers a browser), each
// request's time from the connect to the last byte of its answer kept per route. Only
// 127.0.0.1 is ever asked. Header-only, for benchmarks only.
#pragma once

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace corvale::bench {

inline constexpr const char* LOOPBACK = "127.0.0.1";

// A port on 127.0.0.1 that nothing listens on just now.
inline int free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

// One GET on a new connection: the answer, or nullopt when none came within `timeout_s`.
inline std::optional<httplib::Response> get_once(int port, const std::string& path, double timeout_s = 60.0) {
  httplib::Client client(LOOPBACK, port);
  client.set_keep_alive(false);
  client.set_decompress(false);
  const auto seconds = static_cast<time_t>(timeout_s);
  client.set_connection_timeout(seconds, 0);
  client.set_read_timeout(seconds, 0);
  httplib::Result result = client.Get(path.c_str());
  if (!result) return std::nullopt;
  return *result;
}

// Milliseconds of each request, per route.
using Latencies = std::map<std::string, std::vector<double>>;

// The `fraction` quantile (0.5, 0.99) of `ms`, 0 when empty.
inline double quantile(std::vector<double> ms, double fraction) {
  if (ms.empty()) return 0;
  std::sort(ms.begin(), ms.end());
  const auto at = static_cast<std::size_t>(fraction * static_cast<double>(ms.size() - 1) + 0.5);
  return ms[std::min(at, ms.size() - 1)];
}

// `clients` threads asking `port` for `routes` in turn (each thread starting at another one)
// for `seconds`; a request without a 200 answer counts in `failures`.
inline Latencies load(int port, const std::vector<std::string>& routes, int clients, double seconds, int& failures) {
  using Clock = std::chrono::steady_clock;
  const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::mutex mutex;
  Latencies all;
  failures = 0;
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      Latencies mine;
      int failed = 0;
      httplib::Client client(LOOPBACK, port);
      client.set_keep_alive(false);
      client.set_decompress(false);
      client.set_read_timeout(30, 0);
      for (std::size_t i = static_cast<std::size_t>(c); Clock::now() < until; ++i) {
        const std::string& route = routes[i % routes.size()];
        const auto start = Clock::now();
        httplib::Result result = client.Get(route.c_str());
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (!result || result->status != 200) {
          ++failed;
          continue;
        }
        mine[route].push_back(ms);
      }
      std::lock_guard lock(mutex);
      failures += failed;
      for (auto& [route, ms] : mine) all[route].insert(all[route].end(), ms.begin(), ms.end());
    });
  }
  for (std::thread& thread : threads) thread.join();
  return all;
}

}  // namespace corvale::bench
