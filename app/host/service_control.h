// Control of the boot service that runs `corvale serve`, one set of commands over each
// platform's mechanism: the Windows scheduled task, the systemd unit (system or user scope),
// the launchd job (daemon or login agent). Every command is an argument vector built by a pure
// function of where the service lives, so it can be shown and tested on any platform; only the
// calls taking a Machine run anything. Answers about start at boot are three-valued (absent:
// cannot tell), and no failure escapes as an exception: each is an answer with a reason.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/errors.h"
#include "app/base/subprocess.h"
#include "app/settings/config_paths.h"

namespace corvale::service_control {

inline constexpr std::string_view WINDOWS_TASK = "Corvale";
inline constexpr std::string_view LINUX_UNIT = "corvale.service";
inline constexpr std::string_view MAC_LABEL = "com.corvalehq.corvale";
inline constexpr std::string_view MAC_DAEMON_PLIST = "/Library/LaunchDaemons/com.corvalehq.corvale.plist";
inline constexpr std::string_view MAC_AGENT_PLIST = "Library/LaunchAgents/com.corvalehq.corvale.plist";  // under home
inline constexpr std::array<std::string_view, 4> ACTIONS = {"start", "stop", "restart", "status"};

inline constexpr double PROBE_TIMEOUT_S = 20.0;
inline constexpr double QUERY_TIMEOUT_S = 30.0;
inline constexpr double CHANGE_TIMEOUT_S = 60.0;
inline constexpr double ACTION_TIMEOUT_S = 120.0;
// Long enough for the stand-down to close the recorders and checkpoint the store.
inline constexpr int WINDOWS_RESTART_WAIT_S = 120;

using Command = std::vector<std::string>;
using Plan = std::vector<Command>;

// An action outside ACTIONS; what() is "unknown action '<action>'".
class UnknownAction : public Error {
 public:
  using Error::Error;
  std::string_view kind() const noexcept override { return "unknown_action"; }
};

enum class Scope { System, User };

// Where the service lives, worked out afresh for each call (see locate()).
struct Where {
  config::Platform platform = config::Platform::OtherUnix;
  Scope scope = Scope::System;      // Linux: the system unit, or the user unit of a source install
  bool mac_daemon = false;          // macOS: the daemon plist exists, else a login agent
  unsigned uid = 0;                 // macOS: the gui domain of an agent
  std::filesystem::path home = {};  // macOS: where the agent plist lives
};

// "windows", "macos", "linux", or empty on any other platform.
std::string platform_name(config::Platform platform);

std::string mac_domain(const Where& where);  // "system", or "gui/<uid>"
std::string mac_target(const Where& where);  // the domain, "/", the label
std::filesystem::path mac_plist_path(const Where& where);

// `schtasks /Run /TN <task>`, the start of the boot task (the program's entry runs it too).
Command task_run(std::string_view task = WINDOWS_TASK);

// The commands of start, stop, restart or status; none on another platform. Throws
// UnknownAction for anything else.
Plan plan(std::string_view action, const Where& where);
Plan autostart_plan(bool enable, const Where& where);
Plan autostart_state_plan(const Where& where);
// Loads a macOS agent that is not loaded.
Plan mac_bootstrap_plan(const Where& where);

// The start-at-boot answer in the query's output (standard output, then standard error).
std::optional<bool> reads_enabled(std::string_view output, config::Platform platform);
// The boolean under `key` of an XML property list; absent when the text is not one or the
// value is not <true/> or <false/>.
std::optional<bool> plist_bool(std::string_view plist, std::string_view key);

// One sentence on how this machine brings the service back after a power cut.
std::string boot_note(const Where& where);
bool needs_root(std::string_view action, const Where& where);
// True on Windows only: the caller must end its own process for a restart to happen.
bool restart_requires_exit(config::Platform platform);
// The detached PowerShell that waits for process `pid` to end, then starts the boot task.
Command windows_restart_helper(long pid, int wait_seconds = WINDOWS_RESTART_WAIT_S);
// The detached `sh -c` that restarts the service a few seconds from now (Linux, macOS).
Command delayed_restart(const Where& where);

// What the calls below need of the machine. The real one runs programs and reads files;
// tests script it.
struct Machine {
  config::Platform platform = config::Platform::OtherUnix;
  // Runs to the end: throws subprocess::NotFound, SubprocessError or TimeoutError.
  std::function<subprocess::Result(const Command&, double timeout)> run;
  // Starts a process that outlives us (setsid, no handles of ours, null streams); throws
  // when it cannot be started.
  std::function<void(const Command&)> detach;
  std::function<bool()> is_root;  // effective user id 0; true where there are no user ids
  std::function<bool(const std::filesystem::path&)> exists;
  std::function<std::optional<std::string>(const std::filesystem::path&)> read;
  unsigned uid = 0;
  std::filesystem::path home;
  long pid = 0;  // this process
};
Machine this_machine();

// "system" when `systemctl cat` finds the unit, else "user" when `systemctl --user cat` does,
// else "system"; a probe that cannot run counts as failed.
Scope linux_scope(Machine& machine);
Where locate(Machine& machine);

std::optional<bool> mac_run_at_load(Machine& machine, const Where& where);
std::optional<bool> mac_is_loaded(Machine& machine, const Where& where);
std::optional<bool> mac_autostart_enabled(Machine& machine, const Where& where);
std::optional<bool> autostart_enabled(Machine& machine);

struct Outcome {
  bool done = false;
  std::string message;
};
Outcome set_autostart(bool enable, Machine& machine);
// For a restart asked of the running service: `done` says only that the restart process
// was launched, never that the restart worked.
Outcome restart_detached(Machine& machine);

// The `service` command: carries out the action, printing each line through `print`; the
// process exit status (2 when the platform or its tool is missing, 1 when it needs root).
int run(std::string_view action, Machine& machine, const std::function<void(const std::string&)>& print);

}  // namespace corvale::service_control
