// `IncrementalGrid`: the coverage grid folded from running sums, so the map page reads the
// history once and then only the rows newer than `last_ts`. Fed rows in time order it gives
// exactly build_rtk_map's map for them, however split; memory grows with cells, not samples.
// Not synchronised: add, to_rtk_map and state must not overlap (the owner serialises them);
// set_outages and outages are safe from any thread at any time.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "analysis/cell_table.h"
#include "analysis/grid_row.h"
#include "analysis/grid_rules.h"
#include "analysis/grid_state.h"
#include "analysis/grid_types.h"

namespace analysis {

struct GridOptions {
  double cell_size = 2.0;                   // metres, above 0
  std::vector<std::string> extra_fields{};  // metrics averaged per cell; rows answer extra(k) in this order
  double visit_gap_s = VISIT_GAP_S;         // the pass gap
  std::vector<Outage> outages{};            // taken out of the gaps between samples
};

class IncrementalGrid {
 public:
  // Throws AnalysisError for a cell size that is not a positive number.
  explicit IncrementalGrid(GridOptions options = {});
  // Restores a saved grid. Throws AnalysisError when the state is not one a grid can have
  // (counters that disagree, extras that do not match the fields, a repeated cell).
  static std::unique_ptr<IncrementalGrid> restore(const GridState& state);

  // Another thread may hold the grid to swap its outages, so it stays where it was made.
  IncrementalGrid(const IncrementalGrid&) = delete;
  IncrementalGrid& operator=(const IncrementalGrid&) = delete;

  // Replaces the outages; safe from any thread. Passes already counted are not recounted, and
  // an add already running keeps the list it started with.
  void set_outages(std::vector<Outage> outages);

  // Folds the rows in order. Rows must come in non-decreasing time order, across calls too:
  // each timed row is compared only with the previous timed row of its own cell. Throws
  // AnalysisError for a position with no cell or a time that is not finite; the rows before it
  // stay folded in and the failing row counts nowhere.
  template <GridRows Rows>
  void add(Rows&& rows) {
    const std::shared_ptr<const std::vector<Outage>> outages = outages_.load();
    const double gap = visit_gap_s_;
    for (const auto& row : rows) {
      std::optional<PositionedRow> values = read_positioned(row);
      if (values) cells_.add_extras(fold(*values, *outages, gap), row);
    }
  }

  // The grid as it stands; it may be fed further afterwards.
  RtkMap to_rtk_map(std::int64_t min_samples = 3, std::int64_t min_visits = 1) const;

  GridState state() const;

  double cell_size() const { return cell_size_; }
  const std::vector<std::string>& extra_fields() const { return extra_fields_; }
  double visit_gap_s() const { return visit_gap_s_; }
  std::vector<Outage> outages() const { return *outages_.load(); }
  // Rows folded in that had a position and a status.
  std::int64_t total() const { return total_; }
  // The largest sample time folded in so far.
  std::optional<double> last_ts() const { return last_ts_; }

 private:
  void restore_buckets(const GridState& state);
  std::size_t fold(const PositionedRow& row, std::span<const Outage> outages, double gap);
  void restore_bucket(const BucketState& bucket, std::size_t index);

  double cell_size_;
  std::vector<std::string> extra_fields_;
  double visit_gap_s_;
  std::atomic<std::shared_ptr<const std::vector<Outage>>> outages_;
  detail::CellTable cells_;
  std::vector<PassCount> passes_;  // parallel to cells_
  std::int64_t total_ = 0;
  std::optional<double> last_ts_;
};

}  // namespace analysis
