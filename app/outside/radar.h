// The wall display's weather radar. So far the view distances the owner may choose from,
// worded in the owner's units while the stored value stays in kilometres. Pure functions,
// safe from any thread; nothing fails.
#pragma once

#include <array>
#include <string_view>

#include "app/base/json.h"

namespace corvale::radar {

inline constexpr std::array<int, 4> SPANS_KM = {30, 60, 120, 240};
inline constexpr std::array<int, 4> SPANS_MILES = {20, 40, 75, 150};
inline constexpr double KM_PER_MILE = 1.609344;

// The spans offered for `units`: a list of {km, label}. Units beginning "imp" (any case)
// give the mile spans ("20 miles", km to three decimals), anything else the km spans
// ("30 km").
Json spans(std::string_view units);

}  // namespace corvale::radar
