// Merging two touching work areas of the robot's yard map into one: the keeper keeps its id,
// name and every setting, its outline becomes the two outlines spliced along their shared
// boundary (only vertices the robot already holds, never a computed union), pathways, patrol
// lines and plans that name the absorbed area name the keeper, and the absorbed area goes
// last so a failure part-way leaves a consistent map. Refusals are MergeRefused, raised
// before anything is written except for the two read-back checks. Runs on the caller's
// editor; the caller holds the editor session's lock. Pure functions are safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/base/errors.h"
#include "app/base/json.h"
#include "terrasculpt/editor.h"

namespace corvale::areamerge {

// Absorbed vertices this near a keeper vertex are taken as that vertex, in metres.
inline constexpr double SNAP_M = 0.25;

// Every refusal of a merge; what() is the reason as the owner reads it.
class MergeRefused : public ValueError {
 public:
  using ValueError::ValueError;
  std::string_view kind() const noexcept override { return "MergeRefused"; }
};

struct Point {
  double x = 0.0;
  double y = 0.0;
  bool operator==(const Point&) const = default;
};
using Ring = std::vector<Point>;

// An area's `range` as a ring, in stored order (phi dropped; a missing coordinate is 0).
Ring ring_of(const Json& area);

Ring merge_rings(const Ring& keeper, const Ring& absorbed, double tolerance = SNAP_M);
// A copy of the keeper whose range is the merged ring as {"phi": 0.0, "x", "y"} points.
Json merged_area(const Json& keeper, const Json& absorbed, double tolerance = SNAP_M);

// {"pathways", "sidewalks", "plans"}: the ids of the shapes and of the map's "plans" that
// point at the area, in their order.
Json references(const Json& map, std::int64_t area_id);
// A copy of a pathway or patrol line whose start_id and end_id, where they are the absorbed
// id, are the keeper id.
Json repointed(const Json& shape, std::int64_t absorbed_id, std::int64_t keeper_id);
// Absent when the plan does not name the absorbed area; else a copy whose areaIds name the
// keeper in its place, never twice.
std::optional<Json> replanned(const Json& plan, std::int64_t absorbed_id, std::int64_t keeper_id);

// Reads the robot, writes nothing: {keeper, absorbed, merged, points, pathways, sidewalks,
// plans, plansRetargeted}.
Json plan(terrasculpt::Editor& editor, std::int64_t keeper_id, std::int64_t absorbed_id);
// The plan without its merged shape, as the preview shows it.
Json without_merged(Json merge_plan);

// Backup, keeper save, read-back, repoint, replan, absorbed delete, each confirmed by the
// robot: the step log {plan, backup, keeper, pathways, sidewalks, plans, deleted}. A failure
// after the keeper's save gains a sentence naming the backup that undoes it and keeps its
// family: a refusal stays MergeRefused, the robot's TerrasculptError, a link failure a cloud
// client error (so the session still knows the link broke past a write).
Json apply(terrasculpt::Editor& editor, std::int64_t keeper_id, std::int64_t absorbed_id,
           const std::optional<std::string>& backup_name = std::nullopt);

}  // namespace corvale::areamerge
