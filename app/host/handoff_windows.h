// The Windows installer hand-off as pure builders: the Authenticode check's PowerShell command
// and its verdict, the update script update.cmd, the scheduled task that runs it, and the
// owner's sentence for a failed scheduling. Only a Windows build runs what these build; here
// they are tested as text. Every function is pure and safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace corvale::handoff_windows {

inline constexpr const char* UPDATE_TASK = "CorvaleUpdate";
inline constexpr int EXIT_WAIT_TRIES = 90;

// The check that writes "STATUS=<status>" and "SUBJECT=<signer subject>".
std::string authenticode_command(std::string_view path);

// Throws host::UpdateError unless the report shows a valid signature whose signer's subject has
// an O= or CN= equal to `publisher` (not merely containing it).
void judge_authenticode(std::string_view out, std::string_view err, int status, std::string_view publisher);

// update.cmd: waits for process `pid` to end (forcing it by that pid after 90 tries), runs the
// installer silently, starts the boot task again and deletes its own task.
std::string update_script(std::string_view installer, std::string_view log, bool elevated, long pid);

// Registers and starts the one-shot task that runs `script`.
std::string register_task_command(std::string_view script, bool elevated);

// The owner's sentence for a task that could not be scheduled.
std::string scheduling_failure(std::string_view detail, std::string_view download_page);

}  // namespace corvale::handoff_windows
