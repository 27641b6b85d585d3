/*
 * Answers robot commands from a map document and a plan list held in memory. handle() locks once,
 * tries the scripted refusals, then the commands that are acknowledged without effect, and only
 * then hands the payload to the helper that edits the map or plans; whatever is left goes to
 * handle_records(). The private helpers run under that lock and must not take it again, because
 * std::mutex is not recursive. The public getters lock for themselves and return copies, so a
 * caller's document does not change under later commands.
 */
#include "tests/fakes/fake_yard.h"

#include <algorithm>

#include "terrasculpt/area_params.h"
#include "terrasculpt/shape_types.h"

namespace corvale::testing {
namespace {

// Takes a bare list or the nested {"data": [...]} form; anything else becomes an empty list. Both
// the constructor and set_plans() go through here, so plans_ is an array whenever the plan helpers
// loop over it or append to it.
Json yard_plan_list(const Json& plans) {
  if (plans.is_array()) return plans;
  const Json& nested = member_or_null(plans, "data");
  return nested.is_array() ? nested : Json::array();
}

// Entries whose id is missing or not an integer are skipped, and an empty list gives 0, so the
// first shape created gets id 1.
long long yard_highest_id(const Json& list) {
  long long highest = 0;
  for (const Json& item : list) {
    const Json& id = member_or_null(item, "id");
    if (id.is_number_integer()) highest = std::max(highest, id.get<long long>());
  }
  return highest;
}

// A missing or null id creates just as 0 and 0.0 do. The string "0" does not: it is looked up like
// a known id.
bool yard_creates(const Json& id) { return id.is_null() || (id.is_number() && id.get<double>() == 0.0); }

FakeYard::Answer yard_refusal(std::string msg) { return {Json::object(), 1, std::move(msg)}; }

}  // namespace

FakeYard::FakeYard(Json map, Json plans) : map_(std::move(map)), plans_(yard_plan_list(plans)) {}

// Must stay in step with handle() and handle_records(): each name listed here has a branch in one
// of them, so a new command needs both. The shape and settings names come from the terrasculpt
// tables, which the dispatch reads too.
std::vector<std::string> FakeYard::commands() {
  std::vector<std::string> names = {
      "get_map",           "read_all_plan",      "save_plan",
      "del_plan",          "sort_plan",          "read_schedules",
      "enable_schedule",   "get_all_map_backup", "save_map_backup_and_get_all_map_backup_nameandid",
      "rename_map_backup", "del_map_backup",     "map_recovery"};
  for (const auto& type : terrasculpt::SHAPE_TYPES) {
    names.emplace_back(type.save);
    names.emplace_back(type.delete_command);
  }
  for (const auto* table : {&terrasculpt::AREA_PARAM_CMDS, &terrasculpt::PATHWAY_PARAM_CMDS}) {
    for (const auto& row : *table) {
      names.emplace_back(row.read);
      names.emplace_back(row.save);
    }
  }
  names.emplace_back(terrasculpt::SIDEWALK_PARAM_CMDS.read);
  names.emplace_back(terrasculpt::SIDEWALK_PARAM_CMDS.save);
  return names;
}

// Holds one refusal per command: a second call replaces the first, its id included.
void FakeYard::refuse(const std::string& command, const std::string& msg, const Json& id) {
  std::lock_guard lock(mutex_);
  if (msg.empty()) {
    refusals_.erase(command);
  } else {
    refusals_[command] = {msg, id};
  }
}

void FakeYard::acknowledge_only(const std::string& command, bool on) {
  std::lock_guard lock(mutex_);
  acknowledged_only_[command] = on;
}

std::optional<FakeYard::Answer> FakeYard::handle(const std::string& command, const Json& payload) {
  std::lock_guard lock(mutex_);
  // Refusals come before acknowledgements, so a command with both set is refused. One limited to
  // another id falls through and is handled as usual.
  if (auto refused = refusals_.find(command); refused != refusals_.end()) {
    const auto& [msg, only] = refused->second;
    if (only.is_null() || member_or_null(payload, "id") == only) return yard_refusal(msg);
  }
  // Looked up with [], which adds false for a command not seen before. It comes before any payload
  // check, so even a malformed save is answered with state 0, and a read gets an empty object.
  if (acknowledged_only_[command]) return Answer{Json::object(), 0, ""};
  if (command == "get_map") return Answer{map_, 0, ""};
  if (command == "read_all_plan") return Answer{Json{{"data", plans_}}, 0, ""};
  if (command == "save_plan") return save_plan(payload);
  if (command == "del_plan") return delete_plan(member_or_null(payload, "id"));
  if (command == "sort_plan") return sort_plans(member_or_null(payload, "ids"));
  for (const auto& type : terrasculpt::SHAPE_TYPES) {
    if (command == type.save) return save_shape(std::string(type.key), payload);
    if (command == type.delete_command) return delete_shape(std::string(type.key), member_or_null(payload, "id"));
  }
  // Neither map nor plans: a settings, schedule or backup command, or an unknown one, for which
  // the answer is absent.
  return handle_records(command, payload);
}

FakeYard::Answer FakeYard::save_shape(const std::string& key, const Json& shape) {
  // Checked before the map is touched, so a refused payload does not even create an empty list for
  // its kind.
  if (!shape.is_object()) return yard_refusal("a shape must be an object");
  if (!map_.is_object()) map_ = Json::object();
  // [] adds a null entry for a kind the map lacks; the next line turns it into a list, so a first
  // save works on an empty map.
  Json& list = map_[key];
  if (!list.is_array()) list = Json::array();
  Json stored = shape;
  const Json& id = member_or_null(shape, "id");
  if (yard_creates(id)) {
    // With ids 1 and 2 the new shape gets 3. Deleting the highest id makes it available again. The
    // answer does not carry the new id; a caller finds it by reading the map.
    stored["id"] = yard_highest_id(list) + 1;
    list.push_back(std::move(stored));
    return {};
  }
  for (Json& existing : list) {
    if (member_or_null(existing, "id") == id) {
      existing = std::move(stored);
      return {};
    }
  }
  // An unknown id other than 0 is not refused: the shape is added under the id it came with.
  // Saving id 9 beside 1 and 2 keeps 9, and the next created shape gets 10.
  list.push_back(std::move(stored));
  return {};
}

FakeYard::Answer FakeYard::delete_shape(const std::string& key, const Json& id) {
  auto kind = map_.is_object() ? map_.find(key) : map_.end();
  // A kind that is missing or not a list gets the same refusal as an unknown id.
  if (kind == map_.end() || !kind->is_array()) return yard_refusal("no such " + key + " id");
  Json& list = *kind;
  auto found = std::find_if(list.begin(), list.end(), [&](const Json& s) { return member_or_null(s, "id") == id; });
  if (found == list.end()) return yard_refusal("no such " + key + " id");
  list.erase(found);
  // Pathways and sidewalks refer to areas only, so deleting another kind needs no further step.
  if (key != "areas") return {};
  for (const char* lines : {"pathways", "sidewalks"}) {
    auto kind_lines = map_.find(lines);
    if (kind_lines == map_.end() || !kind_lines->is_array()) continue;
    for (Json& line : *kind_lines) {
      for (const char* end : {"start_id", "end_id"}) {
        // The line stays and only the matching end is cleared: deleting area 2 from the seeded map
        // leaves its pathway with start_id 1 and end_id 0. contains() comes first because [] would
        // add the key to a line that lacks it.
        if (line.is_object() && line.contains(end) && line[end] == id) line[end] = 0;
      }
    }
  }
  return {};
}

FakeYard::Answer FakeYard::save_plan(const Json& plan) {
  const Json& id = member_or_null(plan, "id");
  // Unlike a shape, a plan is never given an id here. 0 is stored as a plan id like any other,
  // while a missing id, 1.0 or "1" is refused.
  if (!id.is_number_integer()) return yard_refusal("a plan needs an id");
  for (Json& existing : plans_) {
    if (member_or_null(existing, "id") == id) {
      // Replaced whole: fields the payload leaves out are gone.
      existing = plan;
      return {};
    }
  }
  plans_.push_back(plan);
  return {};
}

FakeYard::Answer FakeYard::delete_plan(const Json& id) {
  auto found =
      std::find_if(plans_.begin(), plans_.end(), [&](const Json& plan) { return member_or_null(plan, "id") == id; });
  if (found == plans_.end()) return yard_refusal("no such plan id");
  plans_.erase(found);
  return {};
}

FakeYard::Answer FakeYard::sort_plans(const Json& ids) {
  if (!ids.is_array()) return yard_refusal("sort_plan needs ids");
  // Built apart from plans_, which both loops still read. Plans 1, 2, 3 sorted by [3, 1] become 3,
  // 1, 2; an id that no plan has is passed over.
  Json sorted = Json::array();
  for (const Json& id : ids) {
    for (const Json& plan : plans_) {
      if (member_or_null(plan, "id") == id) sorted.push_back(plan);
    }
  }
  // Plans the list left out keep their place after the listed ones.
  for (const Json& plan : plans_) {
    if (std::find(ids.begin(), ids.end(), member_or_null(plan, "id")) == ids.end()) sorted.push_back(plan);
  }
  plans_ = std::move(sorted);
  return {};
}

Json FakeYard::map() const {
  std::lock_guard lock(mutex_);
  return map_;
}

Json FakeYard::plans() const {
  std::lock_guard lock(mutex_);
  return plans_;
}

// Taken as given, without a check; save_shape() replaces a map that is not an object. Maps already
// held by backups do not change.
void FakeYard::set_map(Json map) {
  std::lock_guard lock(mutex_);
  map_ = std::move(map);
}

void FakeYard::set_plans(Json plans) {
  std::lock_guard lock(mutex_);
  plans_ = yard_plan_list(plans);
}

Json FakeYard::shapes(const std::string& key) const {
  std::lock_guard lock(mutex_);
  const Json& list = member_or_null(map_, key);
  return list.is_array() ? list : Json::array();
}

// The lawns share the edge at y 8 from x -12 to 0. The pathway runs along x -6 from y 4 to y 13,
// so each end lies inside the area that its start_id or end_id names. Moving an outline means
// checking the pathway too.
Json FakeYard::seeded_map() {
  return Json::parse(R"({
    "areas": [
      {"id": 1, "name": "Front lawn", "ref": {"latitude": 52.0, "longitude": 4.0}, "labels": [3], "algorithm_type": 0,
       "range": [{"x": 0.0, "y": 0.0, "phi": 0.0}, {"x": -12.0, "y": 0.0, "phi": 0.0},
                 {"x": -12.0, "y": 8.0, "phi": 0.0}, {"x": 0.0, "y": 8.0, "phi": 0.0}]},
      {"id": 2, "name": "Back lawn", "ref": {"latitude": 52.0, "longitude": 4.0}, "labels": [3], "algorithm_type": 0,
       "range": [{"x": 0.0, "y": 8.0, "phi": 0.0}, {"x": -12.0, "y": 8.0, "phi": 0.0},
                 {"x": -12.0, "y": 18.0, "phi": 0.0}, {"x": 0.0, "y": 18.0, "phi": 0.0}]}
    ],
    "nogozones": [], "novisionzones": [], "elec_fence": [],
    "pathways": [
      {"id": 1, "name": "Through the gate", "ref": {"latitude": 52.0, "longitude": 4.0}, "start_id": 1, "end_id": 2,
       "range": [{"x": -6.0, "y": 4.0, "phi": 0.0}, {"x": -6.0, "y": 13.0, "phi": 0.0}]}
    ],
    "sidewalks": [], "deadends": [],
    "allchargingData": [
      {"id": 1, "name": "Dock", "chargingPoint": {"x": 0.5, "y": -1.0, "phi": 1.57},
       "ref": {"latitude": 52.0, "longitude": 4.0}, "enable": true, "hasChargingStation": true}
    ]
  })");
}

// areaIds must match the area ids in seeded_map().
Json FakeYard::seeded_plans() {
  return Json::parse(R"([{"id": 1, "name": "Whole yard", "areaIds": [1, 2], "enable_self_order": true}])");
}

}  // namespace corvale::testing
