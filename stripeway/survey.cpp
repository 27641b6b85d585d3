/*
 * Reads the stripe setting of each work area that has a whole-number id, turns it into a bearing
 * with the zone's constant, and builds both the direction groups and the name-sorted list from the
 * same entries. A failed read costs only that zone, while a bad constant or name throws out of the
 * whole survey. The groups keep the order in which their buckets first appeared until they are
 * sorted for output.
 */
#include "stripeway/survey.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/base/errors.h"
#include "app/base/num_text.h"
#include "app/base/unicode.h"
#include "stripeway/angles.h"
#include "stripeway/loose.h"
#include "stripeway/offsets.h"
#include "stripeway/read_back.h"
#include "stripeway/zone_constant.h"

namespace stripeway {
namespace {

// One direction group; `bucket` absent for the zones without constant.
struct Group {
  std::optional<int> bucket;
  Json areas = Json::array();
};

// Three outcomes: a heading; untrusted without a heading; or neither, when the read failed or the
// reply holds no stripe setting.
struct Reading {
  std::optional<double> heading;
  bool untrusted = false;
};

// The zone's heading when its reply is its own; a zone the robot cannot answer for is no
// failure of the survey.
Reading read_heading(terrasculpt::Editor& editor, std::int64_t id, const Json& raw_id) {
  try {
    Json reply = editor.read_area_params(Json(id), "mower");
    // An empty reply becomes a record without an id, which trust_read accepts, so the zone is left
    // out instead of being listed as untrusted.
    if (!truthy(reply)) reply = Json::object();
    if (!trust_read(reply, raw_id)) return {std::nullopt, true};
    return {area_heading(reply), false};
  } catch (const std::exception&) {
    return {};
  }
}

// A name that is missing or otherwise not truthy is replaced by the id, as in "id 7".
std::string zone_name(const Json& area, std::int64_t id) {
  const Json& name = member_or_null(area, "name");
  if (!truthy(name)) return "id " + std::to_string(id);
  if (!name.is_string()) throw corvale::ValueError("area " + std::to_string(id) + " has a name that is not text");
  return name.get<std::string>();
}

// The bearing to the whole degree, halves to even, 179.5 and up in bucket 0.
int bucket_of(double bearing) {
  // Rounding can give a full 180, which fmod folds back to 0. Halves go to the even degree: 12.5
  // to 12, 13.5 to 14.
  const double rounded = corvale::num_text::round_half_even(bearing, 0);
  return static_cast<int>(std::fmod(rounded, CANON));
}

// Empty buckets compare equal, so the zones without constant share one group. The returned
// reference holds only until the next push_back, so the caller must use it at once.
Group& group_for(std::vector<Group>& groups, std::optional<int> bucket) {
  for (Group& group : groups)
    if (group.bucket == bucket) return group;
  groups.push_back(Group{bucket});
  return groups.back();
}

// Zones with the same lower-case name stay in group order, then in map order within a group.
Json by_name(const std::vector<Group>& groups) {
  std::vector<std::pair<std::string, Json>> entries;
  for (const Group& group : groups)
    for (const Json& entry : group.areas)
      entries.emplace_back(corvale::unicode::lower_case(entry["name"].get<std::string>()), entry);
  // UTF-8 bytes order as code points do.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Json out = Json::array();
  for (auto& [key, entry] : entries) out.push_back(std::move(entry));
  return out;
}

Json headings(std::vector<Group> groups) {
  std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) {
    if (a.bucket.has_value() != b.bucket.has_value()) return a.bucket.has_value();
    // Buckets compare as text, so 100 comes before 20 and 20 before 3.
    return a.bucket && std::to_string(*a.bucket) < std::to_string(*b.bucket);
  });
  Json out = Json::array();
  for (Group& group : groups) {
    // Taken before the areas are moved out below, which may leave the group's list empty.
    const std::size_t count = group.areas.size();
    out.push_back({{"compass", group.bucket ? Json(*group.bucket) : Json()},
                   {"areas", std::move(group.areas)},
                   {"count", count}});
  }
  return out;
}

}  // namespace

Json survey(terrasculpt::Editor& editor, const Json& map_data, const Json& offsets) {
  std::vector<Group> groups;
  Json untrusted = Json::array();
  const Json& areas = member_or_null(map_data, "areas");
  for (const Json& area : areas.is_array() ? areas : Json::array()) {
    const Json& raw_id = member_or_null(area, "id");
    const std::optional<std::int64_t> id = raw_id.is_null() ? std::nullopt : whole_number(raw_id);
    if (!id) continue;
    const Reading reading = read_heading(editor, *id, raw_id);
    if (reading.untrusted) untrusted.push_back(*id);
    if (!reading.heading) continue;
    const std::optional<double> c = zone_constant(offsets, *id);
    std::optional<double> bearing;
    if (c) {
      // The inverse of route_for_measured: with constant 20, heading 130 gives -(130 + 20) = -150,
      // which is bearing 30.
      bearing = canon(-(*reading.heading + *c));
      // Must come before bucket_of, where casting a value that is not finite to int would be
      // undefined.
      if (!std::isfinite(*bearing))
        throw corvale::ValueError("the stripe bearing of area " + std::to_string(*id) + " is not a number");
    }
    Json entry = {{"id", *id},
                  {"name", zone_name(area, *id)},
                  {"heading", *reading.heading},
                  {"compass", bearing ? Json(*bearing) : Json()},
                  {"calibrated", c.has_value()}};
    group_for(groups, bearing ? std::optional<int>(bucket_of(*bearing)) : std::nullopt).areas.push_back(entry);
  }
  std::size_t distinct =
      std::count_if(groups.begin(), groups.end(), [](const Group& g) { return g.bucket.has_value(); });
  // Copies the entries, so it has to run before headings takes the groups over.
  Json sorted_areas = by_name(groups);
  // "aligned" also holds when no zone has a bearing, as on an empty map. One untrusted zone makes
  // it false, while zones without constant or without a reading do not affect it.
  return Json{{"headings", headings(std::move(groups))},
              {"areas", std::move(sorted_areas)},
              {"distinct", distinct},
              {"aligned", distinct <= 1 && untrusted.empty()},
              {"untrusted", std::move(untrusted)}};
}

}  // namespace stripeway
