// The robot's plans: read in whatever nesting the robot answers with, written one at a time
// with the members the robot takes, and kept in ascending id order.
#include <algorithm>
#include <string>
#include <vector>

#include "app/base/json_text.h"
#include "app/base/log.h"
#include "terrasculpt/errors.h"
#include "terrasculpt/terrasculptor.h"
#include "terrasculpt/whole_numbers.h"
#include "vandrel/json_values.h"

namespace terrasculpt {
namespace {

constexpr int UNWRAP_LOOKS = 3;
constexpr std::size_t LOGGED_REPLY_CHARS = 200;

const auto& plan_log() { return corvale::log::named<"terrasculpt">(); }

// Elements that are not objects are dropped without an error; the rest keep their order.
Json objects_of(const Json& list) {
  Json plans = Json::array();
  for (const Json& element : list) {
    if (element.is_object()) plans.push_back(element);
  }
  return plans;
}

// The owner's plan name as the refusal quotes it: in single quotes, or double quotes when
// it holds a single quote and no double one.
std::string quoted(const std::string& name) {
  bool single = name.find('\'') != std::string::npos;
  bool dbl = name.find('"') != std::string::npos;
  if (single && !dbl) return "\"" + name + "\"";
  std::string out = "'";
  for (char c : name) {
    // Reached with a single quote only when the name holds both kinds: Bob's "big" becomes 'Bob\'s
    // "big"'.
    if (c == '\'') out += '\\';
    out += c;
  }
  return out + "'";
}

// Plans with a missing or null id are left out, and anything but a list gives no ids. An id that
// whole_number rejects throws out of here to the caller.
std::vector<std::int64_t> plan_ids(const Json& plans) {
  std::vector<std::int64_t> ids;
  if (!plans.is_array()) return ids;
  for (const Json& plan : plans) {
    const Json& id = corvale::member_or_null(plan, "id");
    if (!id.is_null()) ids.push_back(whole_number(id, "plan id"));
  }
  return ids;
}

}  // namespace

Json Terrasculptor::read_plans() {
  Json reply = command("read_all_plan", Json::object(), PLAN_TIMEOUT);
  Json current = corvale::member_or_null(reply, "data");
  // Each look returns or peels one wrapper, so the list may sit at most two levels below the
  // reply's data. With data {"data": {"plans": [...]}}, the first look steps into the inner
  // object, the second takes plans, and the third returns its objects.
  for (int look = 0; look < UNWRAP_LOOKS; ++look) {
    if (current.is_array()) return objects_of(current);
    if (!current.is_object()) return Json::array();
    const Json& data = corvale::member_or_null(current, "data");
    if (data.is_array() || data.is_object()) {
      // data refers into current, so it is copied before current is overwritten.
      current = Json(data);
    } else {
      const Json& plans = corvale::member_or_null(current, "plans");
      // A falsy plans lets plan be tried instead; if that is missing too, current turns null and
      // the result is an empty list.
      current = vandrel::truthy(plans) ? Json(plans) : Json(corvale::member_or_null(current, "plan"));
    }
  }
  // A list nested deeper than the looks reach reads the same as a robot without plans.
  return Json::array();
}

// Every check runs before the first command, so a refused plan leaves the robot's list unsorted
// and unwritten. Only id, name, areaIds and enable_self_order are sent; other members of the plan
// are dropped.
Json Terrasculptor::save_plan(const Json& plan, const Json& plans) {
  for (const char* member : {"id", "name", "areaIds"}) {
    if (!plan.is_object() || !plan.contains(member)) {
      throw TerrasculptError(std::string("a plan needs '") + member + "' to be saved");
    }
  }
  Json payload = Json::object();
  payload["id"] = whole_number(plan["id"], "plan id");
  const Json& name = plan["name"];
  payload["name"] = name.is_string() ? name.get<std::string>() : vandrel::plain_text(name);
  Json area_ids = Json::array();
  const Json& given_areas = plan["areaIds"];
  if (!given_areas.is_array()) {
    throw corvale::TypeError("a plan's areaIds must be a list, not " + corvale::json_text::compact(given_areas));
  }
  for (const Json& area : given_areas) area_ids.push_back(whole_number(area, "area id"));
  payload["areaIds"] = std::move(area_ids);
  auto self_order = plan.find("enable_self_order");
  // A missing flag is sent as true; one that is present goes by its truthiness, so an explicit
  // null does not count as missing.
  payload["enable_self_order"] = self_order == plan.end() || vandrel::truthy(*self_order);
  if (payload["areaIds"].empty()) {
    throw TerrasculptError("plan " + quoted(payload["name"].get<std::string>()) + " would be left with no areas");
  }
  put_in_order_quietly(plans);
  return command("save_plan", payload, PLAN_TIMEOUT);
}

Json Terrasculptor::delete_plan(const Json& plan_id, const Json& plans) {
  // Converted ahead of the sort, so a bad id throws before anything is sent.
  Json payload{{"id", whole_number(plan_id, "plan id")}};
  put_in_order_quietly(plans);
  return command("del_plan", payload, PLAN_TIMEOUT);
}

// Equal neighbours count as ordered: ids 1, 1, 2 give nothing, while 3, 1, 2 give 1, 2, 3.
std::optional<Json> Terrasculptor::ids_in_order(const Json& plans) {
  std::vector<std::int64_t> ids = plan_ids(plans);
  if (std::is_sorted(ids.begin(), ids.end())) return std::nullopt;
  std::sort(ids.begin(), ids.end());
  return Json(ids);
}

// Gaps are not filled: ids 1, 2 and 7 give 8. Once plan 7 is deleted, the next id is 3.
long long Terrasculptor::next_plan_id(const Json& plans) {
  std::vector<std::int64_t> ids = plan_ids(plans);
  return ids.empty() ? 1 : *std::max_element(ids.begin(), ids.end()) + 1;
}

std::optional<Json> Terrasculptor::put_plans_in_order(const Json& plans) {
  std::optional<Json> ids = ids_in_order(plans);
  if (!ids) return std::nullopt;
  Json reply = command("sort_plan", Json{{"ids", *ids}}, SORT_TIMEOUT);
  plan_log()->info("sort_plan {}: robot replied {}", corvale::json_text::spaced(*ids),
                   corvale::json_text::compact(reply).substr(0, LOGGED_REPLY_CHARS));
  return reply;
}

// The catch covers a bad id in the list as well as a sort that the robot refuses or leaves
// unanswered, so none of them stops the save or delete that follows. A null list means no sort is
// tried.
void Terrasculptor::put_in_order_quietly(const Json& plans) {
  if (plans.is_null()) return;
  try {
    put_plans_in_order(plans);
  } catch (const std::exception& e) {
    plan_log()->warn("sort_plan before a plan write failed: {}", e.what());
  }
}

}  // namespace terrasculpt
