/*
 * Describes the system from uname, the toolchain from macros fixed at compile time, and the kind
 * of install from where the running executable lies. Nothing is cached, and a failed uname gives
 * an empty text.
 */
#include "app/host/runtime_info.h"

#include <sys/utsname.h>

#include <filesystem>
#include <system_error>

namespace corvale::runtime_info {

namespace {

std::string joined(std::initializer_list<const char*> parts) {
  std::string out;
  for (const char* part : parts) {
    // Skipped parts leave no double blank: "Linux", "", "x86_64" becomes "Linux x86_64".
    if (part == nullptr || *part == '\0') continue;
    out += (out.empty() ? "" : " ") + std::string(part);
  }
  return out;
}

}  // namespace

std::string platform() {
  utsname name{};
  if (uname(&name) != 0) return "";
  return joined({name.sysname, name.release});
}

std::string platform_line() {
  utsname name{};
  if (uname(&name) != 0) return "";
  return joined({name.sysname, name.release, name.version, name.machine});
}

// Clang is tested first because it defines __GNUC__ as well and would otherwise be reported as
// GCC.
std::string runtime() {
#if defined(__clang__)
  return std::to_string(__clang_major__) + "." + std::to_string(__clang_minor__);
#elif defined(__GNUC__)
  return std::to_string(__GNUC__) + "." + std::to_string(__GNUC_MINOR__);
#else
  return "";
#endif
}

std::string runtime_full() {
#if defined(__clang__)
  std::string compiler = "Clang " + std::string(__clang_version__);
#elif defined(__GNUC__)
  std::string compiler = "GCC " + std::string(__VERSION__);
#else
  std::string compiler = "an unknown compiler";
#endif
#if defined(__GLIBCXX__)
  return compiler + ", libstdc++ " + std::to_string(__GLIBCXX__);
#elif defined(_LIBCPP_VERSION)
  return compiler + ", libc++ " + std::to_string(_LIBCPP_VERSION);
#else
  return compiler;
#endif
}

bool packaged() {
  std::error_code error;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  // Where the link cannot be read, as on a system without /proc, the answer is packaged.
  if (error) return true;
  for (std::filesystem::path folder = executable.parent_path(); !folder.empty(); folder = folder.parent_path()) {
    if (std::filesystem::exists(folder / ".git", error)) return false;
    // The parent of the root is the root itself, so without this stop the loop would never end.
    if (folder == folder.root_path()) break;
  }
  return true;
}

}  // namespace corvale::runtime_info
