// The program's one HTTP(S) client, over libcurl, so the time limit, User-Agent, CA bundle, size
// cap and error wording are the same for every outside service. A Client is one session reusing
// connections, TLS sessions, DNS answers and cookies; safe from many threads at once, requests run
// in parallel. A request that cannot complete throws HttpError; an HTTP status of any value is a
// Response, never an error.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/base/errors.h"
#include "app/base/json.h"

namespace corvale::http_client {

// The request did not complete: the name did not resolve, the connection or TLS failed, the
// time limit passed, the connection broke during the exchange (`lost`), or the body went over
// the cap. what() is the cause as the resolver, the network or the TLS library worded it.
class HttpError : public Error {
 public:
  enum class Cause { resolve, connect, tls, timeout, too_large, lost, other };
  HttpError(Cause cause, const std::string& text) : Error(text), cause_(cause) {}
  std::string_view kind() const noexcept override { return "http_error"; }
  Cause cause() const noexcept { return cause_; }

 private:
  Cause cause_;
};

struct Header {
  std::string name;
  std::string value;
};
using Headers = std::vector<Header>;
using Query = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";
  std::string url;
  Query query;  // appended to the URL, each name and value percent-encoded
  Headers headers;
  std::optional<std::string> body;
  std::optional<double> timeout;  // seconds for the whole exchange; the client's default when absent
  // The largest body this one call takes (a download names its own); the smaller of this and
  // the client's cap holds. Past it the call throws HttpError too_large naming the cap.
  std::optional<std::size_t> max_body_bytes;
  // When set, the body is handed over piece by piece as it arrives and not kept in the
  // Response (downloads written to a file and hashed on the way). The size cap still holds.
  std::function<void(std::string_view chunk)> on_body;
  // Follows redirects, but only to https:// addresses: a download must not be steered onto a
  // plain connection, where anybody on the way could replace it. A redirect elsewhere fails
  // the request. Off: a redirect is answered as the Response it is.
  bool follow_https_redirects = false;

  // Sets the body to the compact JSON text of `value` and the matching Content-Type.
  Request& json(const Json& value);
};

struct Response {
  long status = 0;
  std::string body;
  Headers headers;  // as received, in order

  // The first header of that name (any case), or absent.
  std::optional<std::string> header(std::string_view name) const;
  // The body parsed as JSON; throws ValueError when it is not JSON.
  Json json() const;
};

struct Options {
  std::string user_agent = "corvale";
  std::string ca_file;  // PEM file of trusted roots; empty: default_ca_file()
  double timeout = 30.0;
  std::size_t max_body_bytes = 64u << 20;  // a reply past this fails: no peer can exhaust memory
  double connect_timeout = 10.0;
};

class Client {
 public:
  explicit Client(Options options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  Response send(const Request& request);
  Response get(std::string url, Headers headers = {});
  Response post_json(std::string url, const Json& body, Headers headers = {});

  const Options& options() const { return options_; }

 private:
  struct Shared;
  Options options_;
  std::unique_ptr<Shared> shared_;
};

// The roots every client without a `ca_file` of its own trusts from now on (the program's
// shipped bundle); empty: the system's CA bundle. Safe from any thread.
void set_default_ca_file(std::string path);
std::string default_ca_file();

// `text` percent-encoded for a URL query (unreserved characters kept).
std::string url_encode(std::string_view text);

}  // namespace corvale::http_client
