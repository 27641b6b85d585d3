// The JSON text of a saved map accumulator. The path is most of a season's file (millions of
// points), so it is written point by point and read straight into the track without a JSON node
// per point; reals read back to the same value. Pure functions, safe from any thread; reading
// throws ValueError (or the grid's AnalysisError) for any other layout or version.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/base/json.h"
#include "app/mapping/mapping_accum.h"

namespace corvale::mapping {

// {"v": 3, "key": [...], "rows": n or null, "accum": {"first_ts", "simulated", "strong_n",
// "strong_total", "last_id", "fit", "path", "grid"}}.
std::string accum_to_text(const AccumKey& key, const MapAccumulator& accum, std::optional<std::int64_t> rows);

struct SavedAccum {
  Json key;
  std::optional<std::int64_t> rows;
  MapAccumulator accum;
};
SavedAccum accum_from_text(std::string_view text);

}  // namespace corvale::mapping
