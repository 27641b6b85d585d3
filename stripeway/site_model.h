// The site model of stripe settings: the setting is the wanted bearing measured against the
// zone's first boundary edge, less one constant for the whole site. Angles in degrees; an axis
// angle of a direction (dx, dy) in the robot frame (X west, Y north) is atan2(dx, dy) reduced
// as canon reduces, so it grows from north towards west. Answers are absent for a zone without
// two distinct usable boundary points; a boundary point that is not a record, or a coordinate
// that is no number among the first two usable points, throws ConversionError. Pure functions,
// safe from any thread.
#pragma once

#include <optional>

#include "app/base/json.h"
#include "stripeway/angles.h"

namespace stripeway {

using corvale::Json;

// The axis angle of the line through the first two boundary points ("range") that have both
// "x" and "y"; the direction of travel along the edge does not matter.
std::optional<double> first_edge_bearing(const Json& area);

// The heading to set for a wanted bearing, canon((canon(bearing) + edge) - site_k).
std::optional<double> route_angle_for(const Json& area, const Json& bearing, double site_k = SITE_K_DEFAULT);
// The bearing a setting (robot value or heading) gives, canon((site_k - edge) + from_robot(route_angle)).
std::optional<double> bearing_of(const Json& area, const Json& route_angle, double site_k = SITE_K_DEFAULT);
// The site constant that explains a bearing observed on the ground under a setting.
std::optional<double> solve_site_k(const Json& area, const Json& route_angle, const Json& measured_bearing);

}  // namespace stripeway
