// Notices when any of the robot's firmwares changes, and says what changed. The last-seen
// versions per machine survive restarts in firmware_seen.json; attachments are remembered
// per head type, so swapping the mower for the blower is no update. The first sight of a
// machine is its baseline and reports nothing. Reads go through the query operation given
// (database errors reach the caller); a file that cannot be read or saved is logged only.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/base/json.h"
#include "app/store/query_fn.h"

namespace corvale::firmware {

inline constexpr std::array<std::pair<std::string_view, std::string_view>, 4> CORE_COLUMNS = {{
    {"fw_version", "System firmware"},
    {"body_fw", "Body firmware"},
    {"chassis_fw", "Chassis firmware"},
    {"ble_version", "Bluetooth firmware"},
}};
inline constexpr double LOOKBACK_S = 604800.0;
inline constexpr std::string_view SEEN_FILE = "firmware_seen.json";
inline constexpr std::string_view NO_HEAD_VERSION = "0.0.0";

struct Change {
  std::string label;
  std::optional<std::string> old_version;  // absent for an attachment never recorded before
  std::string new_version;
  bool operator==(const Change&) const = default;
};

// Where the last-seen object lives; by default firmware_seen.json in the data directory.
struct SeenStore {
  std::function<Json()> load;             // the whole object; may throw when unreadable
  std::function<void(const Json&)> save;  // may throw when it could not save
};

// "Snow Blower", "Blower", "Lawn Mower", "SAM", "Mower Pro", else "Attachment".
std::string head_name(std::string_view head_type);

// Core column -> its latest version text within the look-back before `now`.
std::map<std::string, std::string> current_versions(const storage::QueryFn& query, const std::string& serial,
                                                    double now);

// The changes since the last check of `serial` ("" for rows without one).
std::vector<Change> check(const storage::QueryFn& query, const std::filesystem::path& data_dir,
                          const std::string& serial, double now, const std::optional<SeenStore>& store = std::nullopt);

}  // namespace corvale::firmware
