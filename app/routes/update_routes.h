// The settings page's update actions, POST /api/update/<action>: check, install, rollback,
// package-install and the three source-install ones. Every install takes the release from a
// fresh check, so a press never installs what an earlier check remembered while a newer one is
// out; every refusal is status 200 with `ok` false and a sentence for the owner. An install that
// hands over to an installer ends the process through the context's stand-down once the answer
// is out; one that failed leaves the service running. Branches run on request threads; the
// release checker and the downloads lock themselves. The context must outlive the table.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/base/json.h"
#include "app/host/host_services.h"
#include "app/host/release.h"
#include "app/host/source_update.h"
#include "app/host/update_checker.h"
#include "app/host/updates.h"
#include "app/web/routes.h"
#include "app/web/services.h"

namespace corvale::update_routes {

// Long enough for the answer to reach the browser before the process goes.
inline constexpr double INSTALL_STAND_DOWN_S = 1.5;
inline constexpr double ROLLBACK_STAND_DOWN_S = 1.0;
// The bridge fetches the new executable when the service starts again.
inline constexpr double BRIDGE_RESTART_S = 1.5;

inline constexpr std::string_view NOTHING_TO_INSTALL = "no update is available to install";
inline constexpr std::string_view CHECK_FIRST = "Check for updates first.";
inline constexpr std::string_view ROLLBACK_CHECK_FIRST =
    "Check for updates first \u2014 this does not know yet what the channel is offering.";
inline constexpr std::string_view NOT_FROM_A_PACKAGE =
    "This copy was not installed from a package, so this is the wrong way to update it.";
inline constexpr std::string_view INSTALL_STARTED =
    "Downloaded and verified. Corvale is stopping so the update can replace it \u2014 this page will go quiet for "
    "a minute, then come back on its own.";

struct Context {
  std::filesystem::path data_dir;
  // The release checker (`checker()`), its status and the last root-side install.
  services::Updates& updates;
  // Downloads, the Windows hand-off and the source update.
  host::HostServices& host;
  // The planned end of the process: `reason` logged, after `delay` seconds.
  std::function<void(const std::string& reason, double delay)> stand_down;
  // What a source install's checks and its move onto the package reach; default: this machine.
  source_update::Options source = {};
  // Restarts the service `delay` seconds from now; false when it cannot. Default: the
  // bridge's delayed restart.
  std::function<bool(double delay)> restart_later = nullptr;
  // Drops the request marker of the root-side package update. Default: pkgrenew's.
  std::function<void(const std::filesystem::path& data_dir)> request_package_update = nullptr;
  // Downloads the macOS package into the folder, checks it and opens the installer; throws
  // host::UpdateError. Default: refuses, as this build is not a Mac one.
  std::function<void(const host::Release& release, const std::filesystem::path& folder)> open_package = nullptr;
  // Told of each install the owner asks for, before it is tried: an unattended update held
  // back after root refused a release may ask for it again.
  std::function<void()> owner_pressed_install = nullptr;
};

// The kind of install the checker reports (this process's own when no checker runs).
updates::Install install_kind(Context& context);

// The `update` record as /api/status has it: the checker's status with the last root-side
// install, so a package wait started from it compares against the right report.
Json update_block(Context& context);

// The release an install takes: the result of a check made now; the remembered `available`
// when that check fails or finds nothing newer; none without a checker.
std::optional<host::Release> release_to_install(Context& context);

// The actions' answers; each never throws.
Json check(Context& context);
Json install(Context& context);
Json rollback(Context& context);
Json package_install(Context& context);
Json source_check(Context& context);
Json source_heal(Context& context);
Json source_install(Context& context);

// Registers POST /api/update/<action>; an unknown action is 404 "Not found".
void register_routes(routes::Table& table, Context& context);

}  // namespace corvale::update_routes
