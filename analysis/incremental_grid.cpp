/*
 * Keeps a coverage grid as running sums that can be fed, saved and restored. For each positioned
 * row, add calls fold, which finds the cell, updates the passes and counts, and returns the cell's
 * index so that add can put the extra metrics in the same place. Cell sums and pass counts live in
 * two parallel lists joined by that index, so both must grow together. state writes them out in
 * index order, and restore checks each bucket before appending it in the same order.
 */
#include "analysis/incremental_grid.h"

#include <string>
#include <utility>

#include "analysis/error.h"

namespace analysis {
namespace {

using OutageList = std::shared_ptr<const std::vector<Outage>>;

AnalysisError bad_state(const std::string& what) { return AnalysisError("saved grid state: " + what); }

std::string where(std::size_t index, const BucketState& b) {
  return "bucket " + std::to_string(index) + " (ix " + std::to_string(b.ix) + ", iy " + std::to_string(b.iy) + ")";
}

// a + b, or a throw when a crafted state would overflow the sum.
std::int64_t add_counts(std::int64_t a, std::int64_t b, const std::string& what) {
  // Signed overflow is undefined behaviour in C++, so the sum is checked as it is made and not
  // afterwards.
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) throw bad_state(what + " overflows");
  return sum;
}

}  // namespace

// cells_ is sized from the member extra_fields_, not from the option, which has been moved from by
// then. This depends on extra_fields_ being declared before cells_ in the class.
IncrementalGrid::IncrementalGrid(GridOptions options)
    : cell_size_(options.cell_size),
      extra_fields_(std::move(options.extra_fields)),
      visit_gap_s_(options.visit_gap_s),
      outages_(std::make_shared<const std::vector<Outage>>(std::move(options.outages))),
      cells_(extra_fields_.size()) {
  detail::check_cell_size(cell_size_);
}

std::unique_ptr<IncrementalGrid> IncrementalGrid::restore(const GridState& state) {
  // Goes through the ordinary constructor, so a saved cell size meets the same check as a new one.
  // If a later check throws, the half-filled grid is destroyed and the caller never sees it.
  auto grid = std::make_unique<IncrementalGrid>(
      GridOptions{state.cell_size, state.extra_fields, state.visit_gap_s, state.outages});
  grid->restore_buckets(state);
  return grid;
}

void IncrementalGrid::restore_buckets(const GridState& state) {
  std::int64_t samples = 0;
  for (std::size_t i = 0; i < state.buckets.size(); ++i) {
    restore_bucket(state.buckets[i], i);
    samples = add_counts(samples, state.buckets[i].samples, "the sum of samples");
  }
  // fold raises the total once for each row it puts in a cell, so the saved total has to equal the
  // samples of all buckets together.
  if (samples != state.total) {
    throw bad_state("total " + std::to_string(state.total) + " is not the buckets' " + std::to_string(samples) +
                    " samples");
  }
  total_ = state.total;
  last_ts_ = state.last_ts;
}

void IncrementalGrid::restore_bucket(const BucketState& b, std::size_t index) {
  // Checked first, because the extras are matched to fields by position alone.
  if (b.extra_sum.size() != extra_fields_.size() || b.extra_n.size() != extra_fields_.size()) {
    throw bad_state(where(index, b) + " does not hold one sum and one count per extra field");
  }
  // Must precede the sum below: good 5, marginal 0 and bad -2 would otherwise agree with samples
  // 3. The samples need no test of their own, since they must equal a sum of counts that are not
  // negative.
  if (b.good < 0 || b.marginal < 0 || b.bad < 0 || b.sat_n < 0 || b.visits < 0) {
    throw bad_state(where(index, b) + " has a negative count");
  }
  std::int64_t classes = add_counts(add_counts(b.good, b.marginal, where(index, b)), b.bad, where(index, b));
  if (classes != b.samples) throw bad_state(where(index, b) + " has samples unlike good + marginal + bad");
  // Passes and a last time come together or not at all: 3 visits without a time is refused, and so
  // is a time with 0 visits.
  if ((b.visits == 0) != !b.last_ts) throw bad_state(where(index, b) + " has passes without a time, or a time without");
  detail::CellSums sums{{b.ix, b.iy}, b.samples, b.good, b.marginal, b.bad, b.sat_sum, b.sat_n};
  if (!cells_.append(sums, b.extra_sum, b.extra_n)) throw bad_state(where(index, b) + " repeats a cell");
  // Follows a successful append, so passes_ gains its entry at the same index as the cell.
  passes_.push_back(PassCount{b.visits, b.last_ts});
}

void IncrementalGrid::set_outages(std::vector<Outage> outages) {
  // Swaps the whole list in one atomic step. The old list is freed once the last add holding it
  // has finished.
  outages_.store(std::make_shared<const std::vector<Outage>>(std::move(outages)));
}

std::size_t IncrementalGrid::fold(const PositionedRow& row, std::span<const Outage> outages, double gap) {
  // The key comes first: a row without a cell must leave every counter as it was.
  std::size_t cell = cells_.find_or_add(cell_key(row.x, row.y, cell_size_));
  ++total_;
  // An index equal to the size means the cell was just created, so its pass entry is appended here
  // to keep the two lists level.
  if (cell == passes_.size()) passes_.emplace_back();
  // A row without a time still counts as a sample below but cannot start or extend a pass.
  if (row.ts) {
    passes_[cell].add(*row.ts, outages, gap);
    // Keeps the maximum, so an earlier time arriving late does not move it back.
    if (!last_ts_ || *row.ts > *last_ts_) last_ts_ = row.ts;
  }
  cells_.count(cell, row);
  return cell;
}

RtkMap IncrementalGrid::to_rtk_map(std::int64_t min_samples, std::int64_t min_visits) const {
  std::vector<std::int64_t> visits;
  visits.reserve(passes_.size());
  // Built in index order, so each entry lines up with its cell in cells_.
  for (const PassCount& p : passes_) visits.push_back(p.passes());
  return cells_.collect(cell_size_, extra_fields_, visits, total_, min_samples, min_visits);
}

GridState IncrementalGrid::state() const {
  GridState state{cell_size_, extra_fields_, visit_gap_s_, outages(), {}, total_, last_ts_};
  state.buckets.reserve(cells_.size());
  for (std::size_t i = 0; i < cells_.size(); ++i) {
    const detail::CellSums& s = cells_.sums(i);
    std::span<const double> sum = cells_.extra_sum(i);
    std::span<const std::int64_t> n = cells_.extra_n(i);
    state.buckets.push_back(BucketState{s.key.ix,
                                        s.key.iy,
                                        s.samples,
                                        s.good,
                                        s.marginal,
                                        s.bad,
                                        s.sat_sum,
                                        s.sat_n,
                                        {sum.begin(), sum.end()},
                                        {n.begin(), n.end()},
                                        passes_[i].visits,
                                        passes_[i].last_ts});
  }
  return state;
}

}  // namespace analysis
