// The owner's control family: status, the control switch and password, sign-in and sign-out,
// and the commands behind them.
#include "app/routes/control_routes.h"

#include <optional>
#include <string>

#include "app/base/log.h"
#include "app/html/login_page.h"
#include "app/routes/body_flags.h"
#include "app/web/auth.h"
#include "app/web/gates.h"
#include "app/web/handler.h"

namespace corvale::control_routes {

namespace detail {

// Requests pass a fixed order of gates before they act. Status, sign-in and commands look at the
// control switch first, and the session or password after it. A right password gives a session
// whose token travels in a cookie, and later requests read it back to be let through to
// run_control. The session store and the attempt counter on the site are shared by all requests,
// so a changed password or a switch-off ends everybody's sign-in at once. Handlers work on a copy
// of the settings, taken anew for each request.
std::string cut(std::string_view text) {
  std::size_t end = 0;
  std::size_t characters = 0;
  while (end < text.size() && characters < ERROR_CHARS) {
    // A UTF-8 continuation byte has the form 10xxxxxx, so it is taken along with its lead byte and
    // not counted. For the two bytes C3 A9 (one accented letter) end moves by two and characters
    // by one, and the cut cannot fall between them.
    ++end;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    ++characters;
  }
  return std::string(text.substr(0, end));
}

Json refusal(std::string_view error) { return Json{{"ok", false}, {"error", error}}; }

// Also the key of the attempt counter, so all clients without an address share the one count under
// "unknown".
std::string address_of(const handler::Handler& h) {
  return h.client_address().empty() ? "unknown" : h.client_address();
}

// The wait is looked up before the password is compared, so even the right password gets 429 until
// the wait is over, and a request turned away like this adds no failure. After answered the caller
// must send nothing more. Callers come here only once they have seen that a password is stored.
PasswordCheck check_control_password(Context& context, handler::Handler& h, std::string_view password) {
  const std::string who = address_of(h);
  if (const double wait = context.site.attempts.wait_for(who); wait > 0) {
    h.send_json(429, refusal(login_page::wait_sentence(wait)));
    return PasswordCheck::answered;
  }
  if (!auth::check_password(password, context.settings.copy().control_password)) {
    context.site.attempts.failed(who);
    return PasswordCheck::wrong;
  }
  context.site.attempts.passed(who);
  return PasswordCheck::right;
}

}  // namespace detail

namespace {

using handler::Handler;

// Both the registered prefix and the length owner_command cuts off the route, so the two cannot
// drift apart.
constexpr std::string_view ACTION_PREFIX = "/api/control/";

std::optional<std::string> cookie_session(Handler& h) {
  return auth::token_from_cookie(h.request().headers.value("Cookie"));
}

bool holds_session(Handler& h) {
  const auto token = cookie_session(h);
  return token && h.site().sessions.valid(*token);
}

bool controls_allowed(Context& context, Handler& h) {
  return gates::drive_allowed(context.settings.copy(), context.site.sessions, cookie_session(h));
}

// A missing key and a value of another type both give "": a password sent as the number 1234
// counts as none given.
std::string body_text(const Json& body, std::string_view key) {
  const auto found = body.find(key);
  return found != body.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// ---- status ----

Json robots_listed(const config::Settings& settings) {
  // Starts as an array, so that with no active robot the page gets [] and not null.
  Json robots = Json::array();
  for (const auto& robot : settings.active_robots()) {
    robots.push_back(
        {{"serial", robot.serial}, {"label", robot.name.empty() ? robot.host : robot.name}, {"host", robot.host}});
  }
  return robots;
}

// Builds links for their effect on the fleet's status; the returned links are not used. The try
// stands inside the loop so that one unreachable robot does not keep the others from being linked.
void open_every_link(Context& context, const config::Settings& settings) {
  if (!context.fleet) return;
  for (const auto& robot : settings.active_robots()) {
    try {
      context.fleet->get(robot.host, robot.serial, static_cast<int>(robot.port));
    } catch (const std::exception& e) {
      log::named<"control">()->debug("no control link to {}: {}", robot.label(), e.what());
    }
  }
}

void control_status(Context& context, Handler& h) {
  const config::Settings settings = context.settings.copy();
  const bool enabled = gates::drive_enabled(settings);
  // False while the switch is off, even for a caller with a valid cookie, which also keeps the
  // machines out of the answer.
  const bool signed_in = enabled && controls_allowed(context, h);
  Json answer = {{"enabled", enabled},
                 {"passwordSet", !settings.control_password.empty()},
                 {"signedIn", signed_in},
                 {"robots", robots_listed(settings)},
                 {"units", settings.units},
                 {"maxLinear", control::MAX_LINEAR},
                 {"maxAngular", control::MAX_ANGULAR},
                 {"deadmanSeconds", control::DEADMAN_S}};
  if (signed_in) {
    // Links are opened before the fleet's status is read, so this same answer can already show
    // them. Without live=1 a poll opens none.
    if (h.query("live") == "1") open_every_link(context, settings);
    answer["machines"] = context.fleet ? context.fleet->status() : Json::array();
  }
  h.send_json(200, answer);
}

// ---- settings ----

// With a control password set, whoever clears or replaces it or switches control on must hold
// a session; switching off only stops things, so anyone may.
bool settings_need_session(bool enabled, bool clear, const std::string& password, const config::Settings& settings) {
  // While no password is stored there is nothing to sign in with, so the first password can be set
  // without a session.
  if (settings.control_password.empty()) return false;
  if (clear || !password.empty()) return true;
  // Sending enabled again while control is already on changes nothing and needs no session; only
  // the step from off to on does.
  return enabled && !settings.control_enabled;
}

void change_control_settings(Context& context, Handler& h) {
  const Json& body = h.body();
  const bool enabled = body_flags::flag(body, "enabled");
  const bool clear = body_flags::flag(body, "clearPassword");
  const std::string password = body_text(body, "password");
  if (settings_need_session(enabled, clear, password, context.settings.copy()) && !holds_session(h)) {
    h.send_json(401, detail::refusal(SIGN_IN_TO_CONTROL));
    return;
  }
  // The robots are halted before the change is saved, so a slow or failing save cannot hold up the
  // stop.
  if (!enabled && context.fleet) context.fleet->halt_all();
  // Clearing wins over a new password sent with it: the hash stays empty. With neither given, the
  // stored password is left as it is.
  const std::string hash = !clear && !password.empty() ? auth::hash_password(password) : std::string();
  context.settings.change_and_save_or_undo([&](config::Settings& s) {
    if (clear) {
      s.control_password.clear();
    } else if (!hash.empty()) {
      s.control_password = hash;
    }
    s.control_enabled = enabled;
  });
  // Comes after the save, so a save that throws leaves the sessions alone. The caller's own
  // session ends too; merely switching control on ends none.
  if (clear || !hash.empty() || !enabled) context.site.sessions.revoke_all();
  h.send_json(200, {{"ok", true}, {"enabled", enabled}});
}

// ---- sign-in ----

void control_login(Context& context, Handler& h) {
  const config::Settings settings = context.settings.copy();
  if (!gates::drive_enabled(settings)) {
    h.send_json(404, detail::refusal(SWITCHED_OFF));
    return;
  }
  // Without a stored password there is nothing to check, so the answer is ok and no cookie is set.
  if (settings.control_password.empty()) {
    h.send_json(200, {{"ok", true}});
    return;
  }
  const detail::PasswordCheck check = detail::check_control_password(context, h, body_text(h.body(), "password"));
  // The 429 has already gone out; another answer here would be a second one to the same request.
  if (check == detail::PasswordCheck::answered) return;
  if (check == detail::PasswordCheck::wrong) {
    log::named<"control">()->warn("failed control login from {}", detail::address_of(h));
    h.send_json(401, detail::refusal(WRONG_PASSWORD));
    return;
  }
  h.send_json(200, {{"ok", true}}, {{"Set-Cookie", auth::cookie_header(context.site.sessions.issue())}});
}

// Ends only the session of this cookie, whatever the control switch says. The cookie is cleared
// even if it held no token.
void control_logout(Handler& h) {
  if (const auto token = cookie_session(h)) h.site().sessions.revoke(*token);
  h.send_json(200, {{"ok", true}}, {{"Set-Cookie", auth::clearing_cookie()}});
}

// ---- commands ----

void owner_command(Context& context, Handler& h) {
  // "/api/control/blades" gives "blades". The route was matched by this prefix, so it is long
  // enough for substr.
  const std::string action = h.route().substr(ACTION_PREFIX.size());
  if (!gates::drive_enabled(context.settings.copy())) {
    h.send_json(404, detail::refusal(SWITCHED_OFF));
    return;
  }
  if (!controls_allowed(context, h)) {
    h.send_json(401, detail::refusal(SIGN_IN_TO_CONTROL));
    return;
  }
  const Outcome outcome = run_control(context, action, h.body());
  h.send_json(outcome.status, outcome.body);
}

}  // namespace

namespace detail {

void register_owner_routes(routes::Table& table, Context& context) {
  table.get("/api/control/status", [&context](Handler& h) { control_status(context, h); });
  table.post("/api/control/settings", [&context](Handler& h) { change_control_settings(context, h); });
  table.post("/api/control/login", [&context](Handler& h) { control_login(context, h); });
  table.post("/api/control/logout", [](Handler& h) { control_logout(h); });
  table.post_prefix(std::string(ACTION_PREFIX), [&context](Handler& h) { owner_command(context, h); });
}

}  // namespace detail

void register_routes(routes::Table& table, Context& context) {
  detail::register_owner_routes(table, context);
  detail::register_home_assistant_routes(table, context);
  detail::register_record_routes(table, context);
  detail::register_camera_routes(table, context);
}

}  // namespace corvale::control_routes
