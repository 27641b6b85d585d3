// The yard records a robot keeps and edits on command, as the map editor reaches them: the
// yard map document (every kind's save with id 0 creating a shape under a new id and a
// known id replacing that shape whole; delete by id, an area's delete leaving 0 in the
// pathways and patrol lines that named it) and the plans (read in the robot's nested form,
// saved by id, deleted, sorted by a given id list). What is saved is stored exactly as sent.
// Used by FakeRobot on a broker and by YardCloud in process. Safe from any thread.
#pragma once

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

  // The answer to a command the yard keeps (get_map, read_all_plan, the kinds' saves and
  // deletes, save_plan, del_plan, sort_plan); absent for any other. A delete of an id the
  // yard does not hold is refused (state 1, "no such ...").
  std::optional<Answer> handle(const std::string& command, const Json& payload);
  static bool keeps(const std::string& command);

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

 private:
  Answer save_shape(const std::string& key, const Json& shape);
  Answer delete_shape(const std::string& key, const Json& id);
  Answer save_plan(const Json& plan);
  Answer delete_plan(const Json& id);
  Answer sort_plans(const Json& ids);

  mutable std::mutex mutex_;
  Json map_;
  Json plans_;
};

}  // namespace corvale::testing
