// The measured model of stripe settings: each zone has its own constant C, learned from the
// route the robot planned for it, such that the route's axis = canon(setting + C). The axis of a
// route comes from its steps in the robot frame (X west, Y north) as atan2(dx, dy) with the
// angles doubled, so a run and the return run beside it add up. Angles in degrees. Pure
// functions, safe from any thread; malformed input (a route that is not a list, a constant that
// is no number) throws ConversionError.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "app/base/json.h"
#include "stripeway/angles.h"

namespace stripeway {

using corvale::Json;

struct Step {
  double dx = 0.0;  // metres
  double dy = 0.0;
  bool operator==(const Step&) const = default;
};

struct StripeAxis {
  double axis = 0.0;    // axis angle of the majority direction
  double r = 0.0;       // its strength in [0, 1]: 1 when every step lies on one line
  double travel = 0.0;  // metres of steps used
};

struct EstablishOptions {
  double min_travel = ESTABLISH_MIN_TRAVEL;
  double min_r = ESTABLISH_MIN_R;
};

struct Established {
  std::optional<double> constant;  // absent when none was learned
  // "axis", "R", "travel" when the route gave an axis, in that order; "reason" when no constant.
  Json meta = Json::object();
};

// The zone's stripe setting (first_clean_params.route_angle) as a heading; absent when the
// settings are no record, the block no record, or the key missing. A present null reads 0.0.
std::optional<double> area_heading(const Json& params);

// The steps between consecutive route points that are records with numeric "x" and "y", each at
// most `max_step` metres long (zero-length steps kept). Null or empty gives none.
std::vector<Step> path_steps(const Json& path, double max_step = 6.0);

// The length-weighted majority axis of the steps; absent when they have no length at all.
std::optional<StripeAxis> stripe_axis(std::span<const Step> steps);

// C = canon(canon(map_axis) - canon(route_angle)); the setting as a robot value or a heading.
double constant_from_mow(const Json& map_axis, const Json& route_angle);

// The zone constant of a planned route under the setting (heading form) it was planned with, or
// none with the reason: "no path recorded", "only {travel} m of plan, need {min_travel}" (no
// decimals, halves to even), or "no clear direction (R={R})" (two decimals). Length is tested
// first; travel equal to min_travel and R equal to min_r pass.
Established establish(const Json& path, const Json& route_angle, const EstablishOptions& options = {});

// The heading to set so that a zone of constant C lays its stripes along canon(-bearing), that is
// clockwise bearing canon(bearing): canon(-canon(bearing) - C). A C that is no number throws.
double route_for_measured(const Json& c, const Json& bearing);

}  // namespace stripeway
