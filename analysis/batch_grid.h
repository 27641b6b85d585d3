// `build_rtk_map`: the coverage grid of a collection of rows in one call, for the `rtk` report,
// and the builder it runs on, which a streamed read feeds a row at a time. The builder keeps
// running sums and two numbers per cell, so its memory grows with the cells, not the rows;
// rows may come in any order, and when some cell's times went backwards it asks for a second
// pass over the same rows in time order to count that cell's passes. Pure; throws
// AnalysisError for a bad cell size, a position with no cell or a time that is not finite,
// and then returns no partial map.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <ranges>
#include <string>
#include <type_traits>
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

  // Some cell got a time older than one it had: finish() needs recount() first.
  bool needs_time_order_pass() const { return backwards_ > 0; }

  // The second pass: every row of the first again, in non-decreasing time order (rows without
  // a time anywhere). Only the cells whose times went backwards count them. Throws
  // AnalysisError for a row older than the one before it.
  template <GridRow R>
  void recount(const R& row) {
    std::optional<PositionedRow> values = read_positioned(row);
    if (values && values->ts) recount_time(*values);
  }

  // Throws AnalysisError when the time-order pass was needed and has not run.
  RtkMap finish() const;

 private:
  std::size_t fold(const PositionedRow& row);
  void recount_time(const PositionedRow& row);

  BuildOptions options_;  // a copy: a builder may outlive the options it was made from
  CellTable cells_;
  std::vector<PassCount> passes_;   // per cell, counted in arrival order
  std::vector<bool> backwards_at_;  // per cell: a time arrived older than the cell's last
  std::size_t backwards_ = 0;
  std::vector<PassCount> recounted_;  // per cell, from the second pass
  std::optional<double> recount_last_;
  std::int64_t total_ = 0;
};

}  // namespace detail

// Folds rows one at a time as a streamed read hands them over (add, then recount when asked,
// then finish once); finish() gives build_rtk_map's map of the same rows.
using RtkMapBuilder = detail::BatchBuilder;

// Rows need not be in time order: a second pass over them sorted by time counts the passes of
// any cell whose times went backwards.
template <GridRows Rows>
requires std::ranges::forward_range<Rows> RtkMap build_rtk_map(Rows&& rows, const BuildOptions& options = {}) {
  detail::BatchBuilder builder(options);
  for (const auto& row : rows) builder.add(row);
  if (builder.needs_time_order_pass()) {
    using Row = std::remove_cvref_t<std::ranges::range_reference_t<Rows>>;
    std::vector<const Row*> timed;
    for (const auto& row : rows) {
      if (row.ts()) timed.push_back(&row);
    }
    std::stable_sort(timed.begin(), timed.end(), [](const Row* a, const Row* b) { return *a->ts() < *b->ts(); });
    for (const Row* row : timed) builder.recount(*row);
  }
  return builder.finish();
}

}  // namespace analysis
