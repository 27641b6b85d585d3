/*
 * Takes an uploaded backup in pieces into a temporary file and stages it for a restore at the next
 * start. The constructor fixes the size to expect, write() appends until that size is reached, and
 * finish() closes the file, runs the restore checks on it and only then commits it. part_ is the
 * shared state: once discard() has emptied it, write() returns false and finish() throws
 * CUT_SHORT.
 */
#include <algorithm>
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
    : data_dir_(data_dir), announced_(announced), limits_(std::move(limits)) {
  if (announced == 0) throw UploadError(std::string(NO_FILE));
  if (announced > max_bytes) {
    throw UploadError("That file is larger than a Corvale backup can be (" + std::to_string(announced) +
                      " bytes; at most " + std::to_string(max_bytes) + ").");
  }
  fs::create_directories(data_dir);
  part_.emplace(
      data_dir / PENDING_RESTORE,
      atomic_file::Options{.mode = 0600, .sync = true, .temp_name = PENDING_UPLOAD, .failure_lead = "could not"});
}

RestoreUpload::~RestoreUpload() = default;

void RestoreUpload::discard() { part_.reset(); }

bool RestoreUpload::write(std::string_view piece) {
  if (!part_ || overflow_) return false;
  // received_ never passes announced_, so the unsigned subtraction cannot wrap. With 100 announced
  // and 90 received, a piece of 11 is turned away whole.
  if (piece.size() > announced_ - received_) {
    overflow_ = true;  // more than announced: not the file the request described
    return false;
  }
  try {
    part_->append(piece);
  } catch (...) {
    discard();
    throw;
  }
  received_ += piece.size();
  return true;
}

Staged RestoreUpload::finish() {
  if (!part_) throw UploadError(std::string(CUT_SHORT));
  // An overflow is reported as NOT_A_BACKUP, too few bytes as CUT_SHORT.
  if (overflow_ || received_ != announced_) {
    discard();
    throw UploadError(std::string(overflow_ ? NOT_A_BACKUP : CUT_SHORT));
  }
  try {
    part_->close();
  } catch (...) {
    discard();
    throw;
  }
  const fs::path& part = part_->part_path();
  // Refused now, while the owner is looking, rather than at the next start.
  if (std::optional<std::string> refused = restore_refusal(part, data_dir_, limits_)) {
    discard();
    log::named<"backup">()->warn("refused an uploaded backup: {}", *refused);
    throw UploadError(*refused);
  }
  std::optional<Json> manifest = describe(part);
  if (!manifest) {  // read a moment ago
    discard();
    throw UploadError(std::string(NOT_A_BACKUP));
  }
  // Commit comes after the checks that throw UploadError, so a refused upload never takes the
  // PENDING_RESTORE name.
  part_->commit();
  Staged staged;
  const Json& members = (*manifest)["contains"];
  staged.recordings = std::find(members.begin(), members.end(), Json("corvale.db")) != members.end();
  // A missing or wrongly typed made_at or made_by leaves the field at its default instead of
  // failing an upload already committed.
  if (const Json& at = member_or_null(*manifest, "made_at"); at.is_number()) staged.made_at = at.get<double>();
  if (const Json& by = member_or_null(*manifest, "made_by"); by.is_string()) staged.made_by = by.get<std::string>();
  log::named<"backup">()->info("a backup made by version {} is staged for the next start",
                               staged.made_by.empty() ? "unknown" : staged.made_by);
  return staged;
}

}  // namespace corvale::backup
