// The request handler of both listeners: one Handler per request applies the gates in their fixed
// order, runs the one route branch of the route table and writes every answer through send(). It
// scopes each data view to one robot and reads the request body at most once, within the route's
// cap (413 beyond it); a body that ends before all of it arrived is answered 400 and no route acts
// on it. An unknown /api/ route is answered in JSON, an unknown page with the error page. A
// Handler lives on the thread serving its request; the Site it reads must outlive it.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/base/errors.h"
#include "app/base/json.h"
#include "app/web/site.h"
#include "app/web/web.h"

namespace corvale::handler {

inline constexpr std::string_view SERVER_NAME = "corvale";
inline constexpr std::array<std::string_view, 5> COMPRESSIBLE = {"text/", "application/json", "application/javascript",
                                                                 "image/svg+xml", "application/xml"};
// Smaller bodies go out plain: they fit a packet or two anyway, and gzip's framing and work would
// cost more than it saves.
inline constexpr std::size_t COMPRESS_MIN_BYTES = 1024;
// The sign-in page and the icons a browser fetches for it; every other route's access is the
// one its family declares in the route table.
inline constexpr std::array<std::string_view, 4> OPEN_ROUTES = {"/login", "/favicon.ico", "/apple-touch-icon.png",
                                                                "/apple-touch-icon-precomposed.png"};
inline constexpr std::array<std::string_view, 3> AGREEMENT_OPEN = {"/favicon.ico", "/apple-touch-icon.png",
                                                                   "/apple-touch-icon-precomposed.png"};
inline constexpr std::string_view CORE_COOKIE = "corvale-core";
inline constexpr std::string_view PRIME_HEADER = "X-Corvale-Prime";

// UTF-8 bytes of the JSON text with ", " and ": " and every non-ASCII character escaped.
std::string json_bytes(const Json& payload);

// A request body no route may use. The handler answers it with status() and the text; a route
// that catches failures of its own lets it through to the handler.
class BodyFault : public Error {
 public:
  using Error::Error;
  virtual int status() const noexcept = 0;
};

// A request body over its route's cap; answered 413.
class BodyTooLarge : public BodyFault {
 public:
  using BodyFault::BodyFault;
  std::string_view kind() const noexcept override { return "body_too_large"; }
  int status() const noexcept override { return 413; }
};

// A request body that is JSON beyond what the service takes (nested too deep, a number past
// a double's range); answered 400 with the reason. A body that is not JSON at all still reads
// as the empty record.
class BodyRefused : public BodyFault {
 public:
  using BodyFault::BodyFault;
  std::string_view kind() const noexcept override { return "body_refused"; }
  int status() const noexcept override { return 400; }
};

// A request body that ended before all of it arrived (the client closed or stalled past the
// read limit); answered 400, since part of a record would be taken for the whole.
class BodyIncomplete : public BodyFault {
 public:
  using BodyFault::BodyFault;
  std::string_view kind() const noexcept override { return "body_incomplete"; }
  int status() const noexcept override { return 400; }
};

// An Origin header naming another site than the request's Host (a page of another site
// posting to this one), or the browser's own "Sec-Fetch-Site: cross-site". "null" names no
// site of ours either.
bool is_cross_site(const web::Request& request);

std::string secure_nudge_html(std::string_view origin);
std::string phone_view_link_html();
// `snippet` before the last "</body>", or appended when there is none.
std::string insert_before_body_end(std::string body, std::string_view snippet);

// A date window asked for in the query: `range`, `from`, `to`, `fromtime`, `totime`.
struct Window {
  std::optional<double> since;
  std::optional<double> until;
  std::string label;
  Json raw = Json::object();  // the five query values as given (null when absent)
};

class Handler {
 public:
  Handler(site::Site& site, web::Request& request);
  Handler(const Handler&) = delete;
  Handler& operator=(const Handler&) = delete;

  // The gate sequence (a Host that is none of this machine's names refused, 403; cross-site POSTs
  // refused; the click-through agreement for pages; the optional site sign-in) and the route
  // branch of the request's method; the answer.
  web::Reply respond();

  // ---- sending ----
  // Page bars injected into HTML, large text gzipped when the client takes it, no-store and
  // Vary on every answer.
  void send(int code, std::string body, std::string_view content_type, web::Headers extra = {});
  void send_json(int code, const Json& payload, web::Headers extra = {});
  // A body read piece by piece as it is sent (a download), never compressed.
  void send_stream(int code, std::shared_ptr<const web::BodyStream> stream, std::string_view content_type,
                   web::Headers extra = {});
  // 303 to `location` with an empty text/plain body.
  void send_redirect(std::string_view location, web::Headers extra = {});
  // The standard error page with `reason` ("Not found"); on an /api/ route, which scripts
  // read, {"ok": false, "error": reason} instead.
  void send_error(int code, std::string_view reason);
  bool worth_compressing(std::string_view content_type, std::string_view body) const;
  bool sent() const { return reply_.has_value(); }

  // ---- gates ----
  bool signed_in();
  bool agreement_pending(std::string_view route);

  // ---- scoping ----
  std::optional<std::string> robot();
  std::optional<std::string> remembered_robot();
  std::optional<std::string> scoped_serial();
  web::Headers remember_robot_header();
  std::string season() const;

  // ---- phone view ----
  bool is_a_phone() const;
  bool phone_asking_for_the_desktop() const;
  // The map page's redirect to /m: sent (and true) when the setting is on, the client is a
  // handset and it did not ask for the desktop page.
  bool send_phone_view_if_wanted();

  // ---- page bars ----
  std::optional<std::string> secure_switch_origin();
  std::string maybe_inject_secure_nudge(std::string body);
  std::string maybe_offer_the_phone_view(std::string body) const;

  // ---- the request ----
  // The JSON body as a record, read once (later calls answer the same record): empty when
  // absent, not UTF-8, not JSON or not an object. BodyTooLarge beyond the route's cap,
  // BodyRefused for JSON beyond the parser's limits, BodyIncomplete when it ended short.
  const Json& body();
  // The raw body in chunks, at most `cap` bytes (BodyTooLarge beyond). A body that ends
  // before all of it arrived throws BodyIncomplete once what came is handed over, so a route
  // must act on the chunks only after this returns; false when `sink` stopped the reading.
  // Upload routes read this way instead of body().
  bool read_raw(std::size_t cap, const web::BodySink& sink);
  // The first value of a query key, URL-decoded.
  std::optional<std::string> query(std::string_view key) const;
  // The query's date window; unreadable parts count as absent, never as an error.
  Window window() const;
  const web::Request& request() const { return request_; }
  site::Site& site() { return site_; }
  // The route text of this request (GET form: "/" for an empty path).
  const std::string& route() const { return route_; }
  const std::string& client_address() const { return request_.remote_address; }

 private:
  void do_get();
  void do_post();
  void dispatch_get();
  // Answers 403 with the address to use when the Host names none of this machine's names.
  bool refuse_foreign_host();
  // The box's permanent secure name, lower-cased; "" when it has none.
  std::string box_name();
  bool refuse_oversized_body();
  std::optional<std::size_t> content_length() const;
  // Reads a body within the JSON cap whole before its route runs and keeps it, so a route that
  // catches every failure of its own never acts on a short one.
  void keep_whole_body();
  bool stream_body(std::size_t cap, const web::BodySink& sink);

  site::Site& site_;
  web::Request& request_;
  std::string route_;
  std::size_t body_cap_ = 0;
  bool body_read_ = false;
  std::optional<std::string> kept_body_;
  bool body_parsed_ = false;
  Json body_ = Json::object();
  std::optional<web::Reply> reply_;
};

}  // namespace corvale::handler
