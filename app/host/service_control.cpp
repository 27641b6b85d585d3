// The pure half of boot-service control: names, command plans, reading the platforms'
// answers, the boot note. What runs them is in service_control_machine.cpp.
#include "app/host/service_control.h"

#include <algorithm>

#include "app/base/ascii_text.h"
#include "app/base/quoting.h"
#include "app/base/unicode.h"

namespace corvale::service_control {
namespace {

using config::Platform;

// The lines are views into the caller's text, which must outlive them. A final newline adds no
// empty line: "a\nb\n" gives two. Empty text gives none at all, so front() on the result needs a
// caller that has ruled that out.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool known_action(std::string_view action) {
  return std::find(ACTIONS.begin(), ACTIONS.end(), action) != ACTIONS.end();
}

// `systemctl`, with `--user` right after it in the user scope.
Command systemctl(const Where& where, std::initializer_list<std::string_view> rest) {
  Command command = {"systemctl"};
  if (where.scope == Scope::User) command.push_back("--user");
  for (std::string_view word : rest) command.emplace_back(word);
  return command;
}

Command schtasks(std::initializer_list<std::string_view> rest) {
  Command command = {"schtasks"};
  for (std::string_view word : rest) command.emplace_back(word);
  return command;
}

Command launchctl(std::initializer_list<std::string> rest) {
  Command command = {"launchctl"};
  command.insert(command.end(), rest);
  return command;
}

// The first line containing the label decides, whatever its case: "Scheduled Task State: Enabled"
// gives true. Where schtasks prints its labels in another language nothing matches, and the answer
// is absent rather than a guess.
std::optional<bool> windows_enabled(std::string_view output) {
  for (std::string_view line : lines_of(output)) {
    if (ascii_text::lower(line).find("scheduled task state") == std::string::npos) continue;
    std::size_t colon = line.find(':');
    std::string state = ascii_text::lower(unicode::trim(colon == std::string_view::npos ? "" : line.substr(colon + 1)));
    if (state.starts_with("enabled")) return true;
    if (state.starts_with("disabled")) return false;
    return std::nullopt;
  }
  return std::nullopt;
}

// Reads the first line only and compares the whole word, so "enabled-runtime" has to be listed
// beside "enabled". Words in neither list, such as "not-found", give absent. The output must not
// be empty, which reads_enabled checks before calling.
std::optional<bool> linux_enabled(std::string_view output) {
  std::string first = ascii_text::lower(unicode::trim(lines_of(output).front()));
  for (std::string_view on : {"enabled", "enabled-runtime", "static", "alias"}) {
    if (first == on) return true;
  }
  for (std::string_view off : {"disabled", "masked", "masked-runtime"}) {
    if (first == off) return false;
  }
  return std::nullopt;
}

std::optional<bool> mac_enabled(std::string_view output) {
  for (std::string_view line : lines_of(output)) {
    if (line.find(MAC_LABEL) == std::string_view::npos) continue;
    std::size_t arrow = line.rfind("=>");
    std::string state =
        ascii_text::lower(unicode::trim(arrow == std::string_view::npos ? line : line.substr(arrow + 2)));
    // The list says what is disabled, so its booleans read the other way round: "=> true" means
    // disabled and "=> false" means enabled. Both these and the plain words "disabled" and
    // "enabled" are understood.
    if (state.starts_with("disabled") || state == "true") return false;
    if (state.starts_with("enabled") || state == "false") return true;
    return std::nullopt;
  }
  return true;  // not on the disabled list
}

}  // namespace

// No default case, so a compiler that checks switches over enums can point out a platform added
// later.
std::string platform_name(Platform platform) {
  switch (platform) {
    case Platform::Windows:
      return "windows";
    case Platform::MacOS:
      return "macos";
    case Platform::Linux:
      return "linux";
    case Platform::OtherUnix:
      break;
  }
  return "";
}

std::string mac_domain(const Where& where) { return where.mac_daemon ? "system" : "gui/" + std::to_string(where.uid); }

// For a login agent of user 501 this is "gui/501/com.corvalehq.corvale"; for the daemon,
// "system/com.corvalehq.corvale".
std::string mac_target(const Where& where) { return mac_domain(where) + "/" + std::string(MAC_LABEL); }

std::filesystem::path mac_plist_path(const Where& where) {
  if (where.mac_daemon) return std::filesystem::path(MAC_DAEMON_PLIST);
  // The agent constant must stay relative: appending an absolute path would replace home instead
  // of extending it.
  return where.home / MAC_AGENT_PLIST;
}

Command task_run(std::string_view task) { return schtasks({"/Run", "/TN", task}); }

Plan plan(std::string_view action, const Where& where) {
  // Checked before the platform, so a wrong action throws even where the plan would be empty. It
  // also lets the last return of the Windows and macOS cases stand for "status" without testing
  // for it.
  if (!known_action(action)) throw UnknownAction("unknown action '" + std::string(action) + "'");
  const std::string target = mac_target(where);
  switch (where.platform) {
    case Platform::Windows:
      // A restart is only a start here: the running process has to end by itself first, which
      // restart_requires_exit tells the caller.
      if (action == "start" || action == "restart") return {task_run()};
      if (action == "stop") return {schtasks({"/End", "/TN", WINDOWS_TASK})};
      return {schtasks({"/Query", "/TN", WINDOWS_TASK, "/V", "/FO", "LIST"})};
    case Platform::Linux:
      // The other actions are already systemctl's own verbs; only "status" is translated, to the
      // one-word answer of is-active. A restart in the user scope becomes "systemctl --user
      // restart corvale.service".
      return {systemctl(where, {action == "status" ? "is-active" : action, LINUX_UNIT})};
    case Platform::MacOS:
      if (action == "start") return {launchctl({"kickstart", target})};
      if (action == "stop") return {launchctl({"kill", "SIGTERM", target})};
      // With -k launchd kills the running instance before starting it again; a plain kickstart
      // leaves a running one alone.
      if (action == "restart") return {launchctl({"kickstart", "-k", target})};
      return {launchctl({"print", target})};
    case Platform::OtherUnix:
      break;
  }
  return {};
}

// Changes only whether the service starts by itself; none of these commands starts or stops it
// now.
Plan autostart_plan(bool enable, const Where& where) {
  switch (where.platform) {
    case Platform::Windows:
      return {schtasks({"/Change", "/TN", WINDOWS_TASK, enable ? "/ENABLE" : "/DISABLE"})};
    case Platform::Linux:
      return {systemctl(where, {enable ? "enable" : "disable", LINUX_UNIT})};
    case Platform::MacOS:
      return {launchctl({enable ? "enable" : "disable", mac_target(where)})};
    case Platform::OtherUnix:
      break;
  }
  return {};
}

Plan autostart_state_plan(const Where& where) {
  switch (where.platform) {
    case Platform::Windows:
      return {schtasks({"/Query", "/TN", WINDOWS_TASK, "/V", "/FO", "LIST"})};
    case Platform::Linux:
      return {systemctl(where, {"is-enabled", LINUX_UNIT})};
    case Platform::MacOS:
      // launchctl lists disabled jobs by domain, not by job, so this asks for the whole domain and
      // mac_enabled then looks for the label in it.
      return {launchctl({"print-disabled", mac_domain(where)})};
    case Platform::OtherUnix:
      break;
  }
  return {};
}

// Two ways to load the same plist, the newer bootstrap first and the older load after it; -w also
// clears a disabled mark.
Plan mac_bootstrap_plan(const Where& where) {
  const std::string plist = mac_plist_path(where).string();
  return {launchctl({"bootstrap", mac_domain(where), plist}), launchctl({"load", "-w", plist})};
}

std::optional<bool> reads_enabled(std::string_view output, Platform platform) {
  // Blank output must stop here: linux_enabled takes the first line unchecked, and mac_enabled
  // would read the missing label as "enabled".
  if (unicode::trim(output).empty()) return std::nullopt;
  switch (platform) {
    case Platform::Windows:
      return windows_enabled(output);
    case Platform::Linux:
      return linux_enabled(output);
    case Platform::MacOS:
      return mac_enabled(output);
    case Platform::OtherUnix:
      break;
  }
  return std::nullopt;
}

// A text search, not an XML parse: the first matching key counts, and its value must follow with
// nothing but blanks between. "<key>RunAtLoad</key> <true/>" gives true, while a key followed by a
// <string> gives absent.
std::optional<bool> plist_bool(std::string_view plist, std::string_view key) {
  const std::string tag = "<key>" + std::string(key) + "</key>";
  std::size_t at = plist.find(tag);
  if (plist.find("<plist") == std::string_view::npos || at == std::string_view::npos) return std::nullopt;
  const std::string value = unicode::trim(plist.substr(at + tag.size()));
  if (value.starts_with("<true/>")) return true;
  if (value.starts_with("<false/>")) return false;
  return std::nullopt;
}

std::string boot_note(const Where& where) {
  switch (where.platform) {
    case Platform::Windows:
      return "Corvale starts with Windows, before anyone logs in, as a scheduled task named Corvale.";
    case Platform::Linux:
      if (where.scope == Scope::User) {
        return "Corvale starts when you LOG IN, as a personal systemd service. After a power cut it will not be "
               "running until somebody signs in to this machine.";
      }
      return "Corvale starts with the machine, before anyone logs in, as the systemd service corvale.service.";
    case Platform::MacOS:
      if (where.mac_daemon) {
        return "Corvale starts when this Mac boots, before anyone signs in, and keeps running after you log out.";
      }
      return "Corvale starts when you LOG IN, not when the Mac boots. After a power cut it will not be running until "
             "somebody signs in to this Mac.";
    case Platform::OtherUnix:
      break;
  }
  return "This system has no automatic start that Corvale knows about.";
}

bool needs_root(std::string_view action, const Where& where) {
  // Asking for the status changes nothing, so it never needs root, whichever scope the service
  // lives in.
  if (action == "status") return false;
  if (where.platform == Platform::Linux) return where.scope == Scope::System;
  if (where.platform == Platform::MacOS) return where.mac_daemon;
  return false;
}

bool restart_requires_exit(Platform platform) { return platform == Platform::Windows; }

Command windows_restart_helper(long pid, int wait_seconds) {
  // The process id, never a name: another Corvale (a second user's copy) must not hold it up.
  const std::string alive = "(Get-Process -Id " + std::to_string(pid) + " -ErrorAction SilentlyContinue)";
  // Looks once a second, up to wait_seconds times, and leaves the loop as soon as the process is
  // gone. The second look tells an ended process from a used-up wait: if it is still alive the
  // script exits with 1 and never runs the task. With the default of 120 it gives up after about
  // two minutes.
  const std::string script = "for ($i = 0; $i -lt " + std::to_string(wait_seconds) + "; $i++) { if (-not " + alive +
                             ") { break }; Start-Sleep -Seconds 1 }; if " + alive +
                             " { exit 1 }; Start-Sleep -Seconds 1; " + quoting::powershell_line(task_run());
  return {"powershell", "-NoProfile", "-ExecutionPolicy", "Bypass", "-Command", script};
}

Command delayed_restart(const Where& where) {
  // The pause lets the answer reach the browser before the service is stopped.
  std::string line = "sleep 3";
  // Joined by ";" and not "&&", so a command runs even if the one before it failed. For a systemd
  // system unit the line reads "sleep 3; systemctl restart corvale.service", give or take quoting;
  // with an empty plan only the sleep is left.
  for (const Command& command : plan("restart", where)) line += "; " + quoting::shell_line(command);
  return {"sh", "-c", line};
}

}  // namespace corvale::service_control
