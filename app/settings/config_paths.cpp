/*
 * Works out the data directory from the platform, the environment and the home directory, and
 * moves an older recording into it by renaming. The path functions gather those inputs anew and
 * hand them to data_dir_for, so nothing is cached between calls. migrate_data moves the database
 * unit first, undoing it on failure, and the remaining entries afterwards. That order matters: a
 * database in the old directory is what marks a move as still to be done, so once it has moved,
 * later calls return at once.
 */
#include "app/settings/config_paths.h"

#include <pwd.h>
#include <unistd.h>
#include <array>
#include <cstdlib>
#include <vector>

#include "app/base/errors.h"
#include "app/base/log.h"

namespace corvale::config {
namespace fs = std::filesystem;
namespace {


// A variable that is set but empty is treated as unset, so callers need no check of their own
// before falling back.
std::optional<std::string> variable(const Environment& environment, std::string_view name) {
  auto it = environment.find(name);
  if (it == environment.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

bool is_separator(Platform platform, char c) { return c == '/' || (platform == Platform::Windows && c == '\\'); }

// "~" and "~/rest" name the home directory; anything else is left as it is.
std::string expand_user(const std::string& text, const fs::path& home, Platform platform) {
  // A name right after the tilde, as in "~other/data", is not expanded. The backslash counts as a
  // separator only for Windows.
  if (text.empty() || text[0] != '~' || (text.size() > 1 && !is_separator(platform, text[1]))) return text;
  // Trailing separators are dropped because the rest of the text brings its own: home
  // "/home/user/" with "~/data" gives "/home/user/data".
  std::string base = home.string();
  while (base.size() > 1 && is_separator(platform, base.back())) base.pop_back();
  return base + text.substr(1);
}

// Windows paths are built as text with its own separator; they are never opened here.
fs::path windows_join(std::string base, std::string_view name) {
  if (!base.empty() && !is_separator(Platform::Windows, base.back())) base += '\\';
  return fs::path(base + std::string(name));
}

bool entry_exists(const fs::path& path) {
  std::error_code ignored;
  // symlink_status does not follow links, so a dangling link still counts as an entry and its name
  // is treated as taken. The error code form keeps a failed lookup from throwing.
  return fs::exists(fs::symlink_status(path, ignored));
}

// The database and its write-ahead companions: one unit, since a database moved without
// its -wal loses the writes not yet folded back, and one beside a stray -wal gets the
// stray's pages applied to it.
void move_database(const fs::path& legacy, const fs::path& target, const RenameEntry& move) {
  const std::string database(DATABASE_FILE);
  const std::array<std::string, 3> names = {database, database + "-wal", database + "-shm"};
  // Every target name is checked before the first rename, so a stray companion file refuses the
  // whole move while nothing has been touched yet.
  for (const std::string& name : names) {
    if (entry_exists(target / name)) throw FileError(name + " is already in " + target.string());
  }
  std::vector<std::string> moved;
  try {
    for (const std::string& name : names) {
      if (!entry_exists(legacy / name)) continue;
      move(legacy / name, target / name);
      // Recorded only after the rename has returned, so the undo below handles finished moves
      // alone.
      moved.push_back(name);
    }
  } catch (...) {
    // Undone in reverse: if moving -shm fails, -wal goes back first and the database last. Each
    // step has its own try, so one failed return does not stop the others or replace the original
    // exception.
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
      try {
        move(target / *it, legacy / *it);
      } catch (const std::exception& e) {
        log::named<"config">()->error("could not put {} back into {} ({})", *it, legacy.string(), e.what());
      }
    }
    throw;
  }
}

void move_other_entries(const fs::path& legacy, const fs::path& target, const RenameEntry& move) {
  std::vector<fs::path> names;
  // The names are collected before anything moves, because it is unspecified whether a directory
  // iterator notices entries removed while it runs.
  for (const fs::directory_entry& entry : fs::directory_iterator(legacy)) names.push_back(entry.path().filename());
  for (const fs::path& name : names) {
    if (!entry_exists(target / name)) move(legacy / name, target / name);
  }
}

}  // namespace

fs::path data_dir_for(Platform platform, const Environment& environment, const fs::path& home) {
  if (auto chosen = variable(environment, "CORVALE_DATA_DIR")) return fs::path(expand_user(*chosen, home, platform));
  switch (platform) {
    case Platform::Windows:
      return windows_join(variable(environment, "PROGRAMDATA").value_or("C:\\ProgramData"), APP_NAME);
    case Platform::MacOS:
      return home / "Library" / "Application Support" / std::string(APP_NAME);
    case Platform::Linux:
    case Platform::OtherUnix:
      break;
  }
  fs::path base = variable(environment, "XDG_DATA_HOME").value_or((home / ".local" / "share").string());
  return base / "corvale";
}

std::optional<fs::path> legacy_data_dir_for(Platform platform, const Environment& environment) {
  if (platform != Platform::Windows || variable(environment, "CORVALE_DATA_DIR")) return std::nullopt;
  auto base = variable(environment, "LOCALAPPDATA");
  if (!base) return std::nullopt;
  return windows_join(*base, APP_NAME);
}

Platform current_platform() {
#if defined(_WIN32)
  return Platform::Windows;
#elif defined(__APPLE__)
  return Platform::MacOS;
#elif defined(__linux__)
  return Platform::Linux;
#else
  return Platform::OtherUnix;
#endif
}

Environment process_environment() {
  Environment environment;
  // Only these names reach the decision functions. A further variable read there must be added
  // here too, or it will look unset in the running service.
  for (const char* name : {"CORVALE_DATA_DIR", "PROGRAMDATA", "LOCALAPPDATA", "XDG_DATA_HOME"}) {
    if (const char* value = std::getenv(name)) environment.emplace(name, value);
  }
  return environment;
}

fs::path home_directory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r also returns 0 when the user has no entry, so found must be checked as well. pw_dir
  // points into the buffer, and the return copies it into a path before the buffer is freed.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return {};
}

fs::path data_dir() { return data_dir_for(current_platform(), process_environment(), home_directory()); }
fs::path database_path() { return data_dir() / std::string(DATABASE_FILE); }
fs::path config_path() { return data_dir() / std::string(CONFIG_FILE); }
fs::path log_path() { return data_dir() / std::string(LOG_FILE); }

std::optional<fs::path> legacy_data_dir() { return legacy_data_dir_for(current_platform(), process_environment()); }

std::optional<fs::path> migrate_data(const fs::path& legacy, const fs::path& target, const RenameEntry& rename) {
  // An empty callable selects fs::rename, which fails between file systems instead of copying;
  // such a failure is logged below like the others.
  const RenameEntry move = rename ? rename : [](const fs::path& from, const fs::path& to) { fs::rename(from, to); };
  if (!entry_exists(legacy / std::string(DATABASE_FILE))) return std::nullopt;
  if (entry_exists(target / std::string(DATABASE_FILE))) return std::nullopt;  // live recordings are never overwritten
  try {
    fs::create_directories(target);
    move_database(legacy, target, move);
    move_other_entries(legacy, target, move);
  } catch (const std::exception& e) {
    // A failure among the other entries lands here too, after the database has moved. It then
    // stays in the target, and the next call stops at the first check.
    log::named<"config">()->warn("could not move recordings from {} ({})", legacy.string(), e.what());
    return std::nullopt;
  }
  log::named<"config">()->info("moved recordings from {} to {}", legacy.string(), target.string());
  return legacy;
}

std::optional<fs::path> migrate_legacy_data() {
  auto legacy = legacy_data_dir();
  if (!legacy) return std::nullopt;
  return migrate_data(*legacy, data_dir());
}

}  // namespace corvale::config
