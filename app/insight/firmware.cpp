/*
 * Compares the versions the robot reports now with those saved for the same serial, returns the
 * differences and saves the merged result. check() drives it all: it reads the current core
 * versions and the attachment first, then loads the store, compares, and writes back only when the
 * entry differs. Attachments are compared per head type, with recent history filling the table
 * when the store has none for this machine.
 */
#include "app/insight/firmware.h"

#include <fstream>
#include <sstream>

#include "app/base/atomic_file.h"
#include "app/base/json_text.h"
#include "app/base/log.h"
#include "app/base/num_text.h"
#include "app/store/reads/firmware_rows.h"

namespace corvale::firmware {
namespace {

// Empty text counts as no version, so it can neither replace a stored one nor show up as a change.
// Integers become digits, so a head type stored as 3 or as "3" ends up under the same key.
std::optional<std::string> text_of(const sqlite::Value& value) {
  if (value.is_integer()) return std::to_string(*value.integer());
  if (value.is_real()) return num_text::real_to_text(*value.real());
  std::optional<std::string> text = value.text();
  if (!text || text->empty()) return std::nullopt;
  return text;
}

// Column names are this module's own constants, never outside input.
std::optional<std::string> latest(const storage::QueryFn& query, const std::string& serial, std::string_view column,
                                  double now) {
  sqlite::Rows rows = storage::reads::newest_firmware(query, serial, column, now - LOOKBACK_S);
  // An unreadable newest value gives absent; there is no second look at an older row.
  return rows.empty() ? std::nullopt : text_of(rows[0][0]);
}

// The head type and its version from one row: the newest in the look-back carrying both,
// so a swap whose type arrives before its version never pairs the old head's version
// with the new type.
std::optional<std::pair<std::string, std::string>> latest_head(const storage::QueryFn& query, const std::string& serial,
                                                               double now) {
  sqlite::Rows rows = storage::reads::newest_head_firmware(query, serial, now - LOOKBACK_S);
  if (rows.empty()) return std::nullopt;
  std::optional<std::string> type = text_of(rows[0][0]), version = text_of(rows[0][1]);
  if (!type || !version) return std::nullopt;
  return std::pair{*type, *version};
}

// Head type -> the version of its newest real row within the look-back.
Json attachment_history(const storage::QueryFn& query, const std::string& serial, double now) {
  Json by_type = Json::object();
  const double since = now - LOOKBACK_S;
  sqlite::Rows types = storage::reads::real_head_types(query, serial, since);
  for (const sqlite::Row& row : types) {
    std::optional<std::string> type = text_of(row[0]);
    if (!type) continue;
    // The raw cell goes back into the query, while its text form serves only as the key of the
    // result.
    sqlite::Rows newest = storage::reads::newest_real_head_firmware(query, serial, since, row[0]);
    if (newest.empty()) continue;
    if (std::optional<std::string> version = text_of(newest[0][0])) by_type[*type] = *version;
  }
  return by_type;
}

// Both functions hold their own copy of the path, so the store may outlive this call. A file that
// cannot be opened, as on a first run, loads as an empty object without a warning.
SeenStore file_store(const std::filesystem::path& data_dir) {
  const std::filesystem::path path = data_dir / SEEN_FILE;
  return SeenStore{[path]() -> Json {
                     std::ifstream file(path, std::ios::binary);
                     if (!file) return Json::object();
                     std::ostringstream text;
                     text << file.rdbuf();
                     return json_text::parse(text.str());
                   },
                   [path](const Json& seen) {
                     json_text::Format format;
                     format.indent = 2;
                     format.sort_keys = true;
                     atomic_file::write(path, json_text::write(seen, format), {.temp_name = "firmware_seen.json.tmp"});
                   }};
}

// A throwing load and a value that is not an object both end at the warning. Every serial then
// looks new to check(), and its next save replaces the old content.
Json load_seen(const SeenStore& store) {
  try {
    Json seen = store.load();
    if (seen.is_object()) return seen;
  } catch (const std::exception&) {
  }
  log::named<"firmware">()->warn("firmware-seen store was unreadable; starting fresh");
  return Json::object();
}

// Anything but a string counts as never recorded, so a damaged entry causes no false change.
std::optional<std::string> stored_text(const Json& entry, std::string_view key) {
  auto found = entry.find(std::string(key));
  if (found == entry.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

}  // namespace

// Text that is not a whole number becomes -1 and so falls to the default name.
std::string head_name(std::string_view head_type) {
  switch (num_text::parse_integer(head_type).value_or(-1)) {
    case 1:
      return "Snow Blower";
    case 2:
      return "Blower";
    case 3:
      return "Lawn Mower";
    case 4:
      return "SAM";
    case 5:
      return "Mower Pro";
    default:
      return "Attachment";
  }
}

// A column without a readable version is left out, not stored empty; check() relies on this to
// keep the version it remembered.
std::map<std::string, std::string> current_versions(const storage::QueryFn& query, const std::string& serial,
                                                    double now) {
  std::map<std::string, std::string> versions;
  for (const auto& [column, label] : CORE_COLUMNS) {
    if (std::optional<std::string> version = latest(query, serial, column, now))
      versions[std::string(column)] = *version;
  }
  return versions;
}

std::vector<Change> check(const storage::QueryFn& query, const std::filesystem::path& data_dir,
                          const std::string& serial, double now, const std::optional<SeenStore>& store) {
  // 1-2: what the robot reports now; nothing at all is no check.
  const std::map<std::string, std::string> current = current_versions(query, serial, now);
  const std::optional<std::pair<std::string, std::string>> head = latest_head(query, serial, now);
  // Returning before the store is touched keeps the remembered versions through a period without
  // data.
  if (current.empty() && !head) return {};

  // 3: what was seen last.
  const SeenStore seen_store = store ? *store : file_store(data_dir);
  Json seen = load_seen(seen_store);
  Json previous = Json::object();
  if (auto entry = seen.find(serial); entry != seen.end() && entry->is_object()) previous = *entry;

  // 4: core firmwares.
  std::vector<Change> changes;
  for (const auto& [column, label] : CORE_COLUMNS) {
    auto now_version = current.find(std::string(column));
    std::optional<std::string> before = stored_text(previous, column);
    // Both sides must be known: a column seen for the first time is recorded silently, and one
    // missing now is no change.
    if (now_version != current.end() && before && *before != now_version->second)
      changes.push_back({std::string(label), before, now_version->second});
  }

  // 5-6: the attachment, remembered per head type.
  const bool baseline = !previous.contains("head_fw_by_type") || !previous["head_fw_by_type"].is_object();
  // Without a table of head types, the heads used within the look-back are filled in from the
  // recording, so going back to one of them later is not reported as new.
  Json by_type = baseline ? attachment_history(query, serial, now) : previous["head_fw_by_type"];
  if (head && head->first != "0" && head->second != NO_HEAD_VERSION) {
    const auto& [type, version] = *head;
    // With {"3": "2.1"} stored, type 2 at "1.0" is reported without an old version. Going back to
    // type 3 at "2.1" reports nothing, and "2.2" there reports a change from "2.1".
    std::optional<std::string> stored = stored_text(by_type, type);
    const std::string label = head_name(type) + " firmware";
    if (!stored && !baseline) changes.push_back({label, std::nullopt, version});
    if (stored && *stored != version) changes.push_back({label, stored, version});
    by_type[type] = version;
  }

  // 7: the new entry, saved only when it changed.
  Json entry = previous;
  // Starting from the previous entry keeps the versions of columns that are silent now.
  for (const auto& [column, version] : current) entry[column] = version;
  // Removing this key alone makes the entry differ from the previous one and so causes a save.
  entry.erase("head_fw");
  entry["head_fw_by_type"] = by_type;
  if (entry != previous) {
    seen[serial] = entry;
    try {
      seen_store.save(seen);
    } catch (const std::exception& error) {
      // The changes are still returned after a failed save. As long as the store holds the old
      // versions, the next check reports them again.
      log::named<"firmware">()->warn("could not save the firmware-seen store: {}", error.what());
    }
  }
  return changes;
}

}  // namespace corvale::firmware
