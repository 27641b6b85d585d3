#include "app/web/http_server.h"

#include <httplib.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <thread>

#include "app/base/clock.h"
#include "app/base/log.h"
#include "app/host/tls.h"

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

void name_this_thread(const std::string& name) { pthread_setname_np(pthread_self(), name.substr(0, 15).c_str()); }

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

// ---- one thread per connection ----

struct Listener::Queue {
  std::mutex mutex;
  std::condition_variable idle;
  int active = 0;

  bool wait_idle(double limit_s) {
    std::unique_lock lock(mutex);
    return idle.wait_for(lock, std::chrono::duration<double>(limit_s), [this] { return active == 0; });
  }
};

namespace {

// A streamed body goes out in pieces of this size: a large file is never held whole.
constexpr std::size_t STREAM_PIECE_BYTES = 1024 * 1024;

// The library's task queue: a new named thread for every accepted connection. The shared
// counter outlives the queue, which the library deletes when its accept loop ends.
class ThreadPerConnection final : public httplib::TaskQueue {
 public:
  ThreadPerConnection(std::shared_ptr<Listener::Queue> state, std::string thread_name, double drain_limit_s)
      : state_(std::move(state)), thread_name_(std::move(thread_name)), drain_limit_s_(drain_limit_s) {}

  void enqueue(std::function<void()> fn) override {
    {
      std::lock_guard lock(state_->mutex);
      ++state_->active;
    }
    std::thread([state = state_, name = thread_name_, fn = std::move(fn)] {
      name_this_thread(name);
      fn();
      std::lock_guard lock(state->mutex);
      if (--state->active == 0) state->idle.notify_all();
    }).detach();
  }

  void shutdown() override {
    if (!state_->wait_idle(drain_limit_s_)) {
      log::named<"http">()->warn("{} request(s) still running as the listener closes", state_->active);
    }
  }

 private:
  std::shared_ptr<Listener::Queue> state_;
  std::string thread_name_;
  double drain_limit_s_;
};

web::Request request_from(const httplib::Request& req, bool secure, const httplib::ContentReader* reader) {
  web::Request request;
  request.method = req.method;
  request.target = req.target;
  request.remote_address = req.remote_addr;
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

// The library listens with a backlog of 5: with a few dozen browsers and the warm-up loop
// connecting at once, the kernel drops the rest of the handshakes and each waits a second for
// a retry. These give the listening socket a full backlog once it is bound.
class PlainServer final : public httplib::Server {
 public:
  void widen_backlog() { ::listen(svr_sock_, SOMAXCONN); }
};

class TlsServer final : public httplib::SSLServer {
 public:
  explicit TlsServer(const std::function<bool(SSL_CTX&)>& setup) : httplib::SSLServer(setup) {}
  void widen_backlog() { ::listen(svr_sock_, SOMAXCONN); }
};

void widen_backlog(httplib::Server& server) {
  if (auto* plain = dynamic_cast<PlainServer*>(&server)) plain->widen_backlog();
  if (auto* secure = dynamic_cast<TlsServer*>(&server)) secure->widen_backlog();
}

}  // namespace

// ---- listener ----

Listener::Listener(ListenerOptions options, Responder responder)
    : options_(std::move(options)), responder_(std::move(responder)), queue_(std::make_shared<Queue>()) {
  if (options_.credentials) {
    Credentials* credentials = options_.credentials.get();
    server_ = std::make_unique<TlsServer>([credentials](SSL_CTX& context) {
      SSL_CTX_set_min_proto_version(&context, TLS1_2_VERSION);
      SSL_CTX_set_cert_cb(&context, present_current_pair, credentials);
      return true;
    });
  } else {
    server_ = std::make_unique<PlainServer>();
  }
  const bool secure = options_.credentials != nullptr;
  const std::string thread_name = options_.name + "-request";
  server_->new_task_queue = [state = queue_, thread_name, limit = options_.drain_limit_s] {
    return new ThreadPerConnection(state, thread_name, limit);
  };
  server_->set_keep_alive_max_count(1);
  server_->set_read_timeout(options_.read_timeout_s);
  server_->set_write_timeout(options_.write_timeout_s);
  server_->set_default_headers({{"Server", server_header()}});
  if (options_.log_requests) {
    server_->set_logger([](const httplib::Request& req, const httplib::Response& res) {
      log::named<"http">()->info("{} \"{} {}\" {}", req.remote_addr, req.method, req.target, res.status);
    });
  }
  server_->set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    if (req.method == "GET" || req.method == "POST") return httplib::Server::HandlerResponse::Unhandled;
    write_error(501, "Unsupported method ('" + req.method + "')", res);
    return httplib::Server::HandlerResponse::Handled;
  });
  server_->set_exception_handler([](const httplib::Request& req, httplib::Response& res, std::exception_ptr failure) {
    log::named<"http">()->error("unhandled error serving a request from {}: {}", req.remote_addr, describe(failure));
    write_error(500, "Internal error", res);
  });
  auto answer = [this, secure](const httplib::Request& req, httplib::Response& res,
                               const httplib::ContentReader* reader) {
    web::Request request = request_from(req, secure, reader);
    write_reply(responder_(request), res);
  };
  server_->Get(".*", [answer](const httplib::Request& req, httplib::Response& res) { answer(req, res, nullptr); });
  server_->Post(".*", [answer](const httplib::Request& req, httplib::Response& res,
                               const httplib::ContentReader& reader) { answer(req, res, &reader); });
}

Listener::~Listener() {
  stop();
  if (!queue_->wait_idle(0.0)) {
    // A request outlived the drain limit and still uses the library's server: keep it.
    (void)server_.release();
  }
}

void Listener::bind() {
  if (!server_->is_valid()) throw BindError(options_.name + " listener could not be set up");
  const std::string host = options_.bind.empty() ? "0.0.0.0" : options_.bind;
  int port = options_.port;
  if (port == 0) {
    port = server_->bind_to_any_port(host);
    if (port <= 0) throw BindError("could not bind " + host);
  } else if (!server_->bind_to_port(host, port)) {
    throw BindError("could not bind " + host + ":" + std::to_string(port));
  }
  widen_backlog(*server_);
  port_.store(port);
}

void Listener::serve() {
  serving_.store(true);
  if (!stopped_.load()) server_->listen_after_bind();
  serving_.store(false);
}

void Listener::stop() {
  if (stopped_.exchange(true)) return;
  server_->stop();
  // serve() may be between its check and the library's accept loop, where a stop does
  // nothing: stop again once the loop runs.
  for (int i = 0; i < 1000 && serving_.load() && !server_->is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  server_->stop();
  queue_->wait_idle(options_.drain_limit_s);
}

bool Listener::running() const { return server_->is_running(); }

int Listener::active() const {
  std::lock_guard lock(queue_->mutex);
  return queue_->active;
}

}  // namespace corvale::http_server
