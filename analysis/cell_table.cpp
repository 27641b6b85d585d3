/*
 * Gives each cell key a dense index in order of arrival and keeps that cell's sums at the same
 * index in parallel arrays. A hash map leads from key to index, with a one-entry shortcut for
 * repeated keys. Samples only add to sums and counts; collect() filters the cells, divides to get
 * the means and sorts the result, leaving the table itself unchanged.
 */
#include "analysis/cell_table.h"

#include <algorithm>

namespace analysis::detail {

std::size_t CellTable::KeyHash::operator()(CellKey key) const noexcept {
  // Mixes both indices so that neighbouring cells spread over the buckets.
  std::uint64_t h = static_cast<std::uint64_t>(key.ix) * 0x9E3779B97F4A7C15ULL;
  h ^= static_cast<std::uint64_t>(key.iy) + 0x632BE59BD9B4E019ULL + (h << 6) + (h >> 2);
  h ^= h >> 31;
  return static_cast<std::size_t>(h * 0xBF58476D1CE4E5B9ULL);
}

std::size_t CellTable::find_or_add(CellKey key) {
  // SIZE_MAX says that no cell was looked up yet. Without that test the default key (0, 0) would
  // match in an empty table.
  if (last_cell_ != SIZE_MAX && key == last_key_) return last_cell_;
  auto [it, added] = index_.try_emplace(key, sums_.size());
  if (added) {
    sums_.push_back(CellSums{.key = key});
    // Every cell owns a fixed slice: with 2 extra fields, cell 3 has entries 6 and 7.
    extra_sum_.resize(extra_sum_.size() + extra_count_, 0.0);
    extra_n_.resize(extra_n_.size() + extra_count_, 0);
  }
  last_key_ = key;
  last_cell_ = it->second;
  return last_cell_;
}

std::optional<std::size_t> CellTable::find(CellKey key) const {
  if (last_cell_ != SIZE_MAX && key == last_key_) return last_cell_;
  auto it = index_.find(key);
  if (it == index_.end()) return std::nullopt;
  return it->second;
}

bool CellTable::append(const CellSums& sums, std::span<const double> extra_sum, std::span<const std::int64_t> extra_n) {
  if (!index_.try_emplace(sums.key, sums_.size()).second) return false;
  sums_.push_back(sums);
  extra_sum_.insert(extra_sum_.end(), extra_sum.begin(), extra_sum.end());
  extra_n_.insert(extra_n_.end(), extra_n.begin(), extra_n.end());
  return true;
}

void CellTable::count(std::size_t cell, const PositionedRow& row) {
  CellSums& s = sums_[cell];
  ++s.samples;
  switch (fix_class(row.status)) {
    case FixClass::good:
      ++s.good;
      break;
    case FixClass::marginal:
      ++s.marginal;
      break;
    case FixClass::bad:
      ++s.bad;
      break;
  }
  // Satellites have their own divisor, since a row without a count still adds to samples.
  if (row.sat_num) {
    s.sat_sum += *row.sat_num;
    ++s.sat_n;
  }
}

Cell CellTable::make_cell(std::size_t i, double cell_size, std::span<const std::string> extra_fields,
                          std::int64_t visits) const {
  const CellSums& s = sums_[i];
  Cell cell{.ix = s.key.ix,
            .iy = s.key.iy,
            .size = cell_size,
            .samples = s.samples,
            .good = s.good,
            .marginal = s.marginal,
            .bad = s.bad,
            .visits = visits};
  if (s.sat_n > 0) cell.sat_num_mean = s.sat_sum / static_cast<double>(s.sat_n);
  std::span<const double> sum = extra_sum(i);
  std::span<const std::int64_t> n = extra_n(i);
  for (std::size_t k = 0; k < extra_count_; ++k) {
    // A field with no value in this cell gets no mean at all, not a mean of 0.
    if (n[k] != 0) cell.means.push_back(Mean{extra_fields[k], sum[k] / static_cast<double>(n[k])});
  }
  return cell;
}

RtkMap CellTable::collect(double cell_size, std::span<const std::string> extra_fields,
                          std::span<const std::int64_t> visits, std::int64_t total, std::int64_t min_samples,
                          std::int64_t min_visits) const {
  RtkMap map{.cell_size = cell_size, .total_samples = total};
  for (std::size_t i = 0; i < sums_.size(); ++i) {
    if (sums_[i].samples < min_samples || visits[i] < min_visits) {
      // Counts cells, not samples; total_samples is the caller's figure and is not reduced by what
      // is skipped.
      ++map.skipped_low_count;
      continue;
    }
    map.cells.push_back(make_cell(i, cell_size, extra_fields, visits[i]));
  }
  // Keys are unique, so (iy, ix) orders the cells fully, whatever order they were first seen in.
  std::sort(map.cells.begin(), map.cells.end(),
            [](const Cell& a, const Cell& b) { return a.iy != b.iy ? a.iy < b.iy : a.ix < b.ix; });
  return map;
}

}  // namespace analysis::detail
