/*
 * Saves the new half of a split area and copies settings onto the id the robot gives it. The id is
 * found by comparing the map's ids before and after the save, then checked against the name that
 * was sent. Only after both checks are the heads copied, each by reading the source, writing to
 * the new id, reading back and comparing. The result record is filled on the way, so an early
 * return still tells the caller how far things got.
 */
#include "app/yard/areasplit.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "app/base/json_text.h"
#include "terrasculpt/whole_numbers.h"

namespace corvale::areasplit {
namespace {

constexpr std::size_t REASON_CHARS = 120;

std::optional<std::int64_t> whole(const Json& value) {
  try {
    return terrasculpt::whole_number(value, "zone id");
  } catch (const ValueError&) {
    return std::nullopt;
  }
}

std::string as_text(const Json& value) {
  // A missing name becomes empty text, which makes apply skip its name check.
  if (value.is_null()) return "";
  return value.is_string() ? value.get<std::string>() : json_text::compact(value);
}

// The map's areas by whole-number id.
std::map<std::int64_t, Json> areas_by_id(const Json& map) {
  std::map<std::int64_t, Json> areas;
  const Json& list = member_or_null(map, "areas");
  if (!list.is_array()) return areas;
  for (const Json& area : list) {
    if (!area.is_object() || !area.contains("id")) continue;
    if (auto id = whole(area["id"])) areas.emplace(*id, area);
  }
  return areas;
}

std::string cut(const std::string& text) { return text.substr(0, REASON_CHARS); }

// Unordered members: the robot may hand back the same record in another order.
nlohmann::json unordered(const Json& value) { return nlohmann::json::parse(value.dump()); }

// Source and copy belong to different areas, so their ids are bound to differ and have to be left
// out of the comparison.
Json without_id(Json record) {
  if (record.is_object()) record.erase("id");
  return record;
}

// One head: copied, or the reason it was skipped.
std::optional<std::string> copy_head(terrasculpt::Editor& editor, std::string_view head, std::int64_t source_id,
                                     std::int64_t new_id) {
  Json source;
  try {
    source = editor.read_area_params(source_id, head);
  } catch (const std::exception& e) {
    return "could not read the original: " + cut(e.what());
  }
  // The robot answers an area with nothing stored for this head with id 0 and its defaults;
  // copying those would pin values the robot would otherwise choose.
  if (whole(member_or_null(source, "id")).value_or(0) != source_id) return "the original has no saved settings for it";
  Json back;
  try {
    editor.save_area_params(source, new_id, head);
    back = editor.read_area_params(new_id, head);
  } catch (const std::exception& e) {
    return "could not write: " + cut(e.what());
  }
  // Matching values are not enough: an answer with id 0 would be the robot's defaults for a head
  // with nothing stored, and those could happen to equal the source. A missing id counts as 0 and
  // fails as well.
  if (whole(member_or_null(back, "id")).value_or(0) != new_id || !same_members(without_id(back), without_id(source))) {
    return "written, but the robot read back something different";
  }
  return std::nullopt;
}

}  // namespace

bool same_members(const Json& a, const Json& b) { return unordered(a) == unordered(b); }

Json apply(terrasculpt::Editor& editor, const Json& area, std::int64_t source_id,
           const std::vector<std::string_view>& heads) {
  // Anything but an object is treated as an empty record and then refused below for lack of an
  // outline.
  Json payload = area.is_object() ? area : Json::object();
  payload.erase(std::string(LINEAGE));
  // Replaces any id the record came with, so the payload cannot carry the source area's id.
  payload["id"] = 0;
  const std::string sent_name = as_text(member_or_null(payload, "name"));
  const Json& range = member_or_null(payload, "range");
  if (!range.is_array() || range.size() < 3) throw SplitRefused("that zone has no outline, so it was not saved.");

  // Has to be read before the save. With 3 and 7 on the map before and 3, 7 and 9 after, the new
  // id is 9.
  std::set<std::int64_t> before;
  for (const auto& [id, shape] : areas_by_id(editor.get_map())) before.insert(id);
  editor.save_geometry("save_clean_area", payload);
  const std::map<std::int64_t, Json> after = areas_by_id(editor.get_map());

  Json result{{"id", nullptr}, {"saved", true}, {"copied", Json::array()}, {"skipped", Json::array()}};
  std::vector<std::int64_t> fresh;
  for (const auto& [id, shape] : after) {
    if (!before.contains(id)) fresh.push_back(id);
  }
  // None or several new ids both end here with "id" still null and no settings touched.
  if (fresh.size() != 1) {
    result["why"] = "the robot reports " + std::to_string(fresh.size()) +
                    " new zones after the save, so the new half could not be told apart; its settings were left at "
                    "the robot's defaults";
    return result;
  }
  const std::int64_t new_id = fresh.front();
  const std::string stored_name = as_text(member_or_null(after.at(new_id), "name"));
  if (!sent_name.empty() && stored_name != sent_name) {
    result["why"] = "the new zone on the robot is named \"" + stored_name + "\", not \"" + sent_name +
                    "\"; settings were not copied";
    return result;
  }
  result["id"] = new_id;
  // The id is already in the result at this point, so the caller learns the new zone even when
  // nothing is copied. Looking the source up among the earlier ids also means it can never be the
  // new zone itself.
  if (source_id <= 0 || !before.contains(source_id)) {
    result["why"] = "the zone it was cut from is not on the robot, so there were no settings to copy";
    return result;
  }
  // Each head stands on its own: a skipped one is recorded with its reason and the next is still
  // tried.
  for (std::string_view head : heads) {
    if (std::optional<std::string> why = copy_head(editor, head, source_id, new_id)) {
      result["skipped"].push_back(Json{{"head", head}, {"why", *why}});
    } else {
      result["copied"].push_back(head);
    }
  }
  return result;
}

}  // namespace corvale::areasplit
