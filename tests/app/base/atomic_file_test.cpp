#include "app/base/atomic_file.h"

#include <sys/stat.h>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "app/base/errors.h"
#include "tests/fakes/temp_dir.h"

namespace corvale::atomic_file {
namespace {

std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(AtomicFile, ReplacesWholeWithTheModeAskedForAndLeavesNoTemporary) {
  testing::TempDir dir;
  auto path = dir.path() / "config.json";
  write(path, "first");
  write(path, "second", {.mode = 0600, .sync = true});
  EXPECT_EQ(read(path), "second");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "config.json.tmp"));
}

TEST(AtomicFile, ATemporaryNameOfItsOwnStaysInTheTargetsFolder) {
  testing::TempDir dir;
  auto path = dir.path() / "config.json";
  std::filesystem::create_directory(dir.path() / ".config-busy.tmp");  // a folder in the way names the temporary
  try {
    write(path, "new", {.temp_name = ".config-busy.tmp"});
    FAIL() << "expected a FileError";
  } catch (const FileError& e) {
    EXPECT_NE(std::string(e.what()).find((dir.path() / ".config-busy.tmp").string()), std::string::npos);
  }
  write(path, "new", {.temp_name = ".config-free.tmp"});
  EXPECT_EQ(read(path), "new");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / ".config-free.tmp"));
}

TEST(AtomicFile, FailureKeepsTheOldFileAndNamesThePath) {
  testing::TempDir dir;
  auto path = dir.path() / "state.json";
  write(path, "kept");
  std::filesystem::create_directory(dir.path() / "state.json.part");  // the temporary name is taken by a folder
  try {
    write(path, "lost", {.temp_suffix = ".part"});
    FAIL() << "expected a FileError";
  } catch (const FileError& e) {
    EXPECT_NE(std::string(e.what()).find("state.json.part"), std::string::npos);
  }
  EXPECT_EQ(read(path), "kept");
}

}  // namespace
}  // namespace corvale::atomic_file
