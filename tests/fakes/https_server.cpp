/*
 * Runs a loopback HTTP or HTTPS server whose answers come from handlers a test registers. httplib
 * accepts a connection, ThreadPerConnection gives it a thread, and one catch-all handler turns
 * httplib's request into an HttpRequest, passes it to dispatch() and copies the HttpReply back.
 * The routes, the fallback and the request log share one mutex, which is not held while a handler
 * runs. The constructor returns only once the server is running; stop() ends the accept loop and
 * joins its thread.
 */
#include "tests/fakes/https_server.h"

#include <strings.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include <httplib.h>

#include "app/base/json_text.h"

namespace corvale::testing {
namespace {

// One thread per connection, joined at shutdown: a handler a test keeps waiting never
// starves the others, as a fixed pool would.
class ThreadPerConnection : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    threads_.emplace_back(std::move(task));
  }
  // Waits for the handlers still running, so a test that keeps one waiting must let it go before
  // HttpsServer::stop() can return.
  void shutdown() override {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      // Swapping the threads out lets the joins below happen without the mutex held.
      threads.swap(threads_);
    }
    for (std::thread& thread : threads) thread.join();
  }

 private:
  std::mutex mutex_;
  std::vector<std::thread> threads_;
};

HttpRequest request_of(const httplib::Request& in) {
  HttpRequest out;
  out.method = in.method;
  out.path = in.path;
  for (const auto& [name, value] : in.headers) out.headers.emplace_back(name, value);
  for (const auto& [name, value] : in.params) out.params.emplace(name, value);
  out.body = in.body;
  return out;
}

}  // namespace

std::string HttpRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    // The lengths are compared first because strncasecmp() looks only at the given number of
    // characters: without that, asking for "Content" would match "Content-Type".
    if (key.size() == name.size() && ::strncasecmp(key.data(), name.data(), name.size()) == 0) return value;
  }
  return "";
}

std::string HttpRequest::param(const std::string& name) const {
  // When a parameter is repeated, find() on a multimap gives one of its values without promising
  // which.
  auto found = params.find(name);
  return found == params.end() ? "" : found->second;
}

std::string HttpRequest::bearer() const {
  std::string value = header("Authorization");
  // The scheme is matched with its case and one space, 7 characters in all: "Bearer abc" gives
  // "abc", while "bearer abc" gives an empty string.
  return value.starts_with("Bearer ") ? value.substr(7) : "";
}

Json HttpRequest::json() const { return json_text::parse(body); }

HttpReply HttpReply::json(const Json& value, int status) {
  return {status, json_text::compact(value), "application/json", {}};
}

HttpReply HttpReply::text(std::string body, int status) { return {status, std::move(body), "text/plain", {}}; }

// The status stays at its default of 200, so the client reads a success before the transfer
// breaks.
HttpReply HttpReply::dropped() {
  HttpReply reply;
  reply.drop = true;
  return reply;
}

HttpsServer::HttpsServer(const TestCa* ca, std::string name, int port) : tls_(ca != nullptr) {
  if (tls_) {
    IssuedCertificate certificate = ca->issue(name);
    server_ = std::make_unique<httplib::SSLServer>(certificate.cert_file.c_str(), certificate.key_file.c_str());
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  if (!server_->is_valid()) throw std::runtime_error("the test HTTPS server could not load its certificate");
  // httplib owns the queue this returns and deletes it when listening ends.
  server_->new_task_queue = [] { return new ThreadPerConnection; };
  // One request per connection, so stop() never waits for an idle keep-alive.
  server_->set_keep_alive_max_count(1);
  auto handle = [this](const httplib::Request& in, httplib::Response& out) {
    HttpReply reply = dispatch(request_of(in));
    out.status = reply.status;
    for (const auto& [name, value] : reply.headers) out.set_header(name.c_str(), value);
    if (reply.drop) {
      // A provider that fails makes the server close the connection with the body unsent.
      out.set_content_provider(1, "application/json",
                               [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
      return;
    }
    out.set_content(reply.body, reply.content_type.c_str());
  };
  // The patterns match any path, so httplib does no routing of its own and dispatch() also sees,
  // and logs, requests without a route.
  server_->Get(".*", handle);
  server_->Post(".*", handle);
  server_->Put(".*", handle);
  server_->Delete(".*", handle);
  server_->Patch(".*", handle);
  // Both ways of binding end in one check: bind_to_any_port() returns the port it got or -1, and
  // the success flag of bind_to_port() is turned into the port or -1. Binding before the thread
  // starts means port_ is settled before anything is served.
  port_ = port == 0 ? server_->bind_to_any_port("127.0.0.1") : (server_->bind_to_port("127.0.0.1", port) ? port : -1);
  if (port_ <= 0) throw std::runtime_error("the test HTTPS server could not bind a loopback port");
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "fake-https");
    server_->listen_after_bind();
  });
  // stop() before the accept loop runs would be lost, leaving the loop waiting for ever.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!server_->is_running()) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the test HTTPS server did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

HttpsServer::~HttpsServer() { stop(); }

void HttpsServer::stop() {
  // Makes a second call do nothing, as when the destructor follows an explicit stop().
  if (!thread_.joinable()) return;
  server_->stop();
  thread_.join();
}

std::string HttpsServer::base_url() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void HttpsServer::route(const std::string& method, const std::string& path, HttpRoute handler) {
  std::lock_guard lock(mutex_);
  if (handler) {
    routes_[{method, path}] = std::move(handler);
  } else {
    routes_.erase({method, path});
  }
}

void HttpsServer::fallback(HttpRoute handler) {
  std::lock_guard lock(mutex_);
  fallback_ = std::move(handler);
}

// The request is logged before its handler runs, so count() already includes one whose handler is
// still waiting. An exception derived from std::exception becomes a 500 with its message in the
// body.
HttpReply HttpsServer::dispatch(const HttpRequest& request) {
  HttpRoute handler;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    auto found = routes_.find({request.method, request.path});
    // The handler is copied so that it can run after the lock is released: it may then block, or
    // call route() or requests() itself, without a deadlock, and replacing the route meanwhile
    // does not destroy the running copy.
    handler = found != routes_.end() ? found->second : fallback_;
  }
  if (!handler) return HttpReply::json({{"error", "no route for " + request.method + " " + request.path}}, 404);
  try {
    return handler(request);
  } catch (const std::exception& e) {
    return HttpReply::json({{"error", e.what()}}, 500);
  }
}

std::vector<HttpRequest> HttpsServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t HttpsServer::count(std::string_view method, std::string_view path) const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const HttpRequest& request : requests_) n += request.method == method && request.path == path;
  return n;
}

void HttpsServer::clear_requests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

}  // namespace corvale::testing
