// The content of a saved map accumulator: one line of JSON text (the key, the counters, the
// fit, the grid, the tracks' budget, and how many points each robot's track holds), then the
// tracks' points as binary reals, 16 bytes a point, little-endian, read straight into the
// tracks. The points are most of a file; as reals they read back to the same value without
// being parsed. Files of two layouts before (version 3, which kept every point of one path, and
// version 4, one thinned path as JSON text) are read too for a view of one robot; a view of
// every robot is built again from them, as their one path ran through every robot's rows in
// turn. Version 5, this layout with every tolerance's strokes kept, is built again: its tracks
// would hold every tolerance for as long as the view lives. Pure functions, safe from any
// thread; reading throws ValueError (or the grid's AnalysisError, the track's ValueError) for
// any other layout or version, and for a file thinned for a smaller budget than the one asked.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/base/json.h"
#include "app/mapping/mapping_accum.h"

namespace corvale::mapping {

// The layout that kept the whole unthinned path and a count of positioned rows.
inline constexpr int ACCUM_VERSION_FULL_PATH = 3;
// The layout of one thinned path as JSON text.
inline constexpr int ACCUM_VERSION_TEXT_PATH = 4;

// Takes the next piece of a file's content.
using ByteSink = std::function<void(std::string_view bytes)>;
// Fills the buffer with the next bytes of a file's content, answering how many; 0 at its end.
using ByteSource = std::function<std::size_t(char* buffer, std::size_t size)>;

// {"v": 6, "key": [...], "edits": n or null, "accum": {"first_ts", "simulated", "strong_n",
// "strong_total", "last_id", "fit", "tolerances", "budget": n or null for none, "tracks":
// [{"serial", "settled": [count per tolerance], "spent": [per tolerance: null, or the points
// counted at a spent one, whose count of settled is 0], "open": count}], "grid"}}, a newline,
// then each track's settled lists and open chunk in that order, a point as its east and north,
// a break as two NaN.
void write_accum(const AccumKey& key, const MapAccumulator& accum, std::optional<std::int64_t> edits,
                 const ByteSink& sink);
std::string accum_bytes(const AccumKey& key, const MapAccumulator& accum, std::optional<std::int64_t> edits);

struct SavedAccum {
  int version = ACCUM_VERSION;
  Json key;
  // What tells the file's history from the recording's: the recording's edit count (version
  // 4 on), or its count of positioned rows up to last_id (version 3); absent when none was taken.
  std::optional<std::int64_t> fingerprint;
  MapAccumulator accum;
};
// The content read in pieces into tracks of `budget`; more than `max_bytes` of it is refused.
SavedAccum read_accum(const ByteSource& source, std::size_t budget, std::size_t max_bytes = ACCUM_MAX_BYTES);
SavedAccum accum_from_bytes(std::string_view bytes, std::size_t budget);

}  // namespace corvale::mapping
