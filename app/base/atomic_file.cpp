/*
 * Builds a file under a temporary name and renames it over the target. The constructor opens the
 * part file, append fills it, and commit closes it before renaming. Two fields carry the state:
 * fd_ is -1 once closed, and settled_ says the part file is no longer this object's to remove.
 * Failed steps go through fail, which cleans up by discard and then throws.
 */
#include "app/base/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/base/errors.h"

namespace corvale::atomic_file {
namespace fs = std::filesystem;
namespace {

fs::path part_of(const fs::path& target, const Options& options) {
  fs::path part = target;
  if (options.temp_name.empty()) {
    part += std::string(options.temp_suffix);
  } else {
    part.replace_filename(std::string(options.temp_name));
  }
  return part;
}

}  // namespace

ssize_t Calls::write(int fd, const void* data, std::size_t size) { return ::write(fd, data, size); }
int Calls::fsync(int fd) { return ::fsync(fd); }
int Calls::close(int fd) { return ::close(fd); }
int Calls::rename(const char* from, const char* to) { return ::rename(from, to); }

Calls& system_calls() {
  static Calls calls;
  return calls;
}

// part_ is computed from target_ once the parameter has been moved from, so target_ must stay
// declared before part_.
Writer::Writer(fs::path target, const Options& options)
    : target_(std::move(target)),
      part_(part_of(target_, options)),
      sync_(options.sync),
      failure_lead_(options.failure_lead),
      calls_(options.calls != nullptr ? *options.calls : system_calls()) {
  // unlink() removes a link itself, never what it points to, and leaves a folder for open() to refuse.
  ::unlink(part_.c_str());
  fd_ = ::open(part_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, options.mode);
  if (fd_ < 0) {
    // Without this, discard would unlink whatever already holds the name and made O_EXCL refuse.
    settled_ = true;  // nothing of ours to remove
    fail("create", part_, errno);
  }
  // open() masks the mode with the umask, so it is set again here. The cleanup in fail matters, as
  // a destructor does not run for an object whose constructor threw.
  if (::fchmod(fd_, options.mode) != 0) fail("set the mode of", part_, errno);
}

Writer::~Writer() { discard(); }

void Writer::append(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = calls_.write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("write", part_, errno);
    }
    // After a partial write of 4 bytes out of 10, the loop goes on with the remaining 6.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void Writer::close() {
  if (fd_ < 0) return;
  if (sync_ && calls_.fsync(fd_) != 0) fail("sync", part_, errno);
  const int fd = fd_;
  fd_ = -1;  // closed even when close() reports a failure: the descriptor is gone either way
  if (calls_.close(fd) != 0) fail("close", part_, errno);
}

void Writer::commit() {
  close();
  if (calls_.rename(part_.c_str(), target_.c_str()) != 0) fail("replace", target_, errno);
  // Set before the folder sync, so that later cleanup cannot unlink a file that has since taken
  // the part name.
  settled_ = true;
  if (sync_) sync_folder();
}

void Writer::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!settled_) ::unlink(part_.c_str());
  settled_ = true;
}

void Writer::fail(std::string_view step, const fs::path& path, int error) {
  // The error number arrives by value, so the close and unlink in here cannot overwrite the errno
  // being reported.
  discard();
  throw FileError(failure_lead_ + " " + std::string(step) + " " + path.string() + ": " + std::strerror(error));
}

void Writer::sync_folder() {
  const fs::path folder = target_.parent_path();
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;  // the rename already happened; a folder that cannot be opened is not worth failing for
  calls_.fsync(fd);
  ::close(fd);
}

void write(const fs::path& path, std::string_view content, const Options& options) {
  Writer writer(path, options);
  writer.append(content);
  writer.commit();
}

}  // namespace corvale::atomic_file
