// What the source update's files share: running a step's program, the restart at the end of
// an update, and the sentences both routes use. Internal to source_update*.cpp.
#pragma once

#include <filesystem>
#include <string>
#include <utility>

#include "app/host/source_update.h"

namespace corvale::source_update::detail {

inline const char* const NO_ENVIRONMENT =
    "The environment Corvale runs in was not found, so this copy cannot rebuild itself.";

// Runs a program in a folder: (success, standard output then standard error), or the reason it
// could not run as the output ("git is not installed", "… took longer than 120s and was
// stopped").
std::pair<bool, std::string> run(const service_control::Command& command, const std::filesystem::path& folder,
                                 double timeout);

// The reinstall's commands run in turn; their outputs joined.
std::pair<bool, std::string> reinstall(const std::filesystem::path& root, const Options& options);

// The restart common to both routes, appended to `result` (which it returns, successful).
Result finish_with_restart(Result result, const std::filesystem::path& root, bool restart, const Options& options);

std::string trimmed(std::string_view text);

}  // namespace corvale::source_update::detail
