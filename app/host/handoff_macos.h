// The macOS package hand-off as pure builders: the notarisation verdict from spctl's report,
// the launchd job that runs installer(8) as root, the command that opens the package on the
// signed-in person's desktop, and the owner's sentence for a failed opening. Only a macOS build
// runs what these build; here they are tested as text. Pure and safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvale::handoff_macos {

inline constexpr const char* INSTALLER_JOB_LABEL = "com.corvalehq.corvale.installupdate";

// The assessment of a package: spctl --assess --type install -vv <path>.
std::vector<std::string> assess_command(std::string_view path);

// Throws host::UpdateError unless spctl accepted the package (exit 0) and its `origin=` line
// names the developer team `team_id` (the parenthesised identifier at its end), not merely
// somewhere in a report that also holds the path.
void judge_assessment(std::string_view out, std::string_view err, int status, std::string_view team_id);

// launchctl remove and submit of the installer job.
std::vector<std::string> remove_job_command();
std::vector<std::string> submit_job_command(std::string_view path);

// Who is signed in at the console: a name and user id, or none for nobody.
struct ConsoleUser {
  std::string name;
  long uid = -1;
};

// /usr/bin/open with the target, run as the console user's desktop when we are root.
std::vector<std::string> open_command(std::string_view target, std::optional<long> euid,
                                      const std::optional<ConsoleUser>& console,
                                      std::optional<long> uid = std::nullopt);

// "root", "console" or "service".
std::string install_capability(std::optional<long> euid, const std::optional<ConsoleUser>& console);

// The owner's sentence for a package that was verified but could not be opened.
std::string pkg_handoff_failure(std::string_view detail, std::string_view path, std::string_view download_page);

}  // namespace corvale::handoff_macos
