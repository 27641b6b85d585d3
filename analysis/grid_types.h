// The records of a finished coverage grid: `Cell`, one square of the yard with its fix counts,
// means and passes, and `RtkMap`, the kept cells in row order with the grid's totals. Plain
// values: built once by a builder, then only read, so any number of threads may read them.
// Derived values are recomputed on every call and never cached.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace analysis {

// The mean of one extra metric over the samples of a cell that reported it.
struct Mean {
  std::string name;
  double value = 0.0;
  bool operator==(const Mean&) const = default;
};

struct Cell {
  std::int64_t ix = 0;  // spans ix * size to (ix + 1) * size along x
  std::int64_t iy = 0;  // spans iy * size to (iy + 1) * size along y
  double size = 0.0;    // edge length, metres
  std::int64_t samples = 0;
  std::int64_t good = 0;
  std::int64_t marginal = 0;
  std::int64_t bad = 0;
  std::optional<double> sat_num_mean{};  // absent when no sample reported a satellite count
  std::vector<Mean> means{};             // in the builder's extra-field order; unreported metrics have none
  std::int64_t visits = 1;               // independent passes over the cell

  double x() const { return (static_cast<double>(ix) + 0.5) * size; }  // centre
  double y() const { return (static_cast<double>(iy) + 0.5) * size; }
  // good / samples, 0.0 for a cell without samples.
  double good_fraction() const;
  // Marginal and bad samples both count as degraded.
  double degraded_fraction() const { return 1.0 - good_fraction(); }
  // "severe" from 0.6 degraded, "moderate" from 0.25, "occasional" above 0, else "clean".
  std::string_view severity() const;
  bool provisional() const;
  // The mean of the named metric, absent when the cell has none.
  std::optional<double> mean(std::string_view name) const;

  bool operator==(const Cell&) const = default;
};

// Smallest and largest cell centres: the box joins centres, not edges.
struct Bounds {
  double min_x = 0.0;
  double min_y = 0.0;
  double max_x = 0.0;
  double max_y = 0.0;
  bool operator==(const Bounds&) const = default;
};

struct RtkMap {
  std::vector<Cell> cells{};  // by iy ascending, then ix ascending; keys unique
  double cell_size = 0.0;
  std::int64_t total_samples = 0;      // every positioned sample with a status, kept cell or not
  std::int64_t skipped_low_count = 0;  // cells left out (a count of cells, not samples)

  // Cells with degraded_fraction > 0, worst first, ties by more samples, then in `cells` order.
  std::vector<Cell> degraded_cells() const;
  // Good over samples of the kept cells only; 0.0 without samples.
  double overall_good_fraction() const;
  std::vector<Cell> settled_cells() const;
  std::vector<Cell> provisional_cells() const;
  // Median of the cells' visits as a real (mean of the middle two for an even count); 0.0 empty.
  double median_visits() const;
  // All zero without cells.
  Bounds bounds() const;

  bool operator==(const RtkMap&) const = default;
};

}  // namespace analysis
