/*
 * Chooses and carries out the way a source-tree copy updates itself. update() looks for a git
 * checkout first and pulls and rebuilds it; otherwise it hands a usable release to the tarball
 * route, and failing that it answers with a hint. Both routes share the helpers in detail: run()
 * turns a child process into a success flag and its output, reinstall() rebuilds the tree, and
 * finish_with_restart() must come last, because it marks the update good and schedules the
 * restart. The roots are found by walking up from the program's own folder. The end of the file
 * picks the platform's restart command, prunes old bridge builds and restarts the bridge.
 */
#include "app/host/source_update.h"

#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <thread>

#include "app/base/log.h"
#include "app/base/num_text.h"
#include "app/base/subprocess.h"
#include "app/base/unicode.h"
#include "app/host/source_update_parts.h"
#include "app/host/updates.h"

namespace corvale::source_update {
namespace fs = std::filesystem;
using service_control::Command;

namespace detail {

std::string trimmed(std::string_view text) { return unicode::trim(text); }

// Reports a missing program, a timeout or another failure of the child as false with a sentence
// for the owner. The command must not be empty, since its first word is read unchecked.
std::pair<bool, std::string> run(const Command& command, const fs::path& folder, double timeout) {
  // Children start in the folder through `env -C`, so no directory change touches this process.
  Command in_folder = {"env", "-C", folder.string()};
  in_folder.insert(in_folder.end(), command.begin(), command.end());
  // Looks for the real program, because the child actually started is env: without this test a
  // missing git would show up as an error from env.
  if (!subprocess::find_program(command.front())) return {false, command.front() + " is not installed"};
  try {
    subprocess::Result result = subprocess::run(in_folder, timeout);
    // Standard output comes first and standard error after it, so the two are not interleaved as
    // they would be in a terminal.
    return {result.ok(), result.out + result.err};
  } catch (const TimeoutError&) {
    return {false, command.front() + " took longer than " + num_text::general(timeout) + "s and was stopped"};
  } catch (const subprocess::NotFound&) {
    return {false, command.front() + " is not installed"};
  } catch (const std::exception& failure) {
    return {false, failure.what()};
  }
}

std::pair<bool, std::string> reinstall(const fs::path& root, const Options& options) {
  std::vector<Command> commands;
  if (options.reinstall) {
    commands = options.reinstall(root);
  } else {
    const fs::path build = root / "build";
    // Configuring is needed only once: with a cache present, the build step reruns CMake by itself
    // when a CMakeLists.txt has changed.
    if (!fs::exists(build / "CMakeCache.txt")) {
      commands.push_back(
          {"cmake", "-S", root.string(), "-B", build.string(), "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release"});
    }
    commands.push_back({"cmake", "--build", build.string()});
  }
  std::string output;
  for (const Command& command : commands) {
    // The time limit applies to each command, so a first configure plus build may take up to twice
    // 420 s. The first failure ends the loop and returns the output gathered so far.
    auto [ok, said] = run(command, root, REINSTALL_TIMEOUT_S);
    output += said;
    if (!ok) return {false, output};
  }
  return {true, output};
}

Result finish_with_restart(Result result, const fs::path& root, bool restart, const Options& options) {
  std::optional<Command> command = options.restart ? options.restart() : restart_command();
  // The update counts as good from here on, whether or not a restart can be arranged.
  result.ok = true;
  // With no restart wanted or no command known, the step is still marked good and the message
  // leaves the restart to the owner.
  if (!restart || !command || command->empty()) {
    result.steps.push_back({"Restart", true, "not managed by a service — restart it yourself"});
    result.message = "Updated. Restart Corvale to run the new version.";
    result.restarting = false;
    return result;
  }
  if (options.schedule_restart) {
    options.schedule_restart(*command, root);
  } else {
    // Waits 1.5 s so that the Result can reach the caller before the restart takes this process
    // down. The lambda holds copies because it outlives this call. Linux limits a thread name to
    // 15 characters, which the name fills exactly.
    std::thread([command = *command, root] {
      ::pthread_setname_np(::pthread_self(), "source-update-r");
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      auto [ok, said] = run(command, root, RESTART_TIMEOUT_S);
      log::named<"updates">()->info("restart {}: {}", ok ? "ok" : "failed", trimmed(said));
    }).detach();
  }
  // Joined with spaces for display only; the command itself is run as a list of arguments.
  std::string words;
  for (const std::string& word : *command) words += (words.empty() ? "" : " ") + word;
  result.steps.push_back({"Restart", true, words});
  result.message = "Updated. Corvale is restarting — this page will come back on its own.";
  result.restarting = true;
  return result;
}

}  // namespace detail

namespace {

fs::path start_folder(const Options& options) {
  if (options.start) return *options.start;
  std::error_code error;
  // Where /proc does not exist the read fails, and the walk starts from the current directory
  // instead.
  fs::path executable = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::current_path() : executable.parent_path();
}

// Tests the starting folder itself, then each parent: /a/b, /a, /. The nearest match wins.
std::optional<fs::path> walk_up(fs::path folder, const std::function<bool(const fs::path&)>& wanted) {
  std::error_code error;
  folder = fs::weakly_canonical(folder, error);
  for (;;) {
    if (wanted(folder)) return folder;
    // The root directory is its own parent, so this comparison is what ends the walk there.
    if (!folder.has_parent_path() || folder.parent_path() == folder) return std::nullopt;
    folder = folder.parent_path();
  }
}

// "There are local changes …" from `git status --porcelain`'s first five lines.
std::string local_changes(const std::string& porcelain) {
  std::istringstream lines(porcelain);
  std::string line, listed;
  for (int count = 0; count < 5 && std::getline(lines, line); ++count) {
    // Each line starts with two status columns and a space, so " M app/x.cpp" gives app/x.cpp. A
    // line too short to hold a path is passed over but still counts towards the five.
    if (line.size() <= 3) continue;
    listed += (listed.empty() ? "" : ", ") + line.substr(3);
  }
  return "There are local changes in this checkout, so updating would risk losing them: " + listed +
         ". Commit or stash them first.";
}

Result failed(std::string message, std::vector<Step> steps, const std::string& version_before) {
  return Result{false, std::move(message), std::move(steps), false, version_before};
}

Result git_update(const fs::path& root, bool restart, const std::string& version_before, const Options& options) {
  // Has to come before the pull: it refuses local changes and a copy that could not be rebuilt,
  // while the tree is still as it was.
  Preflight check = preflight(root, options);
  if (check.problem) return failed(*check.problem, {}, version_before);
  std::vector<Step> steps;
  // With --ff-only a diverged branch makes the pull fail instead of creating a merge commit.
  auto [pulled, pull_output] = detail::run({"git", "pull", "--ff-only"}, root, GIT_TIMEOUT_S);
  steps.push_back({"Fetch the new version", pulled, pull_output});
  if (!pulled) {
    return failed(
        "Could not fetch the new version. If this checkout has diverged from GitHub, sorting that out by hand is safer "
        "than anything a button should do.",
        steps, version_before);
  }
  auto [built, build_output] = detail::reinstall(root, options);
  steps.push_back({"Install it", built, build_output});
  // The checkout already holds the new sources here, but returning before finish_with_restart()
  // keeps the running process going.
  if (!built) {
    return failed(
        "The new version was fetched but would not install, so nothing has been restarted — the copy you are running "
        "is untouched and still working.",
        steps, version_before);
  }
  return detail::finish_with_restart(Result{true, "", steps, false, version_before}, root, restart, options);
}

}  // namespace

Json Step::to_json() const {
  std::string text = detail::trimmed(output);
  // Keeps the end, because a failed command usually prints its error last: of 4100 characters the
  // first 100 go.
  if (text.size() > 4000) text = text.substr(text.size() - 4000);
  return {{"name", name}, {"ok", ok}, {"output", text}};
}

Json Result::to_json() const {
  Json listed = Json::array();
  for (const Step& step : steps) listed.push_back(step.to_json());
  return {{"ok", ok},
          {"message", message},
          {"steps", listed},
          {"restarting", restarting},
          {"versionBefore", version_before}};
}

// Accepts .git of any kind, since in a linked worktree it is a file and not a folder.
std::optional<fs::path> checkout_root(const Options& options) {
  return walk_up(start_folder(options), [](const fs::path& folder) {
    std::error_code error;
    return fs::exists(folder / ".git", error);
  });
}

// Wants both CMakeLists.txt and an app folder, so a parent that holds just one of them does not
// end the walk. A git checkout can match as well, which is why callers ask checkout_root first.
std::optional<fs::path> install_root(const Options& options) {
  return walk_up(start_folder(options), [](const fs::path& folder) {
    std::error_code error;
    return fs::is_regular_file(folder / "CMakeLists.txt", error) && fs::is_directory(folder / "app", error);
  });
}

// The root plays no part in the answer. On Linux the link of a program whose file was replaced or
// removed reads as a path ending in " (deleted)", which normally does not exist, so the answer is
// then none.
std::optional<fs::path> environment_for(const fs::path&) {
  std::error_code error;
  fs::path executable = fs::read_symlink("/proc/self/exe", error);
  if (error || !fs::exists(executable, error)) return std::nullopt;
  return executable;
}

bool can_tarball_update(const Options& options) {
  if (options.platform != config::Platform::Linux && options.platform != config::Platform::MacOS) return false;
  if (options.self_contained || checkout_root(options)) return false;
  std::optional<fs::path> root = install_root(options);
  // access() asks about the root folder itself, with the real user id of the process.
  return root && ::access(root->c_str(), W_OK) == 0 && environment_for(*root);
}

// Platform and write access are not considered, so an install can be stranded and still be fit for
// a tarball update; prepare_migration tests for Linux itself.
bool is_stranded(const Options& options) {
  return !options.self_contained && !checkout_root(options) && install_root(options);
}

// Goes from cheap to costly and stops at the first problem. The root is filled in even next to a
// problem, except when there is no checkout at all.
Preflight preflight(const std::optional<fs::path>& given, const Options& options) {
  std::optional<fs::path> root = given ? given : checkout_root(options);
  std::error_code error;
  if (!root || !fs::exists(*root / ".git", error)) {
    return {std::nullopt, updates::source_install_hint(std::nullopt, options.platform)};
  }
  if (!subprocess::find_program("git")) return {root, "git is not installed, so this copy cannot update itself."};
  // The first query only proves that git can read the checkout; its output is not used. The second
  // lists changes, and any line blocks the update, including one for an untracked file.
  for (const Command& query :
       {Command{"git", "rev-parse", "--abbrev-ref", "HEAD"}, Command{"git", "status", "--porcelain"}}) {
    auto [ok, output] = detail::run(query, *root, GIT_QUERY_TIMEOUT_S);
    if (!ok) return {root, "git could not read this checkout: " + detail::trimmed(output)};
    if (query[1] == "status" && !detail::trimmed(output).empty()) return {root, local_changes(output)};
  }
  if (!options.reinstall && !environment_for(*root)) return {root, detail::NO_ENVIRONMENT};
  return {root, std::nullopt};
}

Result update(const std::optional<host::Release>& release, bool restart, const std::string& version_before,
              const Options& options) {
  // A checkout takes precedence, and the release is not consulted then: what gets installed is
  // whatever the pull brings.
  if (std::optional<fs::path> root = checkout_root(options)) return git_update(*root, restart, version_before, options);
  if (release && !release->source_url.empty() && can_tarball_update(options)) {
    return tarball_update(*release, restart, version_before, options);
  }
  return failed(updates::source_install_hint(release, options.platform), {}, version_before);
}

std::optional<Command> restart_command(service_control::Machine& machine,
                                       const std::function<bool(const std::string&)>& on_path) {
  if (machine.platform == config::Platform::MacOS && on_path("launchctl")) {
    const std::string gui = "gui/" + std::to_string(machine.uid) + "/";
    // Order is preference: system-wide targets before those of the user's session. For uid 501 the
    // last two start with gui/501/.
    const std::vector<std::string> targets = {"system/com.corvalehq.corvale", "system/com.tallwickworks.corvale",
                                              gui + "com.corvalehq.corvale", gui + "com.tallwickworks.corvale"};
    for (const std::string& target : targets) {
      try {
        // launchctl print succeeds only for a target that is loaded, so the first success names
        // the service to restart.
        if (machine.run({"launchctl", "print", target}, 10.0).ok())
          return Command{"launchctl", "kickstart", "-k", target};
      } catch (const std::exception&) {
        // An exception means launchctl itself could not be run properly, so the other targets are
        // not tried.
        break;
      }
    }
    // With no target confirmed, the first of the session targets is used, so macOS with launchctl
    // always gets a command.
    return Command{"launchctl", "kickstart", "-k", targets[2]};
  }
  if (machine.platform == config::Platform::Linux && on_path("systemctl")) {
    // The install's own unit: a system install is restarted in the system scope.
    if (service_control::linux_scope(machine) == service_control::Scope::User) {
      return Command{"systemctl", "--user", "restart", "corvale.service"};
    }
    return Command{"systemctl", "restart", "corvale.service"};
  }
  return std::nullopt;
}

std::optional<Command> restart_command() {
  service_control::Machine machine = service_control::this_machine();
  return restart_command(machine, [](const std::string& name) { return subprocess::find_program(name).has_value(); });
}

int prune_bridge_binaries(int keep, const std::optional<fs::path>& executable, bool bridge_managed) {
  try {
    if (!bridge_managed) return 0;
    std::error_code error;
    // A path given by the caller leaves the error clear; only a failed read of the link ends the
    // call here.
    fs::path running = executable ? *executable : fs::read_symlink("/proc/self/exe", error);
    if (error) return 0;
    running = fs::weakly_canonical(running, error);
    // Finds the nearest parent named bin, so a build may be a single file in it or a folder with
    // the program deeper down.
    std::optional<fs::path> bin =
        walk_up(running.parent_path(), [](const fs::path& f) { return f.filename() == "bin"; });
    if (!bin) return 0;
    std::vector<fs::path> builds;
    for (const auto& entry : fs::directory_iterator(*bin, error)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("corvale-") || name.starts_with("app-")) builds.push_back(entry.path());
    }
    if (error) return 0;
    // Both accepted prefixes contain a hyphen, so rfind always finds one: corvale-1.10.0 is parsed
    // from 1.10.0.
    auto version_of = [](const fs::path& p) {
      const std::string name = p.filename().string();
      return updates::parse_version(std::string_view(name).substr(name.rfind('-') + 1));
    };
    // Oldest first, so the candidates for removal are at the front and the newest stay at the
    // back.
    std::stable_sort(builds.begin(), builds.end(),
                     [&](const fs::path& a, const fs::path& b) { return version_of(a) < version_of(b); });
    // With 5 builds and keep 2 the first 3 are candidates. With 1 build, min() makes it 1 - 1 = 0,
    // where a plain 1 - 2 would wrap round to a huge unsigned number. A keep of zero or less makes
    // all of them candidates.
    const std::size_t candidates =
        keep <= 0 ? builds.size() : builds.size() - std::min<std::size_t>(builds.size(), keep);
    int removed = 0;
    for (std::size_t i = 0; i < candidates; ++i) {
      const fs::path& build = builds[i];
      const std::string prefix = build.string() + "/";
      // The running build stays even among the oldest, so more than `keep` can remain. The slash
      // in the prefix stops corvale-1.1 from matching a program inside corvale-1.10.
      if (running == build || running.string().starts_with(prefix)) continue;
      std::error_code failed_removal;
      fs::remove_all(build, failed_removal);
      // A build that cannot be removed is logged and not counted, and the loop goes on to the
      // next.
      if (failed_removal) {
        log::named<"updates">()->debug("could not remove {}", build.filename().string());
        continue;
      }
      log::named<"updates">()->info("removed superseded Corvale binary {}", build.filename().string());
      ++removed;
    }
    return removed;
  } catch (const std::exception&) {
    return 0;
  }
}

bool bridge_restart_delayed(double delay_s) {
  // Looked up before the thread starts, so the caller learns at once that there is no command.
  // True means only that a restart is scheduled, not that it worked.
  std::optional<Command> command = restart_command();
  if (!command) return false;
  std::thread([command = *command, delay_s] {
    ::pthread_setname_np(::pthread_self(), "bridge-restart");
    std::this_thread::sleep_for(std::chrono::duration<double>(delay_s));
    // An exception that left the thread's function would terminate the whole process, so it is
    // caught and logged here.
    try {
      subprocess::run(command, RESTART_TIMEOUT_S);
    } catch (const std::exception& failure) {
      log::named<"updates">()->debug("bridge restart failed: {}", failure.what());
    }
  }).detach();
  return true;
}

}  // namespace corvale::source_update
