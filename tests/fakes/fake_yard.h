// The yard records a robot keeps and edits on command, as the map editor reaches them: the
// yard map document (every kind's save with id 0 creating a shape under a new id and a
// known id replacing that shape whole; delete by id, an area's delete leaving 0 in the
// pathways and patrol lines that named it) and the plans (read in the robot's nested form,
// saved by id, deleted, sorted by a given id list), per-head settings records (a plausible
// default with id 0 where none was saved), the maker's schedules, and map backups (room for
// 10 manual ones, freed ids given out again, map_recovery putting a backup's map back).
// What is saved is stored exactly as sent.
// Used by FakeRobot on a broker and by YardCloud in process. Safe from any thread.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/base/json.h"

namespace corvale::testing {

class FakeYard {
 public:
  // A robot's answer: the reply's data, its state and msg (state 0: done).
  struct Answer {
    Json data = Json::object();
    Json state = 0;
    std::string msg;
  };

  // `plans` as a list, or the robot's {"data": [...]}.
  explicit FakeYard(Json map = Json::object(), Json plans = Json::array());
  FakeYard(const FakeYard&) = delete;
  FakeYard& operator=(const FakeYard&) = delete;

  // The answer to one of commands(); absent for any other. A delete of an id the yard does
  // not hold is refused (state 1, "no such ...").
  std::optional<Answer> handle(const std::string& command, const Json& payload);
  // Every command the yard answers.
  static std::vector<std::string> commands();

  // From now on `command` is refused with `msg` (state 1), changing nothing; with `id`, only
  // for a payload whose "id" is that. An empty msg lifts the refusal.
  void refuse(const std::string& command, const std::string& msg, const Json& id = nullptr);
  // From now on `command` is answered as done (state 0) while nothing changes: a robot that
  // acknowledges a write it does not keep. False lifts it.
  void acknowledge_only(const std::string& command, bool on = true);

  // Settings records saved under one command pair's stem ("mower_area_params") and id
  // (null when none was saved), the maker's schedules, and the backups as listed.
  Json settings(const std::string& stem, const Json& id) const;
  Json schedules() const;
  void set_schedules(Json schedules);
  Json backups() const;
  // Backups as listed; each restores the map as it is now.
  void set_backups(Json backups);
  // Manual backups the robot has room for.
  static constexpr std::size_t MANUAL_ROOM = 10;

  Json map() const;
  Json plans() const;
  void set_map(Json map);
  void set_plans(Json plans);
  // The shapes of one kind now (empty when the kind is missing or null).
  Json shapes(const std::string& key) const;

  // Two touching work areas, a pathway joining them and a dock, in the robot frame.
  static Json seeded_map();
  // One plan naming both seeded areas.
  static Json seeded_plans();
  // An owner's backup, one pre-edit backup and one of the robot's own.
  static Json seeded_backups();

 private:
  Answer save_shape(const std::string& key, const Json& shape);
  Answer delete_shape(const std::string& key, const Json& id);
  Answer save_plan(const Json& plan);
  Answer delete_plan(const Json& id);
  Answer sort_plans(const Json& ids);
  std::optional<Answer> handle_records(const std::string& command, const Json& payload);
  static std::optional<std::string> settings_stem(const std::string& command);
  Json backup_list() const;
  Answer take_backup();
  static std::string json_text_key(const Json& id);

  mutable std::mutex mutex_;
  Json map_;
  Json plans_;
  std::map<std::string, std::map<std::string, Json>> settings_;  // stem -> id text -> record
  Json schedules_ = Json::array();
  Json backups_ = Json::array();
  std::map<std::string, Json> backup_maps_;                       // id text -> the map it restores
  std::map<std::string, std::pair<std::string, Json>> refusals_;  // command -> (msg, only this id)
  std::map<std::string, bool> acknowledged_only_;
};

}  // namespace corvale::testing
