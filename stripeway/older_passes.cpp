/*
 * Runs simple write passes over a list of zones and one read pass. The writers differ in how they
 * choose each zone's heading; they collect one result per zone handled, in list order, and let
 * report() turn the results into the pass report. Reading builds a table instead and turns a
 * failed read into a null entry, so one zone cannot end the pass.
 */
#include "stripeway/older_passes.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "stripeway/loose.h"
#include "stripeway/read_back.h"
#include "stripeway/site_model.h"
#include "stripeway/zone_constant.h"
#include "stripeway/zone_write.h"

namespace stripeway {
namespace {

std::int64_t master_of(const Json& master_id) {
  // Maps each falsy master to 0, which the passes take to mean there is no master; a truthy value
  // must read as a whole number.
  return truthy(master_id) ? whole_number_or_throw(master_id, "master area id") : 0;
}

// A heading only from a reply that is the zone's own: another zone's heading would be filed
// under this zone.
Json trusted_heading(terrasculpt::Editor& editor, std::int64_t id) {
  try {
    Json reply = editor.read_area_params(Json(id), "mower");
    // An empty or null reply becomes a record, so trust_read gets the same kind of value whether
    // or not the robot answered with content.
    if (!truthy(reply)) reply = Json::object();
    if (!trust_read(reply, Json(id))) return nullptr;
    std::optional<double> heading = area_heading(reply);
    // No stripe setting gives null too, so the table does not tell it from a failed or foreign
    // reply.
    return heading ? Json(*heading) : Json();
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace

Json sync(terrasculpt::Editor& editor, const Json& area_ids, const Json& heading) {
  Json results = Json::array();
  for (const Json& aid : list_or_empty(area_ids)) results.push_back(sync_area(editor, aid, heading));
  return report(std::move(results), heading, heading);
}

Json apply_master(terrasculpt::Editor& editor, const Json& master_id, const Json& follower_ids, const Json& last,
                  const Json& nxt) {
  const std::int64_t m = master_of(master_id);
  Json results = Json::array();
  for (const Json& aid : list_or_empty(follower_ids)) {
    // The master is left out here because it is written last with its own heading; otherwise it
    // would be sent `last` first and then `nxt`. Ids are compared as whole numbers, so "12"
    // matches 12.
    if (m != 0 && whole_number_or_throw(aid, "area id") == m) continue;
    results.push_back(sync_area(editor, aid, last));
  }
  if (m != 0) {
    Json r = sync_area(editor, m, nxt);
    r["master"] = true;
    results.push_back(std::move(r));
  }
  return report(std::move(results), last, nxt);
}

Json apply_bearing(terrasculpt::Editor& editor, const Json& areas, const Json& bearing, const Json& site_k) {
  // Converted before the loop, so an unreadable constant throws before any zone is written.
  const double k = real_or_throw(site_k, "site constant");
  Json results = Json::array();
  for (const Json& a : list_or_empty(areas)) {
    const Json& raw_id = member_or_null(a, "id");
    const std::optional<std::int64_t> id = raw_id.is_null() ? std::nullopt : whole_number(raw_id);
    if (!id) continue;
    const std::optional<double> h = route_angle_for(a, bearing, k);
    if (!h) {
      // The zone still gets a result row, so the report shows it was left alone, and no command is
      // sent for it.
      results.push_back({{"id", *id}, {"ok", false}, {"skipped", "no usable geometry"}});
      continue;
    }
    Json r = sync_area(editor, *id, *h);
    r["bearing"] = canon(bearing);
    std::optional<double> edge = first_edge_bearing(a);
    // The edge is recorded beside the requested bearing because the heading sent is worked out
    // from the zone's own outline and can differ between zones sharing one bearing.
    r["firstEdge"] = edge ? Json(*edge) : Json();
    results.push_back(std::move(r));
  }
  Json rep = report(std::move(results), bearing, bearing);
  rep["bearing"] = canon(bearing);
  rep["siteK"] = site_k;
  return rep;
}

Json read_angles(terrasculpt::Editor& editor, const Json& area_ids) {
  Json table = Json::object();
  for (const Json& aid : list_or_empty(area_ids)) {
    // Outside the guarded read, so a bad id ends the whole call while a failing read just leaves a
    // null. A repeated id is read again and its later answer replaces the earlier one.
    const std::int64_t id = whole_number_or_throw(aid, "area id");
    table[std::to_string(id)] = trusted_heading(editor, id);
  }
  return table;
}

}  // namespace stripeway
