// Updating a copy that runs from a source tree rather than a self-contained build: a git
// checkout fast-forwards and rebuilds, a tarball install copies the release's checked source
// archive over itself and rebuilds, and a stranded one is handed the package that replaces it.
// A checkout with local changes is refused, the pull never merges, and the service restarts
// only after the rebuild succeeded. Runs on the calling thread; the restart runs on a detached
// thread that waits 1.5 s and starts one program. Nothing here locks.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/base/json.h"
#include "app/host/release.h"
#include "app/host/service_control.h"

namespace corvale::source_update {

inline constexpr double GIT_TIMEOUT_S = 120.0;
inline constexpr double GIT_QUERY_TIMEOUT_S = 30.0;
inline constexpr double REINSTALL_TIMEOUT_S = 420.0;
inline constexpr double DOWNLOAD_TIMEOUT_S = 300.0;
inline constexpr double RESTART_DELAY_S = 1.5;
inline constexpr double RESTART_TIMEOUT_S = 60.0;
inline constexpr int BRIDGE_KEEP = 2;
inline constexpr const char* MIGRATE_DIRNAME = "update";

struct Step {
  std::string name;
  bool ok = false;
  std::string output;
  Json to_json() const;  // output trimmed and cut to its last 4000 characters
};

struct Result {
  bool ok = false;
  std::string message;
  std::vector<Step> steps = {};
  bool restarting = false;
  std::string version_before = {};
  Json to_json() const;
};

// The machine as the source update reaches it; the defaults are the real one, tests replace
// the restart, the reinstall and the trust of downloads.
struct Options {
  // Where the program runs from: the start of the walk up to the roots.
  std::optional<std::filesystem::path> start = std::nullopt;
  config::Platform platform = config::current_platform();
  bool self_contained = false;  // a self-contained build is never a source install
  // The commands that rebuild the tree at `root`, run in order; default: CMake's configure
  // (only when build/ has no cache yet) and build of root/build.
  std::function<std::vector<service_control::Command>(const std::filesystem::path& root)> reinstall = nullptr;
  // The restart command, or none; default: restart_command() of this machine.
  std::function<std::optional<service_control::Command>()> restart = nullptr;
  // Starts the delayed restart; default: a detached thread "source-update-restart".
  std::function<void(const service_control::Command&, const std::filesystem::path& root)> schedule_restart = nullptr;
  // Whether a release's manifest came from where source may come from; default:
  // config::manifest_host_allowed.
  std::function<bool(const std::string& manifest_url)> manifest_allowed = nullptr;
  std::string ca_file = {};     // trusted roots of downloads; empty: the client's default
  std::string public_key = {};  // the package-signing key; empty: the built-in one
};

std::optional<std::filesystem::path> checkout_root(const Options& options = {});
std::optional<std::filesystem::path> install_root(const Options& options = {});
// The executable that runs the reinstall (the running program), or none.
std::optional<std::filesystem::path> environment_for(const std::filesystem::path& root);
bool can_tarball_update(const Options& options = {});
bool is_stranded(const Options& options = {});

struct Preflight {
  std::optional<std::filesystem::path> root;
  std::optional<std::string> problem;  // the owner's sentence, or none: an update may go ahead
};
Preflight preflight(const std::optional<std::filesystem::path>& root, const Options& options = {});

// The one entry point: a git checkout pulls, a tarball install takes the release's archive,
// anything else gets the source-install hint.
Result update(const std::optional<host::Release>& release, bool restart, const std::string& version_before,
              const Options& options = {});
Result tarball_update(const host::Release& release, bool restart, const std::string& version_before,
                      const Options& options = {});

// Unpacks a gzip-compressed tar into `folder` and answers its one top-level folder; refuses
// (Error) an archive with other than one top, a member landing outside, or a link pointing
// outside, before anything is extracted.
std::filesystem::path unpacked_root(const std::filesystem::path& archive, const std::filesystem::path& folder);
// Copies the new tree over the running one, merging folders, leaving KEEP_ON_UPDATE alone.
void swap_in_place(const std::filesystem::path& new_tree, const std::filesystem::path& root);

// The argument list that restarts the service here, or none: systemctl for the install's own
// scope on Linux, launchctl kickstart of the loaded target on macOS.
std::optional<service_control::Command> restart_command(service_control::Machine& machine,
                                                        const std::function<bool(const std::string&)>& on_path);
std::optional<service_control::Command> restart_command();

// Moves a stranded Linux install onto the package: downloads and checks the release's package
// into the data directory's `update` folder; the command that installs it, or none, and the
// owner's message. An unreachable download service throws pkgrenew::UpdateRefused.
std::pair<std::optional<std::string>, std::string> prepare_migration(const std::optional<host::Release>& release,
                                                                     const std::filesystem::path& data_dir,
                                                                     const Options& options = {});

// Deletes superseded builds in the bridge's bin folder, keeping the newest `keep` and the
// running one; how many went. Never fails.
int prune_bridge_binaries(int keep = BRIDGE_KEEP, const std::optional<std::filesystem::path>& executable = std::nullopt,
                          bool bridge_managed = false);

// Restarts the service `delay_s` from now on a detached thread; false when there is no
// restart command.
bool bridge_restart_delayed(double delay_s = RESTART_DELAY_S);

}  // namespace corvale::source_update
