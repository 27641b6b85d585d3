// One HTTP exchange as the request handler sees it, apart from any server library: the
// request (method, target, headers, client address, a body read on demand) and the reply
// it answers with, plus the small text rules the handler shares (route text, query values,
// URL quoting, cookies by name). Plain values and pure functions, safe from any thread;
// a Request's body can be read once, by the thread serving it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvale::web {

// Header pairs in the order given; names compare without regard to case.
class Headers {
 public:
  Headers() = default;
  Headers(std::initializer_list<std::pair<std::string, std::string>> pairs) : pairs_(pairs) {}

  void add(std::string name, std::string value) { pairs_.emplace_back(std::move(name), std::move(value)); }
  // The first value of `name`, or absent.
  std::optional<std::string> get(std::string_view name) const;
  // The first value of `name`, or "".
  std::string value(std::string_view name) const { return get(name).value_or(""); }
  bool has(std::string_view name) const { return get(name).has_value(); }
  const std::vector<std::pair<std::string, std::string>>& pairs() const { return pairs_; }

 private:
  std::vector<std::pair<std::string, std::string>> pairs_;
};

// Hands each chunk of the body to `sink` until the body ends or `sink` answers false;
// answers false when the connection failed before the body ended.
using BodySink = std::function<bool(std::string_view chunk)>;
using BodyReader = std::function<bool(const BodySink& sink)>;

struct Request {
  std::string method;  // "GET", "POST"
  std::string target;  // path and query as sent
  Headers headers;
  std::string remote_address;
  // The address and port the client reached this machine at ("" and 0 when not known).
  std::string local_address = {};
  int local_port = 0;
  bool secure = false;        // arrived on the HTTPS listener
  BodyReader read_body = {};  // absent: no body
};

// A body sent piece by piece (a large file) so it is never held whole: `length` bytes, each
// piece asked of `read(offset, max)`, which answers at most `max` bytes; an empty answer means
// the source failed, and the connection is cut. Pieces are read on the serving thread.
struct BodyStream {
  std::uint64_t length = 0;
  std::function<std::string(std::uint64_t offset, std::size_t max)> read;
};

struct Reply {
  int status = 200;
  std::string content_type = "text/plain";
  std::string body;
  Headers headers;                           // beyond Content-Type and Content-Length, in the order sent
  std::shared_ptr<const BodyStream> stream;  // set: the body comes from here instead of `body`
};

// ---- text rules ----

// The path up to the first "?".
std::string_view path_of(std::string_view target);
// Everything after the first "?", or "".
std::string_view query_of(std::string_view target);
// The route a path names: the path with trailing "/" removed; for a GET "/" when nothing is
// left, for a POST the empty text (which matches no route).
std::string route_text(std::string_view target, bool for_get);
// The first value of `key` in a query text, URL-decoded ("+" is a blank); absent when missing.
std::optional<std::string> query_value(std::string_view query, std::string_view key);
// "%XX" sequences decoded; "+" read as a blank only when asked (query values).
std::string url_unquote(std::string_view text, bool plus_is_space = false);
// Every byte but the unreserved ones (letters, digits, "-._~") percent-encoded.
std::string url_quote(std::string_view text);
// The value of the first cookie named `name` in a Cookie header, or absent.
std::optional<std::string> cookie_value(std::string_view header, std::string_view name);
// Trimmed of blanks and tabs at both ends.
std::string_view trim(std::string_view text);
std::string lower(std::string_view text);
// The HTTP date of `epoch_seconds` (RFC 7231, always GMT).
std::string http_date(double epoch_seconds);
// A small HTML page for an error status: "Error {status}" and the reason.
std::string error_page(int status, std::string_view reason);

}  // namespace corvale::web
