// Backups of an install as one zip the owner can carry to another computer, and their restore,
// which sets aside under a dated name everything it replaces. Safe from any thread, but not two
// restores into one data directory at once (the service applies one at start-up). Failures throw:
// BackupError for a file that is not a backup, FileError/ZipError/sqlite::Error otherwise.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
inline constexpr std::array<std::string_view, 8> OUTSIDE_CREDENTIALS = {
    "smtp_password",  "wall_token",      "yarbo_token",   "yarbo_refresh_token",
    "yarbo_password", "google_maps_key", "weather_token", "ha_password"};

inline constexpr std::string_view PENDING_UPLOAD = "pending-restore.part";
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
};

// Writes the archive into `into` (created with its parents) and answers its path: a manifest,
// the settings with the outside accounts' credentials emptied (unless `credentials`), yard.db,
// the alarm sound and a consistent copy of the recording made while recorders write. The
// working file (.part) and the recording snapshot are gone afterwards whatever happened.
std::filesystem::path make(const std::filesystem::path& data_dir, const std::filesystem::path& into,
                           const MakeOptions& options = {}, Clock& clock = system_clock());

// The manifest plus `contains` (every member but the manifest, sorted), or absent when
// the file is not a backup (not a zip, no manifest, not a JSON object, no `format`).
std::optional<Json> describe(const std::filesystem::path& path);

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
// that is not a backup or one of a newer format. A failure midway leaves what was already
// set aside under its dated name, and the file being unpacked untouched.
Applied apply(const std::filesystem::path& path, const std::filesystem::path& data_dir, Clock& clock = system_clock());

// The settings file as a backup carries it (two-space indent), with `_redacted`; "{}" when
// the file cannot be read, does not parse or is not an object.
std::string redacted_settings(const std::filesystem::path& path, bool credentials);

Json manifest(const std::filesystem::path& data_dir, bool recordings, std::string_view version, double now);

// A backup uploaded for restore at the next start: streamed to PENDING_UPLOAD in the data
// directory, checked, then renamed over PENDING_RESTORE. An upload that fails in any way
// leaves no part file and keeps a restore staged earlier. One thread uses an object.
inline constexpr std::uint64_t MAX_UPLOAD_BYTES = 64ull << 30;  // a season's recording fits many times over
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
                std::uint64_t max_bytes = MAX_UPLOAD_BYTES);
  ~RestoreUpload();  // removes the part file unless finish() staged it
  RestoreUpload(const RestoreUpload&) = delete;
  RestoreUpload& operator=(const RestoreUpload&) = delete;

  // Appends a piece; false (keep nothing more) once the piece goes past the announced length.
  bool write(std::string_view piece);
  // Checks the whole file arrived and reads as a backup, then stages it; UploadError otherwise.
  Staged finish();

 private:
  void discard();
  std::filesystem::path data_dir_;
  std::filesystem::path part_;
  std::uint64_t announced_;
  std::uint64_t received_ = 0;
  bool overflow_ = false;
  int fd_ = -1;
};

namespace detail {
// Not empty, not beginning with ".", and without "/", "\\" or ":": a name that stays in its folder.
bool is_plain_file_name(std::string_view name);
// The text as a JSON object, or absent when it is not JSON or not an object.
std::optional<Json> parse_object(const std::string& text);
}  // namespace detail

}  // namespace corvale::backup
