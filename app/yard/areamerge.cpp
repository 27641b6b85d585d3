/*
 * Joins two areas of a robot's map into one. The planning step reads the map and the robot's
 * plans, splices the two outlines and lists what points at the absorbed area, all without writing.
 * The applying step runs that planning itself, takes a backup, saves the enlarged keeper, then
 * reads the map back before it repoints pathways, sidewalks and plans and deletes the absorbed
 * area. The outline work has a fixed order: clean, snap, orient, find the shared run, then walk
 * the rest of each ring. A step log is filled as the robot calls return and is handed back only
 * when all of them succeeded.
 */
#include "app/yard/areamerge.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "terrasculpt/session.h"
#include "vandrel/exceptions.h"

namespace corvale::areamerge {
namespace {

const Json& member(const Json& value, std::string_view key) { return member_or_null(value, key); }

double coordinate(const Json& point, std::string_view key) {
  const Json& value = member(point, key);
  // A value that is not a JSON number, such as a quoted "1.5", also reads as 0 instead of raising.
  return value.is_number() ? value.get<double>() : 0.0;
}

// The id of a shape or plan when it is a whole number.
std::optional<std::int64_t> id_of(const Json& record) {
  const Json& id = member(record, "id");
  if (id.is_number_integer()) return id.get<std::int64_t>();
  // A float counts only without a fraction: 7.0 gives 7, while 7.5 falls through and gives no id.
  if (id.is_number_float() && std::trunc(id.get<double>()) == id.get<double>()) {
    return static_cast<std::int64_t>(id.get<double>());
  }
  return std::nullopt;
}

// Compares by numeric value, so a stored 7.0 matches 7. Text such as "7" and the null of a missing
// member match no id.
bool same_id(const Json& value, std::int64_t id) {
  if (value.is_number_integer()) return value.get<std::int64_t>() == id;
  return value.is_number_float() && value.get<double>() == static_cast<double>(id);
}

// Step 1: no point equal to the one before it, and no closing repeat of the first.
Ring cleaned(const Ring& ring) {
  // A, A, B, C, A becomes A, B, C. The ring functions take the edge from last point to first as
  // implied, so a stored closing repeat would put one point at two indices and upset the grouping
  // in runs_of.
  Ring out;
  for (const Point& point : ring) {
    if (out.empty() || !(out.back() == point)) out.push_back(point);
  }
  while (out.size() > 1 && out.back() == out.front()) out.pop_back();
  return out;
}

// Step 2: each absorbed point onto its nearest keeper point within the tolerance; among
// equally near ones the later keeper point wins.
Ring snapped(const Ring& absorbed, const Ring& keeper, double tolerance) {
  Ring out;
  for (const Point& point : absorbed) {
    std::optional<Point> best;
    double best_distance = std::numeric_limits<double>::infinity();
    for (const Point& candidate : keeper) {
      const double distance = std::hypot(point.x - candidate.x, point.y - candidate.y);
      // With a tolerance of 0.25, the point (5.1, 0) against keeper points (5, 0) and then (5.3,
      // 0) measures about 0.1 and 0.2. Both are in reach, but the second is not nearer, so (5, 0)
      // stays the best.
      if (distance <= tolerance && distance <= best_distance) {
        best = candidate;
        best_distance = distance;
      }
    }
    // A point with no keeper vertex in reach keeps its own coordinates, so the far side of the
    // absorbed outline does not move.
    out.push_back(best.value_or(point));
  }
  // Neighbouring points can land on the same keeper vertex, so the repeats this creates are
  // removed again.
  return cleaned(out);
}

// The shoelace sum: its sign gives the winding and its size the area. For (0,0), (1,0), (1,1),
// (0,1) the terms are 0, 1, 1, 0, which gives +1; the same square listed backwards gives -1.
double signed_area(const Ring& ring) {
  double sum = 0.0;
  for (std::size_t i = 0; i < ring.size(); ++i) {
    const Point& a = ring[i];
    const Point& b = ring[(i + 1) % ring.size()];
    sum += a.x * b.y - b.x * a.y;
  }
  return sum / 2.0;
}

// Step 3: both rings wind the same way, so a shared edge runs opposite ways on the two.
Ring oriented(Ring ring) {
  // Without this, two neighbours stored with opposite windings would run along their shared edge
  // in the same direction, and the reversed comparison in shared_runs would refuse them.
  if (signed_area(ring) < 0.0) std::reverse(ring.begin(), ring.end());
  return ring;
}

// Equality is exact on both coordinates. Vertices that were merely near each other match because
// snapped has already put the keeper's own coordinates into the absorbed ring.
bool holds(const Ring& ring, const Point& point) { return std::find(ring.begin(), ring.end(), point) != ring.end(); }

// Step 6: the ring's shared indices grouped where consecutive, a run across the closing
// edge joined into one; each run in ring order.
std::vector<std::vector<std::size_t>> runs_of(const Ring& ring, const Ring& other) {
  std::vector<std::vector<std::size_t>> runs;
  for (std::size_t i = 0; i < ring.size(); ++i) {
    if (!holds(other, ring[i])) continue;
    if (runs.empty() || runs.back().back() + 1 != i) runs.emplace_back();
    runs.back().push_back(i);
  }
  // In a ring of six with 0, 1 and 5 shared, the loop yields {0, 1} and {5}; they meet across the
  // closing edge and become {5, 0, 1}. Asking for more than one run keeps a ring whose points are
  // all shared from being joined to itself.
  if (runs.size() > 1 && runs.front().front() == 0 && runs.back().back() == ring.size() - 1) {
    runs.back().insert(runs.back().end(), runs.front().begin(), runs.front().end());
    runs.erase(runs.begin());
  }
  return runs;
}

// Step 9: from the run's last index forward, wrapping, to its first, both ends included.
Ring outside_walk(const Ring& ring, const std::vector<std::size_t>& run) {
  // For a ring of six and the run {5, 0, 1} the walk is 1, 2, 3, 4, 5: the unshared points between
  // the two ends of the run, with the inner shared point 0 left out. The run must not be empty,
  // and a run over the whole ring gives just its two ends.
  Ring walk;
  std::size_t at = run.back();
  walk.push_back(ring[at]);
  while (at != run.front()) {
    at = (at + 1) % ring.size();
    walk.push_back(ring[at]);
  }
  return walk;
}

Ring points_at(const Ring& ring, const std::vector<std::size_t>& run) {
  Ring points;
  for (std::size_t index : run) points.push_back(ring[index]);
  return points;
}

// The shared run of each ring, or the refusal of steps 5 to 8.
std::pair<std::vector<std::size_t>, std::vector<std::size_t>> shared_runs(const Ring& keeper, const Ring& absorbed) {
  // One common point is enough to give both rings at least one run, which the front() calls
  // further down rely on.
  const bool touching = std::any_of(keeper.begin(), keeper.end(), [&](const Point& p) { return holds(absorbed, p); });
  if (!touching) {
    throw MergeRefused("these two zones do not touch. They can only be combined where they share a boundary.");
  }
  const auto keeper_runs = runs_of(keeper, absorbed);
  const auto absorbed_runs = runs_of(absorbed, keeper);
  // Both sides are checked because a break can show on one alone. If the keeper has A, B in
  // sequence and the absorbed ring is A, M, B, C, D with M unmatched, the keeper has one run but
  // the absorbed ring has two, and the merge is refused.
  if (keeper_runs.size() > 1 || absorbed_runs.size() > 1) {
    throw MergeRefused(
        "these two zones touch in more than one place. Combining them would leave a gap between them that cannot be "
        "part of one zone.");
  }
  if (keeper_runs.front().size() < 2 || absorbed_runs.front().size() < 2) {
    throw MergeRefused(
        "these two zones meet at a single corner, not along an edge. Joining them there would leave the robot no "
        "width to drive through.");
  }
  // With equal winding, a boundary that reads P, Q, R on the keeper must read R, Q, P on the
  // absorbed ring. Any other order means the rings do not simply lie on either side of it.
  Ring absorbed_points = points_at(absorbed, absorbed_runs.front());
  std::reverse(absorbed_points.begin(), absorbed_points.end());
  if (points_at(keeper, keeper_runs.front()) != absorbed_points) {
    throw MergeRefused(
        "these two zones overlap rather than sit side by side. Combining them is only supported where they meet "
        "along a shared edge.");
  }
  return {keeper_runs.front(), absorbed_runs.front()};
}

std::size_t point_count(const Json& area) {
  const Json& range = member(area, "range");
  return range.is_array() ? range.size() : 0;
}

Json summary(const Json& area) {
  return Json{{"id", member(area, "id")}, {"name", member(area, "name")}, {"points", point_count(area)}};
}

// The map's areas by whole-number id.
std::map<std::int64_t, Json> areas_by_id(const Json& map) {
  std::map<std::int64_t, Json> areas;
  const Json& list = member(map, "areas");
  if (!list.is_array()) return areas;
  for (const Json& area : list) {
    // Areas without a whole-number id are left out and so cannot be merged. If two areas carry the
    // same id, the first one listed is kept.
    if (auto id = id_of(area)) areas.emplace(*id, area);
  }
  return areas;
}

Json linking_ids(const Json& shapes, std::int64_t area_id) {
  Json ids = Json::array();
  if (!shapes.is_array()) return ids;
  for (const Json& shape : shapes) {
    // Either end is enough, and a shape with both ends at the area is still listed once.
    if (same_id(member(shape, "start_id"), area_id) || same_id(member(shape, "end_id"), area_id)) {
      ids.push_back(member(shape, "id"));
    }
  }
  return ids;
}

bool names_area(const Json& plan, std::int64_t area_id) {
  const Json& ids = member(plan, "areaIds");
  return ids.is_array() && std::any_of(ids.begin(), ids.end(), [&](const Json& id) { return same_id(id, area_id); });
}

// Whether the plan's areas are the absorbed one alone.
bool only_names(const Json& plan, std::int64_t area_id) {
  const Json& ids = member(plan, "areaIds");
  // The empty list has to be ruled out first, because all_of is true for it and a plan without
  // areas would count as naming this one.
  if (!ids.is_array() || ids.empty()) return false;
  return std::all_of(ids.begin(), ids.end(), [&](const Json& id) { return same_id(id, area_id); });
}

std::optional<Json> shape_with_id(const Json& shapes, const Json& id) {
  if (!shapes.is_array()) return std::nullopt;
  for (const Json& shape : shapes) {
    if (member(shape, "id") == id) return shape;
  }
  return std::nullopt;
}

// What a failure after the keeper's save says on top of its own text.
std::string undo_sentence(const std::string& backup_name) {
  return " Part of the merge is already on the robot; restore the backup \u201c" + backup_name + "\u201d to undo it.";
}

// Raises the failure under way again with the undo sentence, in its own family.
[[noreturn]] void rethrow_with_undo(const std::string& backup_name) {
  // Call this only from inside a catch block, since it needs an exception in flight. The pointer
  // is kept because the link check takes it. The handlers run from specific to general, and
  // something not derived from std::exception passes through with no sentence added.
  const std::exception_ptr error = std::current_exception();
  try {
    std::rethrow_exception(error);
  } catch (const MergeRefused& refused) {
    throw MergeRefused(refused.what() + undo_sentence(backup_name));
  } catch (const terrasculpt::TerrasculptError& failed) {
    throw terrasculpt::TerrasculptError(failed.what() + undo_sentence(backup_name));
  } catch (const std::exception& other) {
    if (terrasculpt::Session::is_link_failure(error)) {
      throw vandrel::YarboSDKError(other.what() + undo_sentence(backup_name));
    }
    throw Error(other.what() + undo_sentence(backup_name));
  }
}

// Steps 5 to 8 of apply, after the keeper's save.
void finish(terrasculpt::Editor& editor, const Json& merge_plan, std::int64_t keeper_id, std::int64_t absorbed_id,
            Json& log) {
  // A fresh read, so the checks and the shapes saved below rest on what the robot holds after the
  // keeper's save and not on the map the plan was made from.
  const Json map = editor.get_map();
  const auto areas = areas_by_id(map);
  const auto stored = areas.find(keeper_id);
  if (stored == areas.end()) {
    throw MergeRefused(
        "the enlarged zone did not come back from the robot. Nothing else was changed; restore the backup if the map "
        "looks wrong.");
  }
  const std::size_t stored_points = point_count(stored->second);
  log["keeper"] = Json{{"id", member(stored->second, "id")}, {"points", stored_points}};
  const std::size_t sent = merge_plan["points"].get<std::size_t>();
  // The point counts are what is compared: 12 sent and 11 stored stops here, before any pathway,
  // sidewalk or plan has been changed.
  if (stored_points != sent) {
    throw MergeRefused("the robot stored " + std::to_string(stored_points) +
                       " points for the enlarged zone but we sent " + std::to_string(sent) +
                       ". Nothing else was changed; restore the backup.");
  }
  for (const auto& [key, command] : {std::pair{"pathways", "save_pathway"}, std::pair{"sidewalks", "save_sidewalk"}}) {
    for (const Json& id : merge_plan[key]) {
      const std::optional<Json> shape = shape_with_id(member(map, key), id);
      // The ids come from the earlier plan, so a shape may have gone since. It is then passed over
      // and stays out of the log, which lists only shapes whose save returned.
      if (!shape) continue;
      editor.save_geometry(command, repointed(*shape, absorbed_id, keeper_id));
      log[key].push_back(id);
    }
  }
  const Json plans = editor.read_plans();
  for (const Json& robot_plan : plans) {
    // Whether a plan needs changing is decided from this new read, not from the ids listed in
    // merge_plan.
    const std::optional<Json> changed = replanned(robot_plan, absorbed_id, keeper_id);
    if (!changed) continue;
    editor.save_plan(*changed, plans);
    log["plans"].push_back(
        Json{{"id", member(*changed, "id")}, {"name", member(*changed, "name")}, {"areaIds", (*changed)["areaIds"]}});
  }
  editor.delete_geometry("del_clean_area", absorbed_id);
  log["deleted"] = true;
}

}  // namespace

Ring ring_of(const Json& area) {
  Ring ring;
  const Json& range = member(area, "range");
  // An area without a list of points gives an empty ring, which merge_rings then refuses as having
  // no real outline.
  if (!range.is_array()) return ring;
  for (const Json& point : range) ring.push_back({coordinate(point, "x"), coordinate(point, "y")});
  return ring;
}

Ring merge_rings(const Ring& keeper_ring, const Ring& absorbed_ring, double tolerance) {
  const Ring keeper = oriented(cleaned(keeper_ring));
  // Snapping comes before orienting so that the winding is judged on the points actually used. It
  // can also shrink a small ring below three points, which is why the sizes are checked only
  // afterwards.
  const Ring absorbed = oriented(snapped(cleaned(absorbed_ring), keeper, tolerance));
  if (keeper.size() < 3 || absorbed.size() < 3) throw MergeRefused("one of these zones does not have a real outline.");
  const auto [keeper_run, absorbed_run] = shared_runs(keeper, absorbed);
  // Take the keeper (0,0), (2,0), (2,2), (0,2) and the absorbed (2,0), (4,0), (4,2), (2,2). The
  // keeper's walk is (2,2), (0,2), (0,0), (2,0), the absorbed walk is (2,0), (4,0), (4,2), (2,2),
  // and the merged ring has six points.
  Ring merged = outside_walk(keeper, keeper_run);
  const Ring absorbed_walk = outside_walk(absorbed, absorbed_run);
  // The two ends of the absorbed walk are already the ends of the keeper's walk, so only the
  // points between them are added. A walk of two points has nothing between.
  if (absorbed_walk.size() > 2) merged.insert(merged.end(), absorbed_walk.begin() + 1, absorbed_walk.end() - 1);
  merged = cleaned(merged);
  if (merged.size() < 3) throw MergeRefused("joining these two does not leave a usable outline.");
  return merged;
}

Json merged_area(const Json& keeper, const Json& absorbed, double tolerance) {
  Json range = Json::array();
  for (const Point& point : merge_rings(ring_of(keeper), ring_of(absorbed), tolerance)) {
    range.push_back(Json{{"phi", 0.0}, {"x", point.x}, {"y", point.y}});
  }
  Json area = keeper;
  area["range"] = std::move(range);
  return area;
}

Json references(const Json& map, std::int64_t area_id) {
  Json plans = Json::array();
  // The plans are looked up under this key, where the caller must have put them, as plan does. A
  // map without it gives an empty list.
  const Json& robot_plans = member(map, "plans");
  if (robot_plans.is_array()) {
    for (const Json& robot_plan : robot_plans) {
      if (names_area(robot_plan, area_id)) plans.push_back(member(robot_plan, "id"));
    }
  }
  return Json{{"pathways", linking_ids(member(map, "pathways"), area_id)},
              {"sidewalks", linking_ids(member(map, "sidewalks"), area_id)},
              {"plans", std::move(plans)}};
}

Json repointed(const Json& shape, std::int64_t absorbed_id, std::int64_t keeper_id) {
  Json copy = shape;
  for (const char* end : {"start_id", "end_id"}) {
    // The key is tested before indexing because indexing a mutable JSON object with a missing key
    // would insert a null member into the copy.
    if (copy.is_object() && copy.contains(end) && same_id(copy[end], absorbed_id)) copy[end] = keeper_id;
  }
  return copy;
}

std::optional<Json> replanned(const Json& robot_plan, std::int64_t absorbed_id, std::int64_t keeper_id) {
  if (!names_area(robot_plan, absorbed_id)) return std::nullopt;
  Json ids = Json::array();
  for (const Json& id : robot_plan["areaIds"]) {
    const Json wanted = same_id(id, absorbed_id) ? Json(keeper_id) : id;
    // With 7 absorbed into 3, the list [7, 5, 3] becomes [3, 5]: the keeper takes the absorbed
    // area's place and its own later entry is dropped.
    if (std::find(ids.begin(), ids.end(), wanted) == ids.end()) ids.push_back(wanted);
  }
  Json copy = robot_plan;
  copy["areaIds"] = std::move(ids);
  return copy;
}

Json plan(terrasculpt::Editor& editor, std::int64_t keeper_id, std::int64_t absorbed_id) {
  if (keeper_id == absorbed_id) throw MergeRefused("those are the same zone.");
  const Json map = editor.get_map();
  const auto areas = areas_by_id(map);
  const auto keeper = areas.find(keeper_id);
  if (keeper == areas.end()) throw MergeRefused("there is no zone " + std::to_string(keeper_id) + " on this map.");
  const auto absorbed = areas.find(absorbed_id);
  if (absorbed == areas.end()) throw MergeRefused("there is no zone " + std::to_string(absorbed_id) + " on this map.");
  // Raises MergeRefused when the outlines cannot be joined, so an impossible merge ends before the
  // robot's plans are read.
  Json merged = merged_area(keeper->second, absorbed->second);
  Json with_plans = map;
  const Json robot_plans = editor.read_plans();
  with_plans["plans"] = robot_plans;
  Json refs = references(with_plans, absorbed_id);
  // A plan whose areas are [7] alone will end as [3] and so cover the whole enlarged zone. Such
  // plans are listed by name, apart from the ids in "plans".
  Json retargeted = Json::array();
  for (const Json& robot_plan : robot_plans) {
    if (names_area(robot_plan, absorbed_id) && only_names(robot_plan, absorbed_id)) {
      retargeted.push_back(member(robot_plan, "name"));
    }
  }
  // Counted before the shape is moved into the result; finish compares this number with what the
  // robot stored.
  const std::size_t points = point_count(merged);
  return Json{{"keeper", summary(keeper->second)},
              {"absorbed", summary(absorbed->second)},
              {"merged", std::move(merged)},
              {"points", points},
              {"pathways", refs["pathways"]},
              {"sidewalks", refs["sidewalks"]},
              {"plans", refs["plans"]},
              {"plansRetargeted", std::move(retargeted)}};
}

Json without_merged(Json merge_plan) {
  merge_plan.erase("merged");
  return merge_plan;
}

Json apply(terrasculpt::Editor& editor, std::int64_t keeper_id, std::int64_t absorbed_id,
           const std::optional<std::string>& backup_name) {
  const Json merge_plan = plan(editor, keeper_id, absorbed_id);
  Json log{
      {"plan", without_merged(merge_plan)}, {"backup", nullptr},      {"keeper", nullptr}, {"pathways", Json::array()},
      {"sidewalks", Json::array()},         {"plans", Json::array()}, {"deleted", false}};
  // Merging 7 into 3 without a given name yields "pre-merge-7-into-3".
  const std::string name =
      backup_name.value_or("pre-merge-" + std::to_string(absorbed_id) + "-into-" + std::to_string(keeper_id));
  log["backup"] = editor.backup(name);
  editor.save_geometry("save_clean_area", merge_plan["merged"]);
  // The try begins after the keeper's save, so a failure of the backup or of that save reaches the
  // caller with its own text, without the undo sentence.
  try {
    finish(editor, merge_plan, keeper_id, absorbed_id, log);
  } catch (...) {
    rethrow_with_undo(name);
  }
  return log;
}

}  // namespace corvale::areamerge
