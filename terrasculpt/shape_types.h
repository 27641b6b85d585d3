// The eight feature kinds of the robot's yard map, in the robot's order: for each the
// document member that holds its shapes, the label shown to the owner, the robot's save and
// delete commands, its geometry ("polygon", "line" or "point") and whether its shapes name
// the areas they join (start_id, end_id). Constants and pure functions, safe from any thread.
#pragma once

#include <array>
#include <string_view>

#include "app/base/json.h"

namespace terrasculpt {

using corvale::Json;

struct ShapeType {
  std::string_view key;
  std::string_view label;
  std::string_view save;
  std::string_view delete_command;  // "delete" is a word of the language
  std::string_view geometry;
  bool links_areas = false;
};

inline constexpr std::array<ShapeType, 8> SHAPE_TYPES = {{
    {"areas", "Work area", "save_clean_area", "del_clean_area", "polygon"},
    {"nogozones", "No-go zone", "save_nogozone", "del_nogozone", "polygon"},
    {"novisionzones", "No-vision zone", "save_novisionzone", "del_novisionzone", "polygon"},
    {"elec_fence", "Geofence", "save_elec_fence", "del_elec_fence", "polygon"},
    {"pathways", "Pathway", "save_pathway", "del_pathway", "line", true},
    {"sidewalks", "Patrol line", "save_sidewalk", "del_sidewalk", "line", true},
    {"deadends", "Dead end", "save_deadend", "del_deadend", "line"},
    {"allchargingData", "Charging point", "save_charging_point", "del_charging_point", "point"},
}};

// The kind of that document member; UnknownShapeKind for any other key ("chargingData"
// included: a single charging point is no kind of its own).
const ShapeType& shape_type(std::string_view key);

// The table as the browser editor takes it: {key: {"label", "geometry", "linksAreas"}} in
// table order.
Json shape_types_json();

}  // namespace terrasculpt
