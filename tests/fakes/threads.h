// The threads of this process by name, from /proc (Linux keeps the first 15 characters of
// a name), so a test can check that a background thread was never started or has ended.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace corvale::testing {

// Threads whose name begins with `prefix` right now.
inline int threads_named(std::string_view prefix) {
  int count = 0;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name.starts_with(prefix)) ++count;
  }
  return count;
}

}  // namespace corvale::testing
