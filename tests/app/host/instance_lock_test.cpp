/*
 * Checks that one database has one holder at a time, between processes and within one. A forked
 * child takes the lock and is then killed, which lets the parent meet first a live holder and then
 * a dead one. The text in the lock file only serves to name the holder in the refusal: leftover
 * text does not block a new holder, and emptying the file does not free the lock.
 */
#include "app/host/instance_lock.h"

#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/fakes/temp_dir.h"

namespace corvale::instance_lock {
namespace {
namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A child process that takes the lock, says so on a pipe, and holds it until killed.
class LockHolder {
 public:
  // Returns only once the child has reported, so held() is final and a test need not wait for the
  // lock.
  explicit LockHolder(const fs::path& database) {
    int ready[2];
    if (::pipe(ready) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      DatabaseLock lock(database);
      char status = '1';
      try {
        lock.acquire();
      } catch (...) {
        // Nothing may escape here, or the child would carry on running the parent's tests.
        status = '0';
      }
      if (::write(ready[1], &status, 1) != 1) ::_exit(1);
      // pause() returns after a handled signal, hence the loop.
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char status = 0;
    // The parent has closed its own write end, so a child that dies early makes read() return 0
    // instead of blocking for ever.
    held_ = ::read(ready[0], &status, 1) == 1 && status == '1';
    ::close(ready[0]);
  }
  ~LockHolder() { kill(); }

  // SIGKILL gives the child no chance to release the lock itself. Waiting for it ensures that the
  // process is gone before a test tries the lock again.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    // Makes a second call, such as the destructor's, do nothing.
    pid_ = -1;
  }

  pid_t pid() const { return pid_; }
  bool held() const { return held_; }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

TEST(DatabaseLock, ASecondProcessIsRefusedAndADeadHoldersLockIsTaken) {
  testing::TempDir dir;
  // Nothing in the test creates data/, so taking the lock has to.
  const fs::path database = dir.path() / "data" / "corvale.db";
  LockHolder holder(database);
  ASSERT_TRUE(holder.held());
  const std::string holder_pid = "pid " + std::to_string(holder.pid());
  EXPECT_EQ(read_file(dir.path() / "data" / "corvale.db.lock"), holder_pid);

  DatabaseLock second(database);
  try {
    second.acquire();
    FAIL() << "expected AlreadyRunning";
  } catch (const AlreadyRunning& e) {
    EXPECT_EQ(std::string(e.what()), "a Corvale is already recording this database (" + holder_pid + ")");
  }
  EXPECT_FALSE(second.held());

  holder.kill();  // the holder dies without releasing; its text stays in the file
  EXPECT_EQ(read_file(second.path()), holder_pid);
  second.acquire();
  EXPECT_TRUE(second.held());
  EXPECT_EQ(read_file(second.path()), "pid " + std::to_string(::getpid()));
}

TEST(DatabaseLock, RecordingsLockIndependentlyAndReleaseIsIdempotent) {
  testing::TempDir dir;
  DatabaseLock never_taken(dir.path() / "a.db");
  never_taken.release();

  DatabaseLock a(dir.path() / "a.db");
  DatabaseLock b(dir.path() / "b.db");
  a.acquire();
  b.acquire();
  EXPECT_TRUE(a.held() && b.held());

  DatabaseLock again(dir.path() / "a.db");
  EXPECT_THROW(again.acquire(), AlreadyRunning) << "a second holder in one process is refused too";

  a.release();
  a.release();
  EXPECT_TRUE(fs::exists(dir.path() / "a.db.lock")) << "the file stays after release";
  again.acquire();
  EXPECT_TRUE(again.held());
}

TEST(DatabaseLock, AnEmptyLockFileNamesAnotherProcess) {
  testing::TempDir dir;
  const fs::path database = dir.path() / "c.db";
  DatabaseLock first(database);
  first.acquire();
  ::truncate((dir.path() / "c.db.lock").c_str(), 0);
  DatabaseLock second(database);
  try {
    second.acquire();
    FAIL() << "expected AlreadyRunning";
  } catch (const AlreadyRunning& e) {
    EXPECT_EQ(std::string(e.what()), "a Corvale is already recording this database (another process)");
  }
}

}  // namespace
}  // namespace corvale::instance_lock
