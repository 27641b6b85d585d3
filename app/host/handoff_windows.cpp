/*
 * Builds text for PowerShell and cmd.exe, and judges the report that comes back from the signature
 * check. authenticode_command prints marker lines that judge_authenticode looks for, so the
 * STATUS= and SUBJECT= spellings must change in both together. register_task_command schedules the
 * script whose text update_script builds, and UPDATE_TASK ties the two: one registers the task,
 * the other deletes it by the same name. The functions share no state; a refused signature leaves
 * as an UpdateError, a failed scheduling as a sentence.
 */
#include "app/host/handoff_windows.h"

#include <array>
#include <sstream>

#include "app/base/ascii_text.h"
#include "app/base/quoting.h"
#include "app/base/unicode.h"
#include "app/host/release.h"

namespace corvale::handoff_windows {
namespace {

std::string trimmed(std::string_view text) { return unicode::trim(text); }

// The value after `key` in a line of "KEY=value", or absent.
bool value_after(std::string_view line, std::string_view key, std::string& value) {
  // On a mismatch `value` is left as it was, so what an earlier line supplied survives the lines
  // after it.
  if (!line.starts_with(key)) return false;
  value = trimmed(line.substr(key.size()));
  return true;
}

// The subject's O= and CN= values ("CN=Corvale HQ, O=Corvale HQ, L=…"), quotes removed.
bool names_publisher(std::string_view subject, std::string_view publisher) {
  std::string part;
  std::istringstream parts{std::string(subject)};
  while (std::getline(parts, part, ',')) {
    // Splitting at commas leaves a space before the next field; without the trim, " O=Corvale HQ"
    // would not start with its key.
    std::string field = trimmed(part);
    for (std::string_view key : {"O=", "CN="}) {
      // The key has to open the field, so OU=Corvale HQ is not taken for O=.
      if (!field.starts_with(key)) continue;
      std::string value = trimmed(std::string_view(field).substr(key.size()));
      // The length test keeps a lone quote from counting as both the opening and the closing one.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      if (value == publisher) return true;
    }
  }
  return false;
}

std::string cmd_quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

}  // namespace

std::string authenticode_command(std::string_view path) {
  // Stop turns a cmdlet error into a terminating one, so a failed lookup writes no STATUS= line
  // and is judged unreadable.
  return "$ErrorActionPreference = 'Stop'; Import-Module Microsoft.PowerShell.Security; "
         "$s = Get-AuthenticodeSignature -LiteralPath '" +
         quoting::powershell_quoted(path) +
         "'; Write-Output (\"STATUS=\" + $s.Status); Write-Output (\"SUBJECT=\" + $s.SignerCertificate.Subject)";
}

void judge_authenticode(std::string_view out, std::string_view err, int status, std::string_view publisher) {
  std::string both = std::string(out) + "\n" + std::string(err);
  std::string state, subject, line;
  bool has_state = false;
  std::istringstream lines(both);
  while (std::getline(lines, line)) {
    line = trimmed(line);
    // value_after stands first so that it runs even once a status was found; with several STATUS=
    // lines the last one counts.
    has_state = value_after(line, "STATUS=", state) || has_state;
    value_after(line, "SUBJECT=", subject);
  }
  // An unreadable report is told apart from a bad signature: here nothing is known about the file,
  // so the message carries the tool's own output.
  if (status != 0 || !has_state || state.empty()) {
    std::string detail = trimmed(both);
    // Joins the output into one line for the message: "a\nb" becomes "a; b".
    for (std::size_t at = detail.find('\n'); at != std::string::npos; at = detail.find('\n', at)) {
      detail.replace(at, 1, "; ");
    }
    if (detail.empty()) detail = "exit " + std::to_string(status);
    throw host::UpdateError("the downloaded installer's signature could not be read, so it has not been run (" +
                            detail + ")");
  }
  if (state != "Valid") {
    throw host::UpdateError(
        "the downloaded installer is not validly signed and has not been run (Windows reports its signature as " +
        state + ")");
  }
  // Checked only once the status is Valid, because the subject of an unverified signature proves
  // nothing about the signer.
  if (!names_publisher(subject, publisher)) {
    throw host::UpdateError("the downloaded installer is signed by somebody other than " + std::string(publisher) +
                            " and has not been run");
  }
}

std::string update_script(std::string_view installer, std::string_view log, bool elevated, long pid) {
  const std::string pid_text = std::to_string(pid);
  const std::string say = "echo [%date% %time%] ";
  // The leading space matters: in "exited with 0>>" cmd would read the 0 as a handle number and
  // drop it from the line.
  const std::string to_log = " >> %LOG%\r\n";
  std::string s;
  s += "@echo off\r\nsetlocal\r\n";
  // The quotes become part of the variable's value, so each later %LOG% redirect works for a path
  // with spaces.
  s += "set LOG=" + cmd_quoted(log) + "\r\n";
  s += "echo.>> %LOG%\r\n";
  s += say + "update helper started" + to_log;
  s += "set TRIES=0\r\n";
  s += ":wait\r\n";
  // By the process id the hand-off passed: another program of the same name is none of ours.
  s += "tasklist /FI \"PID eq " + pid_text + "\" /NH | find \"" + pid_text + "\" >nul\r\n";
  // find sets errorlevel 1 when the pid is not in the listing, which means the process has ended.
  s += "if errorlevel 1 goto gone\r\n";
  s += "set /a TRIES+=1\r\n";
  // Each round costs about a second, since two pings are sent one second apart; 90 tries therefore
  // match the 90s in the message below.
  s += "if %TRIES% geq " + std::to_string(EXIT_WAIT_TRIES) + " goto force\r\n";
  s += "ping -n 2 127.0.0.1 >nul\r\n";
  s += "goto wait\r\n";
  s += ":force\r\n";
  s += say + "still running after 90s, stopping it" + to_log;
  s += "taskkill /F /PID " + pid_text + to_log;
  s += ":gone\r\n";
  s += say + "installing" + to_log;
  s += cmd_quoted(installer) + (elevated ? " /VERYSILENT" : " /SILENT") +
       " /SUPPRESSMSGBOXES /NORESTART /LOG=" + cmd_quoted(std::string(log) + ".inno.log") + "\r\n";
  // Has to follow the installer directly, as another command in between could replace its
  // ERRORLEVEL.
  s += say + "installer exited with %ERRORLEVEL%" + to_log;
  s += "for %%F in (\"%ProgramFiles%\\Corvale\\corvale.exe\") do set SIZE=%%~zF\r\n";
  s += say + "corvale.exe is %SIZE% bytes" + to_log;
  s += say + "starting the service" + to_log;
  s += "schtasks /Run /TN \"Corvale\"" + to_log;
  s += say + "done" + to_log;
  // Comes last, when the task has nothing left to do.
  s += "schtasks /Delete /F /TN \"" + std::string(UPDATE_TASK) + "\" >nul 2>&1\r\n";
  return s;
}

std::string register_task_command(std::string_view script, bool elevated) {
  const std::string principal =
      elevated ? "New-ScheduledTaskPrincipal -UserId 'SYSTEM' -LogonType ServiceAccount -RunLevel Highest"
               : "New-ScheduledTaskPrincipal -UserId ([Security.Principal.WindowsIdentity]::GetCurrent().Name) "
                 "-LogonType Interactive";
  return "$a = New-ScheduledTaskAction -Execute 'cmd.exe' -Argument '/c \"\"" + quoting::powershell_quoted(script) +
         "\"\"'; $s = New-ScheduledTaskSettingsSet -AllowStartIfOnBatteries -DontStopIfGoingOnBatteries "
         "-ExecutionTimeLimit 0 -MultipleInstances IgnoreNew; $p = " +
         principal + "; Register-ScheduledTask -TaskName '" + UPDATE_TASK +
         "' -Action $a -Settings $s -Principal $p -Force | Out-Null; Start-ScheduledTask -TaskName '" + UPDATE_TASK +
         "'";
}

std::string scheduling_failure(std::string_view detail, std::string_view download_page) {
  static constexpr std::array<std::string_view, 5> ACCESS_DENIED = {"0x80070005", "access is denied", "accessdenied",
                                                                    "permissiondenied", "unauthorized"};
  // The markers are in lower case, so the detail is folded before they are searched for.
  const std::string folded = ascii_text::lower(detail);
  for (std::string_view marker : ACCESS_DENIED) {
    if (folded.find(marker) == std::string::npos) continue;
    return "Windows would not let Corvale install this update itself. That happens when Corvale is running as an "
           "ordinary program rather than as the background service the installer sets up. Download the installer "
           "from " +
           std::string(download_page) +
           " and run it yourself -- it will update this copy and set the service up, so the next update can install on "
           "its own.";
  }
  // Spaces are squeezed before the cut, so the 180 bytes go to the reason and not to padding.
  std::string squeezed = unicode::squeeze_spaces(trimmed(detail));
  if (squeezed.size() > 180) squeezed.resize(180);
  if (squeezed.empty()) squeezed = "no reason given";
  return "Corvale could not hand the update to Windows to install: " + squeezed + ". The installer from " +
         std::string(download_page) + " will do the same job by hand.";
}

}  // namespace corvale::handoff_windows
