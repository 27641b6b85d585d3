/*
 * Decides what an update, rollback or package request does with the release the checker knows, and
 * answers with an ok flag and a sentence for the owner. Both install paths note the owner's press,
 * check again and fall back on the remembered release; one then hands over an installer, the other
 * picks its step by how this copy was installed. A rollback uses the channel release already
 * known, without a new check. After a successful install or rollback the route sends its answer
 * first and only then stands the process down.
 */
#include "app/routes/update_routes.h"

#include "app/base/log.h"
#include "app/base/version.h"
#include "app/store/storage_schema.h"
#include "app/web/handler.h"
#include "pkgrenew/request_files.h"

namespace corvale::update_routes {

namespace {

constexpr std::string_view PREFIX = "/api/update/";

// Refusals go out with status 200 like successes, so a page has to read `ok` and not the status.
Json refusal(std::string_view message) { return {{"ok", false}, {"message", message}}; }
Json started(std::string_view message) { return {{"ok", true}, {"message", message}}; }

// May be null; callers then act as if no release were known, or ask this_install() for the install
// kind.
updates::UpdateChecker* checker(Context& context) { return context.updates.checker(); }

std::string updates_folder(const Context& context) { return (context.data_dir / "updates").string(); }

// Downloads and verifies the release, then hands it to the platform's installer; the owner's
// sentence of what failed, else none.
std::optional<std::string> download_and_hand_over(Context& context, const host::Release& release,
                                                  std::string_view failure_line) {
  // Either step may throw and both end in the same sentence. The installer only gets the path of a
  // finished download, since a failed one never reaches install().
  try {
    const std::filesystem::path installer = context.host.download(release, updates_folder(context));
    context.host.install(installer, context.data_dir);
    return std::nullopt;
  } catch (const std::exception& e) {
    log::named<"update-routes">()->error("{}: {}", failure_line, e.what());
    return std::string(e.what());
  }
}

bool restart_later(Context& context, double delay) {
  return context.restart_later ? context.restart_later(delay) : source_update::bridge_restart_delayed(delay);
}

void request_package_update(Context& context) {
  if (context.request_package_update) {
    context.request_package_update(context.data_dir);
  } else {
    pkgrenew::request_update(context.data_dir);
  }
}

void open_package(Context& context, const host::Release& release) {
  // install_package catches this and turns it into a refusal, so the owner gets the sentence as
  // the answer.
  if (!context.open_package) throw host::UpdateError("opening the macOS installer is only wired up on a Mac");
  context.open_package(release, updates_folder(context));
}

// The one step of a package install that depends on how this copy was installed.
Json install_package(Context& context, const host::Release& release, const updates::Install& install) {
  const std::string& version = release.version;
  // Tested before the package kinds, because such a copy takes the update through a restart and
  // needs no package. The restart is delayed so that the answer can reach the page first.
  if (install.bridge_managed) {
    if (!restart_later(context, BRIDGE_RESTART_S)) {
      return refusal("Could not restart the service to take the update. Restart this machine and Corvale " + version +
                     " will be picked up on the way back.");
    }
    return started("Corvale is restarting to pick up " + version +
                   ". This page will go quiet for a minute while the new version is downloaded and checked, then "
                   "come back. Your recordings and settings are kept.");
  }
  if (!updates::is_packaged(install)) return refusal(NOT_FROM_A_PACKAGE);
  // Here the update is only requested, so ok means that the request was placed, not that the
  // package is installed.
  if (updates::is_packaged_linux(install)) {
    try {
      request_package_update(context);
    } catch (const std::exception& e) {
      return refusal(std::string("Could not ask for the update: ") + e.what());
    }
    return started("Installing Corvale " + version +
                   ". The package is downloaded, checked and installed in the background, and Corvale restarts "
                   "itself when it is done. Your recordings and settings are kept.");
  }
  // What is left is the macOS package, which needs both an address and a checksum. With one of
  // them missing, nothing is downloaded and the owner gets a hint instead.
  if (release.pkg_url.empty() || release.pkg_sha256.empty()) return refusal(updates::pkg_update_hint(release));
  try {
    open_package(context, release);
  } catch (const std::exception& e) {
    log::named<"update-routes">()->error("package update failed: {}", e.what());
    return refusal(e.what());
  }
  return started("Corvale " + version +
                 " has been downloaded and checked, and the macOS installer is opening. Follow it through and your "
                 "recordings and settings are kept.");
}

}  // namespace

updates::Install install_kind(Context& context) {
  // The checker's own view of the install comes first, so the answer agrees with the one its
  // checks work from; without a checker it is worked out here.
  if (updates::UpdateChecker* current = checker(context)) return current->install();
  return updates::this_install();
}

Json update_block(Context& context) {
  Json update = context.updates.status();
  try {
    // The key is added only when there is a last result. A failed read is logged and the rest of
    // the block is still returned.
    if (auto last = context.updates.last_install(context.data_dir)) update["lastInstall"] = *last;
  } catch (const std::exception& e) {
    log::named<"update-routes">()->debug("could not read the last update result: {}", e.what());
  }
  return update;
}

std::optional<host::Release> release_to_install(Context& context) {
  updates::UpdateChecker* current = checker(context);
  if (!current) return std::nullopt;
  // Taken before the check: a failed check forgets what it knew.
  std::optional<host::Release> remembered = current->available();
  try {
    // A release found now wins, say 2.2 over a remembered 2.1. When the check throws or finds
    // none, the remembered 2.1 is returned, so a lost connection does not by itself block the
    // install.
    if (std::optional<host::Release> fresh = current->check_now()) return fresh;
  } catch (const std::exception& e) {
    log::named<"update-routes">()->warn("could not re-check before installing; using the last known answer ({})",
                                        e.what());
  }
  return remembered;
}

Json check(Context& context) {
  bool found = false;
  if (updates::UpdateChecker* current = checker(context)) {
    try {
      found = current->check_now().has_value();
    } catch (const std::exception& e) {
      log::named<"update-routes">()->warn("update check failed: {}", e.what());
    }
  }
  // The block is built after the check, so it shows the state the check left. `ok` is true even
  // when the check failed; only `found` tells whether there is a release.
  return {{"ok", true}, {"update", update_block(context)}, {"found", found}};
}

namespace {

void note_owner_press(Context& context) {
  if (context.owner_pressed_install) context.owner_pressed_install();
}

}  // namespace

Json install(Context& context) {
  // Noted before the release is looked up, so the press counts even when there turns out to be
  // nothing to install.
  note_owner_press(context);
  const std::optional<host::Release> release = release_to_install(context);
  if (!release) return refusal(NOTHING_TO_INSTALL);
  if (auto failure = download_and_hand_over(context, *release, "update failed")) return refusal(*failure);
  return started(INSTALL_STARTED);
}

Json rollback(Context& context) {
  updates::UpdateChecker* current = checker(context);
  const std::optional<host::Release> channel = current ? current->on_channel() : std::nullopt;
  if (!channel) return refusal(ROLLBACK_CHECK_FIRST);
  const std::string& version = channel->version;
  // The running version must be strictly newer than the channel's: running 5.3 with 5.2 on the
  // channel goes on, while 5.2 with 5.2 is refused.
  if (!updates::is_newer(VERSION, version)) {
    return refusal(version + " is not older than what is running \u2014 use the normal update.");
  }
  // Tested before the download, so a refusal changes nothing. With recordings at schema 12, a
  // release of schema 11 is refused and one of 12 goes on; a schema of 0 skips the comparison.
  if (channel->schema != 0 && channel->schema < storage::SCHEMA_VERSION) {
    return refusal(version + " speaks database schema " + std::to_string(channel->schema) +
                   ", and your recordings are schema " + std::to_string(storage::SCHEMA_VERSION) +
                   ". That older build would refuse to open them, so this will not install it.");
  }
  log::named<"update-routes">()->info("rolling back to {}", version);
  if (auto failure = download_and_hand_over(context, *channel, "rollback failed")) return refusal(*failure);
  return started("Going back to " + version +
                 ". Corvale is stopping so the installer can replace it \u2014 this page will go quiet for a minute, "
                 "then come back.");
}

Json package_install(Context& context) {
  note_owner_press(context);
  const std::optional<host::Release> release = release_to_install(context);
  if (!release) return refusal(CHECK_FIRST);
  // The install kind is asked for only once there is a release, and each kind brings its own
  // refusal or success sentence.
  return install_package(context, *release, install_kind(context));
}

void register_routes(routes::Table& table, Context& context) {
  table.post_prefix(std::string(PREFIX), [&context](handler::Handler& h) {
    // The prefix route guarantees the length, so this is the rest of the path. It is compared
    // whole: "/api/update/check" gives "check", and "check/x" ends in the 404.
    const std::string action = h.route().substr(PREFIX.size());
    if (action == "check") return h.send_json(200, check(context));
    if (action == "install") {
      const Json answer = install(context);
      h.send_json(200, answer);
      // Comes after send_json, since a process that is already stopping might not get the answer
      // out. A refusal leaves the server running.
      if (answer["ok"] == true) context.stand_down("taking an update", INSTALL_STAND_DOWN_S);
      return;
    }
    if (action == "rollback") {
      const Json answer = rollback(context);
      h.send_json(200, answer);
      if (answer["ok"] == true) context.stand_down("rolling back", ROLLBACK_STAND_DOWN_S);
      return;
    }
    // No stand-down follows here, unlike for install and rollback: a copy that needs a restart has
    // had it arranged inside install_package.
    if (action == "package-install") return h.send_json(200, package_install(context));
    if (action == "source-check") return h.send_json(200, source_check(context));
    if (action == "source-heal") return h.send_json(200, source_heal(context));
    if (action == "source-install") return h.send_json(200, source_install(context));
    h.send_error(404, "Not found");
  });
}

}  // namespace corvale::update_routes
