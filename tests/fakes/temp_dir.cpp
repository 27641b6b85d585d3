/*
 * Makes a uniquely named folder and removes its tree on destruction, where errors are discarded so
 * that the destructor does not throw.
 */
#include "tests/fakes/temp_dir.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace corvale::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "corvale-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern then holds the real name.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace corvale::testing
