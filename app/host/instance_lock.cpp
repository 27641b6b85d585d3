/*
 * Keeps two processes from recording one database by holding an flock on a file beside it. acquire
 * opens the file, takes the lock and then writes its pid there, so a refused process can name the
 * holder. The kernel drops the lock when the holder dies, so a leftover file blocks nobody.
 */
#include "app/host/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "app/base/ascii_text.h"
#include "app/base/log.h"

namespace corvale::instance_lock {
namespace {

constexpr std::size_t kOwnerChars = 64;

// Takes the error as an argument because a close before the call could overwrite errno.
[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path, int error) {
  throw FileError(what + " " + path.string() + ": " + std::strerror(error));
}

// Who holds the lock, as its file says: the first characters, trimmed.
std::string owner_of(int fd) {
  char buffer[kOwnerChars] = {};
  ssize_t n = ::pread(fd, buffer, sizeof buffer, 0);
  // The holder may have emptied the file and not yet written its pid, so blank text is expected.
  if (n <= 0) return "another process";
  const std::string_view text = ascii_text::trim(std::string_view(buffer, static_cast<std::size_t>(n)));
  if (text.empty()) return "another process";
  return std::string(text);
}

void write_owner(int fd, const std::filesystem::path& path) {
  std::string text = "pid " + std::to_string(::getpid());
  // Call only with the lock held, or the real holder's pid would be erased.
  if (::ftruncate(fd, 0) != 0) fail("cannot empty", path, errno);
  if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) fail("cannot write", path, errno);
}

}  // namespace

// Appends to the whole name: corvale.db gives corvale.db.lock.
DatabaseLock::DatabaseLock(const std::filesystem::path& database) : path_(database) { path_ += ".lock"; }

DatabaseLock::~DatabaseLock() { release(); }

void DatabaseLock::acquire() {
  if (held()) return;
  std::error_code error;
  if (path_.has_parent_path()) std::filesystem::create_directories(path_.parent_path(), error);
  if (error) throw FileError("cannot create " + path_.parent_path().string() + ": " + error.message());
  // There is no O_TRUNC, which would wipe the holder's pid before the lock is tested. O_CLOEXEC
  // keeps started programs from inheriting the descriptor and holding the lock after this process
  // ends.
  int fd = ::open(path_.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) fail("cannot open", path_, errno);
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int cause = errno;
    if (cause == EINTR) continue;
    if (cause == EWOULDBLOCK) {
      std::string owner = owner_of(fd);
      ::close(fd);
      throw AlreadyRunning("a Corvale is already recording this database (" + owner + ")");
    }
    ::close(fd);
    fail("cannot lock", path_, cause);
  }
  try {
    write_owner(fd, path_);
  } catch (...) {
    ::close(fd);  // closing drops the lock too
    throw;
  }
  // Set last, so a failed attempt leaves the object unchanged.
  fd_ = fd;
  log::get("instance_lock")->debug("holding the recording lock at {}", path_.string());
}

void DatabaseLock::release() {
  int fd = fd_;
  // Cleared first, which makes a second release do nothing.
  fd_ = -1;
  if (fd < 0) return;
  ::flock(fd, LOCK_UN);  // a failed unlock is ignored: closing drops the lock anyway
  ::close(fd);
}

}  // namespace corvale::instance_lock
