/*
 * Sums rows into cells and counts each cell's passes in one sweep, in whatever order the rows
 * come. A cell whose times step back drops out of that count and is counted from scratch by a
 * time-ordered sweep, so finish() takes each cell's passes from the sweep that counted it whole.
 */
#include "analysis/batch_grid.h"

#include "analysis/error.h"

namespace analysis::detail {

BatchBuilder::BatchBuilder(const BuildOptions& options) : options_(options), cells_(options.extra_fields.size()) {
  check_cell_size(options.cell_size);
}

std::size_t BatchBuilder::fold(const PositionedRow& row) {
  std::size_t cell = cells_.find_or_add(cell_key(row.x, row.y, options_.cell_size));
  ++total_;
  // Cell indices are handed out in sequence, so an index equal to the old length means a new cell,
  // and both vectors grow with the table.
  if (cell == passes_.size()) {
    passes_.emplace_back();
    backwards_at_.push_back(false);
  }
  if (row.ts && !backwards_at_[cell]) {
    PassCount& passes = passes_[cell];
    if (passes.last_ts && *row.ts < *passes.last_ts) {
      backwards_at_[cell] = true;
      ++backwards_;
    } else {
      passes.add(*row.ts, options_.outages, options_.visit_gap_s);
    }
  }
  cells_.count(cell, row);
  return cell;
}

void BatchBuilder::recount_time(const PositionedRow& row) {
  double t = *row.ts;
  if (recount_last_ && t < *recount_last_) {
    throw AnalysisError("the second pass over the grid's rows must come in time order");
  }
  recount_last_ = t;
  // Sized by the first timed row even when its cell needs no recount, because finish() takes an
  // empty recounted_ to mean the second pass never ran.
  if (recounted_.empty()) recounted_.resize(passes_.size());
  std::optional<std::size_t> cell = cells_.find(cell_key(row.x, row.y, options_.cell_size));
  if (!cell || !backwards_at_[*cell]) return;
  recounted_[*cell].add(t, options_.outages, options_.visit_gap_s);
}

RtkMap BatchBuilder::finish() const {
  if (backwards_ > 0 && recounted_.empty()) {
    throw AnalysisError("the grid's rows came out of time order and need a second pass in time order");
  }
  std::vector<std::int64_t> visits;
  visits.reserve(passes_.size());
  for (std::size_t cell = 0; cell < passes_.size(); ++cell) {
    visits.push_back(backwards_at_[cell] ? recounted_[cell].passes() : passes_[cell].passes());
  }
  return cells_.collect(options_.cell_size, options_.extra_fields, visits, total_, options_.min_samples,
                        options_.min_visits);
}

}  // namespace analysis::detail
