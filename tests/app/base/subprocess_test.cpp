/*
 * Exercises child processes with real programs: run() for a complete call under a time limit,
 * Child for one that is polled and signalled, and spawn_detached() for one left on its own.
 * Effects on other processes are observed through pid files and /proc, so these tests need Linux.
 * Since processes start and end in their own time, the checks poll with eventually().
 */
#include "app/base/subprocess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/fakes/temp_dir.h"
#include "tests/fakes/wait.h"

namespace corvale::subprocess {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened yields an empty string, which lets polling callers simply try
// again.
std::string slurp(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A process that is gone, or a zombie nobody reaps (a container's first process may not).
bool ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string ignored;
  std::string state;
  stat >> ignored;
  // The program name stands in parentheses and may contain spaces, so words are skipped up to the
  // closing one. In "12 (a b) S" this passes "(a" and "b)", leaving S as the state.
  while (stat >> ignored && ignored.back() != ')') {
  }
  stat >> state;
  return state == "Z" || state == "X";
}

TEST(SubprocessTest, AnswersEachOutcomeApart) {
  testing::TempDir dir;
  fs::path not_runnable = dir.path() / "tool";
  std::ofstream(not_runnable) << "#!/bin/sh\n";
  // With no execute bit set for anyone, the start fails even when the tests run as root.
  fs::permissions(not_runnable, fs::perms::owner_read | fs::perms::owner_write);

  Result exited = run({"sh", "-c", "echo said; echo moaned >&2; exit 3"}, 10.0);
  EXPECT_EQ(exited.status, 3);
  EXPECT_EQ(exited.out, "said\n");
  EXPECT_EQ(exited.err, "moaned\n");

  EXPECT_THROW(run({"corvale-no-such-program"}, 10.0), NotFound);
  // NotFound is caught ahead of the general error, so a file that exists but may not run is told
  // apart from a missing one.
  try {
    run({not_runnable.string()}, 10.0);
    ADD_FAILURE() << "a file without execute permission started";
  } catch (const NotFound&) {
    ADD_FAILURE() << "a file that exists was answered as not found";
  } catch (const SubprocessError& failure) {
    EXPECT_NE(std::string(failure.what()).find("Permission denied"), std::string::npos) << failure.what();
  }
  EXPECT_THROW(run({"sleep", "30"}, 0.2), TimeoutError);
}

TEST(SubprocessTest, TimeLimitEndsTheWholeGroup) {
  testing::TempDir dir;
  fs::path pid_file = dir.path() / "helper.pid";
  // The shell starts a helper that would keep the output pipe open well past the limit.
  EXPECT_THROW(run({"sh", "-c", "sleep 60 & echo $! > " + pid_file.string() + "; wait"}, 0.5), TimeoutError);
  // The shell records the helper's pid at once and then waits, so the file is written well before
  // the half-second limit.
  pid_t helper = std::stoi(slurp(pid_file));
  EXPECT_TRUE(testing::eventually([&] { return ended(helper); })) << "helper " << helper << " outlived the limit";
}

TEST(SubprocessTest, PollTellsRunningFromEnded) {
  Child quick({"sh", "-c", "exit 4"}, {.output = Output::Discard});
  ASSERT_TRUE(testing::eventually([&] { return quick.poll().has_value(); }));
  // Polling again after the end still gives the status, and so does the wait that follows.
  EXPECT_EQ(quick.poll(), 4);
  EXPECT_EQ(quick.wait(1.0).status, 4);

  Child slow({"sleep", "30"}, {.output = Output::Discard});
  EXPECT_FALSE(slow.poll().has_value());
  slow.send(SIGTERM);
  // Death by signal is reported the way shells do it, as 128 plus the signal number: 128 + 15 =
  // 143 for SIGTERM.
  EXPECT_EQ(slow.wait(5.0).status, 128 + SIGTERM);
}

TEST(SubprocessTest, DetachedStartHasItsOwnSessionAndNothingOfOurs) {
  testing::TempDir dir;
  fs::path pid_file = dir.path() / "pid";
  // A descriptor of ours that a careless start would hand down.
  int ours = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  // Opened without O_CLOEXEC, this descriptor would survive exec in the helper unless the start
  // closes it.
  ASSERT_GE(ours, 0);
  // The helper names itself, then becomes a plain sleep whose descriptors are its start's.
  spawn_detached({"sh", "-c",
                  "echo $$ > " + pid_file.string() + ".tmp; mv " + pid_file.string() + ".tmp " + pid_file.string() +
                      "; exec sleep 30"});
  // The helper writes its pid to a temporary name and renames it, so the file is complete once it
  // exists. The later exec keeps the same pid.
  ASSERT_TRUE(testing::eventually([&] { return fs::exists(pid_file); }));
  // Closed only now, so it was certainly open while the helper was being started.
  close(ours);
  const pid_t pid = std::stoi(slurp(pid_file));
  const fs::path proc = "/proc/" + std::to_string(pid);
  ASSERT_TRUE(testing::eventually([&] { return slurp(proc / "comm") == "sleep\n"; }));
  // The name changes at exec, while the loader may still hold a library open: the descriptors
  // are the start's once sleep sleeps.
  ASSERT_TRUE(testing::eventually([&] {
    std::istringstream fields(slurp(proc / "stat"));
    std::string pid_field, name, state;
    fields >> pid_field >> name >> state;
    return state == "S";
  }));

  std::istringstream stat(slurp(proc / "stat"));
  std::string field;
  // Leaves the sixth field, the session id, in field; it equals the pid just when the process
  // leads its session. Splitting on spaces works because the name is sleep.
  for (int i = 0; i < 6 && stat >> field; ++i) {
  }
  EXPECT_EQ(field, std::to_string(pid)) << "the helper should lead a session of its own";
  std::vector<std::string> descriptors;
  for (const auto& entry : fs::directory_iterator(proc / "fd")) descriptors.push_back(entry.path().filename());
  std::sort(descriptors.begin(), descriptors.end());
  EXPECT_EQ(descriptors, (std::vector<std::string>{"0", "1", "2"}));
  for (const char* fd : {"0", "1", "2"}) EXPECT_EQ(fs::read_symlink(proc / "fd" / fd), "/dev/null") << fd;
  ::kill(pid, SIGKILL);
}

TEST(SubprocessTest, FindsProgramsOnThePath) {
  ASSERT_TRUE(find_program("sh").has_value());
  EXPECT_TRUE(fs::exists(*find_program("sh")));
  EXPECT_FALSE(find_program("corvale-no-such-program").has_value());
  // A name containing a slash is taken as a path and returned if it exists, without a search of
  // PATH.
  EXPECT_EQ(find_program("/bin/sh"), fs::path("/bin/sh"));
  EXPECT_FALSE(find_program("/nowhere/sh").has_value());
}

}  // namespace
}  // namespace corvale::subprocess
