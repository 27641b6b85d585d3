// The rules behind the seasonal cutting-height pages: the robot's 0-100 blade position against
// inches, the height inside a zone's settings record, the moments a mow of a zone finished and
// the furthest a mow got. The robot never reports its deck height, so the height of a cut is the
// height its zone was set to at the time. Pure functions, safe from any thread; a value that
// cannot be read gives absent, never a guess.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "app/base/json.h"
#include "app/store/record_store.h"
#include "stripeway/angles.h"

namespace corvale::fallcleanup {

// The fraction of a zone a mow must reach to count as a cut: lower than the stripes' 0.98, so a
// zone left at 60 % in autumn is still gone back to.
inline constexpr double COMPLETE_AT = 0.75;
inline constexpr double ARM_BELOW = stripeway::ARM_BELOW;
inline constexpr double MIN_INCH = 0.8;
inline constexpr double MAX_INCH = 4.0;
// Heights below this are marked low on the pages.
inline constexpr double CAUTION_INCH = 2.7;

// The blade scale, shared with the map editor page: position 0 is the highest cut (4.0 in),
// 100 the lowest (0.8 in), with a knee at position 19 = 3.5 in, 38 positions per inch above it
// and 30 below.
inline constexpr double KNEE_POSITION = 19.0;
inline constexpr double KNEE_INCH = 3.5;
inline constexpr double POSITIONS_PER_INCH_ABOVE = 38.0;
inline constexpr double POSITIONS_PER_INCH_BELOW = 30.0;

// Inches to one decimal (halves to even), clamped to the blade's range; absent for no number.
std::optional<double> to_inch(const Json& position);
// The whole blade position 0-100 for a height in inches (clamped first); absent for no number.
std::optional<std::int64_t> to_raw(const Json& inches);
// The blade position in a zone's settings: `first_clean_params.blade_height`, else the top-level
// `blade_height` (a pathway keeps it there); absent when neither reads as a whole number.
std::optional<std::int64_t> height_of(const Json& params);
// A copy of the settings with the position in the first and, when the zone has one, the second
// cutting pass: setting only the first would leave the second pass cutting at the old height.
Json with_height(const Json& params, std::int64_t position);

// Per zone id, in order of first appearance, the times a mow of it reached `complete_at` after
// being at or below ARM_BELOW. Rows in time order with `ts`, `plan_area_id`, `plan_area_done`
// and `plan_area_total`; rows without a zone or a positive total are left out. Zones are judged
// apart because the detector's hysteresis belongs to one mow.
using Completions = std::vector<std::pair<std::int64_t, std::vector<double>>>;
Completions completions(const storage::Rows& rows, double complete_at = COMPLETE_AT);

// The furthest fraction (0 to 1) one zone's mow reached up to `at`, over its rows in time order.
double peak_before(const storage::Rows& rows, double at);
// peak_before at each of `times` (ascending), in one pass over the rows: a season's rows are
// read once however many mows of the zone finished in it.
std::vector<double> peaks_before(const storage::Rows& rows, const std::vector<double>& times);

}  // namespace corvale::fallcleanup
