// Applying a backup: member by member into the data directory, each unpacked beside its
// target first and put in place by rename once complete, so a damaged archive never leaves
// half a file where the owner's file was.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <system_error>

#include "app/backup/backup.h"
#include "app/backup/zip_archive.h"
#include "app/base/atomic_file.h"
#include "app/base/json_text.h"
#include "app/base/log.h"
#include "app/settings/config_file.h"
#include "app/settings/config_paths.h"

namespace corvale::backup {
namespace fs = std::filesystem;
namespace {

bool known_member(std::string_view name) { return std::find(MEMBERS.begin(), MEMBERS.end(), name) != MEMBERS.end(); }

double format_of(const Json& manifest) {
  const Json& format = member_or_null(manifest, "format");
  return format.is_number() ? format.get<double>() : 0.0;
}

// Why a member is left out, or empty when it is restored.
std::string refusal(const zip_archive::Member& member, const Applied& applied) {
  if (!detail::is_plain_file_name(member.name)) return "not a plain file name";
  if (!known_member(member.name)) return "not part of a backup";
  if (!member.regular) return "not a plain file";
  if (std::find(applied.restored.begin(), applied.restored.end(), member.name) != applied.restored.end()) {
    return "a second copy";
  }
  return "";
}

[[noreturn]] void fail_file(const fs::path& path, const char* what) {
  throw FileError("could not " + std::string(what) + " " + path.string() + ": " + std::strerror(errno));
}

// Writes the member to `temp`, mode 0600, synced; the temporary file goes on any failure.
void unpack(const zip_archive::Reader& reader, std::size_t index, const fs::path& temp) {
  fs::remove(temp);
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) fail_file(temp, "create");
  try {
    reader.stream(
        index,
        [&](std::string_view piece) {
          while (!piece.empty()) {
            ssize_t written = ::write(fd, piece.data(), piece.size());
            if (written < 0 && errno == EINTR) continue;
            if (written < 0) fail_file(temp, "write");
            piece.remove_prefix(static_cast<std::size_t>(written));
          }
        },
        COPY_CHUNK, std::numeric_limits<std::uint64_t>::max());
    if (::fsync(fd) != 0) fail_file(temp, "sync");
  } catch (...) {
    ::close(fd);
    std::error_code ignored;
    fs::remove(temp, ignored);
    throw;
  }
  if (::close(fd) != 0) fail_file(temp, "close");
}

// The set-aside name, never one that is taken: two restores within a second keep both.
fs::path aside_name(const fs::path& file, const std::string& stamp) {
  fs::path aside = file.string() + ".before-restore-" + stamp;
  for (int n = 2; fs::exists(fs::symlink_status(aside)); ++n) {
    aside = file.string() + ".before-restore-" + stamp + "-" + std::to_string(n);
  }
  return aside;
}

// What a member replaces: the file, and for a database its journal files too, because
// SQLite would replay an old write-ahead log into the restored file and corrupt it.
std::vector<fs::path> replaced_by(const fs::path& target) {
  std::vector<fs::path> files = {target};
  if (target.extension() == ".db") {
    files.emplace_back(target.string() + "-wal");
    files.emplace_back(target.string() + "-shm");
  }
  return files;
}

void restore_member(const zip_archive::Reader& reader, std::size_t index, const fs::path& data_dir,
                    const std::string& stamp, Applied& applied) {
  const std::string& name = reader.members()[index].name;
  const fs::path target = data_dir / name;
  const fs::path temp = data_dir / (".restoring-" + name);
  unpack(reader, index, temp);
  try {
    for (const fs::path& old : replaced_by(target)) {
      if (!fs::exists(fs::symlink_status(old))) continue;
      fs::path aside = aside_name(old, stamp);
      fs::rename(old, aside);
      applied.kept.push_back(aside.filename().string());
    }
    fs::rename(temp, target);
  } catch (...) {
    std::error_code ignored;
    fs::remove(temp, ignored);  // what was set aside stays under its dated name
    throw;
  }
  applied.restored.push_back(name);
}

// The restored settings lose the install identity (this machine mints its own) and the
// list of emptied credentials, which the summary carries instead.
void settle_settings(const fs::path& path, Applied& applied) {
  std::optional<std::string> text = config::read_text(path);
  std::optional<Json> document = text ? detail::parse_object(*text) : std::nullopt;
  if (!document) return;
  document->erase("install_id");
  for (const Json& name : member_or_null(*document, "_redacted")) {
    if (name.is_string()) applied.redacted.push_back(name.get<std::string>());
  }
  document->erase("_redacted");
  atomic_file::write(path, json_text::write(*document, {.indent = 2}), {.mode = 0600, .sync = true});
}

}  // namespace

Applied apply(const fs::path& path, const fs::path& data_dir, Clock& clock) {
  std::optional<Json> manifest = describe(path);
  if (!manifest) throw BackupError("that file is not a Corvale backup");
  if (format_of(*manifest) > static_cast<double>(FORMAT)) {
    throw BackupError("that backup was made by a newer version of Corvale");
  }
  fs::create_directories(data_dir);
  const std::string stamp = local_time_text(clock.wall(), "%Y%m%d-%H%M%S");
  Applied applied;
  if (const Json& made_at = (*manifest)["made_at"]; made_at.is_number()) applied.made_at = made_at.get<double>();
  if (const Json& made_by = (*manifest)["made_by"]; made_by.is_string()) applied.made_by = made_by.get<std::string>();

  zip_archive::Reader reader(path);
  for (std::size_t i = 0; i < reader.members().size(); ++i) {
    const zip_archive::Member& member = reader.members()[i];
    if (member.name == MANIFEST) continue;
    if (std::string why = refusal(member, applied); !why.empty()) {
      log::named<"backup">()->warn("restore left out the member {}: {}", json_text::compact(Json(member.name)), why);
      continue;
    }
    restore_member(reader, i, data_dir, stamp, applied);
  }
  const auto& restored = applied.restored;
  if (std::find(restored.begin(), restored.end(), config::CONFIG_FILE) != restored.end()) {
    settle_settings(data_dir / config::CONFIG_FILE, applied);
  }
  applied.recordings = std::find(restored.begin(), restored.end(), config::DATABASE_FILE) != restored.end();
  return applied;
}

}  // namespace corvale::backup
