// A throw-away git checkout of a tree shaped like this project's (its CMakeLists.txt, a
// project that builds nothing, and app/cli/cli.cpp) with a bare upstream and a second working
// copy that pushes new commits to it. The program "runs" from checkout/build/app. One test's.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/base/subprocess.h"
#include "tests/fakes/temp_dir.h"

namespace corvale::testing {

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// The files that mark a source tree of this project.
inline void make_source_tree(const std::filesystem::path& root) {
  write_text(root / "CMakeLists.txt", "cmake_minimum_required(VERSION 3.25)\nproject(corvale NONE)\n");
  write_text(root / "app" / "cli" / "cli.cpp", "// 1.0.12\n");
}

class GitCheckout {
 public:
  explicit GitCheckout(const std::filesystem::path& folder)
      : upstream_(folder / "upstream"), work_(folder / "work"), checkout_(folder / "checkout") {
    std::filesystem::create_directories(upstream_);
    git(upstream_, {"init", "-q", "--bare"});
    std::filesystem::create_directories(work_);
    git(work_, {"init", "-q"});
    make_source_tree(work_);
    git(work_, {"add", "."});
    git(work_, {"commit", "-q", "-m", "first"});
    git(work_, {"push", "-q", upstream_.string(), "HEAD:refs/heads/main"});
    git(folder, {"clone", "-q", "-b", "main", upstream_.string(), checkout_.string()});
    std::filesystem::create_directories(checkout_ / "build" / "app");
    write_text(checkout_ / ".git" / "info" / "exclude", "build/\n");
  }

  const std::filesystem::path& root() const { return checkout_; }
  std::filesystem::path program_folder() const { return checkout_ / "build" / "app"; }

  // A commit upstream that changes `file`.
  void upstream_commit(const std::string& file, const std::string& text) {
    write_text(work_ / file, text);
    git(work_, {"add", "."});
    git(work_, {"commit", "-q", "-m", "change " + file});
    git(work_, {"push", "-q", upstream_.string(), "HEAD:refs/heads/main"});
  }

  static std::string git(const std::filesystem::path& folder, std::vector<std::string> args) {
    args.insert(args.begin(), {"git", "-C", folder.string(), "-c", "user.email=test@corvale.example", "-c",
                               "user.name=Test", "-c", "init.defaultBranch=main", "-c", "commit.gpgsign=false"});
    subprocess::Result result = subprocess::run(args, 60);
    EXPECT_EQ(result.status, 0) << result.err;
    return result.out;
  }

 private:
  std::filesystem::path upstream_;
  std::filesystem::path work_;
  std::filesystem::path checkout_;
};

}  // namespace corvale::testing
