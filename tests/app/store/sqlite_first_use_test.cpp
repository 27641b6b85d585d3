// SQLite takes its process-wide settings only before its first use, so what the wrapper sets
// then is checked in a process of its own: this test program run again on the one helper test
// below, which does nothing in an ordinary run.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/store/sqlite.h"
#include "tests/fakes/temp_dir.h"

extern char** environ;

namespace corvale::sqlite {
namespace {

constexpr const char* FRESH_PROCESS = "CORVALE_SQLITE_FRESH_PROCESS";

// Runs the helper test in a fresh copy of this program, its first SQLite call being `first`;
// answers its exit status.
int run_fresh(const std::string& first) {
  const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
  std::vector<std::string> args = {program, "--gtest_filter=SqliteFreshProcess.MemoryStatisticsAreOff"};
  std::vector<std::string> env = {std::string(FRESH_PROCESS) + "=" + first};
  for (char** e = environ; *e != nullptr; ++e) {
    if (!std::string(*e).starts_with(FRESH_PROCESS)) env.emplace_back(*e);
  }
  auto pointers = [](std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (std::string& text : texts) out.push_back(text.data());
    out.push_back(nullptr);
    return out;
  };
  std::vector<char*> argv = pointers(args);
  std::vector<char*> envp = pointers(env);
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  const int spawned = posix_spawn(&child, program.c_str(), &quiet, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&quiet);
  if (spawned != 0) return -1;
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SqliteFirstUse, MemoryStatisticsAreOffWhicheverCallComesFirst) {
  for (const char* first : {"connection", "temp-directory"}) {
    SCOPED_TRACE(first);
    EXPECT_EQ(run_fresh(first), 0);
  }
}

// Only in the fresh process run_fresh starts.
TEST(SqliteFreshProcess, MemoryStatisticsAreOff) {
  const char* first = std::getenv(FRESH_PROCESS);
  if (first == nullptr) GTEST_SKIP() << "runs only in a process of its own";
  testing::TempDir dir;
  if (std::string(first) == "temp-directory") {
    ASSERT_TRUE(set_temp_directory_once(dir.path()));
  }
  Connection connection(dir.path() / "first.db", {});
  connection.exec("CREATE TABLE t (x); INSERT INTO t VALUES (randomblob(100000))");
  sqlite3_int64 used = -1;
  sqlite3_int64 highest = -1;
  ASSERT_EQ(sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &used, &highest, 0), SQLITE_OK);
  EXPECT_EQ(highest, 0) << "SQLite counted its memory";
}

}  // namespace
}  // namespace corvale::sqlite
