/*
 * Writes a cache file whole, naming the temporary after the target, the process id and a counter,
 * as in "a.png.4711.0.tmp", so processes do not collide either.
 */
#include "app/outside/cache_file.h"

#include <unistd.h>

#include <atomic>
#include <string>

#include "app/base/atomic_file.h"

namespace corvale::cache_file {

void write_whole(const std::filesystem::path& path, std::string_view bytes) {
  static std::atomic<unsigned> writes{0};
  // A failure to make the folder is left for the write to report.
  std::error_code ignored;
  std::filesystem::create_directories(path.parent_path(), ignored);
  const std::string temp =
      path.filename().string() + "." + std::to_string(::getpid()) + "." + std::to_string(writes.fetch_add(1)) + ".tmp";
  atomic_file::write(path, bytes, {.temp_name = temp});
}

}  // namespace corvale::cache_file
