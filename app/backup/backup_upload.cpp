#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "app/backup/backup.h"
#include "app/base/log.h"

namespace corvale::backup {
namespace fs = std::filesystem;

Json Staged::to_json() const {
  return Json{{"ok", true},
              {"recordings", recordings},
              {"madeAt", made_at ? Json(*made_at) : Json(nullptr)},
              {"madeBy", made_by}};
}

RestoreUpload::RestoreUpload(const fs::path& data_dir, std::uint64_t announced, std::uint64_t max_bytes,
                             RestoreLimits limits)
    : data_dir_(data_dir), part_(data_dir / PENDING_UPLOAD), announced_(announced), limits_(std::move(limits)) {
  if (announced == 0) throw UploadError(std::string(NO_FILE));
  if (announced > max_bytes) {
    throw UploadError("That file is larger than a Corvale backup can be (" + std::to_string(announced) +
                      " bytes; at most " + std::to_string(max_bytes) + ").");
  }
  fs::create_directories(data_dir);
  fd_ = ::open(part_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd_ < 0) throw FileError("could not create " + part_.string() + ": " + std::strerror(errno));
}

RestoreUpload::~RestoreUpload() { discard(); }

void RestoreUpload::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  std::error_code error;
  fs::remove(part_, error);
}

bool RestoreUpload::write(std::string_view piece) {
  if (fd_ < 0 || overflow_) return false;
  if (piece.size() > announced_ - received_) {
    overflow_ = true;  // more than announced: not the file the request described
    return false;
  }
  while (!piece.empty()) {
    ssize_t written = ::write(fd_, piece.data(), piece.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) {
      int code = errno;
      discard();
      throw FileError("could not write " + part_.string() + ": " + std::strerror(code));
    }
    received_ += static_cast<std::uint64_t>(written);
    piece.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

Staged RestoreUpload::finish() {
  if (fd_ < 0) throw UploadError(std::string(CUT_SHORT));
  if (overflow_ || received_ != announced_) {
    discard();
    throw UploadError(std::string(overflow_ ? NOT_A_BACKUP : CUT_SHORT));
  }
  int code = ::fsync(fd_) == 0 ? 0 : errno;
  if (::close(fd_) != 0 && code == 0) code = errno;
  fd_ = -1;
  if (code != 0) {
    discard();
    throw FileError("could not write " + part_.string() + ": " + std::strerror(code));
  }
  // Refused now, while the owner is looking, rather than at the next start.
  if (std::optional<std::string> refused = restore_refusal(part_, data_dir_, limits_)) {
    discard();
    log::named<"backup">()->warn("refused an uploaded backup: {}", *refused);
    throw UploadError(*refused);
  }
  std::optional<Json> manifest = describe(part_);
  if (!manifest) {  // read a moment ago
    discard();
    throw UploadError(std::string(NOT_A_BACKUP));
  }
  fs::rename(part_, data_dir_ / PENDING_RESTORE);
  Staged staged;
  const Json& members = (*manifest)["contains"];
  staged.recordings = std::find(members.begin(), members.end(), Json("corvale.db")) != members.end();
  if (const Json& at = member_or_null(*manifest, "made_at"); at.is_number()) staged.made_at = at.get<double>();
  if (const Json& by = member_or_null(*manifest, "made_by"); by.is_string()) staged.made_by = by.get<std::string>();
  log::named<"backup">()->info("a backup made by version {} is staged for the next start",
                               staged.made_by.empty() ? "unknown" : staged.made_by);
  return staged;
}

}  // namespace corvale::backup
