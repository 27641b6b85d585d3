// The settings file config.json and its rules for never losing the owner's settings: a missing
// file means a new install, an unreadable one gives defaults that refuse to be written back, and
// every save is atomic and guarded. Saves of any record in the process take one file lock, so
// their rolls never interleave; to keep concurrent changes of the live record, change and save it
// through LiveSettings.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "app/base/clock.h"
#include "app/settings/config.h"

namespace corvale::config {

inline constexpr int CONFIG_BACKUPS = 3;
inline constexpr std::size_t WHOLESALE_FLOOR = 12;
inline constexpr double WHOLESALE_SHARE = 0.5;

// Reads a file's whole text: absent when there is no file; throws (FileError) on any other
// failure, text that is not UTF-8 included.
using ReadText = std::function<std::optional<std::string>(const std::filesystem::path&)>;
std::optional<std::string> read_text(const std::filesystem::path& path);

struct LoadOptions {
  std::optional<std::filesystem::path> path = std::nullopt;  // default config_path()
  Clock* clock = nullptr;                                    // waits between read attempts; default system_clock()
  ReadText read = nullptr;                                   // default read_text
  // Off for a reader that must leave the file alone (the root-run package update: a file it
  // wrote would belong to root and lock the service out of its own settings).
  bool save_migrated = true;
};

// Never fails: every problem is logged and answered with defaults. A missing file gives
// defaults on the current retention policy; an unreadable one (after five attempts with
// 0.15 s × n waits), one that is not JSON or one that cannot be built gives defaults flagged
// loaded_from_unreadable. A migrated record is saved back at once (unless save_migrated is off).
Settings load(const LoadOptions& options = {});
Settings load(const std::filesystem::path& path);

struct SaveOptions {
  std::optional<std::filesystem::path> path = std::nullopt;  // default config_path()
  std::set<std::string, std::less<>> clearing = {};          // protected fields this write means to empty
  bool wholesale = false;                                    // allow a write that changes most of the file
};

// Atomic, synced, mode 0600, with three rolling copies. Keeps protected values already on disk
// unless named in `clearing`, never changes the install identity, and refuses a write that
// replaces most of the file unless `wholesale`.
// Answers the path written, or not written when a guard refused (each refusal is logged).
// Throws only when writing the new file fails; the old file stays and no temporary remains.
std::filesystem::path save(const Settings& record, const SaveOptions& options = {});

// The install identity: minted once as 32 lower-case hex digits of a random UUID when empty,
// and saved; a failed save is logged and ignored (the identity holds in memory).
std::string ensure_install_id(Settings& record, const std::optional<std::filesystem::path>& path = std::nullopt);

}  // namespace corvale::config
