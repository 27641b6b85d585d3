// The live-video credentials of the maker's camera account API, and the sign-in that stores
// its session. Both answer 200 even when refusing; the credentials need the controls' sign-in
// when a control password is set, since they open the robot's camera.
#include <algorithm>
#include <cctype>
#include <string>

#include "app/base/unicode.h"
#include "app/routes/control_routes.h"
#include "app/web/auth.h"
#include "app/web/gates.h"
#include "app/web/handler.h"

namespace corvale::control_routes {

namespace {

using handler::Handler;

// The first of `keys` the reply has as a non-empty text, or "".
std::string first_text_of(const Json& reply, std::initializer_list<std::string_view> keys) {
  // The order of the keys is the order of preference. With {"token": "", "accessToken": "abc"} the
  // empty token is passed over and "abc" returned.
  for (std::string_view key : keys) {
    const auto found = reply.find(key);
    if (found != reply.end() && found->is_string() && !found->get<std::string>().empty()) {
      return found->get<std::string>();
    }
  }
  return {};
}

// "42" gives 42; an empty id, "a42" and "0" all give 1, so the result is at least 1. Eighteen
// digits always fit in 64 signed bits while nineteen may not, so the length test keeps stoll from
// throwing.
std::int64_t video_uid(const std::string& user_id) {
  // all_of is true for an empty range, hence the separate test for an empty id. The cast is needed
  // because isdigit is undefined for negative char values.
  const bool digits = !user_id.empty() && std::all_of(user_id.begin(), user_id.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c));
  });
  if (!digits || user_id.size() > 18) return 1;
  const std::int64_t uid = std::stoll(user_id);
  return uid == 0 ? 1 : uid;
}

Json camera_failure(const std::exception& e) {
  return {{"available", false}, {"reason", "error"}, {"error", detail::cut(e.what())}};
}

// One refresh when the first ask fails and a refresh token is stored: the stored access token
// may simply have run out.
Json ask_with_one_refresh(Context& context, const config::Settings& settings, const std::string& serial) {
  const std::int64_t uid = video_uid(settings.yarbo_user_id);
  try {
    return yarbo_cloud::get_agora_token(settings.yarbo_token, serial, uid, context.camera);
  } catch (const std::exception&) {
    // Without a refresh token the first failure goes on to the caller unchanged. With one, any
    // failure leads to the refresh, not just an expired token.
    if (settings.yarbo_refresh_token.empty()) throw;
  }
  // Stands outside the try, so a failure of the refresh or of the second ask reaches camera_token,
  // which reports it; there is no third ask.
  const Json session = yarbo_cloud::refresh(settings.yarbo_refresh_token, context.camera);
  std::string token = first_text_of(session, {"token", "accessToken"});
  // A refresh reply without a token keeps the old one, so an empty text never replaces it in the
  // settings.
  if (token.empty()) token = settings.yarbo_token;
  // Saved before the second ask, so the next request starts with the new token even if that ask
  // fails.
  context.settings.change_and_save_or_undo([&token](config::Settings& s) { s.yarbo_token = token; });
  return yarbo_cloud::get_agora_token(token, serial, uid, context.camera);
}

void camera_token(Context& context, Handler& h) {
  const config::Settings settings = context.settings.copy();
  const auto cookie = auth::token_from_cookie(h.request().headers.value("Cookie"));
  // Comes before the account and robot tests, so a caller who is not signed in gets 401 and learns
  // nothing of either.
  if (!gates::drive_allowed(settings, context.site.sessions, cookie)) {
    h.send_json(401, detail::refusal(SIGN_IN_TO_CONTROL));
    return;
  }
  const auto serials = context.watched_serials();
  const std::string serial = serials.empty() ? std::string() : serials.front();
  if (settings.yarbo_token.empty()) {
    h.send_json(200, {{"available", false}, {"reason", "no-login"}});
    return;
  }
  if (serial.empty()) {
    h.send_json(200, {{"available", false}, {"reason", "no-robot"}});
    return;
  }
  try {
    Json answer = ask_with_one_refresh(context, settings, serial);
    answer["available"] = true;
    h.send_json(200, answer);
  } catch (const std::exception& e) {
    h.send_json(200, camera_failure(e));
  }
}

// Only the names of the keys, never their values, because the text is shown to the page and a
// value could be a credential. At most eight are listed: the ninth ends the loop. A reply that is
// not an object gives "".
std::string reply_keys(const Json& reply) {
  std::string keys;
  int count = 0;
  if (!reply.is_object()) return keys;
  for (const auto& [key, value] : reply.items()) {
    if (count++ == 8) break;
    if (!keys.empty()) keys += ",";
    keys += key;
  }
  return keys;
}

Json session_robots(const Json& session) {
  for (std::string_view key : {"snList", "sn_list"}) {
    const auto found = session.find(key);
    if (found != session.end() && !found->is_null()) return *found;
  }
  return Json::array();
}

// The id may come as text or as a number; the number 42 is dumped to "42", the form video_uid can
// read.
std::string user_id_of(const Json& session) {
  const auto found = session.find("userId");
  if (found == session.end() || found->is_null()) return {};
  return found->is_string() ? found->get<std::string>() : found->dump();
}

Json camera_connect(Context& context, Handler& h) {
  const Json& body = h.body();
  // The type is tested first because value() with a text default throws when the stored value has
  // another type. A number thus counts as an empty entry and gets the plain refusal.
  const std::string email = unicode::trim(body.value("email", Json("")).is_string() ? body.value("email", "") : "");
  const std::string password = body.value("password", Json("")).is_string() ? body.value("password", "") : "";
  if (email.empty() || password.empty()) return detail::refusal(ENTER_ACCOUNT);
  // Another address beside the stored password would fail every cloud sign-in after this one.
  const std::string stored = context.settings.copy().yarbo_email;
  // Both sides are trimmed and case-folded, so other capitals do not make it another account. With
  // no address stored yet, any is accepted.
  if (!stored.empty() && unicode::fold_case(unicode::trim(stored)) != unicode::fold_case(email)) {
    return detail::refusal(OTHER_ACCOUNT);
  }
  try {
    const Json session = yarbo_cloud::login(email, password, context.camera);
    const std::string access = first_text_of(session, {"token", "accessToken", "access_token"});
    if (access.empty()) {
      return detail::refusal("Signed in but no token came back \xE2\x80\x94 response keys: " + reply_keys(session));
    }
    // May be empty; camera_token then cannot refresh and reports the first failure as it is.
    const std::string refresh = first_text_of(session, {"refreshToken", "refresh_token"});
    const std::string user_id = user_id_of(session);
    // All four are written in one change, so the tokens and the user id belong to the same
    // sign-in. The password is not among them.
    context.settings.change_and_save_or_undo([&](config::Settings& s) {
      s.yarbo_email = email;
      s.yarbo_token = access;
      s.yarbo_refresh_token = refresh;
      s.yarbo_user_id = user_id;
    });
    return {{"ok", true}, {"email", email}, {"robots", session_robots(session)}};
  } catch (const std::exception& e) {
    return detail::refusal(detail::cut(e.what()));
  }
}

}  // namespace

namespace detail {

void register_camera_routes(routes::Table& table, Context& context) {
  table.get("/api/camera/token", [&context](Handler& h) { camera_token(context, h); });
  table.post("/api/camera/connect", [&context](Handler& h) { h.send_json(200, camera_connect(context, h)); });
}

}  // namespace detail

}  // namespace corvale::control_routes
