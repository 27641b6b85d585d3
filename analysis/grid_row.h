// What the coverage grid builders read of a row, and `GridSample`, the row the map pipeline
// builds per positioned sample. Any type that answers the accessors of `GridRow` serves, so a
// stored row adapts with a thin wrapper instead of being copied into a name-keyed map.
// Extras are read by index into the builder's extra-field list: the caller lines its rows up
// with that list once (per query or per page), never per sample by name.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <ranges>
#include <span>
#include <utility>
#include <vector>

#include "analysis/grid_rules.h"

namespace analysis {

// A row offered to a builder. Every accessor answers std::nullopt for an absent value:
//   x(), y()     position in metres, in the caller's frame
//   status()     fix-quality code
//   sat_num()    satellite count (absent for a row that has only three core values)
//   ts()         sample time, seconds since the epoch (absent when the row has no time)
//   extra(k)     the value of the builder's k-th extra field
// A row without x, y or status counts nowhere. The builders ask for extra(k) only for k below
// the length of their extra-field list, once per row and field.
template <class R>
concept GridRow = requires(const R& row, std::size_t k) {
  { row.x() } -> std::convertible_to<std::optional<double>>;
  { row.y() } -> std::convertible_to<std::optional<double>>;
  { row.status() } -> std::convertible_to<std::optional<std::int64_t>>;
  { row.sat_num() } -> std::convertible_to<std::optional<double>>;
  { row.ts() } -> std::convertible_to<std::optional<double>>;
  { row.extra(k) } -> std::convertible_to<std::optional<double>>;
};

template <class Rows>
concept GridRows = std::ranges::input_range<Rows> && GridRow<std::ranges::range_value_t<Rows>>;

// One positioned sample: the four core values, its time and its extra metrics. The extras are
// the values of the extra fields of the grid it is fed to, in that list's order; a sample with
// fewer extras than the list answers absent for the rest.
class GridSample {
 public:
  GridSample(double x, double y, std::optional<std::int64_t> status, std::optional<std::int64_t> sat_num = std::nullopt,
             std::optional<double> ts = std::nullopt, std::vector<std::optional<double>> extras = {})
      : x_(x), y_(y), status_(status), sat_num_(sat_num), ts_(ts), extras_(std::move(extras)) {}

  double x() const { return x_; }
  double y() const { return y_; }
  std::optional<std::int64_t> status() const { return status_; }
  std::optional<std::int64_t> sat_num() const { return sat_num_; }
  std::optional<double> ts() const { return ts_; }
// g++ 12 reports the guarded read as out of bounds when it sees a constant index past a
// vector of known size (a false -Warray-bounds), which -Werror would turn into a failure.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
  std::optional<double> extra(std::size_t k) const {
    if (k >= extras_.size()) return std::nullopt;
    return extras_[k];
  }
#pragma GCC diagnostic pop
  std::span<const std::optional<double>> extras() const { return extras_; }

  bool operator==(const GridSample&) const = default;

 private:
  double x_;
  double y_;
  std::optional<std::int64_t> status_;
  std::optional<std::int64_t> sat_num_;
  std::optional<double> ts_;
  std::vector<std::optional<double>> extras_;
};

// The core of a row that has a position and a status.
struct PositionedRow {
  double x = 0.0;
  double y = 0.0;
  std::int64_t status = 0;
  std::optional<double> sat_num;
  std::optional<double> ts;
};

// The core values of a row, or absent when it lacks x, y or status. Throws AnalysisError for a
// time that is not finite, before the row is counted anywhere.
template <GridRow R>
std::optional<PositionedRow> read_positioned(const R& row) {
  std::optional<double> x = row.x();
  std::optional<double> y = row.y();
  std::optional<std::int64_t> status = row.status();
  if (!x || !y || !status) return std::nullopt;
  std::optional<double> ts = row.ts();
  if (ts) detail::check_time(*ts);
  return PositionedRow{*x, *y, *status, row.sat_num(), ts};
}

}  // namespace analysis
