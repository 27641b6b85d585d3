#include "app/web/http_server.h"

#include <fcntl.h>
#include <httplib.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <shared_mutex>
#include <system_error>
#include <thread>
#include <type_traits>

#include "app/base/clock.h"
#include "app/base/log.h"
#include "app/host/tls.h"
#include "app/web/closing.h"
#include "app/web/connection.h"
#include "app/web/connection_gate.h"
#include "app/web/worker_pool.h"

namespace corvale::http_server {

std::string server_header() { return std::string("corvale cpp-httplib/") + CPPHTTPLIB_VERSION; }

// ---- certificate pair ----

struct Credentials::Pair {
  X509* leaf = nullptr;
  EVP_PKEY* key = nullptr;
  STACK_OF(X509) * chain = nullptr;  // the certificates after the leaf

  Pair() = default;
  Pair(const Pair&) = delete;
  Pair& operator=(const Pair&) = delete;
  ~Pair() {
    X509_free(leaf);
    EVP_PKEY_free(key);
    sk_X509_pop_free(chain, X509_free);
  }
};

namespace {

[[noreturn]] void refuse_pair(const std::filesystem::path& chain, std::string_view why) {
  ERR_clear_error();
  throw tls::TLSUnavailable("the certificate " + chain.string() + " " + std::string(why));
}

std::unique_ptr<Credentials::Pair> read_pair(const std::filesystem::path& chain_path,
                                             const std::filesystem::path& key_path) {
  auto pair = std::make_unique<Credentials::Pair>();
  pair->chain = sk_X509_new_null();
  std::unique_ptr<BIO, decltype(&BIO_free)> chain_bio(BIO_new_file(chain_path.c_str(), "r"), BIO_free);
  if (!chain_bio) refuse_pair(chain_path, "cannot be read");
  while (X509* cert = PEM_read_bio_X509(chain_bio.get(), nullptr, nullptr, nullptr)) {
    if (pair->leaf == nullptr) {
      pair->leaf = cert;
    } else {
      sk_X509_push(pair->chain, cert);
    }
  }
  ERR_clear_error();  // the end of the file reads as an error
  if (pair->leaf == nullptr) refuse_pair(chain_path, "holds no certificate");
  std::unique_ptr<BIO, decltype(&BIO_free)> key_bio(BIO_new_file(key_path.c_str(), "r"), BIO_free);
  if (!key_bio) refuse_pair(chain_path, "has no readable key");
  pair->key = PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr);
  if (pair->key == nullptr) refuse_pair(chain_path, "has no readable key");
  if (X509_check_private_key(pair->leaf, pair->key) != 1) refuse_pair(chain_path, "does not match its key");
  return pair;
}

// Called by OpenSSL as each handshake starts: the connection gets its own references to the
// pair current at that moment, so a later swap never changes a handshake under way.
int present_current_pair(SSL* ssl, void* arg) {
  const auto pair = static_cast<const Credentials*>(arg)->current();
  if (!pair) return 0;
  if (SSL_use_certificate(ssl, pair->leaf) != 1 || SSL_use_PrivateKey(ssl, pair->key) != 1 ||
      SSL_set1_chain(ssl, pair->chain) != 1) {
    return 0;
  }
  return 1;
}

}  // namespace

Credentials::~Credentials() = default;

void Credentials::load(const std::filesystem::path& chain, const std::filesystem::path& key) {
  std::shared_ptr<const Pair> pair = read_pair(chain, key);
  std::lock_guard lock(mutex_);
  pair_ = std::move(pair);
  ++generation_;
}

int Credentials::generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

std::shared_ptr<const Credentials::Pair> Credentials::current() const {
  std::lock_guard lock(mutex_);
  return pair_;
}

// ---- shared by the accept loop and the connection threads ----

// The library's server as the listener drives it: the accept loop and the connection
// threads are ours, the parsing, routing and writing of each request the library's.
struct Listener::Engine {
  virtual ~Engine() = default;
  virtual httplib::Server& server() = 0;
  // One request read from `stream` and answered with the connection closing after it;
  // `setup` sees the request once its head is in, before any route.
  virtual void answer(httplib::Stream& stream, const std::function<void(httplib::Request&)>& setup) = 0;
  // The bound listening socket; the accept loop is ours, the library only looks at it.
  virtual int take_socket() = 0;
  // The socket is closing: the library ends bodies it is still sending, as at its own stop.
  virtual void forget_socket() = 0;
  // Null for plain HTTP.
  virtual SSL_CTX* tls_context() const = 0;
};

// Outlives the listener while a connection thread still runs, so a request left running by
// a stop never touches freed memory; the last of them frees it as it ends.
struct Listener::Shared {
  Shared(Responder answer, int total, int per_address, double linger_s)
      : responder(std::move(answer)), gate(total, per_address), closing(linger_s, LINGER_BYTES, CLOSING_HELD) {}

  const Responder responder;
  std::unique_ptr<Engine> engine;  // set once, as the listener is made
  connection::Limits limits;       // set once, as the listener is made
  connection_gate::Gate gate;
  closing::Closing closing;
  // The listening socket as the request threads take connections from it: held shared for
  // each accept, alone to end accepting, so no thread accepts on a socket closed (or a number
  // reused) under it. -1 once accepting ended.
  std::shared_mutex accept_mutex;
  int accept_fd = -1;
  // Request threads answering now, from the hand-over of their first connection to the end of
  // their turn at the queue, and the connections they have taken from the queue themselves.
  std::atomic<int> answering{0};
  std::atomic<std::uint64_t> taken{0};
  std::mutex mutex;
  std::condition_variable idle;
  // The sockets of the connections being answered, from the accept until end(): a socket is
  // closed only after it left this list, so abandon() never shuts one that was reused.
  std::vector<int> live;

  bool wait_idle(double limit_s) {
    std::unique_lock lock(mutex);
    return idle.wait_for(lock, std::chrono::duration<double>(limit_s), [this] { return live.empty(); });
  }
  int active() {
    std::lock_guard lock(mutex);
    return static_cast<int>(live.size());
  }
  void begin(int fd) {
    std::lock_guard lock(mutex);
    live.push_back(fd);
  }
  void end(int fd) {
    std::lock_guard lock(mutex);
    if (const auto found = std::find(live.begin(), live.end(), fd); found != live.end()) live.erase(found);
    if (live.empty()) idle.notify_all();
  }
  // Both directions of every connection still being answered shut: a thread waiting on its
  // client wakes to a closed connection, and one still working writes its answer nowhere.
  void abandon() {
    std::lock_guard lock(mutex);
    for (const int fd : live) ::shutdown(fd, SHUT_RDWR);
  }
  void end_accepting() {
    std::unique_lock lock(accept_mutex);
    accept_fd = -1;
  }
};

namespace {

// Takes a request off the list (where the accept put it) as its thread's work ends, also when
// the library throws: declared after the connection, so before the connection closes the socket.
class InFlight {
 public:
  InFlight(Listener::Shared& shared, int fd) : shared_(shared), fd_(fd) {}
  ~InFlight() { shared_.end(fd_); }
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;

 private:
  Listener::Shared& shared_;
  int fd_;
};

}  // namespace

namespace {

// A streamed body goes out in pieces of this size: a large file is never held whole.
constexpr std::size_t STREAM_PIECE_BYTES = 1024 * 1024;

template <class Base>
class EngineOn final : public Base, public Listener::Engine {
 public:
  using Base::Base;
  httplib::Server& server() override { return *this; }
  void answer(httplib::Stream& stream, const std::function<void(httplib::Request&)>& setup) override {
    bool closed = false;
    this->process_request(stream, true, closed, setup);
  }
  int take_socket() override {
    const int fd = this->svr_sock_.load();
    // The library listens with a backlog of 5: with a few dozen browsers and the warm-up
    // loop connecting at once, the kernel would drop the rest of the handshakes and each
    // would wait a second for a retry.
    if (fd == INVALID_SOCKET) return fd;
    ::listen(fd, SOMAXCONN);
    // The accept loop takes what is waiting and goes back to its poll.
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    return fd;
  }
  void forget_socket() override { this->svr_sock_.store(INVALID_SOCKET); }
  SSL_CTX* tls_context() const override {
    if constexpr (std::is_base_of_v<httplib::SSLServer, Base>) {
      return this->ssl_context();
    } else {
      return nullptr;
    }
  }
};

}  // namespace

std::string loggable_target(std::string_view target) {
  const std::size_t query = target.find('?');
  if (query == std::string_view::npos) return std::string(target);
  std::string out(target.substr(0, query + 1));
  std::string_view rest = target.substr(query + 1);
  bool first = true;
  while (true) {
    const std::size_t end = rest.find('&');
    const std::string_view pair = rest.substr(0, end);
    if (!first) out += '&';
    first = false;
    const std::string_view name = pair.substr(0, pair.find('='));
    out += name == "token" ? std::string(name) + "=…" : std::string(pair);
    if (end == std::string_view::npos) break;
    rest = rest.substr(end + 1);
  }
  return out;
}

namespace {

web::Request request_from(const httplib::Request& req, bool secure, const httplib::ContentReader* reader) {
  web::Request request;
  request.method = req.method;
  request.target = req.target;
  request.remote_address = req.remote_addr;
  request.local_address = req.local_addr;
  request.local_port = req.local_port;
  request.secure = secure;
  for (const auto& [name, value] : req.headers) {
    // The library adds these for its own bookkeeping; they are not the client's.
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
    request.headers.add(name, value);
  }
  if (reader != nullptr) {
    request.read_body = [reader](const web::BodySink& sink) {
      return (*reader)([&sink](const char* data, std::size_t length) { return sink({data, length}); });
    };
  } else if (!req.body.empty()) {
    request.read_body = [&req](const web::BodySink& sink) {
      sink(req.body);
      return true;
    };
  }
  return request;
}

void write_reply(web::Reply reply, httplib::Response& res) {
  res.status = reply.status;
  res.set_header("Date", web::http_date(system_clock().wall()));
  for (const auto& [name, value] : reply.headers.pairs()) res.set_header(name, value);
  if (reply.stream) {
    res.set_content_provider(reply.stream->length, reply.content_type,
                             [stream = reply.stream](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               const std::string piece = stream->read(offset, std::min(length, STREAM_PIECE_BYTES));
                               return !piece.empty() && sink.write(piece.data(), piece.size());
                             });
    return;
  }
  if (reply.body.empty()) {
    res.set_content("", reply.content_type);
    return;
  }
  // A provider of known length: the library sends it as it is, never compressing it again.
  auto body = std::make_shared<std::string>(std::move(reply.body));
  res.set_content_provider(body->size(), reply.content_type,
                           [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             return sink.write(body->data() + offset, length);
                           });
}

void write_error(int status, std::string_view reason, httplib::Response& res) {
  web::Reply reply;
  reply.status = status;
  reply.content_type = "text/html;charset=utf-8";
  reply.body = web::error_page(status, reason);
  write_reply(std::move(reply), res);
}

std::string describe(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an unknown failure";
  }
}

// ---- how long the body is ----

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

struct Fault {
  int status;
  std::string reason;
};

// What is wrong with a request's head, checked before any of its body is read: the library
// would read a negative or unreadable length as a huge one and wait for bytes that never
// come, and a request with two framings or two hosts can be read two ways (the first Host for
// the gates, the last by a proxy in front).
std::optional<Fault> head_fault(const httplib::Request& req) {
  if (req.get_header_value_count("Host") > 1) return Fault{400, "The request names more than one host"};
  const auto lengths = req.headers.equal_range("Content-Length");
  std::optional<std::string> length;
  for (auto it = lengths.first; it != lengths.second; ++it) {
    const std::string value(web::trim(it->second));
    if (!all_digits(value)) return Fault{400, "The Content-Length of the request is not a number of bytes"};
    if (length && *length != value) return Fault{400, "The request gives two different Content-Length values"};
    length = value;
  }
  if (req.has_header("Transfer-Encoding")) {
    if (length) return Fault{400, "The request gives both a Content-Length and a Transfer-Encoding"};
    if (web::lower(web::trim(req.get_header_value("Transfer-Encoding"))) != "chunked") {
      return Fault{400, "The request's Transfer-Encoding is not supported; send chunked or a Content-Length"};
    }
  }
  if (length) {
    const std::string_view digits =
        std::string_view(*length).substr(std::min(length->find_first_not_of('0'), length->size()));
    // More than 18 digits is past every cap and past what a 64-bit count holds.
    if (digits.size() > 18) return Fault{413, "The request is too large"};
  }
  return std::nullopt;
}

// A request that says nothing of a body has none (rather than one that lasts until the
// client closes, which the library would wait for).
void complete_framing(httplib::Request& req) {
  if (!req.has_header("Content-Length") && !req.has_header("Transfer-Encoding")) req.set_header("Content-Length", "0");
}

// A whole answer the listener writes itself, where no request reached the library's routing.
std::string own_answer(std::string_view status, std::string_view extra_headers, std::string_view body) {
  return "HTTP/1.1 " + std::string(status) + "\r\nServer: " + server_header() +
         "\r\nDate: " + web::http_date(system_clock().wall()) +
         "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
         std::string(extra_headers) + "Connection: close\r\n\r\n" + std::string(body);
}

std::string busy_answer() {
  return own_answer("503 Service Unavailable", "Retry-After: 5\r\n",
                    "Corvale is answering as many connections as it can just now. Try again in a moment.\n");
}

std::string head_too_large_answer(std::size_t limit_bytes) {
  return own_answer("431 Request Header Fields Too Large", "",
                    "The request's head is larger than " + std::to_string(limit_bytes / 1024) +
                        " KiB, so it was refused.\n");
}

using Steady = std::chrono::steady_clock;

// How long accepting rests after the process ran out of files or threads; the clients wait in
// the kernel's queue meanwhile.
constexpr int ACCEPT_PAUSE_MS = 50;
// Connections taken per round of the accept loop.
constexpr int ACCEPT_BATCH = 64;
// How long the accept loop leaves waiting connections to the request threads taking them
// before it looks again: a connection never waits longer for a thread of its own when they
// stop taking.
constexpr int LEFT_TO_THREADS_MS = 1;
// How long a stop waits, once it closed the connections of requests still running, for those
// that were only waiting on their clients to end.
constexpr double ABANDON_GRACE_S = 0.2;

// One connection from the queue of the listening `socket`, made non-blocking: its descriptor
// and the client's address, or -1 with errno as accept4 left it.
int accept_one(int socket, std::string& address, int& port) {
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  const int fd = ::accept4(socket, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd >= 0) connection::address_text(reinterpret_cast<sockaddr*>(&peer), length, address, port);
  return fd;
}

// The 503 to a connection past the gate, then the socket goes to the accept loop's linger. On
// HTTPS no answer can be read before a handshake, which would need a thread: it only closes.
void refuse_busy(Listener::Shared& shared, int fd) {
  if (shared.engine->tls_context() == nullptr) {
    const std::string answer = busy_answer();
    (void)::send(fd, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  }
  ::shutdown(fd, SHUT_WR);
  shared.closing.hand_over(fd);
}

// One admitted connection answered on this thread, from the TLS handshake to the hand-over
// of its socket. The connection was begun on the shared list.
void answer_connection(Listener::Shared& shared, int fd, std::string peer_ip, int peer_port) {
  const connection::Limits& limits = shared.limits;
  connection::Connection stream(fd, limits, std::move(peer_ip), peer_port);
  SSL_CTX* tls = shared.engine->tls_context();
  bool bodiless = false;
  {
    const InFlight in_flight(shared, fd);
    if (tls == nullptr || stream.handshake(tls)) {
      shared.engine->answer(stream, [&stream, &bodiless](httplib::Request& req) {
        stream.head_complete();
        complete_framing(req);
        bodiless = !req.has_header("Transfer-Encoding") && req.get_header_value("Content-Length") == "0";
      });
    }
    if (stream.head_overflowed()) stream.answer_overflow(head_too_large_answer(limits.head_bytes));
    // The library's server is not used past this point.
  }
  // A plain request without a body, nothing read past it and nothing waiting: the client
  // has nothing more to send, so the socket closes here, and the accept loop holds only
  // those that may still receive (a body not read, a second request, a TLS close).
  const bool read_whole = bodiless && tls == nullptr && !stream.head_overflowed() && stream.nothing_buffered();
  const int socket = stream.release();
  if (socket < 0) {
    // closed already
  } else if (read_whole && connection::nothing_waiting(socket)) {
    ::close(socket);
  } else {
    shared.closing.hand_over(socket);
  }
}

// The connections waiting in the listening socket's queue, answered by the thread that just
// answered one, until none waits: under load most connections never pass through the accept
// loop, whose hand-over to a sleeping thread (a wake on another core) cost it more than the
// accept and made it the one thread every request queued behind.
void answer_waiting(Listener::Shared& shared) {
  for (;;) {
    std::string address;
    int port = 0;
    int fd = -1;
    int failure = 0;
    std::optional<connection_gate::Slot> slot;
    {
      // Begun before the lock goes: once accepting has ended, a stop that waits for the
      // connections being answered sees every one accepted.
      std::shared_lock lock(shared.accept_mutex);
      if (shared.accept_fd < 0) return;
      fd = accept_one(shared.accept_fd, address, port);
      failure = fd < 0 ? errno : 0;
      if (fd >= 0) {
        slot = shared.gate.admit(address);
        if (slot) shared.begin(fd);
      }
    }
    if (fd < 0) {
      if (failure == EINTR || failure == ECONNABORTED) continue;
      return;  // none waits, or the process is short of files: the accept loop looks after that
    }
    shared.taken.fetch_add(1, std::memory_order_relaxed);
    if (!slot) {
      refuse_busy(shared, fd);
      continue;
    }
    answer_connection(shared, fd, std::move(address), port);
  }
}

// Counts a request thread as answering for its job's life, also when the job throws.
class Answering {
 public:
  explicit Answering(std::shared_ptr<Listener::Shared> shared) : shared_(std::move(shared)) {
    shared_->answering.fetch_add(1);
  }
  ~Answering() { shared_->answering.fetch_sub(1); }
  Answering(const Answering&) = delete;
  Answering& operator=(const Answering&) = delete;
  Listener::Shared& shared() const { return *shared_; }

 private:
  std::shared_ptr<Listener::Shared> shared_;
};

// The cores this process may run on (a box's share, or what it is pinned to), at least one.
int cores_allowed() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 1;
  return std::max(1, CPU_COUNT(&allowed));
}

}  // namespace

std::uint64_t raise_open_file_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

// ---- listener ----

Listener::Listener(ListenerOptions options, Responder responder)
    : options_(std::move(options)),
      shared_(std::make_shared<Shared>(std::move(responder), options_.max_connections,
                                       options_.max_connections_per_address, options_.linger_s)),
      workers_(
          std::make_unique<worker_pool::WorkerPool>(options_.name + "-request", options_.name + "-idle",
                                                    static_cast<std::size_t>(std::max(0, options_.kept_threads)))) {
  if (options_.credentials) {
    Credentials* credentials = options_.credentials.get();
    shared_->engine = std::make_unique<EngineOn<httplib::SSLServer>>([credentials](SSL_CTX& context) {
      SSL_CTX_set_min_proto_version(&context, TLS1_2_VERSION);
      SSL_CTX_set_cert_cb(&context, present_current_pair, credentials);
      return true;
    });
  } else {
    shared_->engine = std::make_unique<EngineOn<httplib::Server>>();
  }
  cores_ = options_.cores > 0 ? options_.cores : cores_allowed();
  shared_->limits.head_s = options_.head_limit_s;
  shared_->limits.head_bytes = options_.head_limit_bytes;
  shared_->limits.read_s = options_.read_timeout_s;
  shared_->limits.write_s = options_.write_timeout_s;
  httplib::Server& server = shared_->engine->server();
  const bool secure = options_.credentials != nullptr;
  server.set_default_headers({{"Server", server_header()}});
  // Address reuse, where the library would set port reuse: a port shared by two processes is
  // never wanted, and only address reuse on the accepted connections lets a service started
  // again at once bind past the closed connections the kernel still keeps on its port.
  server.set_socket_options([](socket_t sock) {
    int on = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  });
  if (options_.log_requests) {
    server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
      log::named<"http">()->info("{} \"{} {}\" {}", req.remote_addr, req.method, loggable_target(req.target),
                                 res.status);
    });
  }
  server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    if (req.method != "GET" && req.method != "POST") {
      write_error(501, "Unsupported method ('" + req.method + "')", res);
      return httplib::Server::HandlerResponse::Handled;
    }
    if (const auto fault = head_fault(req)) {
      write_error(fault->status, fault->reason, res);
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server.set_exception_handler([](const httplib::Request& req, httplib::Response& res, std::exception_ptr failure) {
    log::named<"http">()->error("unhandled error serving a request from {}: {}", req.remote_addr, describe(failure));
    write_error(500, "Internal error", res);
  });
  auto answer = [shared = shared_.get(), secure](const httplib::Request& req, httplib::Response& res,
                                                 const httplib::ContentReader* reader) {
    web::Request request = request_from(req, secure, reader);
    write_reply(shared->responder(request), res);
  };
  server.Get(".*", [answer](const httplib::Request& req, httplib::Response& res) { answer(req, res, nullptr); });
  server.Post(".*", [answer](const httplib::Request& req, httplib::Response& res,
                             const httplib::ContentReader& reader) { answer(req, res, &reader); });
}

Listener::~Listener() {
  stop();
  close_listening_socket();
}

void Listener::bind() {
  httplib::Server& server = shared_->engine->server();
  if (!server.is_valid() || shared_->closing.wake_fd() < 0) {
    throw BindError(options_.name + " listener could not be set up");
  }
  const std::string host = options_.bind.empty() ? "0.0.0.0" : options_.bind;
  int port = options_.port;
  if (port == 0) {
    port = server.bind_to_any_port(host);
    if (port <= 0) throw BindError("could not bind " + host);
  } else if (!server.bind_to_port(host, port)) {
    throw BindError("could not bind " + host + ":" + std::to_string(port));
  }
  std::lock_guard lock(socket_mutex_);
  socket_ = shared_->engine->take_socket();
  if (socket_ < 0) throw BindError(options_.name + " listener could not be set up");
  {
    std::unique_lock accepting(shared_->accept_mutex);
    shared_->accept_fd = socket_;
  }
  port_.store(port);
}

void Listener::serve() {
  serving_.store(true);
  closing::Closing& closing = shared_->closing;
  // Out of files or threads: accepting rests a moment instead of spinning on the failure.
  std::optional<Steady::time_point> paused_until;
  // Left to the request threads: accepting looks again a moment later.
  std::optional<Steady::time_point> left_until;
  std::uint64_t taken_before = 0;
  std::vector<pollfd> polls;
  while (!stopped_.load() && socket_ >= 0) {
    const Steady::time_point now = Steady::now();
    if (paused_until && now >= *paused_until) paused_until.reset();
    if (left_until && now >= *left_until) left_until.reset();
    const bool accepting = !paused_until && !left_until;
    polls.clear();
    polls.push_back({closing.wake_fd(), POLLIN, 0});
    polls.push_back({accepting ? socket_ : -1, POLLIN, 0});
    closing.add_polls(polls);
    int wait_ms = closing.wait_ms();
    if (!accepting) {
      const int rest_ms = paused_until ? ACCEPT_PAUSE_MS : LEFT_TO_THREADS_MS;
      wait_ms = wait_ms < 0 ? rest_ms : std::min(wait_ms, rest_ms);
    }
    if (::poll(polls.data(), polls.size(), wait_ms) < 0 && errno != EINTR) break;
    if (stopped_.load()) break;
    closing.service(polls, 2);
    if (!accepting || polls[1].revents == 0) continue;
    if (left_to_request_threads(taken_before)) {
      left_until = Steady::now() + std::chrono::milliseconds(LEFT_TO_THREADS_MS);
    } else if (!accept_ready()) {
      paused_until = Steady::now() + std::chrono::milliseconds(ACCEPT_PAUSE_MS);
    }
  }
  closing.close_all();
  close_listening_socket();
  serving_.store(false);
}

bool Listener::accept_ready() {
  // A bounded batch, so the sockets on their way out are looked after during a flood.
  for (int i = 0; i < ACCEPT_BATCH; ++i) {
    std::string address;
    int port = 0;
    const int fd = accept_one(socket_, address, port);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
      log_short_of("accept", std::strerror(errno));
      return false;
    }
    auto slot = shared_->gate.admit(address);
    if (!slot) {
      refuse_busy(*shared_, fd);
      continue;
    }
    shared_->begin(fd);
    try {
      start_connection(fd, std::move(*slot), std::move(address), port);
    } catch (const std::system_error& e) {
      shared_->end(fd);
      refuse_busy(*shared_, fd);
      log_short_of("start a thread", e.what());
      return false;
    }
  }
  return true;
}

bool Listener::left_to_request_threads(std::uint64_t& taken_before) const {
  // As many threads answering as there are cores, and as many connections taken since the last
  // look: the waiting ones are theirs in a moment, where a thread more per connection would
  // only share the cores more finely and leave each answer waiting behind the others. Threads
  // that stop taking (waiting on slow clients, a long build) leave the queue to this loop
  // again, which starts threads as before.
  const std::uint64_t taken = shared_->taken.load(std::memory_order_relaxed);
  const bool progressing = taken - taken_before >= static_cast<std::uint64_t>(cores_);
  taken_before = taken;
  return progressing && shared_->answering.load() >= cores_;
}

void Listener::log_short_of(std::string_view what, std::string_view why) {
  // Once per pause would flood the log under a flood of clients: once per listener.
  if (!short_logged_.exchange(true)) {
    log::named<"http">()->warn("{} listener could not {} ({}); new connections wait", options_.name, what, why);
  }
}

void Listener::start_connection(int fd, connection_gate::Slot slot, std::string peer_ip, int peer_port) {
  // The slot goes with the job, which the pool holds as a copyable function.
  auto held = std::make_shared<connection_gate::Slot>(std::move(slot));
  // Counted from before the hand-over, so the accept loop's next look sees the threads it started.
  auto answering = std::make_shared<Answering>(shared_);
  workers_->run([answering, fd, held, peer_ip = std::move(peer_ip), peer_port]() mutable {
    Listener::Shared& shared = answering->shared();
    answer_connection(shared, fd, std::move(peer_ip), peer_port);
    // The slot goes back before this job lets go of what holds its gate.
    held.reset();
    answer_waiting(shared);
    answering.reset();
  });
}

void Listener::close_listening_socket() {
  std::lock_guard lock(socket_mutex_);
  if (socket_ < 0) return;
  shared_->end_accepting();
  shared_->engine->forget_socket();
  ::close(socket_);
  socket_ = -1;
}

void Listener::stop_accepting() {
  if (stopped_.exchange(true)) return;
  shared_->end_accepting();
  shared_->closing.wake();
  // serve() closes the listening socket as it ends; without a serve() running, this does.
  for (int i = 0; i < 1000 && serving_.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!serving_.load()) close_listening_socket();
}

void Listener::stop() {
  if (stopping_.exchange(true)) return;
  stop_accepting();
  if (shared_->wait_idle(options_.drain_limit_s)) return;
  shared_->abandon();
  // Those that were waiting on their clients end as their connections close.
  shared_->wait_idle(ABANDON_GRACE_S);
  if (const int left = active(); left > 0) {
    log::named<"http">()->warn("{} listener: {} request(s) still running as it closes; their connections are closed",
                               options_.name, left);
  }
}

bool Listener::running() const { return serving_.load() && !stopped_.load(); }

int Listener::active() const { return shared_->active(); }

int Listener::connections() const { return shared_->gate.open(); }

}  // namespace corvale::http_server
