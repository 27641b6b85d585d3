// The local copies of the robot's mowing plans in plans_backup.json: plans live only on the
// robot and a firmware update can erase them, so every distinct plan list seen is kept as a
// snapshot, newest first, for all robots in one file, and a smaller list never replaces a
// bigger one. Reading never throws: a missing or unreadable file reads as no snapshots. Every
// change is one read-modify-write under one process-wide lock, written atomically; a file
// that cannot be read is set aside (kept) before a new one is written. Safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/json.h"
#include "terrasculpt/editor.h"

namespace corvale::planvault {

inline constexpr std::string_view STORE = "plans_backup.json";
// Automatic snapshots kept per robot, so one robot's changes never push out another's copies.
inline constexpr std::size_t KEEP = 40;
// A plan write leaves a named snapshot every time; of those, the newest EDIT_KEEP per robot
// stay. Every other named snapshot is one the owner asked to keep and is never pruned.
inline constexpr std::string_view BEFORE_EDITING = "before editing plans";
inline constexpr std::size_t EDIT_KEEP = 20;
inline constexpr std::size_t SNAPSHOT_NAME_MAX = 60;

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

  // {id, at, serial, count, plans, name?} as the file keeps it.
  Json to_json() const;
};

// What the robot lacks against its newest non-empty snapshot.
struct Lost {
  std::vector<Plan> gone;
  std::vector<std::int64_t> breaks_programs;  // ascending ids of gone plans a program starts
  std::int64_t had = 0;
  std::int64_t now = 0;
  std::optional<double> at;  // the snapshot's time; absent when there was none

  // {gone, breaksPrograms, had, now, at?}
  Json to_json() const;
};

struct Restored {
  std::vector<std::int64_t> written;  // tried, whether or not the robot confirmed
  std::vector<std::int64_t> skipped;  // already on the robot
  std::optional<bool> sorted;         // absent: nothing written, no sort asked

  // {written, skipped, sorted}
  Json to_json() const;
};

struct Verified {
  std::vector<std::int64_t> ok;
  std::vector<Json> wrong;  // {id, wanted, got}
  std::vector<std::int64_t> missing;
  bool complete() const { return wrong.empty() && missing.empty(); }

  // {ok, wrong, missing, complete}
  Json to_json() const;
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

// Replaces the file with `snapshots` after pruning (KEEP automatic and EDIT_KEEP "before
// editing plans" snapshots per robot, in the order given), newest first. Throws FileError.
void save(const std::filesystem::path& path, std::vector<Snapshot> snapshots);

// Keeps the robot's plan list as a new snapshot taken `at`, unless no name is given and the
// robot's newest snapshot holds the same list; the new snapshot, or absent when unchanged.
// The name is cut to SNAPSHOT_NAME_MAX characters. Throws FileError.
std::optional<Snapshot> record(const std::filesystem::path& path, std::string_view serial, const Json& plans,
                               const std::optional<std::string>& name, double at);

std::optional<Snapshot> by_id(const std::filesystem::path& path, std::string_view id);
// Names the snapshot (cut to SNAPSHOT_NAME_MAX; "" makes it automatic again); false when no
// snapshot has that id (nothing written).
bool rename(const std::filesystem::path& path, std::string_view id, std::string_view name);
// Removes the snapshot; false when no snapshot has that id (nothing written).
bool delete_snapshot(const std::filesystem::path& path, std::string_view id);

// The plans of the robot's newest non-empty snapshot that `live` lacks, with the ones the
// `programs` (scheduler program records) start.
Lost missing(const std::filesystem::path& path, std::string_view serial, const Json& live,
             const Json& programs = Json::array());

// Writes back, one at a time in id order, each of `plans` whose id `existing` (the robot's
// list) lacks; a write error is ignored, since a write can time out and still land: the
// caller verifies by reading back. Plans still on the robot are never touched.
Restored restore(terrasculpt::Editor& editor, const Json& plans, const Json& existing = Json::array());

// Each wanted plan against the live list: ok when all four fields are equal.
Verified verify(const Json& wanted, const Json& live);

// Whether two plan lists are the same once normalised.
bool same(const Json& a, const Json& b);

// Area id -> the names of the snapshot's plans that mow it, in plan id order.
std::map<std::int64_t, std::vector<std::string>> plans_by_area(const Snapshot& snapshot);

}  // namespace corvale::planvault
