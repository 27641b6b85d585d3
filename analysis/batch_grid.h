// `build_rtk_map`: the coverage grid of a collection of rows in one call, for the `rtk` report.
// It keeps every sample time until the end, so memory grows with the rows; the map page folds
// page by page with IncrementalGrid instead and gets the same map. Pure; throws AnalysisError
// for a bad cell size, a position with no cell or a time that is not finite, and then returns
// no partial map.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/cell_table.h"
#include "analysis/grid_row.h"
#include "analysis/grid_rules.h"
#include "analysis/grid_types.h"

namespace analysis {

struct BuildOptions {
  double cell_size = 2.0;                   // metres, above 0
  std::int64_t min_samples = 3;             // a cell with fewer samples is left out
  std::vector<std::string> extra_fields{};  // metrics averaged per cell; rows answer extra(k) in this order
  std::int64_t min_visits = 1;              // a cell crossed on fewer passes is left out
  double visit_gap_s = VISIT_GAP_S;         // the pass gap
  std::vector<Outage> outages{};            // taken out of the gaps between samples
};

namespace detail {

class BatchBuilder {
 public:
  explicit BatchBuilder(const BuildOptions& options);

  template <GridRow R>
  void add(const R& row) {
    std::optional<PositionedRow> values = read_positioned(row);
    if (values) cells_.add_extras(fold(*values), row);
  }

  RtkMap finish() const;

 private:
  std::size_t fold(const PositionedRow& row);

  const BuildOptions& options_;
  CellTable cells_;
  std::vector<std::vector<double>> times_;  // per cell, in arrival order
  std::int64_t total_ = 0;
};

}  // namespace detail

// Folds rows one at a time as a streamed read hands them over (add, then finish once);
// finish() gives build_rtk_map's map of the same rows.
using RtkMapBuilder = detail::BatchBuilder;

// Rows need not be in time order: each cell's times are sorted before its passes are counted.
template <GridRows Rows>
RtkMap build_rtk_map(Rows&& rows, const BuildOptions& options = {}) {
  detail::BatchBuilder builder(options);
  for (const auto& row : rows) builder.add(row);
  return builder.finish();
}

}  // namespace analysis
