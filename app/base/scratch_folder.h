// A fresh private folder (mode 0700, made by mkdtemp) removed with everything in it when the
// object goes, whatever the outcome. Made in a sticky folder such as the system's temporary
// one, nobody else can rename it away or swap what is in it. Throws FileError when it cannot
// be made. Belongs to one thread.
#pragma once

#include <filesystem>
#include <string_view>

namespace corvale {

class ScratchFolder {
 public:
  // In `parent` (empty: the system's temporary folder), named `prefix` and six random characters.
  explicit ScratchFolder(std::string_view prefix, const std::filesystem::path& parent = {});
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Whether `name` is a plain file name: letters, digits, ".", "-" and "_" only, and not "." or
// "..". Names taken from a download address go into paths and scripts only when they are.
bool plain_file_name(std::string_view name);

}  // namespace corvale
