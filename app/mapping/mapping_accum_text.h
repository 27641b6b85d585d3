// The JSON text of a saved map accumulator. The lists of points are most of a file, so they are
// written point by point and read straight into the track without a JSON node per point; reals
// read back to the same value. Files of the layout before tracks were thinned as they grew
// (version 3, which kept every point) are read too, their points thinned on the way in. Pure
// functions, safe from any thread; reading throws ValueError (or the grid's AnalysisError, the
// track's ValueError) for any other layout or version.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/base/json.h"
#include "app/mapping/mapping_accum.h"

namespace corvale::mapping {

// The layout that kept the whole unthinned path and a count of positioned rows.
inline constexpr int ACCUM_VERSION_FULL_PATH = 3;

// {"v": 4, "key": [...], "edits": n or null, "accum": {"first_ts", "simulated", "strong_n",
// "strong_total", "last_id", "fit", "track": {"tolerances", "settled", "open"}, "grid"}}.
std::string accum_to_text(const AccumKey& key, const MapAccumulator& accum, std::optional<std::int64_t> edits);

struct SavedAccum {
  int version = ACCUM_VERSION;
  Json key;
  // What tells the file's history from the recording's: the recording's edit count (this
  // version), or its count of positioned rows up to last_id (version 3); absent when none was taken.
  std::optional<std::int64_t> fingerprint;
  MapAccumulator accum;
};
SavedAccum accum_from_text(std::string_view text);

}  // namespace corvale::mapping
