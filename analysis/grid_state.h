// The saved state of an IncrementalGrid, member by member, and its JSON form for the map
// cache. A restored state continues exactly where the saved grid stopped; reals go through
// the shortest round-trip text, so every sum reads back to the same bits.
// grid_state_from_json throws AnalysisError naming the first member that is missing or wrong.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/grid_rules.h"
#include "app/base/json.h"

namespace analysis {

// One cell's running counters. extra_sum and extra_n hold one entry per extra field of the
// grid, in the grid's extra-field order.
struct BucketState {
  std::int64_t ix = 0;
  std::int64_t iy = 0;
  std::int64_t samples = 0;
  std::int64_t good = 0;
  std::int64_t marginal = 0;
  std::int64_t bad = 0;
  double sat_sum = 0.0;
  std::int64_t sat_n = 0;
  std::vector<double> extra_sum{};
  std::vector<std::int64_t> extra_n{};
  std::int64_t visits = 0;          // 0 until the cell receives a timed sample
  std::optional<double> last_ts{};  // latest timed sample of the cell, in arrival order
  bool operator==(const BucketState&) const = default;
};

struct GridState {
  double cell_size = 2.0;
  std::vector<std::string> extra_fields{};
  double visit_gap_s = VISIT_GAP_S;
  std::vector<Outage> outages{};
  std::vector<BucketState> buckets{};  // in order of first appearance
  std::int64_t total = 0;
  std::optional<double> last_ts{};
  bool operator==(const GridState&) const = default;
};

// {"cell_size", "extra_fields", "visit_gap_s", "outages": [[start, end]...], "total", "last_ts",
//  "buckets": [{"ix", "iy", "samples", "good", "marginal", "bad", "sat_sum", "sat_n",
//  "extra_sum": {field: real}, "extra_n": {field: integer}, "visits", "last_ts"}...]}
corvale::Json grid_state_to_json(const GridState& state);

// The inverse. A state without "outages" (saved before grids kept them) reads as no outages.
// Only the layout is checked here; IncrementalGrid checks the counters when it restores.
GridState grid_state_from_json(const corvale::Json& json);

}  // namespace analysis
