// The backup routes of the settings page: a backup downloaded or written into a folder the owner
// names, a backup uploaded for restore at the next start, and the folder browser. A download
// carries credentials only to this machine itself, since an archive that leaves it must not carry
// outside accounts' secrets. Branches run on request threads; of two restores uploaded at once
// the later one wins.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "app/backup/backup.h"
#include "app/base/clock.h"
#include "app/base/errors.h"
#include "app/base/json.h"
#include "app/web/routes.h"

namespace corvale::backup_routes {

inline constexpr std::string_view MAKE_FAILED = "Could not make the backup — the log says why.";
inline constexpr std::string_view NO_FOLDER = "Say which folder to write it to.";
inline constexpr std::string_view NOT_A_PATH = "That is not a folder's path.";
inline constexpr std::string_view NO_HOME =
    "This service's account has no home folder, so \"~\" names none: "
    "give the folder's whole path, beginning with \"/\".";
inline constexpr std::size_t MAX_FOLDERS = 400;

// A folder the owner named that the service will not take, with the sentence to answer.
class FolderRefused : public ValueError {
 public:
  using ValueError::ValueError;
  std::string_view kind() const noexcept override { return "folder_refused"; }
};

// The one rule for a folder the owner names, to write a backup into or to browse: "~" alone
// or before "/" is `home`, the service account's home; anything else must be a whole path.
// A relative path is refused, since the service would take it from wherever it was started
// ("/" under systemd). `text` is trimmed and not empty. FolderRefused otherwise.
std::filesystem::path owner_folder(std::string_view text, const std::filesystem::path& home);

struct Context {
  std::filesystem::path data_dir;
  std::string version;
  std::filesystem::path home;  // the service account's home folder
  // Where the download's temporary folder is made.
  std::filesystem::path temp_root = std::filesystem::temp_directory_path();
  std::uint64_t upload_cap = backup::MAX_UPLOAD_BYTES;
  Clock* clock = &system_clock();
  // The recording the service writes, wherever it is; empty: corvale.db in the data directory.
  std::filesystem::path database = {};
  backup::RestoreLimits restore_limits = {};
};

// Credentials travel only when asked for ("1") and the peer is this machine (a loopback
// address, IPv4-mapped forms unwrapped; anything unreadable counts as remote).
bool credentials_allowed(const std::optional<std::string>& asked, std::string_view client_address);

// The body of GET /api/folders for the asked path: {path, parent, folders, writable, places}.
// No path shows `home`; a given one is read by `owner_folder` (FolderRefused), and one that
// cannot be resolved or is not a folder shows `home`.
Json folder_listing(const std::optional<std::string>& asked, const std::filesystem::path& home);

// The upload for restore is streamed to disk under `upload_cap`, never held in memory.
void register_routes(routes::Table& table, const Context& context);

}  // namespace corvale::backup_routes
