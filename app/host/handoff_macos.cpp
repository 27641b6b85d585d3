/*
 * Builds the macOS commands for checking and opening an installer package, and turns their results
 * into decisions and sentences for the owner; it runs nothing itself. The output of
 * assess_command() goes to judge_assessment(), which returns quietly for an acceptable package and
 * throws otherwise. That has to happen before the package is submitted or opened, since its
 * messages say the package has not been opened. The functions share no state beyond the job label,
 * which ties the submit and remove commands together.
 */
#include "app/host/handoff_macos.h"

#include <sstream>

#include "app/base/ascii_text.h"
#include "app/base/unicode.h"
#include "app/host/release.h"

namespace corvale::handoff_macos {
namespace {

// The team identifier at the end of an origin line: "origin=Developer ID Installer: Corvale HQ (ABCDE12345)".
std::string origin_team(std::string_view report) {
  // The first origin line decides. A report without one, or one not ending in a parenthesis, gives
  // an empty text, which judge_assessment() refuses.
  std::istringstream lines{std::string(report)};
  std::string line;
  while (std::getline(lines, line)) {
    line = unicode::trim(line);
    if (!line.starts_with("origin=")) continue;
    if (line.empty() || line.back() != ')') return "";
    // Searching from the end skips parentheses inside the signer's name. For "origin=X (AB12)" the
    // size is 15 and open is 9, so 15 - 9 - 2 = 4 characters are taken: "AB12".
    std::size_t open = line.rfind('(');
    return open == std::string::npos ? "" : line.substr(open + 1, line.size() - open - 2);
  }
  return "";
}

}  // namespace

// The -vv is needed: it makes spctl print the origin line that origin_team() reads.
std::vector<std::string> assess_command(std::string_view path) {
  return {"/usr/sbin/spctl", "--assess", "--type", "install", "-vv", std::string(path)};
}

// Two tests: macOS must accept the package, and its signer must be the expected team. Acceptance
// alone is not enough, as other developers' notarized packages pass it too.
void judge_assessment(std::string_view out, std::string_view err, int status, std::string_view team_id) {
  const std::string report = std::string(out) + std::string(err);
  if (status != 0) {
    std::string detail = unicode::trim(report);
    // Puts the report on one line for the message: "a\nb" becomes "a; b".
    for (std::size_t at = detail.find('\n'); at != std::string::npos; at = detail.find('\n', at)) {
      detail.replace(at, 1, "; ");
    }
    if (detail.empty()) detail = "exit " + std::to_string(status);
    throw host::UpdateError(
        "the downloaded package is not accepted by macOS as notarized software and has not been opened (" + detail +
        ")");
  }
  // An empty team_id must be refused explicitly, because it would equal the empty text
  // origin_team() returns when no signer is found.
  if (team_id.empty() || origin_team(report) != team_id) {
    throw host::UpdateError(
        "the downloaded package is signed by somebody other than Corvale HQ and has not been opened");
  }
}

std::vector<std::string> remove_job_command() { return {"/bin/launchctl", "remove", INSTALLER_JOB_LABEL}; }

// launchd runs the job, so the installer is not a child of this process and can outlive it. What
// follows "--" is the installer's own command line.
std::vector<std::string> submit_job_command(std::string_view path) {
  return {"/bin/launchctl",  "submit",  "-l", INSTALLER_JOB_LABEL, "--", "/usr/sbin/installer", "-pkg",
          std::string(path), "-target", "/"};
}

// A root process is outside the desktop session, so with somebody logged in it enters that user's
// session through asuser and becomes that user through sudo. In other cases a plain open is used.
// A given uid takes precedence over the console user's.
std::vector<std::string> open_command(std::string_view target, std::optional<long> euid,
                                      const std::optional<ConsoleUser>& console, std::optional<long> uid) {
  if (!euid || *euid != 0 || !console) return {"/usr/bin/open", std::string(target)};
  return {"/bin/launchctl",
          "asuser",
          std::to_string(uid.value_or(console->uid)),
          "/usr/bin/sudo",
          "-u",
          console->name,
          "/usr/bin/open",
          std::string(target)};
}

// Root is tested first and wins even without a console user. User 501 is "console" only while 501
// is logged in at the screen; otherwise, or when the euid is unknown, the answer is "service".
std::string install_capability(std::optional<long> euid, const std::optional<ConsoleUser>& console) {
  if (euid && *euid == 0) return "root";
  if (euid && console && console->uid == *euid) return "console";
  return "service";
}

// The markers must be lower case, as they are sought in a lowered copy; the message quotes detail
// unchanged. A match gives the sentence that points to the file already on disk, anything else the
// one that names only the download page.
std::string pkg_handoff_failure(std::string_view detail, std::string_view path, std::string_view download_page) {
  const std::string folded = ascii_text::lower(detail);
  for (std::string_view marker :
       {"could not find specified domain", "launch failed", "rbsrequesterror", "oslaunchderror"}) {
    if (folded.find(marker) == std::string::npos) continue;
    return "The update was downloaded and checked, but macOS would not open the installer. Nothing is lost and "
           "nothing is wrong with this Mac: the file is already here, at " +
           std::string(path) +
           ". Open it and click through, which is exactly what pressing Update would have done. If you would rather "
           "fetch it again it is on " +
           std::string(download_page) + ". (" + std::string(detail) + ")";
  }
  return "The update was downloaded and checked, but macOS would not open the installer. Nothing is lost: download "
         "the installer from " +
         std::string(download_page) + " and open it, which does the same job. (" + std::string(detail) + ")";
}

}  // namespace corvale::handoff_macos
