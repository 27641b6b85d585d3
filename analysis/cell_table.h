// The running sums of a grid's cells, shared by the batch and the incremental builder so that
// both count, average and finish cells the same way: fix-class counts, satellite sums and one
// flat table of extra-metric sums, cells in order of first appearance. Owned by one builder;
// not safe for concurrent use.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "analysis/grid_row.h"
#include "analysis/grid_rules.h"
#include "analysis/grid_types.h"

namespace analysis::detail {

struct CellSums {
  CellKey key;
  std::int64_t samples = 0;
  std::int64_t good = 0;
  std::int64_t marginal = 0;
  std::int64_t bad = 0;
  double sat_sum = 0.0;
  std::int64_t sat_n = 0;
};

class CellTable {
 public:
  explicit CellTable(std::size_t extra_count) : extra_count_(extra_count) {}

  // The index of the cell under `key`, appended with zero sums when it is new.
  std::size_t find_or_add(CellKey key);
  // The index of the cell under `key`, absent when it has none.
  std::optional<std::size_t> find(CellKey key) const;
  // Appends a cell with the given sums (one extra entry per field); false when its key is
  // already present.
  bool append(const CellSums& sums, std::span<const double> extra_sum, std::span<const std::int64_t> extra_n);

  // Counts one sample of the cell: its fix class and its satellite count.
  void count(std::size_t cell, const PositionedRow& row);

  template <GridRow R>
  void add_extras(std::size_t cell, const R& row) {
    double* sum = extra_sum_.data() + cell * extra_count_;
    std::int64_t* n = extra_n_.data() + cell * extra_count_;
    for (std::size_t k = 0; k < extra_count_; ++k) {
      std::optional<double> value = row.extra(k);
      if (!value) continue;
      sum[k] += *value;
      ++n[k];
    }
  }

  std::size_t size() const { return sums_.size(); }
  const CellSums& sums(std::size_t cell) const { return sums_[cell]; }
  std::span<const double> extra_sum(std::size_t cell) const {
    return std::span(extra_sum_).subspan(cell * extra_count_, extra_count_);
  }
  std::span<const std::int64_t> extra_n(std::size_t cell) const {
    return std::span(extra_n_).subspan(cell * extra_count_, extra_count_);
  }

  // The finished grid: cells with at least `min_samples` samples and `visits[i]` of at least
  // `min_visits` are kept, sorted by (iy, ix); the others are counted as skipped.
  RtkMap collect(double cell_size, std::span<const std::string> extra_fields, std::span<const std::int64_t> visits,
                 std::int64_t total, std::int64_t min_samples, std::int64_t min_visits) const;

 private:
  struct KeyHash {
    std::size_t operator()(CellKey key) const noexcept;
  };

  Cell make_cell(std::size_t i, double cell_size, std::span<const std::string> extra_fields, std::int64_t visits) const;

  std::size_t extra_count_;
  std::vector<CellSums> sums_;
  std::vector<double> extra_sum_;      // extra_count_ entries per cell
  std::vector<std::int64_t> extra_n_;  // likewise
  std::unordered_map<CellKey, std::size_t, KeyHash> index_;
  // A robot crosses a cell in several consecutive samples, so the last cell is the likely next.
  CellKey last_key_;
  std::size_t last_cell_ = SIZE_MAX;
};

}  // namespace analysis::detail
