/*
 * Sets and reports the permissions of the data directory. secure_directory takes one of two paths:
 * on Windows it runs the icacls commands from windows_plan in order, elsewhere it sets the
 * directory's mode and then that of each file listed by owned_files. Both reach the system through
 * the functions in Options, which this_machine fills with the real ones, so a caller can
 * substitute its own. check is separate: it only reads the state and changes nothing.
 */
#include "app/host/hardening.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "app/base/log.h"
#include "app/base/unicode.h"

namespace corvale::hardening {
namespace {

namespace fs = std::filesystem;

auto logger() { return log::named<"hardening">(); }

std::pair<bool, std::string> secure_on_windows(const fs::path& directory, const Options& options) {
  // The commands build on one another, so the first failure ends the run and becomes the answer.
  for (const Command& command : windows_plan(directory)) {
    subprocess::Result result;
    try {
      result = options.run(command, ICACLS_TIMEOUT_S);
    } catch (const std::exception& failure) {
      logger()->warn("could not lock {}: {}", directory.string(), failure.what());
      return {false, std::string("could not run icacls: ") + failure.what()};
    }
    if (result.ok()) continue;
    std::string detail = unicode::trim(result.err);
    // The error stream is preferred; standard output is used only when that is blank.
    if (detail.empty()) detail = unicode::trim(result.out);
    detail = detail.substr(0, 200);
    logger()->warn("icacls refused on {}: {}", directory.string(), detail);
    return {false, "icacls refused: " + detail};
  }
  return {true, "locked to SYSTEM and Administrators"};
}

// The files whose mode is set, with the mode each gets: the settings and the TLS keys to the
// account alone, the recordings to its group too in shared mode.
std::vector<std::pair<fs::path, mode_t>> owned_files(const fs::path& directory, bool shared) {
  std::vector<std::pair<fs::path, mode_t>> files = {{directory / SENSITIVE, FILE_MODE}};
  std::error_code error;
  for (std::string_view extension : SENSITIVE_EXTENSIONS) {
    std::vector<fs::path> matches;
    // With the error argument a missing tls folder gives an empty loop instead of an exception, so
    // a directory without certificates is fine.
    for (const auto& entry : fs::directory_iterator(directory / "tls", error)) {
      if (entry.path().extension() == extension) matches.push_back(entry.path());
    }
    // Directory order is unspecified; sorting keeps the order of warnings and messages steady
    // between runs.
    std::sort(matches.begin(), matches.end());
    for (fs::path& match : matches) files.emplace_back(std::move(match), FILE_MODE);
  }
  // These are listed whether or not they exist; secure_directory skips the absent ones.
  for (std::string_view name : RECORDINGS) files.emplace_back(directory / name, shared ? SHARED_FILE_MODE : FILE_MODE);
  return files;
}

std::string platform_id(config::Platform platform) {
  switch (platform) {
    case config::Platform::Windows:
      return "win32";
    case config::Platform::MacOS:
      return "darwin";
    case config::Platform::Linux:
      return "linux";
    case config::Platform::OtherUnix:
      break;
  }
  return "unix";
}

}  // namespace

bool shared_from_environment() {
  const char* value = std::getenv(std::string(SHARED_ENV).c_str());
  // Only the exact text "1" switches sharing on; unset, empty, "true" or "yes" all leave it off.
  return value != nullptr && std::string_view(value) == "1";
}

Options this_machine() {
  Options options;
  options.shared = shared_from_environment();
  options.chmod = [](const fs::path& path, mode_t mode) -> std::error_code {
    if (::chmod(path.c_str(), mode) == 0) return {};
    return {errno, std::generic_category()};
  };
  options.run = [](const Command& command, double timeout) { return subprocess::run(command, timeout); };
  return options;
}

// Accounts are given as SIDs because their names are translated on localised Windows. The grants,
// marked (OI)(CI), pass full control on to files and subfolders for SYSTEM and Administrators; the
// last command drops explicit grants to Users, Everyone and Authenticated Users.
std::vector<Command> windows_plan(const fs::path& directory) {
  const std::string dir = directory.string();
  // Inherited grants go first, or the parent folder's keep flowing down to ordinary users.
  return {{"icacls", dir, "/inheritance:r"},
          {"icacls", dir, "/grant:r", "*S-1-5-18:(OI)(CI)F", "/grant:r", "*S-1-5-32-544:(OI)(CI)F", "/T", "/C", "/Q"},
          {"icacls", dir, "/remove:g", "*S-1-5-32-545", "/remove:g", "*S-1-1-0", "/remove:g", "*S-1-5-11", "/T", "/C",
           "/Q"}};
}

std::pair<bool, std::string> secure_directory(const fs::path& directory, const Options& options) {
  std::error_code error;
  if (!fs::is_directory(directory, error)) return {false, directory.string() + " is not a directory"};
  if (options.platform == config::Platform::Windows) return secure_on_windows(directory, options);

  // The directory comes first because its mode shuts other accounts out of everything below it,
  // whatever the files' own modes are. That is why a failure here answers false, while a file's
  // failure further down does not.
  if (std::error_code failed = options.chmod(directory, options.shared ? SHARED_DIR_MODE : DIR_MODE)) {
    logger()->warn("could not chmod {}: {}", directory.string(), failed.message());
    return {false, "could not set the directory mode: " + failed.message()};
  }
  std::vector<std::string> kept;
  for (const auto& [file, mode] : owned_files(directory, options.shared)) {
    // A fresh directory may have no settings or recordings yet, and that is no failure.
    if (!fs::exists(file, error)) continue;
    if (std::error_code failed = options.chmod(file, mode)) {
      // Said out loud: the settings hold the account password, and a recording readable by
      // others is the very thing this guards against.
      logger()->warn("{} kept its old mode: {}", file.string(), failed.message());
      // The path is shown relative to the directory, for example "tls/a.key (Operation not
      // permitted)".
      kept.push_back(fs::relative(file, directory, error).string() + " (" + failed.message() + ")");
    }
  }
  if (!kept.empty()) {
    std::string listed;
    for (const std::string& entry : kept) listed += (listed.empty() ? "" : ", ") + entry;
    return {true, "directory locked; these kept their old mode: " + listed};
  }
  if (options.shared) {
    return {true,
            "locked to the account Corvale runs as; the recording is readable by its group so the owner can "
            "open it"};
  }
  return {true, "locked to the account Corvale runs as"};
}

// The caller should read "known" first: when it is false there is a reason but no mode, open or
// sharedWithGroup.
Json check(const fs::path& directory, config::Platform platform) {
  Json report = {{"platform", platform_id(platform)}};
  std::error_code error;
  if (!fs::is_directory(directory, error)) {
    report["known"] = false;
    report["reason"] = "no data directory yet";
    return report;
  }
  if (platform == config::Platform::Windows) {
    report["known"] = false;
    report["reason"] = "Windows permissions are not read back yet";
    return report;
  }
  struct stat status {};
  if (::stat(directory.c_str(), &status) != 0) {
    report["known"] = false;
    report["reason"] = std::error_code(errno, std::generic_category()).message();
    return report;
  }
  // Drops the file type bits, so an st_mode of 040750 becomes 0750. That is reported as "0o750",
  // with open false (no bits for others) and sharedWithGroup true (the group's 5).
  const mode_t mode = status.st_mode & 07777;
  char octal[16];
  // The longest result is "0o7777", which fits the buffer with room to spare.
  std::snprintf(octal, sizeof octal, "0o%o", static_cast<unsigned>(mode));
  report["known"] = true;
  report["mode"] = octal;
  report["open"] = (mode & 0007) != 0;
  report["sharedWithGroup"] = (mode & 0070) != 0;
  return report;
}

}  // namespace corvale::hardening
