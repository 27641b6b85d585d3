/*
 * Turns one web::Request into one web::Reply. The constructor fixes the route, respond() runs the
 * Host check and then the GET or POST gates, and the first gate that answers ends the sequence
 * before a route branch runs. Answers are stored in reply_, which respond() moves out at the end,
 * so a Handler serves a single call. Body reading shares body_cap_, body_read_ and kept_body_: the
 * POST path sets the cap first, small bodies are kept whole before the branch runs, and body
 * problems travel as BodyFault exceptions back to respond().
 */
#include "app/web/handler.h"

#include <algorithm>

#include "app/base/gzip.h"
#include "app/base/json_text.h"
#include "app/base/log.h"
#include "app/base/num_text.h"
#include "app/base/version.h"
#include "app/host/tls.h"
#include "app/html/agreement_page.h"
#include "app/html/login_page.h"
#include "app/web/host_check.h"

namespace corvale::handler {

namespace {

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// The host and port of an origin ("http://h:1" -> "h:1"), a default port dropped.
std::string authority_of_origin(std::string_view origin) {
  const auto scheme_end = origin.find("://");
  if (scheme_end == std::string_view::npos) return "";
  const std::string scheme = web::lower(origin.substr(0, scheme_end));
  std::string authority = web::lower(origin.substr(scheme_end + 3));
  while (!authority.empty() && authority.back() == '/') authority.pop_back();
  const std::string default_port = scheme == "https" ? ":443" : ":80";
  if (authority.ends_with(default_port)) authority.resize(authority.size() - default_port.size());
  return authority;
}

// A Host header carries no scheme, so `secure` decides which port is the default. The result must
// have the same form as authority_of_origin gives, as the two are compared as text.
std::string authority_of_host(std::string_view host, bool secure) {
  std::string authority = web::lower(web::trim(host));
  const std::string default_port = secure ? ":443" : ":80";
  if (authority.ends_with(default_port)) authority.resize(authority.size() - default_port.size());
  return authority;
}

}  // namespace

std::string json_bytes(const Json& payload) { return json_text::spaced(payload); }

bool is_cross_site(const web::Request& request) {
  // Browsers say so themselves, also on requests that carry no Origin.
  if (web::lower(web::trim(request.headers.value("Sec-Fetch-Site"))) == "cross-site") return true;
  const auto origin = request.headers.get("Origin");
  // A request with neither header passes, so clients that send no Origin can still post.
  if (!origin) return false;
  const std::string from = authority_of_origin(web::trim(*origin));
  return from.empty() || from != authority_of_host(request.headers.value("Host"), request.secure);
}

Handler::Handler(site::Site& site, web::Request& request)
    : site_(site), request_(request), route_(web::route_text(request.target, true)) {}

web::Reply Handler::respond() {
  try {
    if (refuse_foreign_host()) {
      // answered
    } else if (request_.method == "POST") {
      do_post();
    } else {
      do_get();
    }
  } catch (const BodyFault& e) {
    // A route may have answered before the fault was thrown; that answer stands.
    if (!sent()) send_json(e.status(), {{"ok", false}, {"error", e.what()}});
  }
  if (!sent()) {
    log::named<"handler">()->error("the route {} {} sent no answer", request_.method, route_);
    send_error(500, "Internal error");
  }
  return std::move(*reply_);
}

// ---- gate sequences ----

bool Handler::refuse_foreign_host() {
  const auto host = request_.headers.get("Host");
  if (host_check::allowed(host, [] { return host_check::machine_names(tls::host_name()); })) return false;
  // The box's own secure name is looked up only for the names left, as it costs more.
  const auto name = host_check::name_of(host.value_or(""));
  if (name && *name == box_name()) return false;
  const bool secure = request_.secure;
  // The port the connection came in on is preferred for the suggested address; the site's
  // configured port for the same scheme is the fallback.
  const int port = request_.local_port > 0 ? request_.local_port : secure ? site_.https_port() : site_.web_port.load();
  const std::string address = host_check::address_to_use(secure ? "https" : "http", request_.local_address, port);
  log::named<"handler">()->debug("refused a request for {} from {}", *host, request_.remote_address);
  send(403, host_check::refusal(*host, address), "text/plain; charset=utf-8", {{"X-Content-Type-Options", "nosniff"}});
  return true;
}

std::string Handler::box_name() {
  try {
    const std::string install_id = site_.settings.read([](const config::Settings& s) { return s.install_id; });
    return web::lower(site_.services.certificates->box_fqdn(install_id));
  } catch (const std::exception&) {
    // A failed lookup counts as having no such name, so the Host is refused with a 403 and the
    // request does not fail on the exception.
    return "";
  }
}

void Handler::do_get() {
  // Requests carrying a non-empty prime header do not count as a view. The time is stored before
  // the gates, so a visit that only reaches the agreement or sign-in page counts too.
  if (request_.headers.value(PRIME_HEADER).empty()) site_.last_view.store(site_.clock.monotonic());
  if (agreement_pending(route_)) {
    send(200, agreement_page::render(VERSION), "text/html; charset=utf-8");
    return;
  }
  // Reached only once the agreement is no longer pending, so an old link to its page leads to the
  // start page.
  if (route_ == "/agreement") {
    send_redirect("/");
    return;
  }
  if (!signed_in()) {
    // Scripts get a 401 they can test for, while a page request gets the sign-in form itself with
    // status 200.
    if (route_.starts_with("/api/")) {
      send_json(401, {{"error", "sign in"}});
    } else {
      const auto user = site_.settings.read([](const config::Settings& s) { return s.admin_user; });
      send(200, login_page::login_html({.user = user}), "text/html; charset=utf-8");
    }
    return;
  }
  dispatch_get();
}

void Handler::dispatch_get() {
  const routes::Branch* branch = site_.routes.find_get(route_);
  if (branch == nullptr) {
    send_error(404, "Not found");
    return;
  }
  (*branch)(*this);
}

void Handler::do_post() {
  if (is_cross_site(request_)) {
    send_json(403, {{"ok", false}, {"error", "This request came from another site, so it was refused."}});
    return;
  }
  const std::string route = web::route_text(request_.target, false);
  const routes::PostRoute* entry = site_.routes.find_post(route);
  // Set before any gate can read or refuse the body. An unknown route gets the JSON cap, and its
  // 404 comes only after the gates, so a client that is not signed in sees 401 for it.
  body_cap_ = entry != nullptr ? entry->body_cap : routes::JSON_BODY_CAP;
  if (refuse_oversized_body()) return;
  // Both must work before the gates are passed: "/login" would be held back by the pending
  // agreement, and accepting the agreement could be held back by the sign-in. The cross-site and
  // size checks above still apply to them.
  const bool before_gates = route == "/login" || route == "/api/agreement/accept";
  if (!before_gates && agreement_pending(route)) {
    send_json(403, {{"ok", false}, {"error", "the license agreement must be accepted first"}});
    return;
  }
  if (!before_gates && !signed_in()) {
    send_json(401, {{"error", "sign in"}});
    return;
  }
  if (entry == nullptr) {
    send_error(404, "Not found");
    return;
  }
  // Larger bodies are uploads, which their routes stream.
  if (entry->body_cap <= routes::JSON_BODY_CAP) keep_whole_body();
  entry->branch(*this);
}

bool Handler::agreement_pending(std::string_view route) {
  // API routes are never held for the agreement; only pages are, apart from the icons a browser
  // fetches by itself.
  if (route.starts_with("/api/") || listed(AGREEMENT_OPEN, route)) return false;
  return !site_.settings.read([](const config::Settings& s) { return s.licence_accepted; });
}

bool Handler::signed_in() {
  struct Lock {
    bool on;
    bool wall_requires_login;
    std::string wall_token;
  };
  // The values are copied in one read, so the checks below work on a single state of the settings.
  // The lock is on only when a password is set as well; requiring a login without one leaves the
  // site open.
  const Lock lock = site_.settings.read([](const config::Settings& s) {
    return Lock{s.require_login && !s.admin_password.empty(), s.wall_requires_login, s.wall_token};
  });
  if (!lock.on) return true;
  const routes::Access access = site_.routes.access(route_);
  if (listed(OPEN_ROUTES, route_) || access == routes::Access::open) return true;
  const auto token = auth::token_from_cookie(request_.headers.value("Cookie"));
  if (token && site_.sessions.valid(*token)) return true;
  // From here on only wall routes can still pass: freely when the wall needs no login, otherwise
  // with the right `token` in the query.
  if (access != routes::Access::wall) return false;
  if (!lock.wall_requires_login) return true;
  const auto given = query("token");
  // An unset wall token matches nothing, not even an empty `token`. The comparison takes constant
  // time so that its duration does not tell how much of a guess was right.
  return !lock.wall_token.empty() && given && !given->empty() && auth::equal_in_constant_time(*given, lock.wall_token);
}

// ---- sending ----

void Handler::send(int code, std::string body, std::string_view content_type, web::Headers extra) {
  // The page bars go in before compression, since they are inserted into the HTML text. Error
  // pages and other non-200 answers go without them.
  if (code == 200 && content_type.starts_with("text/html")) {
    try {
      body = maybe_inject_secure_nudge(std::move(body));
    } catch (const std::exception& e) {
      log::named<"handler">()->debug("could not add the secure-address bar: {}", e.what());
    }
    try {
      body = maybe_offer_the_phone_view(std::move(body));
    } catch (const std::exception& e) {
      log::named<"handler">()->debug("could not add the phone-view link: {}", e.what());
    }
  }
  bool compressed = false;
  if (worth_compressing(content_type, body)) {
    try {
      std::string packed = gzip::compress(body, 6);
      // Gzip is used only when it shrinks the body; otherwise the plain text goes out without
      // Content-Encoding.
      if (packed.size() < body.size()) {
        body = std::move(packed);
        compressed = true;
      }
    } catch (const std::exception& e) {
      log::named<"handler">()->debug("could not compress a response: {}", e.what());
    }
  }
  web::Reply reply;
  reply.status = code;
  reply.content_type = std::string(content_type);
  reply.body = std::move(body);
  reply.headers.add("Cache-Control", "no-store");
  if (compressed) reply.headers.add("Content-Encoding", "gzip");
  // Sent on plain answers too, because the same address may be answered either way depending on
  // Accept-Encoding.
  reply.headers.add("Vary", "Accept-Encoding");
  for (const auto& [name, value] : extra.pairs()) reply.headers.add(name, value);
  // A later call replaces an earlier answer, as nothing leaves before respond() returns.
  reply_ = std::move(reply);
}

void Handler::send_stream(int code, std::shared_ptr<const web::BodyStream> stream, std::string_view content_type,
                          web::Headers extra) {
  web::Reply reply;
  reply.status = code;
  reply.content_type = std::string(content_type);
  reply.stream = std::move(stream);
  reply.headers.add("Cache-Control", "no-store");
  reply.headers.add("Vary", "Accept-Encoding");
  for (const auto& [name, value] : extra.pairs()) reply.headers.add(name, value);
  reply_ = std::move(reply);
}

void Handler::send_json(int code, const Json& payload, web::Headers extra) {
  send(code, json_bytes(payload), "application/json", std::move(extra));
}

void Handler::send_redirect(std::string_view location, web::Headers extra) {
  web::Headers headers{{"Location", std::string(location)}};
  for (const auto& [name, value] : extra.pairs()) headers.add(name, value);
  // A 303 makes the browser fetch the new location with GET, also after a POST.
  send(303, "", "text/plain", std::move(headers));
}

void Handler::send_error(int code, std::string_view reason) {
  if (route_.starts_with("/api/")) {
    send_json(code, {{"ok", false}, {"error", reason}});
    return;
  }
  send(code, web::error_page(code, reason), "text/html; charset=utf-8");
}

bool Handler::worth_compressing(std::string_view content_type, std::string_view body) const {
  if (body.size() < COMPRESS_MIN_BYTES) return false;
  // Matching by prefix lets types with parameters through, such as "application/json;
  // charset=utf-8".
  const bool text = std::any_of(COMPRESSIBLE.begin(), COMPRESSIBLE.end(),
                                [&](std::string_view prefix) { return content_type.starts_with(prefix); });
  return text && web::lower(request_.headers.value("Accept-Encoding")).find("gzip") != std::string::npos;
}

// ---- the body ----

std::optional<std::size_t> Handler::content_length() const {
  const auto header = request_.headers.get("Content-Length");
  if (!header) return std::nullopt;
  const auto parsed = num_text::parse_integer(*header);
  if (!parsed || *parsed < 0) return std::nullopt;
  return static_cast<std::size_t>(*parsed);
}

namespace {

std::string too_large_text(std::size_t cap) {
  // Whole KiB, rounded down: a cap of 1536 bytes is reported as 1 KiB.
  return "The request is too large: at most " + std::to_string(cap / 1024) + " KiB can be sent here.";
}

std::string incomplete_text(std::size_t seen, std::optional<std::size_t> length) {
  if (!length) return "the request body ended after " + std::to_string(seen) + " bytes, before its last chunk";
  return "the request body ended after " + std::to_string(seen) + " of " + std::to_string(*length) + " bytes";
}

}  // namespace

bool Handler::refuse_oversized_body() {
  const auto length = content_length();
  if (!length || *length <= body_cap_) return false;
  // Answered at once, before any of the body is read: the listener drops what the client
  // still sends while it closes, so the client reads this answer.
  body_read_ = true;
  send_json(413, {{"ok", false}, {"error", too_large_text(body_cap_)}});
  return true;
}

void Handler::keep_whole_body() {
  std::string text;
  stream_body(body_cap_, [&text](std::string_view chunk) {
    text.append(chunk);
    return true;
  });
  kept_body_ = std::move(text);
}

bool Handler::read_raw(std::size_t cap, const web::BodySink& sink) {
  // Without a kept body the chunks come straight from the connection, as for uploads. A kept one
  // is handed over in a single piece, and an empty one never reaches the sink.
  if (!kept_body_) return stream_body(cap, sink);
  if (kept_body_->size() > cap) throw BodyTooLarge(too_large_text(cap));
  return kept_body_->empty() || sink(*kept_body_);
}

bool Handler::stream_body(std::size_t cap, const web::BodySink& sink) {
  // The connection can be read only once; a second call reports success without handing over
  // anything.
  if (body_read_) return true;
  body_read_ = true;
  if (!request_.read_body) return true;
  std::size_t seen = 0;
  bool too_large = false;
  bool stopped = false;
  const bool ended = request_.read_body([&](std::string_view chunk) {
    seen += chunk.size();
    // Checked before the chunk is passed on, so the sink never holds more than `cap` bytes. With a
    // cap of 10 and chunks of 6 and 5, the second brings the count to 11 and is dropped, though
    // the first was already delivered.
    if (seen > cap) {
      too_large = true;
      return false;
    }
    stopped = !sink(chunk);
    return !stopped;
  });
  // The order matters: stopping for either reason also ends the reading early, and must not be
  // mistaken for a body that came up short.
  if (too_large) throw BodyTooLarge(too_large_text(cap));
  if (stopped) return false;
  const auto length = content_length();
  // Even a reader that reports a normal end is checked against the declared length, when there is
  // one.
  if (!ended || (length && seen < *length)) throw BodyIncomplete(incomplete_text(seen, length));
  return true;
}

const Json& Handler::body() {
  if (body_parsed_) return body_;
  body_parsed_ = true;
  std::string text;
  // The cap is still 0 on a GET, where do_post never set it, so the JSON cap stands in.
  read_raw(body_cap_ == 0 ? routes::JSON_BODY_CAP : body_cap_, [&text](std::string_view chunk) {
    text.append(chunk);
    return true;
  });
  if (text.empty() || !json_text::is_utf8(text)) return body_;
  try {
    Json parsed = json_text::parse(text);
    // Valid JSON that is an array, string or number is dropped, so routes can count on an object.
    if (parsed.is_object()) body_ = std::move(parsed);
  } catch (const json_text::BeyondLimits& e) {
    // JSON the service cannot hold: say so rather than run the route on an empty record.
    throw BodyRefused(std::string("The request could not be read: ") + e.what() + ".");
  } catch (const ValueError&) {
    // Not JSON: the empty record, as for a missing body.
  }
  return body_;
}

std::optional<std::string> Handler::query(std::string_view key) const {
  return web::query_value(web::query_of(request_.target), key);
}

}  // namespace corvale::handler
