// Backups of an install as one zip the owner can carry to another computer, and their restore,
// which sets aside under a dated name everything it replaces. Safe from any thread, but not two
// restores into one data directory at once (the service applies one at start-up). Failures throw:
// BackupError for a file that is not a backup, FileError/ZipError/sqlite::Error otherwise.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/atomic_file.h"
#include "app/base/clock.h"
#include "app/base/errors.h"
#include "app/base/json.h"

namespace corvale::backup {

class BackupError : public ValueError {
 public:
  using ValueError::ValueError;
  std::string_view kind() const noexcept override { return "backup"; }
};

inline constexpr std::int64_t FORMAT = 1;
inline constexpr std::string_view MANIFEST = "manifest.json";
// The members this format defines besides the manifest; a restore unpacks nothing else.
inline constexpr std::array<std::string_view, 4> MEMBERS = {"config.json", "yard.db", "alarm.mp3", "corvale.db"};
// The system's own login material: it travels, so a restored install keeps its login.
inline constexpr std::array<std::string_view, 4> CARRIED_CREDENTIALS = {"control_password", "admin_password",
                                                                        "totp_secret", "recovery_hashes"};
// Credentials of other parties' services, which this system cannot revoke once leaked.
inline constexpr std::array<std::string_view, 10> OUTSIDE_CREDENTIALS = {
    "smtp_password",   "wall_token",    "yarbo_token", "yarbo_refresh_token", "yarbo_password",
    "google_maps_key", "weather_token", "ha_password", "box_cert_token",      "support_token"};

inline constexpr std::string_view PENDING_UPLOAD = "pending-restore.part";
inline constexpr std::uint64_t MAX_UPLOAD_BYTES = 64ull << 30;  // a season's recording fits many times over
inline constexpr std::string_view PENDING_RESTORE = "pending-restore.zip";
inline constexpr std::size_t COPY_CHUNK = 1048576;
inline constexpr double SNAPSHOT_BUSY_TIMEOUT_S = 60.0;
// The manifest and the settings are small; a larger one is not ours.
inline constexpr std::uint64_t MAX_MANIFEST_BYTES = 1 << 20;
inline constexpr std::uint64_t MAX_SETTINGS_BYTES = 16 << 20;

struct MakeOptions {
  bool recordings = true;
  std::string version = "";
  std::string name = "";  // a plain file name; empty: corvale-backup-YYYY-MM-DD-HHMM.zip
  bool credentials = false;
  // The recording, wherever the service keeps it; empty: corvale.db in the data directory.
  std::filesystem::path database = {};
};

// Writes the archive into `into` (created with its parents) and answers its path: a manifest,
// the settings with the outside accounts' credentials emptied (unless `credentials`), yard.db,
// the alarm sound and a consistent copy of the recording made while recorders write. The
// working file (.part) and the recording snapshot are gone afterwards whatever happened.
// With recordings asked for, a recording named in the options that is not there is a
// BackupError: an archive never claims a recording it does not hold.
std::filesystem::path make(const std::filesystem::path& data_dir, const std::filesystem::path& into,
                           const MakeOptions& options = {}, Clock& clock = system_clock());

// The manifest plus `contains` (every member but the manifest, sorted), or absent when
// the file is not a backup (not a zip, no manifest, not a JSON object, no `format`).
std::optional<Json> describe(const std::filesystem::path& path);

// An archive that unpacks past the disk, or has thousands of members, is refused before
// anything is written. A backup has five members; 32 leaves room for what a later format adds.
inline constexpr std::size_t MAX_MEMBERS = 32;
// A recording deflates to about half its size (2.0:1 for a simulated session), so four
// times the largest upload leaves room for any real backup.
inline constexpr std::uint64_t MAX_RESTORED_BYTES = 4 * MAX_UPLOAD_BYTES;
// Real members (a recording whose raw payloads are stored compressed, a sound, settings)
// deflate far below 100:1, while zeros reach 1000:1: a large member past that ratio is a bomb.
inline constexpr std::uint64_t MAX_RATIO = 100;
inline constexpr std::uint64_t RATIO_FLOOR = 64ull << 20;  // small members may pack as tight as they like
// Left free after a restore, for the reopened recording's write-ahead log and the log file.
inline constexpr std::uint64_t ROOM_MARGIN = 64ull << 20;

namespace detail {
// Bytes this process may still write in the file system of `folder` (or its nearest
// existing parent); absent when that cannot be read.
std::optional<std::uint64_t> free_room(const std::filesystem::path& folder);
}  // namespace detail

struct RestoreLimits {
  std::size_t max_members = MAX_MEMBERS;
  std::uint64_t max_restored_bytes = MAX_RESTORED_BYTES;
  std::uint64_t max_ratio = MAX_RATIO;
  std::uint64_t ratio_floor = RATIO_FLOOR;
  std::uint64_t room_margin = ROOM_MARGIN;
  std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> free_room = detail::free_room;
};

inline constexpr std::string_view NEWER_FORMAT = "That backup was made by a newer version of Corvale.";

// True when the manifest's `format` (missing or not a number counts as 0) is above FORMAT.
bool newer_format(const Json& manifest);

// Why the archive at `path` cannot be restored into `data_dir` under `limits`, as a sentence
// for the owner, or absent when it can. The one check of an archive, which the upload asks
// while the owner waits and the restore at start asks again: a backup of a known format
// whose every member is the manifest or one of MEMBERS, once, a plain file under a plain
// name; no more members, and no more bytes declared, than the caps, the ratio and the free
// room allow; and each member's compressed data unpacking, checksum intact, to exactly the
// size it declares, which the caps and the room were counted from. It unpacks every member
// once, writing nothing, so it takes as long as reading the archive does.
std::optional<std::string> restore_refusal(const std::filesystem::path& path, const std::filesystem::path& data_dir,
                                           const RestoreLimits& limits = {});

struct Applied {
  std::vector<std::string> restored;  // member names written, in archive order
  std::vector<std::string> kept;      // new names of what was set aside
  bool recordings = false;            // corvale.db was restored
  std::vector<std::string> redacted;  // credentials the owner has to enter again
  std::optional<double> made_at;
  std::string made_by;

  Json to_json() const;
};

// Restores the archive into `data_dir`. BackupError, before anything changes, for a file
// that is not a backup, one of a newer format, or one `restore_refusal` refuses. A member
// that unpacks past its declared size all the same stops there (ZipError). A failure midway
// leaves what was already set aside under its dated name, and the file being unpacked
// untouched.
Applied apply(const std::filesystem::path& path, const std::filesystem::path& data_dir, Clock& clock = system_clock(),
              const RestoreLimits& limits = {});

// The settings file as a backup carries it (two-space indent), with `_redacted`; "{}" when
// the file cannot be read, does not parse or is not an object.
std::string redacted_settings(const std::filesystem::path& path, bool credentials);

// `database_bytes` is the size of `database`, else of corvale.db in the data directory.
Json manifest(const std::filesystem::path& data_dir, bool recordings, std::string_view version, double now,
              const std::filesystem::path& database = {});

// A backup uploaded for restore at the next start: streamed to PENDING_UPLOAD in the data
// directory, checked whole by `restore_refusal`, then renamed over PENDING_RESTORE, so the
// owner hears at once of an archive the next start would refuse. An upload that fails in
// any way leaves no part file and keeps a restore staged earlier. One thread uses an object.
inline constexpr std::string_view NO_FILE = "No file arrived.";
inline constexpr std::string_view NOT_A_BACKUP = "That file is not a Corvale backup.";
inline constexpr std::string_view CUT_SHORT = "The upload stopped before the whole file arrived.";

class UploadError : public BackupError {
 public:
  using BackupError::BackupError;
  std::string_view kind() const noexcept override { return "upload"; }
};

struct Staged {
  bool recordings = false;
  std::optional<double> made_at;
  std::string made_by;
  Json to_json() const;  // ok, recordings, madeAt, madeBy: the restore route's answer
};

class RestoreUpload {
 public:
  // UploadError for an announced length of 0 or one past `max_bytes`; FileError when the
  // part file cannot be made.
  RestoreUpload(const std::filesystem::path& data_dir, std::uint64_t announced,
                std::uint64_t max_bytes = MAX_UPLOAD_BYTES, RestoreLimits limits = {});
  ~RestoreUpload();  // removes the part file unless finish() staged it
  RestoreUpload(const RestoreUpload&) = delete;
  RestoreUpload& operator=(const RestoreUpload&) = delete;

  // Appends a piece; false (keep nothing more) once the piece goes past the announced length.
  bool write(std::string_view piece);
  // Checks the whole file arrived and can be restored, then stages it; UploadError otherwise,
  // with the refusal's sentence.
  Staged finish();

 private:
  void discard();
  std::filesystem::path data_dir_;
  std::uint64_t announced_;
  RestoreLimits limits_;
  std::uint64_t received_ = 0;
  bool overflow_ = false;
  std::optional<atomic_file::Writer> part_;  // empty once discarded
};

namespace detail {
// Not empty, not beginning with ".", and without "/", "\\" or ":": a name that stays in its folder.
bool is_plain_file_name(std::string_view name);
// The text as a JSON object, or absent when it is not JSON or not an object.
std::optional<Json> parse_object(const std::string& text);
}  // namespace detail

}  // namespace corvale::backup
