/*
 * Builds the Windows commands for the boot task as text and acts on them through a TaskHost.
 * service_task_runs_it queries the task, has restore_service_task put it back if the query reports
 * failure, and then requests a run. A false result tells the caller to serve in its own process.
 * No state is kept between calls.
 */
#include "app/cli/entry_windows.h"

#include "app/settings/config_vendor.h"

namespace corvale::entry {
namespace {

std::string download_page() { return std::string(config::WEB_URL) + "/download"; }

}  // namespace

// Both names sit inside single-quoted PowerShell strings, so each is quoted first. The text itself
// uses no double quotes, because elevated_parameters wraps it in them without escaping.
std::string registration_command(std::string_view exe, std::string_view task) {
  return "$a = New-ScheduledTaskAction -Execute '" + powershell_quoted(exe) +
         "' -Argument 'serve'; $t = New-ScheduledTaskTrigger -AtStartup; $p = New-ScheduledTaskPrincipal -UserId "
         "'SYSTEM' -RunLevel Highest; $s = New-ScheduledTaskSettingsSet -AllowStartIfOnBatteries "
         "-DontStopIfGoingOnBatteries -ExecutionTimeLimit 0 -MultipleInstances IgnoreNew -RestartCount 3 "
         "-RestartInterval (New-TimeSpan -Minutes 1); Register-ScheduledTask -TaskName '" +
         powershell_quoted(task) + "' -Action $a -Trigger $t -Principal $p -Settings $s -Force | Out-Null";
}

std::string elevated_parameters(std::string_view command) {
  return "-NoProfile -ExecutionPolicy Bypass -Command \"" + std::string(command) + "\"";
}

std::vector<std::string> task_query(std::string_view task) { return {"schtasks", "/Query", "/TN", std::string(task)}; }

bool service_task_runs_it(TaskHost& host, std::ostream& out) {
  // An absent status means the tool could not do its work, so nothing more is tried. A non-zero
  // status means it ran but did not confirm the task, which is worth a restore.
  std::optional<int> query = host.run_tool(task_query(), TASK_TOOL_TIMEOUT_S);
  if (!query) return false;
  if (*query != 0 && !restore_service_task(host, out)) return false;
  // Whether the run request took is not examined: the browser opener waits for the server.
  return host.run_tool(task_run(), TASK_TOOL_TIMEOUT_S).has_value();
}

bool restore_service_task(TaskHost& host, std::ostream& out) {
  std::string command = registration_command(host.executable_path());
  out << "Corvale's background service is missing, so it cannot install\n"
         "updates. Windows will ask for permission to put it back.\n";
  std::optional<long> shell = host.run_elevated("powershell", elevated_parameters(command));
  if (!shell) return false;
  // A result of 5 stops here, while 42 goes on to the polling.
  if (*shell <= SHELL_DECLINED_MAX) {
    out << "Permission was declined. Corvale will still run, but it\n"
           "will not be able to install updates by itself. Reinstalling\n"
        << download_page() << " puts the service back.\n";
    return false;
  }
  // The shell's answer does not say whether registration succeeded, so the task is queried until
  // it appears: 20 pauses of 0.5 s, about 10 seconds plus the queries.
  for (int poll = 0; poll < RESTORE_POLLS; ++poll) {
    host.sleep(RESTORE_POLL_PAUSE_S);
    std::optional<int> status = host.run_tool(task_query(), TASK_TOOL_TIMEOUT_S);
    if (!status) return false;
    if (*status == 0) {
      out << "Service restored.\n";
      return true;
    }
  }
  return false;
}

std::string running_as_you_note() {
  return "\nNote: this copy is running as you rather than as the Corvale\n"
         "service, so it cannot install updates by itself. Reinstalling\n" +
         download_page() + " will fix that.\n";
}

}  // namespace corvale::entry
