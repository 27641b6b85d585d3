// Files the program owns are replaced whole: the new content goes to a temporary file in
// the same folder, is optionally synced to disk, and is renamed over the old file, so a
// reader or a crash sees either the old file or the new one, never half of either.
// Throws FileError naming the path when any step fails; the temporary file is removed.
#pragma once

#include <filesystem>
#include <string_view>
#include <sys/types.h>

namespace corvale::atomic_file {

struct Options {
  mode_t mode = 0644;               // set explicitly, whatever the umask says
  bool sync = false;                // fsync the file before the rename and the folder after it
  std::string_view temp_suffix = ".tmp";  // the temporary file is the target's name plus this
  std::string_view temp_name = {};        // when set: the temporary file's own name, in the target's folder
};

void write(const std::filesystem::path& path, std::string_view content, const Options& options = {});

}  // namespace corvale::atomic_file
