// The service's HTTP and HTTPS listeners over cpp-httplib: one thread and one request per
// connection (threads kept waiting between connections), with a ceiling on connections in all
// and per client address (past it the accept loop answers 503 itself). GET and POST go to the
// responder; every other method, HEAD included, is answered 501 without it, and a head that is
// too large (431), names two hosts or frames its body two ways (400) never reaches it. A
// responder that throws is logged and answered 500. A stop waits a short while for requests
// under way, then closes their connections and leaves them behind. bind() and stop() may be
// called from any thread; serve() blocks its caller.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/base/errors.h"
#include "app/web/connection_gate.h"
#include "app/web/web.h"

namespace corvale::worker_pool {
class WorkerPool;
}

namespace corvale::http_server {

// "corvale" then the library and its version: the Server header of every answer, which also
// carries a Date.
std::string server_header();

// A request target as the request log shows it: the value of every `token` query parameter
// (the wall's key) replaced by "…", so a log never holds it.
std::string loggable_target(std::string_view target);

class BindError : public Error {
 public:
  using Error::Error;
  std::string_view kind() const noexcept override { return "bind_error"; }
};

using Responder = std::function<web::Reply(web::Request&)>;

// The certificate pair an HTTPS listener presents; replaced whole, never edited in place. Each
// handshake takes the pair held when it starts, so the pair can be swapped while connections
// are being made.
class Credentials {
 public:
  Credentials() = default;
  ~Credentials();
  Credentials(const Credentials&) = delete;
  Credentials& operator=(const Credentials&) = delete;

  // Loads the chain and key (PEM) and makes them the pair new handshakes get; throws
  // tls::TLSUnavailable (files missing, unreadable or not matching) leaving the old pair.
  void load(const std::filesystem::path& chain, const std::filesystem::path& key);
  // Loads of the pair so far (tests and logs).
  int generation() const;

  struct Pair;
  std::shared_ptr<const Pair> current() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const Pair> pair_;
  int generation_ = 0;
};

// Each connection holds a thread: a household's few browsers polling once a second and the
// warm-up loop use a few dozen at most, so 256 leaves room for every tab and display while a
// flood of idle or slow clients cannot take the process's threads and files.
inline constexpr int MAX_CONNECTIONS = 256;
// A browser opens at most six connections to one host; 64 lets several tabs, the wall display
// and the warm-up loop on one machine through, while one client can take only a quarter.
inline constexpr int MAX_CONNECTIONS_PER_ADDRESS = 64;
// Threads kept waiting for the next connection once theirs is answered: starting and ending a
// thread for each connection cost more than most answers. 64 covers a few dozen pages and the
// warm-up loop polling at once, twice over, as a thread still closing one connection is not yet
// waiting when its client's next one comes; a burst past it still gets a thread per
// connection, and those threads end with their connections.
inline constexpr int KEPT_THREADS = 64;
// A browser sends its whole head in one packet; ten seconds is ample over a poor phone link,
// and a client that trickles it slower only holds a connection.
inline constexpr double HEAD_LIMIT_S = 10.0;
// Browsers' heads, cookies included, stay under 16 KiB; past this a head is answered 431 and
// its connection closed, as the library would hold any amount of it in memory.
inline constexpr std::size_t HEAD_LIMIT_BYTES = 64 * 1024;
// After its answer a connection is held by the accept loop, without a thread, while what the
// client still sends (the rest of an oversized body refused at once, a head refused with
// 503) is read and dropped, for up to this long and this much, so the client reads the
// answer instead of a reset connection. At most CLOSING_HELD at once, the oldest closed first.
inline constexpr double LINGER_S = 2.0;
inline constexpr std::size_t LINGER_BYTES = 16 * 1024 * 1024;
inline constexpr std::size_t CLOSING_HELD = 256;
// How long a stop waits for requests under way before it closes their connections: every
// answer but the heaviest page builds is out well within it, and the service must stop within
// a few seconds of being told to, whatever its requests are doing.
inline constexpr double DRAIN_LIMIT_S = 2.0;

struct ListenerOptions {
  std::string name = "http";  // "http" or "https", for logs
  std::string bind = "0.0.0.0";
  int port = 0;  // 0: any free port (tests)
  // Set for HTTPS: the pair to present; must outlive the listener.
  std::shared_ptr<Credentials> credentials = nullptr;
  // Per-connection read and write limits, once the head is in.
  int read_timeout_s = 30;
  int write_timeout_s = 30;
  // The ceilings above; tests make them small.
  int max_connections = MAX_CONNECTIONS;
  int max_connections_per_address = MAX_CONNECTIONS_PER_ADDRESS;
  int kept_threads = KEPT_THREADS;
  double head_limit_s = HEAD_LIMIT_S;
  std::size_t head_limit_bytes = HEAD_LIMIT_BYTES;
  double linger_s = LINGER_S;
  // How long stop() waits for requests still being answered.
  double drain_limit_s = DRAIN_LIMIT_S;
  // The cores the request threads share: while at least this many threads are answering and
  // they keep taking connections, the accept loop leaves the queue to them. 0: the cores this
  // process may run on.
  int cores = 0;
  // One log line per request (the service's --verbose); dropped otherwise.
  bool log_requests = false;
};

// Raises this process's open-file limit to its hard limit, so connections, the recording and
// the robot links do not run out of descriptors before the listeners' own ceilings; answers
// the limit now in force (0 when it cannot be read).
std::uint64_t raise_open_file_limit();

class Listener {
 public:
  // A responder that throws is logged ("unhandled error serving a request from <address>");
  // client hang-ups are not. The library's own compression is never applied: bodies go out as
  // the responder made them.
  Listener(ListenerOptions options, Responder responder);
  // stop().
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Binds the listening socket (address reuse on); BindError when it cannot. The bound port
  // is port() afterwards.
  void bind();
  // Accepts connections until stop(); each admitted one is answered on a thread of its own
  // (a waiting one, or one started for it), and a thread that has answered one answers those
  // still waiting to be accepted before it waits; while as many threads as `cores` answer and
  // keep taking them, the waiting ones are left to them. A head must arrive whole within its
  // time and size limits, and a malformed or negative Content-Length is answered 400 before
  // any body is read.
  void serve();
  // Ends serve() at once: the listening socket closes, requests under way go on.
  void stop_accepting();
  // stop_accepting(), then waits up to drain_limit_s for requests still being answered. Those
  // still running then have their connections shut, so one waiting on its client ends at once;
  // one busy with its own work is left to finish on its thread, which may outlive the
  // listener (active() counts it meanwhile), and its answer goes nowhere.
  void stop();
  int port() const { return port_.load(); }
  bool running() const;
  // Requests being answered now (abandoned ones included).
  int active() const;
  // Connections holding a slot now (from the accept to the answer written).
  int connections() const;

  struct Shared;
  struct Engine;

 private:
  // Accepts what is waiting; false when the process is short of files or threads.
  bool accept_ready();
  void start_connection(int fd, connection_gate::Slot slot, std::string peer_ip, int peer_port);
  void log_short_of(std::string_view what, std::string_view why);
  // True when the connections waiting are better left to the request threads a moment.
  bool left_to_request_threads(std::uint64_t& taken_before) const;
  void close_listening_socket();

  ListenerOptions options_;
  // The responder and the library's server too: a request left running by stop() may use them
  // after the listener is gone.
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<worker_pool::WorkerPool> workers_;
  std::mutex socket_mutex_;
  int socket_ = -1;  // the listening socket, once bound
  std::atomic<int> port_{0};
  std::atomic<bool> stopped_{false};   // no more accepting
  std::atomic<bool> stopping_{false};  // stop() under way or done
  std::atomic<bool> serving_{false};
  std::atomic<bool> short_logged_{false};
  int cores_ = 1;  // options_.cores, or the cores this process may run on
};

}  // namespace corvale::http_server
