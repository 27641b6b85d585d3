/*
 * Stores copies of each robot's plans in one JSON file, newest first, and compares them with the
 * live plans or writes them back. Plan lists pass through normalise(), which gives them one form
 * and order, so stored, live and wanted lists can be compared directly. Changes follow one path:
 * take the file lock, read the whole file, alter the list, then prune, sort and replace the file
 * in write_locked(). Lookups read without the lock. After restore(), a caller needs verify() with
 * a fresh reading of the robot to learn which plans arrived.
 */
#include "app/schedule/planvault.h"

#include <algorithm>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include "app/base/atomic_file.h"
#include "app/base/errors.h"
#include "app/base/json_text.h"
#include "app/base/log.h"
#include "app/base/num_text.h"
#include "app/base/unicode.h"

namespace corvale::planvault {
namespace {

// An integer, a real cut to its integer part, or an integer numeral; booleans are no ids.
std::optional<std::int64_t> whole(const Json& value) {
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) return num_text::truncate_to_integer(value.get<double>());
  if (value.is_string()) return num_text::parse_integer(value.get<std::string>());
  return std::nullopt;
}

// Only a usable id is required; other fields fall back to defaults. When `areaIds` is present it
// wins even if it is no array, and `area_ids` is then not tried. Areas keep their order and
// repeats, and unreadable ones are dropped.
std::optional<Plan> normalise_one(const Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  std::optional<std::int64_t> id = whole(member_or_null(entry, "id"));
  if (!id) return std::nullopt;
  Plan plan;
  plan.id = *id;
  const Json& name = member_or_null(entry, "name");
  if (name.is_string()) plan.name = name.get<std::string>();
  const Json& areas = entry.contains("areaIds") ? entry["areaIds"] : member_or_null(entry, "area_ids");
  if (areas.is_array()) {
    for (const Json& area : areas) {
      if (std::optional<std::int64_t> area_id = whole(area)) plan.area_ids.push_back(*area_id);
    }
  }
  const Json& self_order = member_or_null(entry, "enable_self_order");
  plan.enable_self_order = self_order.is_boolean() ? self_order.get<bool>() : true;
  return plan;
}

std::string text_or_empty(const Json& value) { return value.is_string() ? value.get<std::string>() : ""; }

// The entry must have `plans`, since at() throws without it; read_file() checks that first. A
// missing count becomes the number of plans that survived normalising, while a stored one is kept
// as it stands.
Snapshot snapshot_from(const Json& entry) {
  Snapshot snapshot;
  snapshot.id = text_or_empty(member_or_null(entry, "id"));
  const Json& at = member_or_null(entry, "at");
  if (at.is_number()) snapshot.at = at.get<double>();
  snapshot.serial = text_or_empty(member_or_null(entry, "serial"));
  snapshot.plans = normalise(entry.at("plans"));
  const Json& count = member_or_null(entry, "count");
  snapshot.count =
      count.is_number_integer() ? count.get<std::int64_t>() : static_cast<std::int64_t>(snapshot.plans.size());
  const Json& name = member_or_null(entry, "name");
  if (name.is_string()) snapshot.name = name.get<std::string>();
  return snapshot;
}

// Ids for the snapshots that came without one: "b<n>" counting up from 1, skipping taken ones.
void give_missing_ids(std::vector<Snapshot>& snapshots) {
  // Existing ids are gathered before any is given: b1, none, b3, none becomes b1, b2, b3, b4. The
  // result depends only on the file's content and order, so repeated reads of an unchanged file
  // give the same ids.
  std::set<std::string> taken;
  for (const Snapshot& snapshot : snapshots) {
    if (!snapshot.id.empty()) taken.insert(snapshot.id);
  }
  int next = 1;
  for (Snapshot& snapshot : snapshots) {
    if (!snapshot.id.empty()) continue;
    while (taken.contains("b" + std::to_string(next))) ++next;
    snapshot.id = "b" + std::to_string(next);
    taken.insert(snapshot.id);
  }
}

// The process-wide lock of every read-modify-write of a vault file.
std::mutex& file_lock() {
  // Not recursive: a function that holds it must not call save(), record(), rename() or
  // delete_snapshot(), which take it themselves.
  static std::mutex lock;
  return lock;
}

log::Logger vault_log() { return log::named<"planvault">(); }

struct FileRead {
  std::vector<Snapshot> snapshots;
  bool unreadable = false;  // the file is there but holds no snapshot list we can read
};

FileRead read_file(const std::filesystem::path& path) {
  FileRead read;
  std::error_code error;
  if (!std::filesystem::exists(path, error)) return read;
  // Text that does not parse becomes null, which has no list and so counts as unreadable. A bare
  // array is accepted as well as an object with `snapshots`.
  const Json document = json_text::parse_file(path).value_or(nullptr);
  const Json& entries = document.is_array() ? document : member_or_null(document, "snapshots");
  if (!entries.is_array()) {
    read.unreadable = true;
    return read;
  }
  for (const Json& entry : entries) {
    if (entry.is_object() && entry.contains("plans")) read.snapshots.push_back(snapshot_from(entry));
  }
  give_missing_ids(read.snapshots);
  return read;
}

// A file that could not be read may still hold every copy the owner has (a cut-off write, a
// hand edit gone wrong): it moves aside under a name of its own before anything replaces it.
void set_aside(const std::filesystem::path& path) {
  std::filesystem::path aside;
  for (int n = 1;; ++n) {
    aside = path;
    aside += ".unreadable-" + std::to_string(n);
    std::error_code error;
    if (!std::filesystem::exists(aside, error)) break;
  }
  std::error_code error;
  std::filesystem::rename(path, aside, error);
  // Throwing here keeps write_locked() from going on to replace the file that could not be moved.
  if (error) throw FileError("could not set aside " + path.string() + ": " + error.message());
  vault_log()->warn("{} could not be read; kept it as {} and started a new one", path.string(), aside.string());
}

bool automatic(const Snapshot& snapshot) { return !snapshot.name || snapshot.name->empty(); }

// The caller holds file_lock(). Limits apply per serial and in list order, so the first entries
// survive and the list should come newest first; record() inserts at the front for this. Automatic
// copies and those named BEFORE_EDITING have separate limits, and copies with other names are not
// limited.
void write_locked(const std::filesystem::path& path, std::vector<Snapshot> snapshots, bool set_aside_first) {
  std::map<std::string, std::size_t> automatic_kept, edits_kept;
  std::vector<Snapshot> kept;
  for (Snapshot& snapshot : snapshots) {
    if (automatic(snapshot)) {
      if (automatic_kept[snapshot.serial]++ >= KEEP) continue;
    } else if (*snapshot.name == BEFORE_EDITING) {
      if (edits_kept[snapshot.serial]++ >= EDIT_KEEP) continue;
    }
    kept.push_back(std::move(snapshot));
  }
  // Stable, so copies with the same time keep their order and a newly inserted one stays first
  // among them.
  std::stable_sort(kept.begin(), kept.end(), [](const Snapshot& a, const Snapshot& b) { return a.at > b.at; });
  Json list = Json::array();
  for (const Snapshot& snapshot : kept) list.push_back(snapshot.to_json());
  // The text is complete before the old file is moved, so a failure to build it leaves that file
  // in place.
  const std::string text = json_text::write(Json{{"snapshots", std::move(list)}}, {.indent = 1});
  if (set_aside_first) set_aside(path);
  atomic_file::write(path, text, {.mode = 0600});
}

// Fills gaps: b1 and b3 taken gives b2, so the id of a deleted copy can return for a new one.
std::string smallest_free_id(const std::vector<Snapshot>& snapshots) {
  std::set<std::string> taken;
  for (const Snapshot& snapshot : snapshots) taken.insert(snapshot.id);
  for (int n = 1;; ++n) {
    std::string id = "b" + std::to_string(n);
    if (!taken.contains(id)) return id;
  }
}

std::vector<std::int64_t> ids_of(const std::vector<Plan>& plans) {
  std::vector<std::int64_t> ids;
  for (const Plan& plan : plans) ids.push_back(plan.id);
  return ids;
}

// The plan ids one program starts: its first non-empty list among the keys it has been
// stored under, plus a single planId.
std::vector<std::int64_t> program_plan_ids(const Json& program) {
  std::vector<std::int64_t> ids;
  for (const char* key : {"plans", "planIds", "plan_ids"}) {
    const Json& list = member_or_null(program, key);
    if (!list.is_array() || list.empty()) continue;
    for (const Json& entry : list) {
      if (std::optional<std::int64_t> id = whole(entry)) ids.push_back(*id);
    }
    // Stops at the first non-empty list, even when none of its entries is a usable id. With
    // planIds [4, 5] and planId 4 the result is 4, 5, 4; missing() removes the repeat with a set.
    break;
  }
  if (std::optional<std::int64_t> id = whole(member_or_null(program, "planId"))) ids.push_back(*id);
  return ids;
}

}  // namespace

Json Snapshot::to_json() const {
  Json list = Json::array();
  for (const Plan& plan : plans) list.push_back(plan.to_json());
  Json out{{"id", id}, {"at", at}, {"serial", serial}, {"count", count}, {"plans", std::move(list)}};
  if (name) out["name"] = *name;
  return out;
}

Json Lost::to_json() const {
  Json list = Json::array();
  for (const Plan& plan : gone) list.push_back(plan.to_json());
  Json out{{"gone", std::move(list)}, {"breaksPrograms", breaks_programs}, {"had", had}, {"now", now}};
  if (at) out["at"] = *at;
  return out;
}

Json Restored::to_json() const {
  // A null `sorted` means sorting was not tried, because nothing was written; false means it
  // failed.
  return Json{{"written", written}, {"skipped", skipped}, {"sorted", sorted ? Json(*sorted) : Json(nullptr)}};
}

Json Verified::to_json() const {
  return Json{{"ok", ok}, {"wrong", wrong}, {"missing", missing}, {"complete", complete()}};
}

// Used for the file and for save_plan() on the robot, so a changed key affects both, and
// normalise_one() must be able to read it back.
Json Plan::to_json() const {
  return Json{{"id", id}, {"name", name}, {"areaIds", area_ids}, {"enable_self_order", enable_self_order}};
}

// Sorting by id lets equal lists match whatever order they arrived in; the stable sort keeps
// repeated ids in their given order. Anything but an array gives an empty list.
std::vector<Plan> normalise(const Json& plans) {
  std::vector<Plan> result;
  if (!plans.is_array()) return result;
  for (const Json& entry : plans) {
    if (std::optional<Plan> plan = normalise_one(entry)) result.push_back(std::move(*plan));
  }
  std::stable_sort(result.begin(), result.end(), [](const Plan& a, const Plan& b) { return a.id < b.id; });
  return result;
}

std::vector<Snapshot> load(const std::filesystem::path& path) { return read_file(path).snapshots; }

std::optional<Snapshot> newest(const std::filesystem::path& path, std::string_view serial, bool non_empty) {
  // Takes the first match in file order and relies on that order, not on comparing times.
  for (Snapshot& snapshot : load(path)) {
    if (snapshot.serial != serial) continue;
    if (non_empty && snapshot.plans.empty()) continue;
    return std::move(snapshot);
  }
  return std::nullopt;
}

void save(const std::filesystem::path& path, std::vector<Snapshot> snapshots) {
  std::lock_guard lock(file_lock());
  write_locked(path, std::move(snapshots), read_file(path).unreadable);
}

std::optional<Snapshot> record(const std::filesystem::path& path, std::string_view serial, const Json& plans,
                               const std::optional<std::string>& name, double at) {
  std::vector<Plan> normal = normalise(plans);
  std::lock_guard lock(file_lock());
  FileRead read = read_file(path);
  if (!name) {
    // An unnamed copy is compared with the newest of this serial alone: A, B, A is stored three
    // times, A, A once. A named copy is stored even when nothing changed.
    for (const Snapshot& snapshot : read.snapshots) {
      if (snapshot.serial != serial) continue;
      if (snapshot.plans == normal) return std::nullopt;
      break;
    }
  }
  Snapshot fresh;
  fresh.id = smallest_free_id(read.snapshots);
  fresh.at = at;
  fresh.serial = std::string(serial);
  fresh.count = static_cast<std::int64_t>(normal.size());
  fresh.plans = std::move(normal);
  if (name) fresh.name = unicode::prefix(*name, SNAPSHOT_NAME_MAX);
  read.snapshots.insert(read.snapshots.begin(), fresh);
  write_locked(path, std::move(read.snapshots), read.unreadable);
  return fresh;
}

std::optional<Snapshot> by_id(const std::filesystem::path& path, std::string_view id) {
  for (Snapshot& snapshot : load(path)) {
    if (snapshot.id == id) return std::move(snapshot);
  }
  return std::nullopt;
}

bool rename(const std::filesystem::path& path, std::string_view id, std::string_view name) {
  std::lock_guard lock(file_lock());
  std::vector<Snapshot> snapshots = read_file(path).snapshots;
  auto found = std::find_if(snapshots.begin(), snapshots.end(), [&](const Snapshot& s) { return s.id == id; });
  if (found == snapshots.end()) return false;
  const std::string cut = unicode::prefix(name, SNAPSHOT_NAME_MAX);
  // An empty name makes the copy automatic again, so it falls under that limit and may be dropped
  // by this very write.
  found->name = cut.empty() ? std::nullopt : std::optional(cut);
  // Nothing needs setting aside: an unreadable file gives no snapshots, so the search above has
  // already returned false.
  write_locked(path, std::move(snapshots), false);
  return true;
}

bool delete_snapshot(const std::filesystem::path& path, std::string_view id) {
  std::lock_guard lock(file_lock());
  std::vector<Snapshot> snapshots = read_file(path).snapshots;
  auto found = std::find_if(snapshots.begin(), snapshots.end(), [&](const Snapshot& s) { return s.id == id; });
  if (found == snapshots.end()) return false;
  snapshots.erase(found);
  write_locked(path, std::move(snapshots), false);
  return true;
}

Lost missing(const std::filesystem::path& path, std::string_view serial, const Json& live, const Json& programs) {
  const std::vector<Plan> now = normalise(live);
  Lost lost;
  lost.now = static_cast<std::int64_t>(now.size());
  // Empty copies are passed over, since one recorded after a loss would make it look as if nothing
  // had gone.
  const std::optional<Snapshot> was = newest(path, serial, true);
  if (!was) return lost;
  const std::vector<std::int64_t> live_ids = ids_of(now);
  std::set<std::int64_t> needed;
  if (programs.is_array()) {
    for (const Json& program : programs) {
      if (!program.is_object()) continue;
      for (std::int64_t id : program_plan_ids(program)) needed.insert(id);
    }
  }
  std::set<std::int64_t> breaks;
  // Matches by id, so a changed plan is not gone. Copy 1, 2, 3, live 2 and programs needing 3 and
  // 9 give gone 1 and 3, and breaks 3; 9 is not in the copy.
  for (const Plan& plan : was->plans) {
    if (std::find(live_ids.begin(), live_ids.end(), plan.id) != live_ids.end()) continue;
    lost.gone.push_back(plan);
    if (needed.contains(plan.id)) breaks.insert(plan.id);
  }
  lost.breaks_programs.assign(breaks.begin(), breaks.end());
  lost.had = static_cast<std::int64_t>(was->plans.size());
  lost.at = was->at;
  return lost;
}

Restored restore(terrasculpt::Editor& editor, const Json& plans, const Json& existing) {
  const std::vector<std::int64_t> on_robot = ids_of(normalise(existing));
  Restored restored;
  for (const Plan& plan : normalise(plans)) {
    if (std::find(on_robot.begin(), on_robot.end(), plan.id) != on_robot.end()) {
      restored.skipped.push_back(plan.id);
      continue;
    }
    // Listed before the attempt because a throw does not prove that the robot missed the plan.
    restored.written.push_back(plan.id);
    try {
      editor.save_plan(plan.to_json());
    } catch (const std::exception& e) {
      vault_log()->info("plan {} may not have been written back: {}", plan.id, e.what());
    }
  }
  if (restored.written.empty()) return restored;
  try {
    editor.put_plans_in_order(editor.read_plans());
    restored.sorted = true;
  } catch (const std::exception& e) {
    vault_log()->info("could not put the restored plans in order: {}", e.what());
    restored.sorted = false;
  }
  return restored;
}

// Plans on the robot that were not wanted are ignored. Wanted 1, 2, 3 against 1 unchanged and 2
// renamed gives ok 1, wrong 2, missing 3.
Verified verify(const Json& wanted, const Json& live) {
  const std::vector<Plan> now = normalise(live);
  Verified verified;
  for (const Plan& plan : normalise(wanted)) {
    auto found = std::find_if(now.begin(), now.end(), [&](const Plan& p) { return p.id == plan.id; });
    if (found == now.end()) {
      verified.missing.push_back(plan.id);
    } else if (*found == plan) {
      verified.ok.push_back(plan.id);
    } else {
      verified.wrong.push_back({{"id", plan.id}, {"wanted", plan.to_json()}, {"got", found->to_json()}});
    }
  }
  return verified;
}

bool same(const Json& a, const Json& b) { return normalise(a) == normalise(b); }

// Areas that no plan lists have no entry; names under an area follow the snapshot's plan order.
std::map<std::int64_t, std::vector<std::string>> plans_by_area(const Snapshot& snapshot) {
  std::map<std::int64_t, std::vector<std::string>> by_area;
  for (const Plan& plan : snapshot.plans) {
    // A plan that lists an area twice still mows it once.
    std::set<std::int64_t> areas(plan.area_ids.begin(), plan.area_ids.end());
    for (std::int64_t area : areas) by_area[area].push_back(plan.name);
  }
  return by_area;
}

}  // namespace corvale::planvault
