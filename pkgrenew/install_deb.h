// Installs one package file with apt-get, non-interactively, downgrades allowed (the owner may
// have chosen an older channel), in the environment of system_env. Runs as root; the caller
// has already checked the file's signature and keeps it where only root can change it.
#pragma once

#include <filesystem>
#include <string>

#include "pkgrenew/constants.h"

namespace pkgrenew {

// Throws UpdateRefused "the package manager refused the update: <its last line>" on a non-zero
// exit; a missing apt-get or one that overruns `timeout` throws the subprocess error as it is.
// `apt_get` names the program (tests pass a stand-in).
void install_deb(const std::filesystem::path& package, const std::string& apt_get = "apt-get",
                 double timeout = INSTALL_TIMEOUT_S);

// The detail of a refusal: standard error, else standard output, trimmed, its last line; "exit
// <status>" when that leaves nothing.
std::string refusal_detail(const std::string& out, const std::string& err, int status);

}  // namespace pkgrenew
