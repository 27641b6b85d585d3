/*
 * Signs the owner in through a form and manages the optional second factor. A login post passes
 * the per-address throttle first; a right password then either earns a session at once or, when an
 * authenticator is set, leaves a step in `Pending` that the following post with a code must find.
 * Enrolment works alike: the start puts a new secret in `Pending`, and only a matching code moves
 * it into the settings. `Pending` lives in memory behind its own mutex, so a restart drops
 * half-finished sign-ins and enrolments, while the credentials and recovery hashes live in the
 * settings.
 */
#include "app/routes/signin_routes.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "app/base/log.h"
#include "app/html/login_page.h"
#include "app/html/qr.h"
#include "app/web/auth.h"
#include "app/web/handler.h"
#include "app/web/web.h"

namespace corvale::signin_routes {

namespace {

using handler::Handler;

// What the server holds between requests: the enrolment secret waiting for its first code
// and, per client address, the user that passed the password step.
struct Pending {
  struct Step {
    std::string user;
    // Seconds on the monotonic clock, so a change of the computer's date neither ends nor prolongs
    // a step.
    double at = 0;
  };
  std::mutex mutex;
  std::optional<std::string> enrolment_secret;
  // Keyed by client address. The transparent comparison lets `find` take a `string_view` without
  // building a string.
  std::map<std::string, Step, std::less<>> steps;

  // Expired steps go first, then the oldest ones until there is room, so the map never exceeds its
  // cap. With 64 fresh steps one is erased, leaving 63, and the new one makes 64. A repeat from
  // the same address overwrites its step and restarts the time.
  void hold_step(const std::string& who, const std::string& user, double now) {
    std::lock_guard lock(mutex);
    std::erase_if(steps, [now](const auto& entry) { return now - entry.second.at > PENDING_STEP_S; });
    while (steps.size() >= PENDING_STEPS_HELD) {
      auto oldest = steps.begin();
      for (auto it = steps.begin(); it != steps.end(); ++it) {
        if (it->second.at < oldest->second.at) oldest = it;
      }
      steps.erase(oldest);
    }
    steps[who] = Step{user, now};
  }
  // The user of the address's step when it is still fresh.
  std::optional<std::string> step_of(std::string_view who, double now) {
    std::lock_guard lock(mutex);
    const auto found = steps.find(who);
    // A step taken at 1000 still counts at 1300 and is stale after that. A stale one is only
    // reported absent here; the next `hold_step` erases it.
    if (found == steps.end() || now - found->second.at > PENDING_STEP_S) return std::nullopt;
    return found->second.user;
  }
  void drop_step(std::string_view who) {
    std::lock_guard lock(mutex);
    if (const auto found = steps.find(who); found != steps.end()) steps.erase(found);
  }
};

struct Fields {
  std::string user;
  std::string password;
  std::string code;
};

// Clients whose address is unknown all share the key "?", and with it one throttle count and one
// pending step.
std::string client_of(const Handler& h) { return h.client_address().empty() ? "?" : h.client_address(); }

Fields read_form(Handler& h) {
  std::string text;
  h.read_raw(routes::JSON_BODY_CAP, [&text](std::string_view chunk) {
    text.append(chunk);
    return true;
  });
  // The form body has the same encoding as a query string, so the query parser reads it. A missing
  // field comes back empty.
  const auto field = [&text](std::string_view key) {
    return std::string(web::trim(web::query_value(text, key).value_or("")));
  };
  return Fields{field("user"), field("password"), field("code")};
}

void send_login(Handler& h, login_page::LoginForm form) {
  h.send(200, login_page::login_html(form), "text/html; charset=utf-8");
}

// The one place where a session is issued, reached from the password step or the code step.
// Dropping the held step makes the next sign-in start with the password again.
void grant(Handler& h, const std::string& who, Pending& pending) {
  h.site().attempts.passed(who);
  pending.drop_step(who);
  const std::string token = h.site().sessions.issue();
  h.send_redirect("/", {{"Set-Cookie", auth::cookie_header(token)}});
}

// True when the code was an unused recovery code and its removal is saved; a failed save
// throws, so the code is still there to use once.
bool spend_recovery(Handler& h, std::string_view code) {
  return h.site().settings.change_and_save_or_undo(
      [&](config::Settings& s) {
        std::vector<std::string> stored;
        for (const Json& hash : s.recovery_hashes) {
          if (hash.is_string()) stored.push_back(hash.get<std::string>());
        }
        // The lookup and the removal happen inside one settings change, so of two requests with
        // the same code the second finds its hash gone. Using the last code leaves an empty list,
        // which is why the save names this field under `clearing`.
        const auto left = auth::spend_recovery_code(code, stored);
        if (!left) return false;
        s.recovery_hashes = Json(*left);
        log::named<"signin">()->warn("a recovery code was used to sign in; {} left", left->size());
        return true;
      },
      config::SaveOptions{.clearing = {"recovery_hashes"}});
}

// A copy of the sign-in settings taken in a single read, so the three values belong together. An
// empty `hash` means no login is set, and an empty `secret` means no second factor.
struct Login {
  std::string user;
  std::string hash;
  std::string secret;
};

// Empty names never match, so a blank form cannot pass for a login whose user name is not set.
bool same_user(const Login& login, const std::string& user) {
  return !login.user.empty() && !user.empty() && auth::equal_in_constant_time(user, login.user);
}

// Accepts a code only from an address whose held password step names the same user. A wrong code
// leaves the step in place, so the owner can retype it until the step expires.
void code_step(Handler& h, const Fields& form, const Login& login, const std::string& who, Pending& pending) {
  const auto passed = pending.step_of(who, h.site().clock.monotonic());
  bool good = passed && auth::equal_in_constant_time(*passed, form.user) && same_user(login, form.user);
  if (good) {
    good = auth::check_totp(login.secret, form.code, std::nullopt, auth::TOTP_DRIFT_STEPS, h.site().clock);
    // The authenticator code is tried first because a recovery code is used up by success and
    // needs a save. If that save fails, the answer goes out here without counting a failed
    // attempt.
    if (!good) {
      try {
        good = spend_recovery(h, form.code);
      } catch (const std::exception& e) {
        log::named<"signin">()->error("could not record a spent recovery code: {}", e.what());
        send_login(h, {"The recovery code could not be recorded, so it was not used. Try again.", true, form.user});
        return;
      }
    }
  }
  if (good) {
    grant(h, who, pending);
    return;
  }
  h.site().attempts.failed(who);
  send_login(h, {"That code did not match.", true, form.user});
}

void handle_login(Handler& h, Pending& pending) {
  const Fields form = read_form(h);
  const std::string who = client_of(h);
  const double wait = h.site().attempts.wait_for(who);
  if (wait > 0) {
    // A throttled address is answered before any credential is checked. The form stays on the step
    // the owner was at, judged by whether a code was sent.
    send_login(h, {"", !form.code.empty(), form.user, wait});
    return;
  }
  const Login login = h.site().settings.read([](const config::Settings& s) {
    return Login{s.admin_user, s.admin_password, s.totp_secret};
  });
  if (login.hash.empty()) {
    send_login(h, {.no_login = true});  // nothing to check against, so no attempt is counted
    return;
  }
  // A code sent while no authenticator is set is ignored, and the password decides.
  if (!form.code.empty() && !login.secret.empty()) {
    code_step(h, form, login, who, pending);
    return;
  }
  if (!same_user(login, form.user) || !auth::check_password(form.password, login.hash)) {
    h.site().attempts.failed(who);
    send_login(h, {"Wrong username or password.", false, form.user});
    return;
  }
  if (!login.secret.empty()) {
    // The password alone is not yet a success: `attempts.passed` is called only by `grant`, after
    // the code.
    pending.hold_step(who, form.user, h.site().clock.monotonic());
    send_login(h, {"", true, form.user});
    return;
  }
  grant(h, who, pending);
}

void show_login(Handler& h) {
  const auto token = auth::token_from_cookie(h.request().headers.value("Cookie"));
  // A cookie whose session is no longer valid falls through to the form, since a redirect would
  // only send the browser away without a session.
  if (token && h.site().sessions.valid(*token)) {
    h.send_redirect("/");
    return;
  }
  const auto [user, no_login] = h.site().settings.read([](const config::Settings& s) {
    return std::pair{s.admin_user, s.admin_password.empty()};
  });
  send_login(h, {"", false, user, 0, no_login});
}

void logout(Handler& h) {
  // The session is revoked on the server as well, so a copy of the cookie stops working. The
  // browser's cookie is cleared even when it held no token.
  if (const auto token = auth::token_from_cookie(h.request().headers.value("Cookie"))) {
    h.site().sessions.revoke(*token);
  }
  h.send_redirect("/login", {{"Set-Cookie", auth::clearing_cookie()}});
}

// ---- second factor ----

Json fresh_recovery(config::Settings& s) {
  // Replaces the whole set, so earlier recovery codes stop working once the caller's change is
  // saved. Only hashes are stored; the plain codes exist just in the returned value, so the answer
  // is the one chance to show them.
  const std::vector<std::string> codes = auth::new_recovery_codes();
  Json hashes = Json::array();
  for (const std::string& code : codes) hashes.push_back(auth::hash_password(code));
  s.recovery_hashes = std::move(hashes);
  return Json(codes);
}

// A failed save answers an error and leaves the settings as they are on disk.
void send_save_failure(Handler& h, const std::exception& e) {
  log::named<"signin">()->error("could not save the sign-in settings: {}", e.what());
  h.send_json(500, {{"ok", false}, {"message", "The change could not be saved, so nothing changed."}});
}

void mfa_start(Handler& h, Pending& pending) {
  const auto login = h.site().settings.read([](const config::Settings& s) {
    return std::pair{s.admin_password, s.admin_user};
  });
  if (login.first.empty()) {
    h.send_json(400, {{"ok", false}, {"message", "Set a username and password first."}});
    return;
  }
  const std::string secret = auth::new_totp_secret();
  {
    std::lock_guard lock(pending.mutex);
    // Sign-in does not change until the code is confirmed. Starting again overwrites the waiting
    // secret, so only the latest QR code can be confirmed.
    pending.enrolment_secret = secret;
  }
  const std::string uri = auth::enrolment_uri(secret, login.second);
  h.send_json(200, {{"ok", true}, {"secret", secret}, {"uri", uri}, {"svg", qr::as_svg(uri, "M", 4, "#111", "#fff")}});
}

void mfa_confirm(Handler& h, Pending& pending) {
  const Json& body = h.body();
  const Json code = member_or_null(body, "code");
  // A JSON number is accepted too, so 123456 becomes "123456". JSON numbers cannot begin with
  // zero, so a code such as 012345 has to arrive as a string.
  const std::string typed = code.is_string() ? code.get<std::string>() : code.is_number() ? code.dump() : "";
  std::optional<std::string> secret;
  {
    std::lock_guard lock(pending.mutex);
    // Copied under the lock so that the code check and the save run without holding it.
    secret = pending.enrolment_secret;
  }
  if (!secret || !auth::check_totp(*secret, typed, std::nullopt, auth::TOTP_DRIFT_STEPS, h.site().clock)) {
    h.send_json(400, {{"ok", false},
                      {"message", "That code did not match. Check the time on this computer and on your phone."}});
    return;
  }
  Json codes;
  try {
    // The secret and its recovery codes go into one save, so neither is stored without the other.
    // If it fails, the secret stays pending and can be confirmed again.
    codes = h.site().settings.change_and_save_or_undo([&](config::Settings& s) {
      s.totp_secret = *secret;
      return fresh_recovery(s);
    });
  } catch (const std::exception& e) {
    send_save_failure(h, e);
    return;
  }
  {
    std::lock_guard lock(pending.mutex);
    // Another start may have stored a newer secret during the save. Only the secret confirmed here
    // is dropped, so the newer one can still be confirmed.
    if (pending.enrolment_secret == secret) pending.enrolment_secret.reset();
  }
  h.send_json(200, {{"ok", true}, {"recovery", codes}});
}

void mfa_recovery(Handler& h) {
  std::optional<Json> codes;
  try {
    codes = h.site().settings.change_and_save_or_undo([](config::Settings& s) -> std::optional<Json> {
      // Tested inside the change, so the authenticator cannot be switched off between the test and
      // the new codes. The empty result becomes the 400 below.
      if (s.totp_secret.empty()) return std::nullopt;
      return fresh_recovery(s);
    });
  } catch (const std::exception& e) {
    send_save_failure(h, e);
    return;
  }
  if (!codes) {
    h.send_json(400, {{"ok", false}, {"message", "Set up an authenticator first."}});
    return;
  }
  h.send_json(200, {{"ok", true}, {"recovery", *codes}});
}

void mfa_off(Handler& h) {
  try {
    // Both fields are emptied in one save. With no secret stored, `handle_login` grants a session
    // on the password alone.
    h.site().settings.change_and_save_or_undo(
        [](config::Settings& s) {
          s.totp_secret.clear();
          s.recovery_hashes = Json::array();
        },
        config::SaveOptions{.clearing = {"totp_secret", "recovery_hashes"}});
  } catch (const std::exception& e) {
    send_save_failure(h, e);
    return;
  }
  h.send_json(200, {{"ok", true}});
}

}  // namespace

void register_routes(routes::Table& table) {
  // One `Pending` is shared by the login, start and confirm handlers and lives as long as they do.
  // The other routes work from the settings and sessions alone.
  auto pending = std::make_shared<Pending>();
  table.get("/login", show_login);
  table.post("/login", [pending](Handler& h) { handle_login(h, *pending); });
  table.post("/logout", logout);
  table.post("/api/mfa/start", [pending](Handler& h) { mfa_start(h, *pending); });
  table.post("/api/mfa/confirm", [pending](Handler& h) { mfa_confirm(h, *pending); });
  table.post("/api/mfa/recovery", mfa_recovery);
  table.post("/api/mfa/off", mfa_off);
}

}  // namespace corvale::signin_routes
