#include "app/schedule/planvault.h"

#include <algorithm>
#include <set>

#include "app/base/json_text.h"
#include "app/base/num_text.h"

namespace corvale::planvault {
namespace {

// An integer, a real cut to its integer part, or an integer numeral; booleans are no ids.
std::optional<std::int64_t> whole(const Json& value) {
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) return num_text::truncate_to_integer(value.get<double>());
  if (value.is_string()) return num_text::parse_integer(value.get<std::string>());
  return std::nullopt;
}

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

}  // namespace

Json Plan::to_json() const {
  return Json{{"id", id}, {"name", name}, {"areaIds", area_ids}, {"enable_self_order", enable_self_order}};
}

std::vector<Plan> normalise(const Json& plans) {
  std::vector<Plan> result;
  if (!plans.is_array()) return result;
  for (const Json& entry : plans) {
    if (std::optional<Plan> plan = normalise_one(entry)) result.push_back(std::move(*plan));
  }
  std::stable_sort(result.begin(), result.end(), [](const Plan& a, const Plan& b) { return a.id < b.id; });
  return result;
}

std::vector<Snapshot> load(const std::filesystem::path& path) {
  const Json document = json_text::parse_file(path).value_or(nullptr);
  const Json& entries = document.is_array() ? document : member_or_null(document, "snapshots");
  std::vector<Snapshot> snapshots;
  if (!entries.is_array()) return snapshots;
  for (const Json& entry : entries) {
    if (entry.is_object() && entry.contains("plans")) snapshots.push_back(snapshot_from(entry));
  }
  give_missing_ids(snapshots);
  return snapshots;
}

std::optional<Snapshot> newest(const std::filesystem::path& path, std::string_view serial, bool non_empty) {
  for (Snapshot& snapshot : load(path)) {
    if (snapshot.serial != serial) continue;
    if (non_empty && snapshot.plans.empty()) continue;
    return std::move(snapshot);
  }
  return std::nullopt;
}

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
