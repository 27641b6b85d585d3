/*
 * Writes measured headings to zones and puts recorded ones back. sync_measured turns one bearing
 * into a heading per zone through the zone's learned constant, and sync_all runs it twice, for
 * followers and then the master, and merges the two reports into one. restore_all bypasses the
 * constants, since its angles are already the zones' own.
 */
#include "stripeway/passes.h"

#include <cstdint>
#include <string>

#include "app/base/num_text.h"
#include "stripeway/angles.h"
#include "stripeway/loose.h"
#include "stripeway/offsets.h"
#include "stripeway/zone_constant.h"
#include "stripeway/zone_write.h"

namespace stripeway {
namespace {

// Converts the whole list up front, so in sync_all a bad id throws before the first zone is
// written, and ids given as "12" and 12 compare equal afterwards.
Json whole_ids(const Json& area_ids) {
  Json ids = Json::array();
  for (const Json& aid : list_or_empty(area_ids)) ids.push_back(whole_number_or_throw(aid, "area id"));
  return ids;
}

void add_count(Json& into, const Json& from, const char* field) {
  // A report that is no record, or lacks the field, counts as 0, so the sum is defined in each
  // case.
  auto count = [field](const Json& r) { return r.is_object() ? r.value(field, 0) : 0; };
  into[field] = count(into) + count(from);
}

}  // namespace

Json sync_measured(terrasculpt::Editor& editor, const Json& offsets, const Json& area_ids, const Json& bearing) {
  Json results = Json::array();
  for (const Json& aid : list_or_empty(area_ids)) {
    const std::int64_t id = whole_number_or_throw(aid, "area id");
    const std::optional<double> c = zone_constant(offsets, id);
    if (!c) {
      // A zone without a constant has no heading to work out, so it is reported as skipped and
      // nothing is sent to it.
      results.push_back({{"id", id}, {"ok", false}, {"skipped", "not calibrated yet"}});
      continue;
    }
    // Whole degrees: the robot's own screens show them, and 179.5 and up become 0 through canon.
    const double h = canon(corvale::num_text::round_half_even(route_for_measured(*c, bearing), 0));
    results.push_back(sync_area(editor, aid, h));
  }
  Json out = report(std::move(results), bearing, bearing);
  out["bearing"] = canon(bearing);
  return out;
}

Json sync_all(terrasculpt::Editor& editor, const Json& offsets, const Json& area_ids, const Json& heading,
              const Json& next_heading, const Json& master) {
  const std::int64_t m = truthy(master) ? whole_number_or_throw(master, "master area id") : 0;
  const Json ids = whole_ids(area_ids);
  if (m == 0) return sync_measured(editor, offsets, ids, heading);
  Json followers = Json::array();
  for (const Json& id : ids)
    if (id.get<std::int64_t>() != m) followers.push_back(id);
  Json f = sync_measured(editor, offsets, followers, heading);
  // A null next_heading gives the master the followers' heading; its constant is still applied,
  // and a master without one is skipped like any other zone.
  const Json g = sync_measured(editor, offsets, Json::array({m}), next_heading.is_null() ? heading : next_heading);
  for (const Json& row : g["areas"]) f["areas"].push_back(row);
  // The followers' report is extended in place: 3 changed there and 1 for the master become 4. Its
  // "bearing" stays the followers' one.
  for (const char* field : {"changed", "unchanged", "skipped", "failed"}) add_count(f, g, field);
  // One pass that is not ok makes the merged report not ok, and a missing flag counts as not ok.
  f["ok"] = f.value("ok", false) && g.value("ok", false);
  return f;
}

Json restore_all(terrasculpt::Editor& editor, const Json& originals) {
  Json results = Json::array();
  if (!originals.is_object()) return results;
  for (const auto& [key, angle] : originals.items()) {
    // Record keys are texts, so the key is wrapped as a JSON text to be read by the same rules as
    // other zone ids.
    const std::int64_t id = whole_number_or_throw(Json(key), "recorded area id");
    results.push_back(sync_area(editor, id, real_or_throw(angle, "recorded angle of area " + key)));
  }
  return results;
}

}  // namespace stripeway
