// The checks a zone-angle write is built from: whether a settings reply is the zone's own, the
// record to write (the one just read with only the stripe setting replaced), and what else a
// write changed. A write counts only when the read-back is the zone's own, holds the wanted
// angle and differs from the first read in nothing else. Pure functions, safe from any thread.
#pragma once

#include "app/base/json.h"

namespace stripeway {

using corvale::Json;

// True when `params` is a record whose "id" is absent, null, zero (0, 0.0, false or the text
// "0": the robot's way of saying the record carries none) or names `area_id` as a whole number
// ("7" is 7). Anything else, a reply that is not a record included, is another zone's.
bool trust_read(const Json& params, const Json& area_id);

// A deep copy of `params` with first_clean_params.route_angle set to to_robot(heading); every
// other member, the top-level "id" included, as read. corvale::ValueError "area params have no
// 'first_clean_params' block" when that block is not a record.
Json with_heading(const Json& params, const Json& heading);

// A nested record as one level: names joined with ".", lists and other values kept whole as
// leaves, empty nested records contributing nothing. Null or empty gives {}.
Json flat(const Json& d, const std::string& prefix = "");

// Every flattened name whose value differs between `before` and `after`, mapped to the pair
// [before, after] (null where missing), leaving out first_clean_params.route_angle and the
// top-level "id". Values compare by value: 1 equals 1.0, records regardless of member order,
// lists element by element; missing and null are the same.
Json collateral_changes(const Json& before, const Json& after);

// Whether two values are the same as collateral_changes compares them.
bool same_value(const Json& a, const Json& b);

}  // namespace stripeway
