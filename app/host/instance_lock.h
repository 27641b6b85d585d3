// Only one service process records into one recording file. The operating system decides:
// an exclusive, non-blocking lock on the file named like the recording with ".lock"
// appended, held through a descriptor kept open for the life of the holder. The system drops
// it when the holder dies, so a crash never leaves a stale lock, and it is never broken by
// force whatever the file says. One object per holder; not safe to share between threads.
#pragma once

#include <filesystem>
#include <string>

#include "app/base/errors.h"

namespace corvale::instance_lock {

// The lock is held elsewhere: "a Corvale is already recording this database (pid N)".
class AlreadyRunning : public Error {
 public:
  using Error::Error;
  std::string_view kind() const noexcept override { return "already_running"; }
};

class DatabaseLock {
 public:
  // Takes nothing yet.
  explicit DatabaseLock(const std::filesystem::path& database);
  ~DatabaseLock();
  DatabaseLock(const DatabaseLock&) = delete;
  DatabaseLock& operator=(const DatabaseLock&) = delete;

  // Takes the lock and writes "pid <n>" into the file, or throws AlreadyRunning naming the
  // holder. A lock file that cannot be created or opened throws FileError.
  void acquire();
  // Gives the lock up; does nothing when not held. The file stays on disk.
  void release();

  bool held() const { return fd_ >= 0; }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

}  // namespace corvale::instance_lock
