// The update actions of a copy that runs from a source tree: whether it can update itself, the
// update in place, and the move of a stranded one onto the Debian package.
#include "app/base/log.h"
#include "app/base/version.h"
#include "app/routes/update_routes.h"

namespace corvale::update_routes {

namespace {

// Reads the release an earlier check remembered and starts no check itself. Absent when no checker
// runs or it holds nothing newer, so callers treat both cases alike.
std::optional<host::Release> available(Context& context) {
  updates::UpdateChecker* current = context.updates.checker();
  return current ? current->available() : std::nullopt;
}

bool carries_package(const std::optional<host::Release>& release) { return release && !release->deb_url.empty(); }

}  // namespace

// Answers from the remembered release, unlike `source_heal` and `source_install`, which check
// afresh. `ok` is true exactly when no problem is left at the end, and `canHeal` can only be true
// beside a problem.
Json source_check(Context& context) {
  const std::optional<host::Release> release = available(context);
  const updates::Install install = install_kind(context);
  source_update::Options source = context.source;
  // Either side can mark the copy as self-contained; the context's own options stay untouched
  // because `source` is a copy.
  source.self_contained = source.self_contained || install.self_contained;
  const bool packaged = updates::is_packaged(install) || install.bridge_managed;
  // A packaged build never pulls, even when it runs from inside somebody's checkout.
  source_update::Preflight preflight = packaged ? source_update::Preflight{std::nullopt, std::string("packaged")}
                                                : source_update::preflight(std::nullopt, source);
  std::optional<std::string> problem = preflight.problem;
  std::optional<std::filesystem::path> root = preflight.root;
  bool can_heal = false;
  // Order matters: a usable source archive clears the problem before any hint is chosen. With a
  // failed preflight, a release that has a `source_url` and a tree that can take it, `problem`
  // empties and `root` becomes the install root, so `ok` is true.
  if (problem && release && !release->source_url.empty() && source_update::can_tarball_update(source)) {
    problem.reset();
    root = source_update::install_root(source);
  } else if (problem && !packaged && !source_update::checkout_root(source)) {
    problem = updates::source_install_hint(release, source.platform);
    // The package move is offered only when all three hold: Linux, a stranded tree and a release
    // with a Debian package.
    can_heal = source.platform == config::Platform::Linux && source_update::is_stranded(source) &&
               carries_package(release);
  } else if (problem && packaged) {
    problem = install.platform == config::Platform::MacOS ? updates::pkg_update_hint(release)
                                                          : updates::pkgrenew_hint(release);
  }
  // Stays false when the restart command can't be determined, so that failure costs one field and
  // not the whole answer.
  bool managed = false;
  try {
    managed = context.host.restart_command().has_value();
  } catch (const std::exception& e) {
    log::named<"update-routes">()->debug("could not tell how the service restarts: {}", e.what());
  }
  return {{"ok", !problem},
          {"message", problem.value_or("")},
          {"root", root ? Json(root->string()) : Json(nullptr)},
          {"managed", managed},
          {"canHeal", can_heal}};
}

Json source_heal(Context& context) {
  const std::optional<host::Release> release = release_to_install(context);
  try {
    auto [command, message] = source_update::prepare_migration(release, context.data_dir, context.source);
    return {{"ok", command.has_value()}, {"command", command.value_or("")}, {"message", message}};
  } catch (const std::exception& e) {
    log::named<"update-routes">()->error("could not prepare the migration: {}", e.what());
    return {{"ok", false}, {"command", ""}, {"message", std::string("Could not download the package: ") + e.what()}};
  }
}

Json source_install(Context& context) {
  const std::optional<host::Release> release = release_to_install(context);
  source_update::Result result;
  try {
    // Without a release an empty one is passed and the call is still made, so the host decides the
    // outcome.
    host::SourceUpdate done = context.host.source_update(VERSION, release.value_or(host::Release{}), true);
    result = {done.ok, done.message, done.steps, done.restarting, done.version_before};
  } catch (const std::exception& e) {
    result = {false, e.what(), {}, false, std::string(VERSION)};
  }
  log::named<"update-routes">()->info("source update: {}", result.message);
  return result.to_json();
}

}  // namespace corvale::update_routes
