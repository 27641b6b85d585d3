// The robot maker's account routes: first-run sign-in, robot list refresh, the map editor's
// account login and logout, and renaming and forgetting a robot.
#include <algorithm>
#include <set>

#include "app/base/json_text.h"
#include "app/base/log.h"
#include "app/base/unicode.h"
#include "app/base/version.h"
#include "app/robot/reaching.h"
#include "app/routes/settings_routes.h"
#include "app/web/handler.h"
#include "app/web/web.h"

namespace corvale::settings_routes {

namespace {

using handler::Handler;

constexpr std::string_view SIGNED_IN_WHY = "signed in to Yarbo";
constexpr std::string_view ENTER_ACCOUNT = "Enter your Yarbo email and password.";

using config::Account;

// A missing member and one of another type both read as empty, so a serial sent as the number 123
// counts as not given. The callers need only one test for absence.
std::string text_member(const Json& body, std::string_view key) {
  const Json value = member_or_null(body, key);
  return value.is_string() ? value.get<std::string>() : "";
}

// The e-mail (trimmed) and password of the body, or absent when either is missing.
std::optional<Account> account_of(Handler& h) {
  // Only the e-mail is trimmed. The password goes on exactly as typed, since spaces at its ends
  // may belong to it.
  Account account{std::string(web::trim(text_member(h.body(), "email"))), text_member(h.body(), "password")};
  if (!account.complete()) return std::nullopt;
  return account;
}

// The serials of the account, or absent after answering the owner's words for the failure.
std::optional<std::vector<std::string>> list_or_explain(Handler& h, const AccountRobots& list, const Account& account) {
  try {
    // This runs the AccountRobots function from registration, which for the cloud means a full
    // sign-in over the network. The callers get here before they open a settings change, so the
    // settings lock is not held while the cloud answers.
    return list(account.email, account.password);
  } catch (const std::exception& e) {
    log::named<"settings-routes">()->warn("could not reach Yarbo: {}", e.what());
    // Status 200 with `ok` false means the request itself was handled and the account check
    // failed. The answer has gone out by the time absent is returned, so a caller must return
    // without sending another.
    h.send_json(
        200, {{"ok", false}, {"blame", std::string(reaching::blame(e))}, {"error", std::string(reaching::explain(e))}});
    return std::nullopt;
  }
}

// The body's account and its robots, or absent after answering why not.
std::optional<std::pair<Account, std::vector<std::string>>> checked_account(Handler& h, const AccountRobots& list) {
  // The body is checked before the cloud is asked, so an incomplete form costs no sign-in attempt
  // at the maker. The account is returned along with the serials so that the caller saves exactly
  // the credentials that were just tried.
  const auto account = account_of(h);
  if (!account) {
    h.send_json(200, {{"ok", false}, {"error", ENTER_ACCOUNT}});
    return std::nullopt;
  }
  auto serials = list_or_explain(h, list, *account);
  if (!serials) return std::nullopt;
  return std::pair{*account, std::move(*serials)};
}

// Serials not yet configured, in the cloud's order, appended as robots without an address;
// the list is kept to its first MAX_ROBOTS. The serials added.
std::vector<std::string> add_robots(config::Settings& s, const std::vector<std::string>& serials) {
  std::vector<std::string> added;
  for (const std::string& serial : serials) {
    // Matching is by serial alone. A robot already configured keeps its address, name and enabled
    // flag, and one configured by address without a serial does not count as known.
    const bool known = std::any_of(s.robots.begin(), s.robots.end(),
                                   [&serial](const config::Robot& robot) { return robot.serial == serial; });
    if (known || serial.empty() || std::find(added.begin(), added.end(), serial) != added.end()) continue;
    s.robots.push_back(config::Robot{.host = "", .serial = serial, .name = "", .enabled = true});
    added.push_back(serial);
  }
  if (s.robots.size() > config::MAX_ROBOTS) s.robots.resize(config::MAX_ROBOTS);
  return added;
}

// Runs `change` on the settings and saves them, returning true on success. On an exception it logs
// the cause and answers 500 itself, so a caller that gets false must return at once and must not
// carry on with steps that rely on the saved values.
bool save_or_explain(Handler& h, Context& context, const std::function<void(config::Settings&)>& change,
                     config::SaveOptions options = {}) {
  try {
    context.settings.change_and_save_or_undo(change, std::move(options));
    return true;
  } catch (const std::exception& e) {
    log::named<"settings-routes">()->error("could not save the account settings: {}", e.what());
    h.send_json(500,
                {{"ok", false}, {"error", "The settings could not be saved on this computer, so nothing changed."}});
    return false;
  }
}

// What every change of account is followed by: the control links on the new account, a
// fresh map-editor connection, and recorders that stopped on an error started again.
void follow_account_change(Context& context) {
  // Call this only after the new account is saved, because the control fleet signs in with the
  // stored account and would otherwise use the old one.
  context.refresh_control_session();
  context.services.map_editing->reset();
  context.restart_stopped_recorders(std::string(SIGNED_IN_WHY));
}

// Brings the recorders in step with the saved settings, starting new ones only when `auto_start`
// is on, then invalidates the yard. The result tells whether the recorder set changed. The flag is
// copied out by the read first, so the sync does not run inside it. The yard is fetched through
// its function at call time because it is built after the routes are registered.
bool sync_and_invalidate(Context& context) {
  const bool auto_start = context.settings.read([](const config::Settings& s) { return s.auto_start; });
  const bool changed = context.sync_services(auto_start);
  context.yard().invalidate();
  return changed;
}

// First-run sign-in. The account is proved by listing its robots, then credentials and robots go
// into one save, and only then do the running parts follow. Any failure before the save leaves the
// stored account untouched.
void sign_in(Handler& h, Context& context, const AccountRobots& list) {
  const auto checked = checked_account(h, list);
  if (!checked) return;
  const auto& [account, serials] = *checked;
  // An account without robots is refused here and not stored, whereas `editor_login` accepts one.
  if (serials.empty()) {
    h.send_json(200, {{"ok", false}, {"error", "That account has no robots on it."}});
    return;
  }
  // Credentials and robots change in the same save, so a failure cannot leave the new account
  // stored without its robots.
  const bool saved = save_or_explain(h, context, [&](config::Settings& s) {
    s.yarbo_email = account.email;
    s.yarbo_password = account.password;
    add_robots(s, serials);
  });
  if (!saved) return;
  follow_account_change(context);
  const bool changed = sync_and_invalidate(context);
  // These values are read after the sync, so `recording` reflects the recorders as they are now.
  // With `auto_start` off it can be false although the sign-in succeeded.
  h.send_json(200, {{"ok", true},
                    {"configured", context.settings.read([](const config::Settings& s) { return s.configured(); })},
                    {"recording", !context.recorders.snapshot().empty()},
                    {"changed", changed},
                    {"robots", serials}});
}

// Asks the cloud again with the stored account, so the request needs no credentials. Robots that
// the account no longer lists stay configured, since `add_robots` only looks for new serials.
void refresh_robots(Handler& h, Context& context, const AccountRobots& list) {
  // The account is copied out of the read, so the slow cloud call below works on its own copy and
  // other requests can still use the settings.
  const std::optional<Account> account = context.settings.read([](const config::Settings& s) {
    return s.has_account() ? std::optional(s.account()) : std::nullopt;
  });
  if (!account) {
    h.send_json(200, {{"ok", false}, {"error", "Sign in to your Yarbo account first."}});
    return;
  }
  std::vector<std::string> serials;
  try {
    serials = list(account->email, account->password);
  } catch (const std::exception& e) {
    log::named<"settings-routes">()->warn("could not reach Yarbo: {}", e.what());
    h.send_json(200, {{"ok", false}, {"error", "Could not ask Yarbo: " + std::string(e.what()).substr(0, 160)}});
    return;
  }
  std::vector<std::string> added;
  const bool saved = save_or_explain(h, context, [&](config::Settings& s) { added = add_robots(s, serials); });
  if (!saved) return;
  // With no new serial there is nothing for the recorders or the yard to follow, so both are left
  // alone.
  if (!added.empty()) sync_and_invalidate(context);
  h.send_json(200, {{"ok", true}, {"robots", serials}, {"added", added}});
}

// Gives a robot the owner's name for it. The robot is found by `serial`, or by `host` when the
// serial is blank, and either key is compared with both fields of each robot. An empty name is
// accepted and clears the old one.
void name_robot(Handler& h, Context& context) {
  std::string key(web::trim(text_member(h.body(), "serial")));
  if (key.empty()) key = std::string(web::trim(text_member(h.body(), "host")));
  // Trimming comes before the cut, so leading blanks do not use up the 60 characters.
  const std::string name = unicode::prefix(web::trim(text_member(h.body(), "name")), ROBOT_NAME_CHARS);
  bool matched = false;
  const bool saved = save_or_explain(h, context, [&](config::Settings& s) {
    for (config::Robot& robot : s.robots) {
      // Without the empty-key test, a request that names no robot would match each robot that
      // lacks an address or a serial, and rename it. With it, such a request ends in the 404
      // below.
      if (key.empty() || (robot.serial != key && robot.host != key)) continue;
      robot.name = name;
      matched = true;
    }
  });
  if (!saved) return;
  if (!matched) {
    h.send_json(404, {{"ok", false}, {"error", "No robot with that address."}});
    return;
  }
  // The name is already saved. Passing false brings the existing recorders in step without asking
  // for new ones to be started.
  context.sync_services(false);
  h.send_json(200, {{"ok", true}, {"name", name}});
}

// The GET side of `/api/robot-forget`: it reports what storage holds for a serial and changes
// nothing, while the POST on the same path does the removal.
void robot_footprint(Handler& h, Context& context) {
  const auto serial = h.query("serial");
  if (!serial || web::trim(*serial).empty()) {
    h.send_json(400, {{"error", "No serial given."}});
    return;
  }
  h.send_json(200, context.storage.robot_footprint(std::string(web::trim(*serial))).to_json());
}

// Removes a robot from the settings and, when a serial is given, its stored records too. The order
// matters: settings are saved first, the recorders follow, and the records go last, so a failed
// save deletes nothing.
void forget_robot(Handler& h, Context& context) {
  const std::string serial(web::trim(text_member(h.body(), "serial")));
  const std::string host(web::trim(text_member(h.body(), "host")));
  if (serial.empty() && host.empty()) {
    h.send_json(400, {{"ok", false}, {"error", "No robot given."}});
    return;
  }
  // Checked before any change, so a refusal leaves both the settings and the stored records as
  // they were.
  if (!serial.empty() && context.site.options.serial && *context.site.options.serial == serial) {
    h.send_json(409, {{"ok", false},
                      {"error",
                       "This is the robot this computer is set to record, so it would come back on the next "
                       "restart. To remove it, reinstall Corvale pointing at the robot you are keeping, then "
                       "delete this one."}});
    return;
  }
  bool changed = false;
  const bool saved = save_or_explain(h, context, [&](config::Settings& s) {
    const auto before = s.robots.size();
    std::erase_if(s.robots, [&](const config::Robot& robot) {
      // A given serial decides alone and the host is then ignored. The host is compared only when
      // no serial came.
      return serial.empty() ? robot.host == host : robot.serial == serial;
    });
    changed = s.robots.size() != before;
  });
  if (!saved) return;
  // No match in the settings is not an error. The removal from storage below still runs, so
  // records of a robot that is no longer configured can be cleared by serial.
  if (changed) context.sync_services(false);
  Json removed = Json::object();
  // Storage is addressed by serial, so a request with only a host removes the settings entry and
  // answers with an empty `removed` object.
  if (!serial.empty()) {
    removed = context.storage.forget_robot(serial).to_json();
    context.site.known_robots.forget();
  }
  log::named<"settings-routes">()->info("forgot robot serial={} host={}: {}", serial, host,
                                        json_text::compact(removed));
  h.send_json(200, {{"ok", true}, {"removed", removed}});
}

// The map editor's sign-in: the account is checked by listing its robots; the serial the
// editor settles on is the first watched robot the account holds, else its first robot.
void editor_login(Handler& h, Context& context, const AccountRobots& list) {
  const auto checked = checked_account(h, list);
  if (!checked) return;
  const auto& [account, serials] = *checked;
  const std::vector<std::string> watched = context.settings.read([](const config::Settings& s) {
    std::vector<std::string> out;
    // Robots configured by address alone have no serial to compare with the account's list, so
    // they are passed over.
    for (const config::Robot& robot : s.active_robots()) {
      if (!robot.serial.empty()) out.push_back(robot.serial);
    }
    return out;
  });
  Json serial = nullptr;
  // The order of the settings wins over the cloud's order. Watching B then C with an account that
  // lists A, C and B gives B. Watching only D gives A, the account's first. An account without
  // robots leaves the serial null, and the sign-in still succeeds.
  for (const std::string& candidate : watched) {
    if (std::find(serials.begin(), serials.end(), candidate) != serials.end()) {
      serial = candidate;
      break;
    }
  }
  if (serial.is_null() && !serials.empty()) serial = serials.front();
  // Unlike `sign_in`, this stores the credentials only. No robots are added, so there is no
  // recorder sync either.
  const bool saved = save_or_explain(h, context, [&](config::Settings& s) {
    s.yarbo_email = account.email;
    s.yarbo_password = account.password;
  });
  if (!saved) return;
  follow_account_change(context);
  h.send_json(200, {{"ok", true}, {"signedIn", true}, {"serial", serial}});
}

// Clears the stored password and keeps the e-mail. The map-editor connection and the control
// session are renewed only after the save, so a failed save leaves both running on the account
// that is still stored.
void editor_logout(Handler& h, Context& context) {
  const bool saved = save_or_explain(
      h, context, [](config::Settings& s) { s.yarbo_password.clear(); },
      config::SaveOptions{.clearing = {"yarbo_password"}});
  if (!saved) return;
  context.services.map_editing->reset();
  context.refresh_control_session();
  h.send_json(200, {{"ok", true}});
}

}  // namespace

// The returned function holds its own copy of the options and builds a new client for each call,
// so calls share no connection or sign-in state.
AccountRobots cloud_account_robots(vandrel::ClientOptions options) {
  return [options](const std::string& email, const std::string& password) {
    vandrel::YarboClient client(options);
    std::vector<std::string> serials;
    try {
      client.login(email, password);
      for (const vandrel::Device& device : client.get_devices()) serials.push_back(device.sn);
    } catch (...) {
      // The client is closed on the failing path as well, and the bare `throw` passes on the
      // original exception, whose text `reaching::blame` and `reaching::explain` need.
      client.close();
      throw;
    }
    client.close();
    return serials;
  };
}

namespace detail {

void register_account_routes(routes::Table& table, Context& context, AccountRobots account_robots) {
  // The handlers outlive this call, so they share ownership of the one listing function. The
  // context is captured by reference only.
  auto list = std::make_shared<AccountRobots>(std::move(account_robots));
  table.post("/api/sign-in", [&context, list](Handler& h) { sign_in(h, context, *list); });
  table.post("/api/robots/refresh", [&context, list](Handler& h) { refresh_robots(h, context, *list); });
  table.post("/api/robot-name", [&context](Handler& h) { name_robot(h, context); });
  table.get("/api/robot-forget", [&context](Handler& h) { robot_footprint(h, context); });
  table.post("/api/robot-forget", [&context](Handler& h) { forget_robot(h, context); });
  table.post("/api/terrasculpt/login", [&context, list](Handler& h) { editor_login(h, context, *list); });
  table.post("/api/terrasculpt/logout", [&context](Handler& h) { editor_logout(h, context); });
}

}  // namespace detail

}  // namespace corvale::settings_routes
