// Stripe angles in their three forms and the constants of the mowing-direction library. A
// stripe direction is axial (10 and 190 degrees are the same stripes), so every angle is reduced
// modulo 180: a heading lies in [0, 180), the robot's own setting in [-90, 90), and the compass
// bearing the owner reads is the heading turned by the robot's north offset. Arguments are any
// JSON value; what is no number counts as 0, except an offset (ConversionError). Pure functions,
// safe from any thread.
#pragma once

#include <array>
#include <numbers>
#include <string_view>

#include "app/base/json.h"

namespace stripeway {

using corvale::Json;

// The zone's stripe setting lives at first_clean_params.route_angle of its mower area settings,
// as a robot value.
inline constexpr std::string_view BLOCK = "first_clean_params";
inline constexpr std::string_view KEY = "route_angle";
inline constexpr double CANON = 180.0;  // the period of stripe angles
inline constexpr double ROBOT_MIN = -90.0;
inline constexpr double ROBOT_MAX = 90.0;  // the first value above the robot's range
// Only for a caller that passes no offset; the service always passes the robot's own.
inline constexpr double DEFAULT_NORTH_OFFSET = 33.4;
// The master-mow detector arms at or below this progress and fires at or above the next.
inline constexpr double ARM_BELOW = 0.5;
inline constexpr double COMPLETE_AT = 0.98;
// A finished mow counts once this share of the master zone was cut...
inline constexpr double MOWED_FRACTION = 0.5;
// ...crediting at most this many square metres between two samples (a bigger jump is a gap or a
// reset between plans)...
inline constexpr double MAX_CUT_PER_SAMPLE = 5.0;
// ...or, with the zone's size unknown, this many square metres.
inline constexpr double MIN_CUT_M2 = 50.0;
inline constexpr double SITE_K_DEFAULT = 61.5;
// Settings fields a write never counts as changed.
inline constexpr std::array<std::string_view, 1> IGNORE_FIELDS = {"id"};
// What a planned route must show before a zone's constant is learned from it.
inline constexpr double ESTABLISH_MIN_TRAVEL = 25.0;  // metres
inline constexpr double ESTABLISH_MIN_R = 0.45;

// The floored remainder by 180, zero always positive; not-finite values give NaN. A negative
// value a hair below a multiple of 180 gives 180.0 itself (180 - 1e-20 is 180.0 in doubles).
double canon(double h);
// The same of any value, read as loose_real reads it; a value that is no number gives 0.0.
double canon(const Json& h);

// Radians as degrees, by the one factor 180/pi.
inline double degrees(double radians) { return radians * (180.0 / std::numbers::pi); }

// The heading as a robot value: 90 and above move down by 180, so 90 is -90, never +90.
double to_robot(const Json& h);
// A robot value (or any angle) as a heading.
double from_robot(const Json& v);
// The heading after one finished mow; a step that is no number or zero leaves canon(h).
double advance(const Json& h, const Json& step);

// Heading to compass bearing and back. An offset that is null, zero, false or empty counts as 0;
// one that is none of these and no number throws ConversionError.
double to_compass(const Json& h, const Json& offset = DEFAULT_NORTH_OFFSET);
double from_compass(const Json& bearing, const Json& offset = DEFAULT_NORTH_OFFSET);

}  // namespace stripeway
