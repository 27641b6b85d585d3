/*
 * Reads and saves the settings record and stores the acceptance of the agreement. A save goes
 * through fixed stages: the switches are checked, the old record is copied, then under the
 * settings lock the login fields are applied and the general fields laid over them. Only after a
 * successful save does settings_saved run, with the old copy to compare against. Clearing the
 * login is a path of its own that ignores the rest of the body.
 */
#include "app/routes/settings_routes.h"

#include <algorithm>

#include "app/base/base64.h"
#include "app/base/log.h"
#include "app/routes/body_flags.h"
#include "app/web/auth.h"
#include "app/web/handler.h"
#include "app/web/web.h"

namespace corvale::settings_routes {

namespace {

using handler::Handler;

// A login asked for without any password: nothing of the request is applied.
struct LoginRefused {};

// Credentials a blank value in the form never clears: the page shows them as "stored".
constexpr std::array<std::string_view, 3> KEPT_WHEN_BLANK = {"google_maps_key", "weather_token", "ha_password"};

template <std::size_t N>
bool among(const std::array<std::string_view, N>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// The token holds 32 random bytes. The two base64 characters with a meaning of their own in URLs
// are swapped for ones without.
std::string new_wall_token() {
  std::string token = base64::encode(auth::random_bytes(32));
  std::replace(token.begin(), token.end(), '+', '-');
  std::replace(token.begin(), token.end(), '/', '_');
  return token;
}

// True for a key whose value is null as well.
bool present(const Json& body, std::string_view key) { return body.contains(key); }

// The login switches and every general field that is a switch in the settings' own table.
bool is_switch(std::string_view key) {
  // The type of a field's default decides, so a boolean added to the general fields is checked
  // without a change here.
  static const Json defaults = config::Settings().to_dict();
  return key == "clearLogin" || key == "requireLogin" || key == "wallRequiresLogin" ||
         (among(config::GENERAL_FIELDS, key) && member_or_null(defaults, key).is_boolean());
}

// Refuses the whole save (400, naming the field) when any switch of the body is not a boolean,
// before anything of it is applied.
void check_switches(const Json& body) {
  for (const auto& [key, value] : body.items()) {
    if (is_switch(key)) body_flags::as_switch(value, key);
  }
}

// The login fields of the body; true when any was present (the record must be saved).
bool apply_login_fields(const Json& body, config::Settings& s, auth::Sessions& sessions) {
  if (present(body, "adminUser") && !body["adminUser"].is_null() && body["adminUser"].is_string()) {
    s.admin_user = std::string(web::trim(body["adminUser"].get<std::string>()));
  }
  // An empty password keeps the stored one. A new one is stored only as a hash and ends every
  // session, so those logged in with the old password must log in again.
  const Json password = member_or_null(body, "adminPassword");
  if (password.is_string() && !password.get<std::string>().empty()) {
    s.admin_password = auth::hash_password(password.get<std::string>());
    sessions.revoke_all();
  }
  if (const auto wall = body_flags::given(body, "wallRequiresLogin")) s.wall_requires_login = *wall;
  if (const auto required = body_flags::given(body, "requireLogin")) {
    const bool wanted = *required;
    // Comes after the password is handled, so a first password and the login switch can arrive in
    // one request. The user name may already be changed in `s` here, which is why the caller must
    // run this inside change_and_save_or_undo.
    if (wanted && s.admin_password.empty()) throw LoginRefused{};
    s.require_login = wanted;
    // Made only once: switching the login off and on keeps the token, so a wall display's existing
    // one stays valid.
    if (wanted && s.wall_token.empty()) s.wall_token = new_wall_token();
  }
  return present(body, "adminUser") || present(body, "adminPassword") || present(body, "requireLogin") ||
         present(body, "wallRequiresLogin");
}

// The stored record with the body's general fields over it; the robots stay as stored.
config::Settings merged(const config::Settings& s, const Json& body) {
  Json document = s.to_dict();
  for (const auto& [key, value] : body.items()) {
    // Unknown keys and those outside the general fields are passed over without an error; the
    // login fields have their own function.
    if (key == "robots" || !among(config::GENERAL_FIELDS, key) || among(KEPT_WHEN_BLANK, key)) continue;
    document[key] = value;
  }
  // Only text with something in it replaces a credential, and it is trimmed: " abc " stores "abc",
  // while "  ", null or a number leaves the stored value.
  for (std::string_view key : KEPT_WHEN_BLANK) {
    const Json value = member_or_null(body, key);
    if (value.is_string() && !web::trim(value.get<std::string>()).empty()) {
      document[std::string(key)] = std::string(web::trim(value.get<std::string>()));
    }
  }
  config::Settings next = config::Settings::from_dict(document);
  next.robots = s.robots;
  return next;
}

struct Outcome {
  bool cleared = false;
  bool restart_required = false;
  bool retention_changed = false;
  bool changed = false;  // any stored value
};

// Drops the second factor and its recovery codes along with the password, so none of them lingers
// for a login set up later.
Outcome clear_login(config::Settings& s, auth::Sessions& sessions) {
  s.require_login = false;
  s.admin_user.clear();
  s.admin_password.clear();
  s.totp_secret.clear();
  s.recovery_hashes = Json::array();
  sessions.revoke_all();
  return Outcome{.cleared = true};
}

// Names the credentials this save empties on purpose; a secret newly wiped in clear_login belongs
// in this list too.
const config::SaveOptions CLEARING_LOGIN{.clearing = {"admin_password", "totp_secret", "recovery_hashes"}};

// Everything of the save that touches the record, under the settings lock. A failed save
// puts the record back, so memory holds what the file holds.
Outcome save_settings(Context& context, const Json& body) {
  auth::Sessions& sessions = context.site.sessions;
  if (body_flags::flag(body, "clearLogin")) {
    return context.settings.change_and_save_or_undo([&](config::Settings& s) { return clear_login(s, sessions); },
                                                    CLEARING_LOGIN);
  }
  return context.settings.change_and_save_or_undo([&](config::Settings& s) {
    // Taken before the login fields are applied, so `changed` counts those as well.
    const Json stored = s.to_dict();
    // Must run before merged, which starts from `s`: a login change made after that would be lost
    // when `next` replaces the record.
    apply_login_fields(body, s, sessions);
    config::Settings next = merged(s, body);
    Outcome outcome;
    // Compared while `s` still holds the old values. Moving a port from 8080 to 8090 sets this; a
    // changed retention sets only the other flag.
    outcome.restart_required = next.port != s.port || next.bind != s.bind || next.enable_https != s.enable_https ||
                               next.https_port != s.https_port;
    outcome.retention_changed =
        next.recording_retention_days != s.recording_retention_days || next.raw_retention_days != s.raw_retention_days;
    s = std::move(next);
    outcome.changed = s.to_dict() != stored;
    return outcome;
  });
}

void post_config(Handler& h, Context& context) {
  const Json& body = h.body();
  // Stands outside the try below, so a malformed switch is not reported as a failed save.
  check_switches(body);
  Outcome outcome;
  // The save overwrites the record, so the old values must be copied first for settings_saved.
  const config::Settings before = context.settings.read([](const config::Settings& s) { return s; });
  try {
    outcome = save_settings(context, body);
  } catch (const LoginRefused&) {
    // LoginRefused is not a std::exception, so the handler below would not catch it.
    h.send_json(400, {{"ok", false}, {"message", "Set a username and password first."}});
    return;
  } catch (const std::exception& e) {
    log::named<"settings-routes">()->error("could not save the settings: {}", e.what());
    h.send_json(500, {{"ok", false},
                      {"error", "The settings could not be saved, so nothing changed: " + std::string(e.what())}});
    return;
  }
  // Nothing but the login changed, so settings_saved is not called.
  if (outcome.cleared) {
    h.send_json(200, {{"ok", true}});
    return;
  }
  context.settings_saved(before, outcome.retention_changed);
  h.send_json(200, {{"ok", true},
                    {"restartRequired", outcome.restart_required},
                    {"recording", !context.recorders.snapshot().empty()},
                    {"changed", outcome.changed}});
}

void accept_agreement(Handler& h, Context& context) {
  try {
    context.settings.change_and_save_or_undo([](config::Settings& s) { s.licence_accepted = true; });
  } catch (const std::exception& e) {
    log::named<"settings-routes">()->error("could not save license acceptance: {}", e.what());
    h.send_json(500, {{"ok", false}, {"error", "could not be saved"}});
    return;
  }
  h.send_json(200, {{"ok", true}});
}

}  // namespace

namespace detail {

void register_config_routes(routes::Table& table, Context& context) {
  table.get("/api/config", [&context](Handler& h) {
    // Sends public_dict, not the to_dict form that merged uses for the whole stored record.
    h.send_json(200, context.settings.read([](const config::Settings& s) { return s.public_dict(); }));
  });
  table.post("/api/config", [&context](Handler& h) { post_config(h, context); });
  table.post("/api/agreement/accept", [&context](Handler& h) { accept_agreement(h, context); });
}

}  // namespace detail

void register_routes(routes::Table& table, Context& context, AccountRobots account_robots) {
  detail::register_config_routes(table, context);
  detail::register_account_routes(table, context, std::move(account_robots));
  detail::register_alarm_routes(table, context);
}

}  // namespace corvale::settings_routes
