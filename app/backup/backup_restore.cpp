// Checking and applying a backup. Every member is checked, its data unpacked into nothing,
// before anything is written; then member by member goes into the data directory, each
// unpacked beside its target first and put in place by rename once complete, so an archive
// never leaves half a file where the owner's file was.
#include <algorithm>
#include <cmath>
#include <system_error>

#include "app/backup/backup.h"
#include "app/backup/zip_archive.h"
#include "app/base/atomic_file.h"
#include "app/base/json_text.h"
#include "app/base/log.h"
#include "app/base/num_text.h"
#include "app/settings/config_file.h"
#include "app/settings/config_paths.h"

namespace corvale::backup {
namespace fs = std::filesystem;
namespace {

bool known_member(std::string_view name) {
  return name == MANIFEST || std::find(MEMBERS.begin(), MEMBERS.end(), name) != MEMBERS.end();
}

// Sizes as the owner reads them: whole megabytes, or bytes below one.
std::string size_text(std::uint64_t bytes) {
  if (bytes < 1000000) return num_text::grouped(static_cast<std::int64_t>(bytes)) + " bytes";
  return num_text::grouped(static_cast<std::int64_t>(std::llround(static_cast<double>(bytes) / 1e6))) + " MB";
}

// A member's name as a sentence quotes it: in JSON's escaped ASCII, so no control character
// or broken text reaches the page or the log, and cut short, since a crafted name can be
// 64 KiB long.
std::string quoted_name(std::string_view name) {
  constexpr std::size_t SHOWN = 60;
  return json_text::compact(Json(std::string(name.substr(0, SHOWN)) + (name.size() > SHOWN ? "..." : "")));
}

std::string_view kind_text(zip_archive::MemberKind kind) {
  switch (kind) {
    case zip_archive::MemberKind::folder:
      return "a folder";
    case zip_archive::MemberKind::link:
      return "a link";
    case zip_archive::MemberKind::special:
      return "a special file";
    case zip_archive::MemberKind::file:
      break;
  }
  return "a file";
}

// What the archive's listing says against a restore: a member a backup never holds, held
// twice, or no plain file; or more members or bytes than the limits allow.
std::optional<std::string> listing_refusal(const zip_archive::Reader& reader, const fs::path& data_dir,
                                           const RestoreLimits& limits) {
  const std::vector<zip_archive::Member>& members = reader.members();
  if (members.size() > limits.max_members) {
    return "That file is not a Corvale backup: it holds " +
           num_text::grouped(static_cast<std::int64_t>(members.size())) + " files, and a backup holds at most " +
           std::to_string(limits.max_members) + ".";
  }
  std::vector<std::string_view> seen;
  for (const zip_archive::Member& member : members) {
    const std::string name = quoted_name(member.name);
    if (!detail::is_plain_file_name(member.name)) {
      return "That file is not a Corvale backup: it holds " + name + ", which is not a plain file name.";
    }
    if (!known_member(member.name)) {
      return "That file is not a Corvale backup: it holds " + name + ", which no backup holds.";
    }
    if (std::find(seen.begin(), seen.end(), member.name) != seen.end()) {
      return "That file is not a Corvale backup: it holds " + name + " twice.";
    }
    if (member.kind != zip_archive::MemberKind::file) {
      return "That file is not a Corvale backup: its " + name + " is " + std::string(kind_text(member.kind)) +
             ", not a plain file.";
    }
    seen.push_back(member.name);
  }
  std::uint64_t total = 0;
  const std::uint64_t ratio = std::max<std::uint64_t>(limits.max_ratio, 1);
  for (const zip_archive::Member& member : members) {
    if (member.name == MANIFEST) continue;  // read, never written
    if (member.size > limits.ratio_floor && member.size / ratio > member.compressed_size) {
      return "That backup's " + member.name + " claims to unpack to " + size_text(member.size) + " from " +
             size_text(member.compressed_size) + ", which no real backup does: the file is damaged or crafted.";
    }
    if (member.size > limits.max_restored_bytes - total) {
      return "That backup would unpack to more than a restore may write (" + size_text(limits.max_restored_bytes) +
             ").";
    }
    total += member.size;
  }
  const std::optional<std::uint64_t> room = limits.free_room(data_dir);
  if (room && total + limits.room_margin > *room) {
    return "Restoring that backup needs about " + size_text(total + limits.room_margin) +
           " free beside the data folder, and there is " + size_text(*room) + ". Free some space first.";
  }
  return std::nullopt;
}

// What the members' data says against a restore: a member whose compressed bytes do not
// unpack, checksum intact, to the size its directory entry declares. Each is unpacked into
// nothing, never past that size.
std::optional<std::string> data_refusal(const zip_archive::Reader& reader) {
  const auto& members = reader.members();
  for (std::size_t i = 0; i < members.size(); ++i) {
    const zip_archive::Member& member = members[i];
    const std::string declared = size_text(member.size);
    std::uint64_t unpacked = 0;
    try {
      unpacked = reader.stream(
          i, [](std::string_view) {}, COPY_CHUNK, member.size);
    } catch (const zip_archive::MemberTooLarge&) {
      return "That backup's " + member.name + " unpacks to more than the " + declared +
             " it declares: the file is damaged or crafted.";
    } catch (const zip_archive::ZipError& failure) {
      log::named<"backup">()->debug("a backup's member does not unpack: {}", failure.what());
      return "That backup's " + member.name + " is damaged: it does not unpack whole.";
    }
    if (unpacked != member.size) {
      return "That backup's " + member.name + " unpacks to less than the " + declared +
             " it declares: the file is damaged or crafted.";
    }
  }
  return std::nullopt;
}

// Both checks, the listing first: it is read in a moment and turns away a bomb before any
// of it is unpacked.
std::optional<std::string> archive_refusal(const zip_archive::Reader& reader, const fs::path& data_dir,
                                           const RestoreLimits& limits) {
  if (std::optional<std::string> why = listing_refusal(reader, data_dir, limits)) return why;
  return data_refusal(reader);
}

// Streams the member into `part` and closes it. The member stops at its declared size, which
// the room check before the restore counted.
void unpack(const zip_archive::Reader& reader, std::size_t index, atomic_file::Writer& part) {
  reader.stream(
      index, [&part](std::string_view piece) { part.append(piece); }, COPY_CHUNK, reader.members()[index].size);
  part.close();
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
  // Unpacked beside the target, mode 0600, synced. On any failure the part file goes, and what
  // was set aside stays under its dated name.
  atomic_file::Writer part(
      target, {.mode = 0600, .sync = true, .temp_name = ".restoring-" + name, .failure_lead = "could not"});
  unpack(reader, index, part);
  for (const fs::path& old : replaced_by(target)) {
    if (!fs::exists(fs::symlink_status(old))) continue;
    fs::path aside = aside_name(old, stamp);
    fs::rename(old, aside);
    applied.kept.push_back(aside.filename().string());
  }
  part.commit();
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

namespace detail {

std::optional<std::uint64_t> free_room(const fs::path& folder) {
  std::error_code error;
  fs::path at = folder;
  while (!fs::exists(at, error) && at.has_relative_path()) at = at.parent_path();
  const fs::space_info space = fs::space(at, error);
  if (error) return std::nullopt;
  return static_cast<std::uint64_t>(space.available);
}

}  // namespace detail

bool newer_format(const Json& manifest) {
  const Json& format = member_or_null(manifest, "format");
  return format.is_number() && format.get<double>() > static_cast<double>(FORMAT);
}

std::optional<std::string> restore_refusal(const fs::path& path, const fs::path& data_dir,
                                           const RestoreLimits& limits) {
  std::optional<Json> manifest = describe(path);
  if (!manifest) return std::string(NOT_A_BACKUP);
  if (newer_format(*manifest)) return std::string(NEWER_FORMAT);
  try {
    return archive_refusal(zip_archive::Reader(path), data_dir, limits);
  } catch (const zip_archive::ZipError& failure) {  // described a moment ago, unreadable now
    log::named<"backup">()->warn("could not read a backup that was there a moment ago: {}", failure.what());
    return std::string(NOT_A_BACKUP);
  }
}

Applied apply(const fs::path& path, const fs::path& data_dir, Clock& clock, const RestoreLimits& limits) {
  std::optional<Json> manifest = describe(path);
  if (!manifest) throw BackupError("that file is not a Corvale backup");
  if (newer_format(*manifest)) throw BackupError("that backup was made by a newer version of Corvale");
  // The same reader checks and unpacks, so what is written is what was checked.
  zip_archive::Reader reader(path);
  if (std::optional<std::string> why = archive_refusal(reader, data_dir, limits)) throw BackupError(*why);
  fs::create_directories(data_dir);
  const std::string stamp = local_time_text(clock.wall(), "%Y%m%d-%H%M%S");
  Applied applied;
  if (const Json& made_at = (*manifest)["made_at"]; made_at.is_number()) applied.made_at = made_at.get<double>();
  if (const Json& made_by = (*manifest)["made_by"]; made_by.is_string()) applied.made_by = made_by.get<std::string>();
  for (std::size_t i = 0; i < reader.members().size(); ++i) {
    if (reader.members()[i].name != MANIFEST) restore_member(reader, i, data_dir, stamp, applied);
  }
  const auto& restored = applied.restored;
  if (std::find(restored.begin(), restored.end(), config::CONFIG_FILE) != restored.end()) {
    settle_settings(data_dir / config::CONFIG_FILE, applied);
  }
  applied.recordings = std::find(restored.begin(), restored.end(), config::DATABASE_FILE) != restored.end();
  return applied;
}

}  // namespace corvale::backup
