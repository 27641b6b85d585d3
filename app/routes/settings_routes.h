// The routes that change what the service knows about its owner and robots: settings, the
// agreement, the maker's account, robot names and the alarm sound. Each change and its save run
// under the one settings lock; a failed save leaves the live record as the file has it. Account
// failures reach the owner as a blame word and a sentence, never the raw error. Branches run on
// request threads; what the Context names must outlive the route table.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "app/recording/recorders.h"
#include "app/settings/config_live.h"
#include "app/store/storage.h"
#include "app/web/routes.h"
#include "app/web/services.h"
#include "app/web/site.h"
#include "app/yard/yard.h"
#include "vandrel/client.h"

namespace corvale::settings_routes {

inline constexpr std::size_t ALARM_CAP_BYTES = 8 * 1024 * 1024;
inline constexpr std::size_t ROBOT_NAME_CHARS = 60;

// The serials of the account's robots in the order the cloud lists them. Throws on any
// failure; the error's text decides the blame word.
using AccountRobots = std::function<std::vector<std::string>(const std::string& email, const std::string& password)>;

// Signs a YarboClient in with the account, lists its robots and closes it.
AccountRobots cloud_account_robots(vandrel::ClientOptions options = {});

// What the routes read and change of the running service.
struct Context {
  site::Site& site;
  config::LiveSettings& settings;
  services::Services& services;
  storage::Storage& storage;
  recorders::Table& recorders;
  // The yard, built after the routes are registered.
  std::function<yard::Yard&()> yard;
  // Brings the recorders in step with the settings (starting new ones when asked); true
  // when the recorder set changed.
  std::function<bool(bool start_new)> sync_services;
  // Signs the control fleet in again with the stored account.
  std::function<void()> refresh_control_session;
  // Restarts the recorders that stopped, with the reason for the log; the number restarted.
  std::function<int(const std::string& why)> restart_stopped_recorders;
  // After a general save that did not clear the login: the service follows the saved record
  // (`before`: the record as it was), before the answer goes.
  std::function<void(const config::Settings& before, bool retention_changed)> settings_saved;
};

// The general settings save and read, the agreement acceptance, the maker's account sign-in
// (first run, robot list refresh, the map editor's account login and logout), renaming and
// forgetting a robot, and the wall display's alarm sound.
void register_routes(routes::Table& table, Context& context, AccountRobots account_robots);

namespace detail {
// The route families, each in its own file; register_routes calls all three.
void register_config_routes(routes::Table& table, Context& context);
void register_account_routes(routes::Table& table, Context& context, AccountRobots account_robots);
void register_alarm_routes(routes::Table& table, Context& context);
}  // namespace detail

}  // namespace corvale::settings_routes
