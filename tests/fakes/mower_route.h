// The way a mowing robot covers a plan of its yard: for each of the plan's areas, in the
// plan's order, parallel stripes across the area's outline at a fixed spacing along the area's
// own stripe axis (north and south unless told otherwise), joined end to end, with a drive
// from wherever the robot stands to the first stripe and between areas. Pure: built from the
// yard map and the plan as the robot keeps them.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "app/base/json.h"

namespace corvale::testing {

struct RoutePoint {
  double x = 0;
  double y = 0;
};

// One straight piece of the way: driven to `to` from the previous leg's end.
struct RouteLeg {
  RoutePoint to;
  int area_id = -1;     // the area being mown; -1 on a drive between areas
  bool mowing = false;  // stripes and the turns between them; a drive is not mowing
};

struct MowerRoute {
  std::vector<RouteLeg> legs;
  double area_m2 = 0;              // the areas' outlines, summed
  std::map<int, double> areas_m2;  // each area's outline
};

// The axis an area's stripes run along, in degrees as the robot's frame measures a direction
// (dx, dy): atan2(dx, dy) with X towards west, so 0 is north and south, 90 east and west.
using StripeAxis = std::function<double(int area_id)>;

// The route of `area_ids` over `map`'s areas, its first leg a drive from wherever the robot
// stands; an id the map does not hold, or an outline of fewer than three points, is passed over.
// Without `axis` every area stripes north and south.
MowerRoute plan_route(const Json& map, const std::vector<int>& area_ids, double spacing,
                      const StripeAxis& axis = nullptr);

// The plan of that id in a plan list ({"data": [...]} or the list), or absent.
std::optional<Json> find_plan(const Json& plans, const Json& id);

// Where the robot docks: the first charging point's position, else the origin.
RoutePoint dock_of(const Json& map);

}  // namespace corvale::testing
