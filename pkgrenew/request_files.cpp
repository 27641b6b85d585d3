#include "pkgrenew/request_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>

#include "app/base/atomic_file.h"
#include "app/base/errors.h"
#include "app/base/json.h"
#include "app/base/json_text.h"
#include "app/base/log.h"

namespace pkgrenew {
namespace fs = std::filesystem;
using corvale::FileError;
using corvale::Json;
using corvale::truthy;

namespace {

[[noreturn]] void fail(const std::string& what, const fs::path& path) {
  throw FileError(what + " " + path.string() + ": " + std::strerror(errno));
}

// A fresh name beside the result, opened only when nothing (no file, no link) has it yet.
int open_fresh(const fs::path& folder, fs::path& chosen) {
  std::random_device seed;
  for (int attempt = 0; attempt < 16; ++attempt) {
    chosen = folder / (std::string(RESULT_NAME) + "." + std::to_string(seed()) + ".tmp");
    int fd = ::open(chosen.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) return fd;
    if (errno != EEXIST) fail("cannot create", chosen);
  }
  fail("cannot find a free temporary name beside", folder / RESULT_NAME);
}

void write_through(int fd, std::string_view text, const fs::path& path) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("cannot write", path);
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

fs::path marker_path(const fs::path& data_dir) { return data_dir / MARKER_NAME; }

fs::path request_update(const fs::path& data_dir) {
  fs::create_directories(data_dir);
  const fs::path marker = marker_path(data_dir);
  corvale::atomic_file::write(marker, "requested\n", {.mode = 0644});
  return marker;
}

fs::path result_path(const fs::path& data_dir) { return data_dir / RESULT_NAME; }

void write_result(const fs::path& data_dir, bool ok, const std::string& message, const corvale::Clock& clock) {
  try {
    fs::create_directories(data_dir);
    const std::string text = corvale::json_text::spaced(Json{{"at", clock.wall()}, {"ok", ok}, {"message", message}});
    fs::path temp;
    int fd = open_fresh(data_dir, temp);
    try {
      // The umask would take the group and world read the service account needs.
      if (::fchmod(fd, 0644) != 0) fail("cannot set the mode of", temp);
      write_through(fd, text, temp);
      if (::close(fd) != 0) {
        fd = -1;
        fail("cannot close", temp);
      }
      fd = -1;
      // rename() replaces whatever sits under the final name, a planted link included,
      // without following it.
      if (::rename(temp.c_str(), result_path(data_dir).c_str()) != 0) fail("cannot replace", result_path(data_dir));
    } catch (...) {
      if (fd >= 0) ::close(fd);
      ::unlink(temp.c_str());
      throw;
    }
  } catch (const std::exception& failure) {
    corvale::log::named<"pkgrenew">()->debug("could not record the update result: {}", failure.what());
  }
}

std::optional<Result> read_result(const fs::path& data_dir) {
  std::ifstream file(result_path(data_dir), std::ios::binary);
  if (!file) return std::nullopt;
  std::string text(std::istreambuf_iterator<char>(file), {});
  if (file.bad() || !corvale::json_text::is_utf8(text)) return std::nullopt;
  Json value;
  try {
    value = corvale::json_text::parse(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!value.is_object()) return std::nullopt;
  Result result;
  const Json at = value.value("at", Json());
  if (at.is_number()) {
    result.at = at.get<double>();
  } else if (truthy(at)) {
    throw corvale::ValueError("the update result's time is not a number");
  }
  result.ok = truthy(value.value("ok", Json()));
  const Json message = value.value("message", Json());
  if (message.is_string()) {
    result.message = message.get<std::string>();
  } else if (truthy(message)) {
    result.message = corvale::json_text::compact(message);
  }
  return result;
}

}  // namespace pkgrenew
