#include "app/base/atomic_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "app/base/errors.h"

namespace corvale::atomic_file {
namespace {

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path, int error) {
  throw FileError(what + " " + path.string() + ": " + std::strerror(error));
}

void write_all(int fd, std::string_view content, const std::filesystem::path& temp) {
  while (!content.empty()) {
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot write", temp, errno);
    }
    content.remove_prefix(static_cast<std::size_t>(n));
  }
}

void sync_folder(const std::filesystem::path& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;  // the rename already happened; a folder that cannot be opened is not worth failing for
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

void write(const std::filesystem::path& path, std::string_view content, const Options& options) {
  std::filesystem::path temp = path;
  if (options.temp_name.empty()) {
    temp += std::string(options.temp_suffix);
  } else {
    temp.replace_filename(std::string(options.temp_name));
  }
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, options.mode);
  if (fd < 0) fail("cannot create", temp, errno);
  try {
    if (::fchmod(fd, options.mode) != 0) fail("cannot set the mode of", temp, errno);
    write_all(fd, content, temp);
    if (options.sync && ::fsync(fd) != 0) fail("cannot sync", temp, errno);
  } catch (...) {
    ::close(fd);
    ::unlink(temp.c_str());
    throw;
  }
  if (::close(fd) != 0) {
    int error = errno;
    ::unlink(temp.c_str());
    fail("cannot close", temp, error);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int error = errno;
    ::unlink(temp.c_str());
    fail("cannot replace", path, error);
  }
  if (options.sync) sync_folder(path.parent_path());
}

}  // namespace corvale::atomic_file
