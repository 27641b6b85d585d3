/*
 * Ties a temporary folder's life to an object, and separately checks names before they are used as
 * file names.
 */
#include "app/base/scratch_folder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/base/errors.h"

namespace corvale {

ScratchFolder::ScratchFolder(std::string_view prefix, const std::filesystem::path& parent) {
  const std::filesystem::path base = parent.empty() ? std::filesystem::temp_directory_path() : parent;
  std::string pattern = (base / (std::string(prefix) + "XXXXXX")).string();
  // mkdtemp writes the chosen characters over the X's in place, so the pattern must be a writable
  // string and afterwards holds the real path.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw FileError("cannot make a private folder in " + base.string() + ": " + std::strerror(errno));
  }
  path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  // The error_code form reports a failed removal without throwing, since an exception leaving a
  // destructor would end the program.
  std::filesystem::remove_all(path_, ignored);
}

bool plain_file_name(std::string_view name) {
  // Dots are allowed below, so these two directory names need their own check.
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    const bool letter_or_digit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!letter_or_digit && c != '.' && c != '-' && c != '_') return false;
  }
  return true;
}

}  // namespace corvale
