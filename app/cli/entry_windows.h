// The Windows side of a start without arguments: the boot task "Corvale" that runs
// `corvale serve` as SYSTEM, found and started with the task tool, and put back with the
// owner's consent through an elevated PowerShell when it is missing. The command texts and
// the decisions are pure functions over a TaskHost, which the Windows build implements and
// tests fake; nothing here runs a tool by itself.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/quoting.h"
#include "app/host/service_control.h"

namespace corvale::entry {

inline constexpr std::string_view BOOT_TASK = service_control::WINDOWS_TASK;
inline constexpr double TASK_TOOL_TIMEOUT_S = 15.0;
inline constexpr int RESTORE_POLLS = 20;
inline constexpr double RESTORE_POLL_PAUSE_S = 0.5;
// ShellExecute answers 32 or less when the start failed or the owner declined.
inline constexpr long SHELL_DECLINED_MAX = 32;

using quoting::powershell_quoted;

// The PowerShell command that registers the boot task for `exe`.
std::string registration_command(std::string_view exe, std::string_view task = BOOT_TASK);

// The parameters of the elevated PowerShell start: no profile, policy bypassed, the
// command in double quotes.
std::string elevated_parameters(std::string_view command);

std::vector<std::string> task_query(std::string_view task = BOOT_TASK);
using service_control::task_run;

// What the decisions need of Windows.
class TaskHost {
 public:
  virtual ~TaskHost() = default;
  // Runs the task tool with output captured; its exit status, or absent when it could not
  // be started or ran past `timeout`.
  virtual std::optional<int> run_tool(const std::vector<std::string>& args, double timeout) = 0;
  // Starts `file` elevated (the shell's "runas" verb, window hidden); the shell's result,
  // or absent when the request itself failed.
  virtual std::optional<long> run_elevated(std::string_view file, std::string_view parameters) = 0;
  virtual void sleep(double seconds) = 0;
  virtual std::string executable_path() = 0;
};

// Makes the boot task the server: true when it exists (or was put back) and was started.
bool service_task_runs_it(TaskHost& host, std::ostream& out);

// Puts a missing boot task back with the owner's consent; true when it exists afterwards.
bool restore_service_task(TaskHost& host, std::ostream& out);

// The note printed when this copy serves as the owner instead of as the service.
std::string running_as_you_note();

}  // namespace corvale::entry
