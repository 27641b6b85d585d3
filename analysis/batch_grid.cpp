#include "analysis/batch_grid.h"

namespace analysis::detail {

BatchBuilder::BatchBuilder(const BuildOptions& options) : options_(options), cells_(options.extra_fields.size()) {
  check_cell_size(options.cell_size);
}

std::size_t BatchBuilder::fold(const PositionedRow& row) {
  std::size_t cell = cells_.find_or_add(cell_key(row.x, row.y, options_.cell_size));
  ++total_;
  if (cell == times_.size()) times_.emplace_back();
  if (row.ts) times_[cell].push_back(*row.ts);
  cells_.count(cell, row);
  return cell;
}

RtkMap BatchBuilder::finish() const {
  std::vector<std::int64_t> visits;
  visits.reserve(times_.size());
  for (const std::vector<double>& times : times_) {
    visits.push_back(count_visits(times, options_.visit_gap_s, options_.outages));
  }
  return cells_.collect(options_.cell_size, options_.extra_fields, visits, total_, options_.min_samples,
                        options_.min_visits);
}

}  // namespace analysis::detail
