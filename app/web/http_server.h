// The service's HTTP and HTTPS listeners over cpp-httplib: one thread and one request per
// connection. GET and POST go to the responder; every other method, HEAD included, is answered
// 501 without it. A responder that throws is logged and answered 500. bind() and stop() may be
// called from any thread; serve() blocks its caller.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/base/errors.h"
#include "app/web/web.h"

namespace httplib {
class Server;
}

namespace corvale::http_server {

// "corvale" then the library and its version: the Server header of every answer, which also
// carries a Date.
std::string server_header();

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

struct ListenerOptions {
  std::string name = "http";  // "http" or "https", for logs
  std::string bind = "0.0.0.0";
  int port = 0;  // 0: any free port (tests)
  // Set for HTTPS: the pair to present; must outlive the listener.
  std::shared_ptr<Credentials> credentials = nullptr;
  // Per-connection read and write limits.
  int read_timeout_s = 30;
  int write_timeout_s = 30;
  // How long stop() waits for requests still being answered.
  double drain_limit_s = 10.0;
  // One log line per request (the service's --verbose); dropped otherwise.
  bool log_requests = false;
};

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
  // Accepts connections until stop(); each is answered on a thread of its own.
  void serve();
  // Ends serve() and waits up to drain_limit_s for requests still being answered.
  void stop();
  int port() const { return port_.load(); }
  bool running() const;
  // Connections being answered now.
  int active() const;

  struct Queue;

 private:
  ListenerOptions options_;
  Responder responder_;
  std::shared_ptr<Queue> queue_;
  // Kept past stop() when requests outlived the drain limit, so they never touch freed memory.
  std::unique_ptr<httplib::Server> server_;
  std::atomic<int> port_{0};
  std::atomic<bool> stopped_{false};
  std::atomic<bool> serving_{false};
};

}  // namespace corvale::http_server
