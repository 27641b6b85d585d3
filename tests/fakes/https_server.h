// A loopback HTTP(S) server for tests, over cpp-httplib, standing in for an outside service
// (the robot maker's cloud, vendor services). Routes are exact method and path pairs and can
// be set or replaced at any time, also while it serves; every request is logged. It listens
// on 127.0.0.1 only, on a free port unless told one, with a certificate for localhost and 127.0.0.1 issued
// by the test's CA (plain HTTP without a CA). Handlers run on one thread per connection;
// everything else is safe from any thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/base/json.h"
#include "tests/fakes/test_ca.h"

namespace httplib {
class Server;
}

namespace corvale::testing {

struct HttpRequest {
  std::string method;
  std::string path;  // without the query
  std::vector<std::pair<std::string, std::string>> headers;
  std::multimap<std::string, std::string> params;  // query parameters
  std::string body;

  // The first header of that name (any case), or empty.
  std::string header(std::string_view name) const;
  std::string param(const std::string& name) const;  // empty when absent
  // The token of an "Authorization: Bearer <token>" header, or empty.
  std::string bearer() const;
  Json json() const;  // the body as JSON; throws ValueError
};

struct HttpReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;  // extra headers (Set-Cookie ...)
  bool drop = false;  // close the connection after the status line, before the body

  static HttpReply json(const Json& value, int status = 200);
  static HttpReply text(std::string body, int status = 200);
  // A connection that breaks mid-answer: the client sees a transfer cut short.
  static HttpReply dropped();
};

using HttpRoute = std::function<HttpReply(const HttpRequest&)>;

class HttpsServer {
 public:
  // TLS with a certificate from `ca` (it must outlive the server); plain HTTP when null. A `port`
  // of 0 is a free one; another is for a test in a network namespace of its own, where every
  // port is free and a program built to reach one fixed address can reach the fake there.
  explicit HttpsServer(const TestCa* ca, std::string name = "fake-service", int port = 0);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  // Sets the handler of one method and path (an empty handler removes it). Unrouted
  // requests get 404.
  void route(const std::string& method, const std::string& path, HttpRoute handler);
  // Answers every request no route names (404 without one).
  void fallback(HttpRoute handler);

  int port() const { return port_; }
  // "https://127.0.0.1:<port>" (or http://).
  std::string base_url() const;

  std::vector<HttpRequest> requests() const;
  std::size_t count(std::string_view method, std::string_view path) const;
  void clear_requests();

  void stop();

 private:
  HttpReply dispatch(const HttpRequest& request);

  std::unique_ptr<httplib::Server> server_;
  bool tls_ = false;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, HttpRoute> routes_;
  HttpRoute fallback_;
  std::vector<HttpRequest> requests_;
};

}  // namespace corvale::testing
