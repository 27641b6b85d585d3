/*
 * Copies the process environment into a map, restores the library paths there and adds the
 * caller's entries, leaving the process itself unchanged.
 */
#include "pkgrenew/system_env.h"

#include <unistd.h>

extern char** environ;

namespace pkgrenew {

Environment system_env_from(Environment base, const Environment& entries) {
  for (const char* name : {"LD_LIBRARY_PATH", "DYLD_LIBRARY_PATH"}) {
    const std::string original = std::string(name) + "_ORIG";
    // With LD_LIBRARY_PATH=/app/lib and LD_LIBRARY_PATH_ORIG=/usr/lib, only
    // LD_LIBRARY_PATH=/usr/lib remains.
    if (auto found = base.find(original); found != base.end()) {
      base[name] = found->second;
      base.erase(found);
    } else {
      base.erase(name);
    }
  }
  // Applied last, so the caller's entries win.
  for (const auto& [name, value] : entries) base[name] = value;
  return base;
}

Environment system_env(const Environment& entries) {
  Environment base;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string text = *entry;
    std::size_t equals = text.find('=');
    if (equals == std::string::npos || equals == 0) continue;
    base[text.substr(0, equals)] = text.substr(equals + 1);
  }
  return system_env_from(std::move(base), entries);
}

}  // namespace pkgrenew
