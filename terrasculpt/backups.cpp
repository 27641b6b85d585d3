#include "terrasculpt/backups.h"

#include <algorithm>

#include "app/base/clock.h"
#include "terrasculpt/terrasculptor.h"
#include "vandrel/json_values.h"

namespace terrasculpt {
namespace {

double backup_time(const Json& backup) {
  const Json& stamp = corvale::member_or_null(backup, "timestamp");
  return stamp.is_number() ? stamp.get<double>() : 0.0;
}

bool is_protected(const Json& id, const Json& protected_ids) {
  if (!protected_ids.is_array()) return false;
  return std::find(protected_ids.begin(), protected_ids.end(), id) != protected_ids.end();
}

Json ids_of(const Json& backups) {
  Json ids = Json::array();
  for (const Json& backup : backups) ids.push_back(corvale::member_or_null(backup, "id"));
  return ids;
}

}  // namespace

BackupCount count_backups(const Json& backups, const Json& protected_ids) {
  BackupCount count;
  if (!backups.is_array()) return count;
  for (const Json& backup : backups) {
    if (vandrel::truthy(corvale::member_or_null(backup, "is_auto_backup"))) continue;
    ++count.manual;
    const Json& name = corvale::member_or_null(backup, "name");
    bool own_name = name.is_string() && name.get_ref<const std::string&>().starts_with(AUTO_PREFIX);
    if (own_name && !is_protected(corvale::member_or_null(backup, "id"), protected_ids)) count.own.push_back(backup);
  }
  // Stable: equal times keep the robot's list order.
  std::stable_sort(count.own.begin(), count.own.end(),
                   [](const Json& a, const Json& b) { return backup_time(a) < backup_time(b); });
  return count;
}

std::string pre_edit_name(double epoch_seconds) {
  return std::string(AUTO_PREFIX) + " " + corvale::local_time_text(epoch_seconds, "%Y-%m-%d %H:%M");
}

Json skipped_backup() {
  return Json{{"skipped", true},
              {"reason",
               "backup slots are full (10 manual backups) \u2014 the pre-edit backup was skipped. Delete a backup to "
               "re-enable it."}};
}

Json Terrasculptor::list_backups() {
  Json reply = command("get_all_map_backup", Json::object());
  const Json& data = corvale::member_or_null(reply, "data");
  return data.is_array() ? data : Json::array();
}

Json Terrasculptor::backup(const std::string& name) {
  const Json before = ids_of(list_backups());
  command("save_map_backup_and_get_all_map_backup_nameandid", Json::object());
  for (Json record : list_backups()) {
    // Freed ids are given out again, so the new backup is the one whose id was absent.
    if (std::find(before.begin(), before.end(), corvale::member_or_null(record, "id")) != before.end()) continue;
    if (!name.empty()) {
      rename_backup(corvale::member_or_null(record, "id"), name);
      record["name"] = name;
    }
    return record;
  }
  return Json::object();
}

Json Terrasculptor::rename_backup(const Json& backup_id, const std::string& name) {
  return command("rename_map_backup", Json{{"id", backup_id}, {"name", name}});
}

Json Terrasculptor::delete_backup(const Json& backup_id) {
  return command("del_map_backup", Json{{"ids", Json::array({backup_id})}});
}

Json Terrasculptor::restore(const Json& backup_id) {
  return command("map_recovery", Json{{"id", backup_id}}, RESTORE_TIMEOUT);
}

Json Terrasculptor::auto_backup(int keep, const Json& keep_ids) {
  BackupCount count = count_backups(list_backups(), keep_ids);
  // Every deletion should take one own backup off the next list. A robot that confirms a
  // deletion yet keeps listing the backup would loop for ever, so the loop stops after as
  // many deletions as there were own backups, or when the one just deleted comes back first.
  std::size_t deletions_left = count.own.size();
  while (!count.own.empty() && deletions_left > 0 &&
         (static_cast<long long>(count.own.size()) > keep - 1 || count.manual >= MANUAL_CAP)) {
    const Json deleted = corvale::member_or_null(count.own.front(), "id");
    delete_backup(deleted);
    --deletions_left;
    count = count_backups(list_backups(), keep_ids);
    if (!count.own.empty() && corvale::member_or_null(count.own.front(), "id") == deleted) break;
  }
  if (count.manual >= MANUAL_CAP) return skipped_backup();
  return backup(pre_edit_name(options_.clock->wall()));
}

}  // namespace terrasculpt
