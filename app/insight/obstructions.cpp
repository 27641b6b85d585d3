/*
 * Turns coverage cells into a few placed obstacles. find() keeps the cells that pass the share and
 * visit limits, groups() joins touching ones, feature() reduces each large enough group to a
 * centre, share and width, and coalesce() merges features that lie close together before the final
 * sort. The groups hold pointers into the caller's cells, used only during the call; the returned
 * features own their data.
 */
#include "app/insight/obstructions.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "app/base/num_text.h"

namespace corvale::obstructions {
namespace {

using Key = std::pair<std::int64_t, std::int64_t>;

double near_share(const analysis::Cell& cell) { return cell.mean("obstacle_near").value_or(0.0); }

// Touching cells, diagonals included, by a depth-first walk.
std::vector<std::vector<const analysis::Cell*>> groups(const std::vector<const analysis::Cell*>& cells) {
  std::map<Key, const analysis::Cell*> at;
  for (const analysis::Cell* c : cells) at.emplace(Key{c->ix, c->iy}, c);
  std::map<Key, bool> seen;
  std::vector<std::vector<const analysis::Cell*>> out;
  for (const analysis::Cell* start : cells) {
    if (seen[{start->ix, start->iy}]) continue;
    std::vector<const analysis::Cell*> group, stack = {start};
    // Cells are marked when pushed, not when popped, so one reachable from several neighbours
    // enters the stack once.
    seen[{start->ix, start->iy}] = true;
    while (!stack.empty()) {
      const analysis::Cell* c = stack.back();
      stack.pop_back();
      group.push_back(c);
      for (std::int64_t dx = -1; dx <= 1; ++dx) {
        for (std::int64_t dy = -1; dy <= 1; ++dy) {
          auto n = at.find({c->ix + dx, c->iy + dy});
          if (n == at.end() || seen[n->first]) continue;
          seen[n->first] = true;
          stack.push_back(n->second);
        }
      }
    }
    out.push_back(std::move(group));
  }
  return out;
}

// Needs a non-empty group of equally sized cells, since the size comes from the first. Position
// and share are averaged by sample count: cells centred at 1 and 3 with 30 and 10 samples give (30
// + 30) / 40 = 1.5.
Obstruction feature(const std::vector<const analysis::Cell*>& group) {
  const double size = group.front()->size;
  double weight = 0.0;
  for (const analysis::Cell* c : group) weight += static_cast<double>(c->samples);
  const bool by_count = weight == 0.0;
  if (by_count) weight = static_cast<double>(group.size());
  Obstruction o;
  std::int64_t min_ix = group.front()->ix, max_ix = min_ix, min_iy = group.front()->iy, max_iy = min_iy;
  for (const analysis::Cell* c : group) {
    // With no samples at all each cell weighs the same.
    const double w = by_count ? 1.0 : static_cast<double>(c->samples);
    // Index to cell centre: ix 3 with size 2 gives 3 * 2 + 1 = 7.
    o.east += (static_cast<double>(c->ix) * size + size / 2) * w / weight;
    o.north += (static_cast<double>(c->iy) * size + size / 2) * w / weight;
    o.share += near_share(*c) * w / weight;
    o.visits = std::max(o.visits, c->visits);
    min_ix = std::min(min_ix, c->ix);
    max_ix = std::max(max_ix, c->ix);
    min_iy = std::min(min_iy, c->iy);
    max_iy = std::max(max_iy, c->iy);
  }
  o.cells = static_cast<std::int64_t>(group.size());
  // The longer side in whole cells: columns 4 to 6 of 2 m make 3 cells, 6 m.
  o.width_m = static_cast<double>(std::max(max_ix - min_ix, max_iy - min_iy) + 1) * size;
  return o;
}

// Weighs by cell count, as an Obstruction keeps no sample count.
Obstruction merged(const Obstruction& a, const Obstruction& b, double distance) {
  const double wa = static_cast<double>(a.cells), wb = static_cast<double>(b.cells);
  Obstruction m;
  m.east = (a.east * wa + b.east * wb) / (wa + wb);
  m.north = (a.north * wa + b.north * wb) / (wa + wb);
  m.share = (a.share * wa + b.share * wb) / (wa + wb);
  m.cells = a.cells + b.cells;
  m.visits = std::max(a.visits, b.visits);
  m.width_m = std::max({a.width_m, b.width_m, distance});
  return m;
}

// Features that are really one object: repeatedly merge the first close pair.
void coalesce(std::vector<Obstruction>& features) {
  // A merge moves the centre and may widen the feature, bringing others within reach, so the
  // search restarts; each merge removes one feature, so it ends.
  bool changed = true;
  while (changed && features.size() > 1) {
    changed = false;
    for (std::size_t i = 0; i < features.size() && !changed; ++i) {
      for (std::size_t j = i + 1; j < features.size() && !changed; ++j) {
        const double distance = std::hypot(features[i].east - features[j].east, features[i].north - features[j].north);
        // The gap is the centre distance less half of each width. Widths 6 and 4 at 10 m leave 5,
        // above MERGE_M, and stay apart; at 9 m they leave 4 and merge.
        if (distance - (features[i].width_m + features[j].width_m) / 2 > MERGE_M) continue;
        features[i] = merged(features[i], features[j], distance);
        features.erase(features.begin() + static_cast<std::ptrdiff_t>(j));
        changed = true;
      }
    }
  }
}

}  // namespace

std::string Obstruction::stretch(bool feet) const {
  return feet ? num_text::fixed(width_m * FEET_PER_METRE, 0) + " ft" : num_text::fixed(width_m, 0) + " m";
}

std::string Obstruction::sentence(bool feet) const {
  return "Something has been in the way here on " + std::to_string(visits) + " separate visits — picked up on " +
         num_text::fixed(share, 0) + "% of readings across a " + stretch(feet) +
         " stretch. If it is a car or a bin, moving it would help.";
}

std::vector<Obstruction> find(std::span<const analysis::Cell> cells, double min_share, std::int64_t min_visits,
                              std::size_t min_cells) {
  std::vector<const analysis::Cell*> qualifying;
  for (const analysis::Cell& c : cells) {
    if (near_share(c) >= min_share && c.visits >= min_visits) qualifying.push_back(&c);
  }
  std::vector<Obstruction> features;
  for (const auto& group : groups(qualifying)) {
    // Size is checked before merging, so with the default of two cells, lone cells near each other
    // never add up to a feature.
    if (group.size() >= min_cells) features.push_back(feature(group));
  }
  coalesce(features);
  std::stable_sort(features.begin(), features.end(), [](const Obstruction& a, const Obstruction& b) {
    if (a.visits != b.visits) return a.visits > b.visits;
    return a.share > b.share;
  });
  return features;
}

}  // namespace corvale::obstructions
