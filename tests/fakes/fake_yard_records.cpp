// The robot-side records of a FakeYard beyond the map and plans: per-head settings records,
// the maker's schedules and the map backups.
#include <algorithm>
#include <set>

#include "terrasculpt/area_params.h"
#include "tests/fakes/fake_yard.h"

namespace corvale::testing {
namespace {

FakeYard::Answer records_refusal(std::string msg) { return {Json::object(), 1, std::move(msg)}; }
FakeYard::Answer records_done(Json data = Json::object()) { return {std::move(data), 0, ""}; }

// The record a robot answers for a shape and head with nothing stored: plausible, id 0.
Json default_record(const std::string& stem) {
  // The stem picks the shape of the record: one containing "area", such as "mower_area_params",
  // gets separate first and double passes, any other a flat record.
  if (stem.find("area") != std::string::npos) {
    return Json::parse(R"({"id": 0, "first_clean_params": {"route_angle": 0.0, "blade_height": 40, "speed": 0.5},
                           "double_clean_params": {"route_angle": 90.0, "blade_height": 40, "speed": 0.5},
                           "edge_mowing": true})");
  }
  return Json::parse(R"({"id": 0, "blade_height": 40, "speed": 0.5})");
}

// Only a boolean true marks a backup as automatic; a missing or otherwise typed flag counts as
// manual and takes up room in take_backup().
bool manual(const Json& backup) {
  const Json& automatic = member_or_null(backup, "is_auto_backup");
  return !(automatic.is_boolean() && automatic.get<bool>());
}

}  // namespace

// Gives both commands of a pair the same stem, so that a read finds what its save stored.
std::optional<std::string> FakeYard::settings_stem(const std::string& command) {
  auto stem_of = [&](const terrasculpt::ParamCommands& row) -> std::optional<std::string> {
    // The stem is cut from the save name even when the read was asked for:
    // "save_mower_area_params" gives "mower_area_params". This relies on each save name in the
    // tables starting with "save_".
    if (command == row.read || command == row.save) return std::string(row.save.substr(5));  // after "save_"
    return std::nullopt;
  };
  for (const auto& row : terrasculpt::AREA_PARAM_CMDS) {
    if (auto stem = stem_of(row)) return stem;
  }
  for (const auto& row : terrasculpt::PATHWAY_PARAM_CMDS) {
    if (auto stem = stem_of(row)) return stem;
  }
  return stem_of(terrasculpt::SIDEWALK_PARAM_CMDS);
}

// Called by handle() with the lock held, so it reads and changes the members directly.
std::optional<FakeYard::Answer> FakeYard::handle_records(const std::string& command, const Json& payload) {
  if (std::optional<std::string> stem = settings_stem(command)) {
    const Json& id = member_or_null(payload, "id");
    // [] adds an empty entry for the stem even on a read. settings() still answers null then, as
    // it looks for the id as well.
    auto& records = settings_[*stem];
    if (command.starts_with("save_")) {
      if (!payload.is_object()) return records_refusal("settings must be an object");
      // Replaces the earlier record whole. A payload without an id is stored under the key "null".
      records.insert_or_assign(json_text_key(id), payload);
      return records_done();
    }
    auto found = records.find(json_text_key(id));
    return records_done(found == records.end() ? default_record(*stem) : found->second);
  }
  if (command == "read_schedules") return records_done(schedules_);
  if (command == "enable_schedule") {
    for (Json& schedule : schedules_) {
      if (member_or_null(schedule, "id") == member_or_null(payload, "id")) {
        // Only the enable field changes; a payload without one stores null there.
        schedule["enable"] = member_or_null(payload, "enable");
        return records_done();
      }
    }
    return records_refusal("no such schedule id");
  }
  if (command == "get_all_map_backup") return records_done(backup_list());
  if (command == "save_map_backup_and_get_all_map_backup_nameandid") return take_backup();
  if (command == "rename_map_backup") {
    for (Json& backup : backups_) {
      if (backup["id"] == member_or_null(payload, "id")) {
        // The saved map is filed by id, so a new name does not affect map_recovery.
        backup["name"] = member_or_null(payload, "name");
        return records_done();
      }
    }
    return records_refusal("no such backup id");
  }
  if (command == "del_map_backup") {
    const Json& ids = member_or_null(payload, "ids");
    if (!ids.is_array()) return records_refusal("del_map_backup needs ids");
    for (const Json& id : ids) {
      auto found = std::find_if(backups_.begin(), backups_.end(), [&](const Json& b) { return b["id"] == id; });
      // Ids are handled in order, so those before an unknown one are already deleted when the
      // refusal goes out: [1, 9] removes 1 and then refuses.
      if (found == backups_.end()) return records_refusal("no such backup id");
      // The saved map goes with the listing; otherwise map_recovery would still accept the deleted
      // id.
      backup_maps_.erase(json_text_key(id));
      backups_.erase(found);
    }
    return records_done();
  }
  if (command == "map_recovery") {
    auto found = backup_maps_.find(json_text_key(member_or_null(payload, "id")));
    if (found == backup_maps_.end()) return records_refusal("no such backup id");
    // A copy, so the same backup can be restored again after further edits. Plans and settings
    // stay as they are.
    map_ = found->second;
    return records_done();
  }
  return std::nullopt;
}

// Built entry by entry, so backups set to null still list as an empty array.
Json FakeYard::backup_list() const {
  Json list = Json::array();
  for (const Json& backup : backups_) list.push_back(backup);
  return list;
}

FakeYard::Answer FakeYard::take_backup() {
  // Automatic backups take no room: the seeded list counts 2 of its 3, leaving space for 8 more.
  std::size_t manual_count = std::count_if(backups_.begin(), backups_.end(), manual);
  if (manual_count >= MANUAL_ROOM) return records_refusal("no room for another backup");
  // Automatic backups block their ids too. Ids 1, 2 and 3 lead to 4; once 2 is deleted, the next
  // backup gets 2.
  std::set<long long> used;
  for (const Json& backup : backups_) {
    if (backup["id"].is_number_integer()) used.insert(backup["id"].get<long long>());
  }
  long long id = 1;
  while (used.contains(id)) ++id;  // the robot gives freed ids out again
  // The stamp is one more than the newest listed, not the clock's time, so it is repeatable and
  // sorts last: 1714600000 leads to 1714600001, an empty list to 1.
  double newest = 0.0;
  for (const Json& backup : backups_) {
    const Json& stamp = member_or_null(backup, "timestamp");
    if (stamp.is_number()) newest = std::max(newest, stamp.get<double>());
  }
  backups_.push_back(Json{
      {"id", id}, {"name", "Map backup " + std::to_string(id)}, {"timestamp", newest + 1}, {"is_auto_backup", false}});
  // A copy of the map as it is now; later edits do not reach it.
  backup_maps_[json_text_key(Json(id))] = map_;
  Json names = Json::array();
  // The reply carries only id and name. Reading them with [] from a const entry requires both
  // keys, so backups given to set_backups() need a name.
  for (const Json& backup : backups_) names.push_back({{"id", backup["id"]}, {"name", backup["name"]}});
  return records_done(std::move(names));
}

// Keys on the JSON text, which keeps types apart: 1, 1.0 and "1" are three different keys,
// although == treats 1 and 1.0 as equal.
std::string FakeYard::json_text_key(const Json& id) { return id.dump(); }

// Null both for a stem never used and for an id never saved; the default record that a read would
// answer is not shown here.
Json FakeYard::settings(const std::string& stem, const Json& id) const {
  std::lock_guard lock(mutex_);
  auto kind = settings_.find(stem);
  if (kind == settings_.end()) return nullptr;
  auto found = kind->second.find(json_text_key(id));
  return found == kind->second.end() ? Json() : found->second;
}

Json FakeYard::schedules() const {
  std::lock_guard lock(mutex_);
  return schedules_;
}

void FakeYard::set_schedules(Json schedules) {
  std::lock_guard lock(mutex_);
  schedules_ = std::move(schedules);
}

Json FakeYard::backups() const {
  std::lock_guard lock(mutex_);
  return backup_list();
}

void FakeYard::set_backups(Json backups) {
  std::lock_guard lock(mutex_);
  backups_ = std::move(backups);
  // Drops the maps of the former list, so its ids cannot be restored by accident. As the new
  // entries take the current map, call set_map() first when they should restore a particular one.
  backup_maps_.clear();
  for (const Json& backup : backups_) backup_maps_[json_text_key(backup["id"])] = map_;
}

// Two of these count as manual, the second in spite of its name, because only the flag decides.
Json FakeYard::seeded_backups() {
  return Json::parse(R"([
    {"id": 1, "name": "Before the new bed", "timestamp": 1714000000, "is_auto_backup": false},
    {"id": 2, "name": "CV-auto 2025-05-01 09:30", "timestamp": 1714550000, "is_auto_backup": false},
    {"id": 3, "name": "auto", "timestamp": 1714600000, "is_auto_backup": true}
  ])");
}

}  // namespace corvale::testing
