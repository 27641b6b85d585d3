// The half of boot-service control that runs the plans on a Machine: the Linux scope probe,
// the start-at-boot answer and switch, the detached restart and the `service` command.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/base/unicode.h"
#include "app/host/service_control.h"

namespace corvale::service_control {
namespace {

using config::Platform;

// Words are joined by single spaces without quoting, so the result is for messages; run receives
// the separate words.
std::string joined(const Command& command) {
  std::string line;
  for (const std::string& word : command) line += (line.empty() ? "" : " ") + word;
  return line;
}

// What a refused command said: its error text, else its output, else its exit status.
std::string detail_of(const subprocess::Result& result) {
  // Trimming happens before the test, so error text holding only a newline counts as empty and the
  // output gets its turn.
  if (std::string err = unicode::trim(result.err); !err.empty()) return err;
  if (std::string out = unicode::trim(result.out); !out.empty()) return out;
  return "exit status " + std::to_string(result.status);
}

// An exception from run counts the same as a failing exit, so a caller can probe with a tool that
// may not be installed.
bool succeeds(Machine& machine, const Command& command, double timeout) {
  try {
    return machine.run(command, timeout).ok();
  } catch (const std::exception&) {
    return false;
  }
}

// An empty answer means the command could not be run at all; one that ran and failed still gives
// its Result. The queries below need that difference to tell "no" from "unknown".
std::optional<subprocess::Result> run_or_none(Machine& machine, const Command& command, double timeout) {
  try {
    return machine.run(command, timeout);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  // An empty file inserts nothing and sets the failbit on text, but str() still gives "", so an
  // empty file differs from one that could not be opened.
  text << in.rdbuf();
  return text.str();
}

// How messages name a platform Corvale has no mechanism for.
std::string shown(Platform platform) {
  std::string name = platform_name(platform);
  return name.empty() ? "this system" : name;
}

}  // namespace

Machine this_machine() {
  Machine machine;
  machine.platform = config::current_platform();
  machine.run = [](const Command& command, double timeout) { return subprocess::run(command, timeout); };
  machine.detach = [](const Command& command) { subprocess::spawn_detached(command); };
  // Rights follow the effective user id, while uid below takes the real one; the two differ in a
  // set-user-ID process.
  machine.is_root = [] { return geteuid() == 0; };
  machine.exists = [](const std::filesystem::path& path) {
    std::error_code ignored;
    // The error_code overload does not throw for a path that cannot be examined; it answers false,
    // the same as for an absent one.
    return std::filesystem::exists(path, ignored);
  };
  machine.read = read_file;
  machine.uid = getuid();
  // getenv gives null when HOME is unset, and a path must not be built from null, so home then
  // keeps its default.
  if (const char* home = std::getenv("HOME")) machine.home = home;
  machine.pid = getpid();
  return machine;
}

// systemctl cat looks for the unit's file, not a running process, so a stopped service is still
// found. The system scope is asked first and wins when both have the unit; it is also the answer
// when neither probe succeeds.
Scope linux_scope(Machine& machine) {
  if (succeeds(machine, {"systemctl", "cat", std::string(LINUX_UNIT)}, PROBE_TIMEOUT_S)) return Scope::System;
  if (succeeds(machine, {"systemctl", "--user", "cat", std::string(LINUX_UNIT)}, PROBE_TIMEOUT_S)) return Scope::User;
  return Scope::System;
}

Where locate(Machine& machine) {
  Where where;
  where.platform = machine.platform;
  // This can run two commands, so each caller locates once and passes the same Where to the steps
  // that follow.
  if (where.platform == Platform::Linux) where.scope = linux_scope(machine);
  if (where.platform == Platform::MacOS) {
    where.mac_daemon = machine.exists(std::filesystem::path(MAC_DAEMON_PLIST));
    where.uid = machine.uid;
    where.home = machine.home;
  }
  return where;
}

std::optional<bool> mac_run_at_load(Machine& machine, const Where& where) {
  std::optional<std::string> text = machine.read(mac_plist_path(where));
  if (!text) return std::nullopt;
  return plist_bool(*text, "RunAtLoad");
}

// Only the exit status of the first status command counts. A command that could not be run gives
// nullopt, which set_autostart does not take for "not loaded".
std::optional<bool> mac_is_loaded(Machine& machine, const Where& where) {
  std::optional<subprocess::Result> printed = run_or_none(machine, plan("status", where).front(), QUERY_TIMEOUT_S);
  if (!printed) return std::nullopt;
  return printed->ok();
}

// Combines two sources, the plist and the system's own list. A false from either settles it, one
// that is silent leaves the other to decide, and two silent ones give nullopt. An unreadable plist
// with a listing of true gives true; RunAtLoad true with a listing of false gives false.
std::optional<bool> mac_autostart_enabled(Machine& machine, const Where& where) {
  std::optional<bool> run_at_load = mac_run_at_load(machine, where);
  // An optional compares equal to false only when it holds false, so a nullopt goes on to the
  // second source.
  if (run_at_load == false) return false;
  std::optional<subprocess::Result> listed = run_or_none(machine, autostart_state_plan(where).front(), QUERY_TIMEOUT_S);
  if (!listed) return run_at_load;
  std::optional<bool> listed_on = reads_enabled(listed->out + listed->err, Platform::MacOS);
  if (listed_on == false) return false;
  if (!run_at_load && !listed_on) return std::nullopt;
  return true;
}

std::optional<bool> autostart_enabled(Machine& machine) {
  Where where = locate(machine);
  if (where.platform == Platform::OtherUnix) return std::nullopt;
  if (where.platform == Platform::MacOS) return mac_autostart_enabled(machine, where);
  std::optional<subprocess::Result> answer = run_or_none(machine, autostart_state_plan(where).front(), QUERY_TIMEOUT_S);
  if (!answer) return std::nullopt;
  // The text decides, not the exit status: a command that ran and failed still has both its
  // streams read.
  return reads_enabled(answer->out + answer->err, where.platform);
}

Outcome set_autostart(bool enable, Machine& machine) {
  Where where = locate(machine);
  if (where.platform == Platform::OtherUnix) {
    return {false, "Corvale cannot change this on " + shown(where.platform) + "."};
  }
  Plan commands = autostart_plan(enable, where);
  const bool mac = where.platform == Platform::MacOS;
  // Marks where the optional steps begin. With one autostart command and two bootstrap steps it
  // stays 1, so indexes 1 and 2 may fail without failing the change; with no steps added, no index
  // reaches it.
  std::size_t bootstrap_from = commands.size();
  if (mac && enable && mac_is_loaded(machine, where) == false) {
    for (Command& step : mac_bootstrap_plan(where)) commands.push_back(std::move(step));
  }
  for (std::size_t i = 0; i < commands.size(); ++i) {
    subprocess::Result result;
    try {
      result = machine.run(commands[i], CHANGE_TIMEOUT_S);
    } catch (const std::exception& failure) {
      // Failing to run at all ends the change even in a bootstrap step; only a failing exit is
      // forgiven there. Commands that already ran are not undone.
      return {false, "Could not run " + commands[i].front() + ": " + failure.what()};
    }
    if (result.ok()) continue;
    // The agent may be loaded already, or the older form of the command may not apply.
    if (i >= bootstrap_from) continue;
    std::string message = "Could not change it: " + detail_of(result) + ".";
    if (needs_root("restart", where)) {
      message +=
          " This usually needs administrator rights, so it may have to be changed from an administrator "
          "account.";
    }
    return {false, message};
  }
  if (enable) return {true, "Corvale will start automatically."};
  return {true, "Corvale will not start automatically. It keeps running now."};
}

Outcome restart_detached(Machine& machine) {
  if (machine.platform == Platform::OtherUnix) {
    return {false, "Corvale cannot restart itself on " + shown(machine.platform) + "."};
  }
  const bool windows = machine.platform == Platform::Windows;
  try {
    // The Windows helper gets this process's id and needs no Where. Elsewhere locate runs inside
    // the try, so an exception from it also becomes a failed Outcome.
    machine.detach(windows ? windows_restart_helper(machine.pid) : delayed_restart(locate(machine)));
  } catch (const std::exception& failure) {
    return {false, std::string("Could not ask the system to restart Corvale: ") + failure.what()};
  }
  if (windows) {
    return {true, "Corvale is restarting. It stops, then Windows starts it again, which usually takes under a minute."};
  }
  return {true, "Corvale is restarting. This page will stop responding for a few seconds, then reload it."};
}

// Returns 2 when the action is unknown, the platform has no mechanism or a command could not be
// run, 1 when rights are missing, and otherwise the largest exit status seen.
int run(std::string_view action, Machine& machine, const std::function<void(const std::string&)>& print) {
  if (machine.platform == Platform::OtherUnix) {
    print("Corvale does not know how to control a service on " + shown(machine.platform) + ".");
    return 2;
  }
  Where where = locate(machine);
  Plan commands;
  try {
    commands = plan(action, where);
  } catch (const UnknownAction& failure) {
    print(failure.what());
    return 2;
  }
  // Checked before the first command, so a plan of several steps is not left half done for lack of
  // rights.
  if (needs_root(action, where) && !machine.is_root()) {
    print("This needs administrator rights. Try:");
    print("    sudo corvale service " + std::string(action));
    return 1;
  }
  int result = 0;
  for (const Command& command : commands) {
    subprocess::Result answer;
    try {
      answer = machine.run(command, ACTION_TIMEOUT_S);
    } catch (const subprocess::NotFound&) {
      print("Could not find " + command.front() + " on this machine.");
      return 2;
    } catch (const std::exception& failure) {
      print("Could not run " + joined(command) + ": " + failure.what());
      return 2;
    }
    // A status query prints what the tool said and leaves result alone, so a failing exit from the
    // tool still returns 0.
    if (action == "status") {
      std::string said = unicode::trim(answer.out);
      if (said.empty()) said = unicode::trim(answer.err);
      print(said.empty() ? "(no answer)" : said);
      continue;
    }
    if (!answer.ok()) print(joined(command) + " failed: " + detail_of(answer));
    // A failing command does not stop the ones after it. Exit statuses 0, 3 and 1 return 3.
    result = std::max(result, answer.status);
  }
  if ((action == "start" || action == "restart") && result == 0) {
    print("Corvale has been asked to start. Give it a few seconds, then open its page again.");
  }
  print("");
  print(boot_note(where));
  return result;
}

}  // namespace corvale::service_control
