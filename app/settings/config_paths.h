// Where an install keeps everything: one per-platform data directory holding the settings,
// the recording, the log, caches and loop state. The decision is a pure function of the
// platform, the environment and the home directory (tested for every platform here); the
// real lookup is evaluated afresh on every call, so a changed CORVALE_DATA_DIR takes effect.
// No path operation creates a directory or fails; the legacy move logs its failures.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace corvale::config {

inline constexpr std::string_view APP_NAME = "Corvale";  // lower-cased on Linux and other Unix
inline constexpr std::string_view CONFIG_FILE = "config.json";
inline constexpr std::string_view DATABASE_FILE = "corvale.db";
inline constexpr std::string_view LOG_FILE = "corvale.log";

enum class Platform { Windows, MacOS, Linux, OtherUnix };

// The variables the decision reads: CORVALE_DATA_DIR, PROGRAMDATA, LOCALAPPDATA, XDG_DATA_HOME.
using Environment = std::map<std::string, std::string, std::less<>>;

// CORVALE_DATA_DIR when set and not empty (a leading "~" is the home directory); else
// PROGRAMDATA (or C:\ProgramData) \ Corvale on Windows; ~/Library/Application Support/Corvale
// on macOS; XDG_DATA_HOME (or ~/.local/share) / corvale elsewhere.
std::filesystem::path data_dir_for(Platform platform, const Environment& environment,
                                   const std::filesystem::path& home);

// Where Windows installs before 0.1.2 kept recordings: LOCALAPPDATA \ Corvale, only on
// Windows and only while CORVALE_DATA_DIR is unset or empty; absent otherwise.
std::optional<std::filesystem::path> legacy_data_dir_for(Platform platform, const Environment& environment);

Platform current_platform();
Environment process_environment();
std::filesystem::path home_directory();

std::filesystem::path data_dir();
std::filesystem::path database_path();
std::filesystem::path config_path();
std::filesystem::path log_path();
std::optional<std::filesystem::path> legacy_data_dir();

// Moves one directory entry; throws std::filesystem::filesystem_error on failure.
using RenameEntry = std::function<void(const std::filesystem::path& from, const std::filesystem::path& to)>;

// Moves recordings from `legacy` into `target` once, by rename only, and answers `legacy`
// when it moved them. Nothing moves when `legacy` holds no database or `target` already
// does. The database goes together with its -wal and -shm files or not at all; then every
// other entry moves unless its name is already taken in `target`. A failure is logged and
// answered as a move of nothing; entries other than the database that moved stay moved.
std::optional<std::filesystem::path> migrate_data(const std::filesystem::path& legacy,
                                                  const std::filesystem::path& target, const RenameEntry& rename = {});

// migrate_data from legacy_data_dir() into data_dir(); called at service start-up before
// the recording opens, unless a database path was given.
std::optional<std::filesystem::path> migrate_legacy_data();

}  // namespace corvale::config
