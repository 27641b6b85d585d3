/*
 * Packs a data directory into a backup zip and reads the manifest back out of one. make() fixes
 * the time and the names, then has the archive written to a working file in this order: manifest,
 * redacted settings, small files, and last a snapshot of the recording. Only a finished archive is
 * renamed to its final name. describe() opens an archive again and answers nothing for a file it
 * can't read as a backup.
 */
#include "app/backup/backup.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <system_error>

#include "app/backup/zip_archive.h"
#include "app/base/json_text.h"
#include "app/base/log.h"
#include "app/settings/config.h"
#include "app/settings/config_file.h"
#include "app/settings/config_paths.h"
#include "app/store/recording_copy.h"

namespace corvale::backup {
namespace fs = std::filesystem;

namespace detail {

bool is_plain_file_name(std::string_view name) {
  // NUL needs its own search, since find_first_of() takes a C string here and stops at its end.
  return !name.empty() && !name.starts_with('.') && name.find_first_of("/\\:") == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::optional<Json> parse_object(const std::string& text) {
  try {
    Json value = json_text::parse(text);
    if (value.is_object()) return value;
  } catch (const ValueError&) {
  }
  return std::nullopt;
}

}  // namespace detail

namespace {

// Removes the file when it exists; a file that cannot be removed is logged, never thrown:
// this runs while another failure may be on its way to the caller.
void remove_quietly(const fs::path& path) {
  // In the error-code form, removing a file that isn't there is no error, so just real failures
  // are logged.
  std::error_code error;
  fs::remove(path, error);
  if (error) log::named<"backup">()->warn("could not remove {}: {}", path.string(), error.message());
}

// Copies the recording through SQLite, so pages of a transaction in flight never mix in.
void snapshot_recording(const fs::path& database, const fs::path& snapshot) {
  remove_quietly(snapshot);  // VACUUM INTO refuses to overwrite a leftover of a crashed run
  storage::copy_recording(database, snapshot, SNAPSHOT_BUSY_TIMEOUT_S);
}

void write_archive(const fs::path& data_dir, const fs::path& working, const fs::path& snapshot,
                   const MakeOptions& options, double now) {
  const fs::path database = options.database.empty() ? data_dir / config::DATABASE_FILE : options.database;
  const bool with_recording = options.recordings && fs::is_regular_file(database);
  // A recording the caller named has to exist; when the default one is missing, the rest is still
  // packed.
  if (options.recordings && !with_recording && !options.database.empty()) {
    throw BackupError("the recording " + database.string() + " is not there to back up");
  }
  zip_archive::Writer writer(working);
  writer.add_bytes(
      std::string(MANIFEST),
      json_text::write(manifest(data_dir, options.recordings, options.version, now, database), {.indent = 2}));
  const fs::path settings = data_dir / config::CONFIG_FILE;
  if (fs::is_regular_file(settings)) {
    writer.add_bytes(std::string(config::CONFIG_FILE), redacted_settings(settings, options.credentials));
  }
  for (std::string_view copied : {std::string_view("yard.db"), std::string_view("alarm.mp3")}) {
    if (fs::is_regular_file(data_dir / copied)) writer.add_file(std::string(copied), data_dir / copied);
  }
  if (with_recording) {
    snapshot_recording(database, snapshot);
    writer.add_file(std::string(config::DATABASE_FILE), snapshot);
  }
  // A zip's directory comes at its end, so the archive has to be closed before make() renames it.
  writer.close();
}

}  // namespace

fs::path make(const fs::path& data_dir, const fs::path& into, const MakeOptions& options, Clock& clock) {
  if (!options.name.empty() && !detail::is_plain_file_name(options.name)) {
    throw BackupError("a backup name must be a plain file name: " + options.name);
  }
  fs::create_directories(into);
  // Read once, so the manifest's time and the stamp in the names agree.
  const double now = clock.wall();
  const std::string stamp = local_time_text(now, "%Y-%m-%d-%H%M");
  const fs::path target = into / (options.name.empty() ? "corvale-backup-" + stamp + ".zip" : options.name);
  // The working file lies beside the target, so the rename stays within one folder: "old.zip" is
  // first written as "old.part".
  const fs::path working = fs::path(target).replace_extension(".part");
  const fs::path snapshot = into / (".corvale-snapshot-" + stamp + ".db");
  try {
    write_archive(data_dir, working, snapshot, options, now);
    fs::rename(working, target);
  } catch (...) {
    remove_quietly(snapshot);
    remove_quietly(working);
    throw;
  }
  remove_quietly(snapshot);
  return target;
}

std::optional<Json> describe(const fs::path& path) {
  try {
    zip_archive::Reader reader(path);
    std::optional<std::size_t> index = reader.find(MANIFEST);
    if (!index) return std::nullopt;
    // The size cap keeps an oversized member from being unpacked into memory.
    std::optional<Json> manifest = detail::parse_object(reader.read(*index, MAX_MANIFEST_BYTES));
    if (!manifest || !manifest->contains("format")) return std::nullopt;
    std::vector<std::string> names;
    for (const zip_archive::Member& member : reader.members()) {
      if (member.name != MANIFEST) names.push_back(member.name);
    }
    // The list comes from the archive's real members and replaces a "contains" the manifest may
    // already hold.
    std::sort(names.begin(), names.end());
    (*manifest)["contains"] = names;
    return manifest;
  } catch (const std::exception& e) {
    log::named<"backup">()->debug("{} is not a backup: {}", path.string(), e.what());
    return std::nullopt;
  }
}

// A file that is missing, too large or not a JSON object ends as "{}" without "_redacted", so the
// backup can still go on.
std::string redacted_settings(const fs::path& path, bool credentials) {
  std::optional<Json> document;
  try {
    std::optional<std::string> text = config::read_text(path);
    if (text && text->size() <= MAX_SETTINGS_BYTES) document = detail::parse_object(*text);
  } catch (const std::exception& e) {
    log::named<"backup">()->warn("could not read the settings for a backup: {}", e.what());
  }
  if (!document) return "{}";
  std::vector<std::string> emptied;
  if (!credentials) {
    for (std::string_view field : OUTSIDE_CREDENTIALS) {
      auto found = document->find(field);
      // A credential that was never set isn't listed, so the owner isn't asked to enter it again
      // after a restore.
      if (found == document->end() || config::is_empty_value(*found)) continue;
      *found = "";
      emptied.emplace_back(field);
    }
  }
  // A restore moves this list into Applied::redacted and drops it from the settings. With
  // smtp_password and ha_password set, it is ["ha_password", "smtp_password"].
  std::sort(emptied.begin(), emptied.end());
  (*document)["_redacted"] = emptied;
  return json_text::write(*document, {.indent = 2});
}

Json manifest(const fs::path& data_dir, bool recordings, std::string_view version, double now,
              const fs::path& database) {
  std::error_code error;
  // This measures the live file, and write_archive() asks before the snapshot exists, so the
  // packed copy may differ in size. A file that can't be measured counts as 0.
  std::uintmax_t size = fs::file_size(database.empty() ? data_dir / config::DATABASE_FILE : database, error);
  return Json{{"format", FORMAT},
              {"made_at", now},
              {"made_by", version},
              {"recordings", recordings},
              {"database_bytes", error ? 0 : static_cast<std::int64_t>(size)}};
}

// made_at is null when the manifest held no number for it.
Json Applied::to_json() const {
  return Json{{"restored", restored},
              {"kept", kept},
              {"recordings", recordings},
              {"redacted", redacted},
              {"made_at", made_at ? Json(*made_at) : Json(nullptr)},
              {"made_by", made_by}};
}

}  // namespace corvale::backup
