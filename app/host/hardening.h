// Keeping the data directory to the account the service runs as. File permissions are the
// recording's whole defence against other accounts on the machine (the owner is not one of
// them). Failures are answers, never exceptions: a service that refused to start over a mode
// it could not change would be worse than one whose modes are wrong. Safe from any thread;
// the service calls it once at start-up, before the data files are opened.
#pragma once

#include <sys/types.h>

#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "app/base/json.h"
#include "app/base/subprocess.h"
#include "app/settings/config_paths.h"

namespace corvale::hardening {

inline constexpr mode_t DIR_MODE = 0700;
inline constexpr mode_t FILE_MODE = 0600;
// "1" lets the account's group read the recordings, so the owner can open them.
inline constexpr std::string_view SHARED_ENV = "CORVALE_SHARED_DATA";
inline constexpr mode_t SHARED_DIR_MODE = 0750;
inline constexpr mode_t SHARED_FILE_MODE = 0640;  // recordings only
inline constexpr std::string_view SENSITIVE = "config.json";
inline constexpr std::array<std::string_view, 2> SENSITIVE_EXTENSIONS = {".pem", ".key"};  // in tls/
inline constexpr std::array<std::string_view, 4> RECORDINGS = {"corvale.db", "corvale.db-wal", "corvale.db-shm",
                                                               "yard.db"};
inline constexpr double ICACLS_TIMEOUT_S = 120.0;

using Command = std::vector<std::string>;

struct Options {
  config::Platform platform = config::current_platform();
  bool shared = false;  // see shared_from_environment()
  // Sets a mode; the error, or none. The real one is chmod(2).
  std::function<std::error_code(const std::filesystem::path&, mode_t)> chmod;
  // Runs icacls on Windows (throws as subprocess::run does).
  std::function<subprocess::Result(const Command&, double)> run;
};
// The real chmod and runner, with `shared` read from SHARED_ENV.
Options this_machine();
bool shared_from_environment();

// The three icacls commands that leave the directory to SYSTEM and Administrators.
std::vector<Command> windows_plan(const std::filesystem::path& directory);

// (ok, what was done or why not). A file that kept its old mode is listed in the message and
// logged as a warning, and the answer stays ok: the directory itself is locked.
std::pair<bool, std::string> secure_directory(const std::filesystem::path& directory, const Options& options);

// {platform, known, reason} or {platform, known, mode ("0o700"), open, sharedWithGroup}.
Json check(const std::filesystem::path& directory, config::Platform platform = config::current_platform());

}  // namespace corvale::hardening
