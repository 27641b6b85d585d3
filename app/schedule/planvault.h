// The local copies of the robot's mowing plans in plans_backup.json: plans live only on the
// robot and a firmware update can erase them, so every distinct plan list seen is kept as a
// snapshot, newest first, for all robots in one file. Reading never throws: a missing or
// unreadable file reads as no snapshots. Plain functions, safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/json.h"

namespace corvale::planvault {

inline constexpr std::string_view STORE = "plans_backup.json";
// Automatic snapshots kept; named ones are never pruned.
inline constexpr std::size_t KEEP = 40;

// One plan as the vault compares and keeps it.
struct Plan {
  std::int64_t id = 0;
  std::string name;
  std::vector<std::int64_t> area_ids;
  bool enable_self_order = true;
  bool operator==(const Plan&) const = default;

  Json to_json() const;
};

struct Snapshot {
  std::string id;  // "b<n>", unique in the file
  double at = 0.0;
  std::string serial;  // "" when the robot had none
  std::int64_t count = 0;
  std::vector<Plan> plans;
  std::optional<std::string> name;  // a named snapshot is never pruned
};

// The robot's plan list in the vault's form: entries that are not objects or carry no whole
// id are dropped, `area_ids` stands in for a missing `areaIds`, and the list is ordered by id.
std::vector<Plan> normalise(const Json& plans);

// Every snapshot of the file, newest first as the file holds them. Entries without an id are
// given the first free "b<n>" ids in order (kept in memory only until the next save).
std::vector<Snapshot> load(const std::filesystem::path& path);

// The newest snapshot of `serial` ("" matches snapshots without a serial); with `non_empty`,
// the newest whose plan list is not empty.
std::optional<Snapshot> newest(const std::filesystem::path& path, std::string_view serial, bool non_empty = false);

// Area id -> the names of the snapshot's plans that mow it, in plan id order.
std::map<std::int64_t, std::vector<std::string>> plans_by_area(const Snapshot& snapshot);

}  // namespace corvale::planvault
