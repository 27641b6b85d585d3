/*
 * Answers questions about a finished coverage grid by walking its kept cells afresh on each call.
 * The cell verdicts all start from the good fraction: the degraded fraction is its complement, and
 * severity and the worst-first list build on that. The passes verdict is separate and splits the
 * cells into settled and provisional, so each cell falls in exactly one of those two lists. Lists
 * are returned as copies, and the map itself is left unchanged.
 */
#include "analysis/grid_types.h"

#include <algorithm>

#include "analysis/grid_rules.h"

namespace analysis {
namespace {

// Keeps the order of the input, which the tie order in degraded_cells relies on.
template <class Keep>
std::vector<Cell> cells_where(const std::vector<Cell>& cells, Keep keep) {
  std::vector<Cell> out;
  std::copy_if(cells.begin(), cells.end(), std::back_inserter(out), keep);
  return out;
}

}  // namespace

double Cell::good_fraction() const {
  // Guards the division; such a cell then has a degraded fraction of 1.0.
  if (samples == 0) return 0.0;
  return static_cast<double>(good) / static_cast<double>(samples);
}

std::string_view Cell::severity() const {
  double degraded = degraded_fraction();
  // Tested from the highest bound down, so the first match wins: 7 good of 10 samples is about 0.3
  // degraded, hence "moderate".
  if (degraded >= 0.6) return "severe";
  if (degraded >= 0.25) return "moderate";
  if (degraded > 0.0) return "occasional";
  return "clean";
}

bool Cell::provisional() const { return visits < SETTLED_VISITS; }

std::optional<double> Cell::mean(std::string_view name) const {
  for (const Mean& m : means) {
    if (m.name == name) return m.value;
  }
  return std::nullopt;
}

std::vector<Cell> RtkMap::degraded_cells() const {
  std::vector<Cell> out = cells_where(cells, [](const Cell& c) { return c.degraded_fraction() > 0; });
  std::stable_sort(out.begin(), out.end(), [](const Cell& a, const Cell& b) {
    double da = a.degraded_fraction(), db = b.degraded_fraction();
    // Exact comparison keeps the ordering consistent; a tolerance could make a equal b and b equal
    // c, yet a differ from c, which the sort does not allow.
    if (da != db) return da > db;
    return a.samples > b.samples;
  });
  return out;
}

double RtkMap::overall_good_fraction() const {
  std::int64_t good = 0, samples = 0;
  for (const Cell& c : cells) {
    good += c.good;
    samples += c.samples;
  }
  if (samples == 0) return 0.0;
  return static_cast<double>(good) / static_cast<double>(samples);
}

std::vector<Cell> RtkMap::settled_cells() const {
  return cells_where(cells, [](const Cell& c) { return !c.provisional(); });
}

std::vector<Cell> RtkMap::provisional_cells() const {
  return cells_where(cells, [](const Cell& c) { return c.provisional(); });
}

double RtkMap::median_visits() const {
  if (cells.empty()) return 0.0;
  std::vector<std::int64_t> visits;
  visits.reserve(cells.size());
  for (const Cell& c : cells) visits.push_back(c.visits);
  std::sort(visits.begin(), visits.end());
  std::size_t n = visits.size();
  if (n % 2 == 1) return static_cast<double>(visits[n / 2]);
  // Visits 1, 2, 4, 9 give (2 + 4) / 2 = 3.0.
  return (static_cast<double>(visits[n / 2 - 1]) + static_cast<double>(visits[n / 2])) / 2.0;
}

Bounds RtkMap::bounds() const {
  if (cells.empty()) return {};
  // Seeded from a real cell, because starting at zero would pull the origin into the box of a grid
  // that lies wholly to one side.
  Bounds b{cells.front().x(), cells.front().y(), cells.front().x(), cells.front().y()};
  for (const Cell& c : cells) {
    b.min_x = std::min(b.min_x, c.x());
    b.min_y = std::min(b.min_y, c.y());
    b.max_x = std::max(b.max_x, c.x());
    b.max_y = std::max(b.max_y, c.y());
  }
  return b;
}

}  // namespace analysis
