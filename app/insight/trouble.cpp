/*
 * Finds the places where a robot's positioning goes wrong again and again, and words them. find
 * bins samples into square cells, cuts each cell's samples into visits at time gaps, gives each
 * visit one verdict, and judges the cell by how many visits share a verdict or, failing that, by
 * its share of strong readings against all binned samples. Touching bad cells are joined into
 * patches, each patch becomes a Spot, and the spots are ranked and cut to the limit. Cells and
 * visits hold pointers into the caller's samples, which must be in time order and stay in place
 * meanwhile.
 */
#include "app/insight/trouble.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <unordered_map>

#include "app/base/num_text.h"

namespace corvale::trouble {
namespace {

struct Key {
  std::int64_t ix = 0;
  std::int64_t iy = 0;
  bool operator==(const Key&) const = default;
};

struct KeyHash {
  std::size_t operator()(const Key& k) const {
    // Scaling iy first keeps the axes apart: a plain exclusive or would send each cell with ix
    // equal to iy to 0.
    return std::hash<std::int64_t>{}(k.ix) ^ (std::hash<std::int64_t>{}(k.iy) * 0x9E3779B97F4A7C15ULL);
  }
};

std::optional<Key> key_of(const Sample& s, double cell_size) {
  if (!s.east || !s.north) return std::nullopt;
  // floor, not a cast, so cells west and south of the origin keep their full size: with 0.5 m
  // cells, east -0.3 gives -1, where truncation would merge it into cell 0.
  double fx = std::floor(*s.east / cell_size);
  double fy = std::floor(*s.north / cell_size);
  // Just under the 64-bit maximum of about 9.22e18, since converting a double beyond it is
  // undefined; this also leaves room for the one-cell offsets in patches.
  constexpr double limit = 9.0e18;
  if (!std::isfinite(fx) || !std::isfinite(fy) || std::abs(fx) > limit || std::abs(fy) > limit) return std::nullopt;
  return Key{static_cast<std::int64_t>(fx), static_cast<std::int64_t>(fy)};
}

using Visit = std::vector<const Sample*>;

std::vector<Visit> split_visits(const std::vector<const Sample*>& samples) {
  std::vector<Visit> visits;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // The gap is between samples of this same cell, so time spent elsewhere counts: leaving and
    // returning within VISIT_GAP_S is still one visit. The difference only makes sense with times
    // ascending.
    if (i == 0 || samples[i]->ts - samples[i - 1]->ts > VISIT_GAP_S) visits.emplace_back();
    visits.back().push_back(samples[i]);
  }
  return visits;
}

// An absent status is not a lost fix here, though classify counts it as unfixed.
bool no_fix(const Sample& s) { return s.rtk_status && *s.rtk_status <= DROPPED_QUALITY; }

bool stood_still(std::span<const Sample* const> stretch) {
  bool any_speed =
      std::any_of(stretch.begin(), stretch.end(), [](const Sample* s) { return s->wheel_left || s->wheel_right; });
  // One wheel reading is enough for the wheels to decide, and samples without any then count as
  // still.
  if (any_speed) {
    return std::all_of(stretch.begin(), stretch.end(), [](const Sample* s) {
      if (!s->wheel_left && !s->wheel_right) return true;
      double speed = std::max(std::abs(s->wheel_left.value_or(0.0)), std::abs(s->wheel_right.value_or(0.0)));
      return speed < STOPPED_SPEED;
    });
  }
  // Without wheel data the positions decide. They are dereferenced unchecked because key_of let
  // through only samples that have both.
  auto [min_e, max_e] = std::minmax_element(stretch.begin(), stretch.end(),
                                            [](const Sample* a, const Sample* b) { return *a->east < *b->east; });
  auto [min_n, max_n] = std::minmax_element(stretch.begin(), stretch.end(),
                                            [](const Sample* a, const Sample* b) { return *a->north < *b->north; });
  double extent = (*(*max_e)->east - *(*min_e)->east) + (*(*max_n)->north - *(*min_n)->north);
  return extent <= STALL_MOVEMENT_M;
}

// The longest unbroken run of no-fix samples during which the robot stood still.
bool stalled(const Visit& visit) {
  double longest = 0.0;
  std::size_t start = 0;
  while (start < visit.size()) {
    if (!no_fix(*visit[start])) {
      ++start;
      continue;
    }
    std::size_t end = start;
    while (end + 1 < visit.size() && no_fix(*visit[end + 1])) ++end;
    std::span<const Sample* const> stretch(visit.data() + start, end - start + 1);
    // Length runs from first to last sample, so a lone sample has none. Stillness is tested over
    // the whole stretch; one that fails is dropped entire, not shortened to its still part.
    if (stretch.size() >= 2 && stood_still(stretch)) longest = std::max(longest, visit[end]->ts - visit[start]->ts);
    start = end + 1;
  }
  return longest >= STALL_SECONDS;
}

// A visit gets exactly one, so in judge_cell it counts towards a single kind.
enum class Verdict { fine, dropped, lost, approximate, heading, stale };

// The first test that holds, in the order of the kinds.
Verdict classify(const Visit& visit) {
  if (stalled(visit)) return Verdict::dropped;
  std::size_t unfixed = 0, floating = 0, heading_n = 0, heading_bad = 0, age_n = 0, age_old = 0;
  for (const Sample* s : visit) {
    if (s->rtk_status != 4) {
      ++unfixed;
      if (s->rtk_status == 5) ++floating;
    }
    if (s->heading_trustworthy) {
      // Heading and correction age are shared out over the samples that carry them, so missing
      // readings do not dilute the bad ones.
      ++heading_n;
      if (!*s->heading_trustworthy) ++heading_bad;
    }
    if (s->rtcm_age) {
      ++age_n;
      if (*s->rtcm_age > STALE_CORRECTION_S) ++age_old;
    }
  }
  auto share = [](std::size_t part, std::size_t whole) {
    return static_cast<double>(part) / static_cast<double>(whole);
  };
  if (share(unfixed, visit.size()) >= BAD_SHARE_OF_A_VISIT) {
    // A strict majority of the unfixed samples must be floating: 6 of 10 gives approximate, 5 of
    // 10 gives lost.
    return 2 * floating > unfixed ? Verdict::approximate : Verdict::lost;
  }
  if (heading_n > 0 && share(heading_bad, heading_n) >= BAD_HEADING_SHARE) return Verdict::heading;
  if (age_n > 0 && share(age_old, age_n) >= BAD_SHARE_OF_A_VISIT) return Verdict::stale;
  return Verdict::fine;
}

struct CellSamples {
  Key key;
  std::vector<const Sample*> samples;
};

struct BadCell {
  Key key;
  std::int64_t passes = 0;
  std::int64_t bad = 0;
  std::string_view kind;
  std::int64_t stopped = 0;
  double middle_ts = 0.0;
  // here and yard are set only for POOR_LOCK, which is how make_spot tells that kind apart.
  std::optional<double> here;
  std::optional<double> yard;
  double share() const { return static_cast<double>(bad) / static_cast<double>(passes); }
};

std::optional<double> strong_share(const std::vector<const Sample*>& samples, std::size_t* counted = nullptr) {
  std::size_t n = 0, strong = 0;
  for (const Sample* s : samples) {
    if (!s->quality) continue;
    ++n;
    if (*s->quality > STRONG_LOCK) ++strong;
  }
  if (counted) *counted = n;
  if (n == 0) return std::nullopt;
  return static_cast<double>(strong) / static_cast<double>(n);
}

std::optional<BadCell> judge_cell(const CellSamples& cell, std::optional<double> yard_share) {
  std::vector<Visit> visits = split_visits(cell.samples);
  auto passes = static_cast<std::int64_t>(visits.size());
  if (passes < MIN_PASSES) return std::nullopt;
  std::map<Verdict, std::int64_t> counts;
  for (const Visit& visit : visits) ++counts[classify(visit)];
  BadCell bad;
  bad.key = cell.key;
  bad.passes = passes;
  bad.stopped = counts[Verdict::dropped];
  bad.middle_ts = cell.samples[cell.samples.size() / 2]->ts;
  // The order is priority, not size: if dropped meets the bar with 3 of 10 visits, lost with 5 is
  // not considered. Counts of different kinds are not added together.
  const std::pair<Verdict, std::string_view> order[] = {{Verdict::dropped, STOPPED_NO_FIX},
                                                        {Verdict::lost, LOST_FIX},
                                                        {Verdict::approximate, APPROXIMATE},
                                                        {Verdict::heading, BAD_HEADING},
                                                        {Verdict::stale, STALE_CORRECTIONS}};
  for (const auto& [verdict, kind] : order) {
    std::int64_t count = counts[verdict];
    if (count > 0 && static_cast<double>(count) >= BAD_SHARE_OF_VISITS * static_cast<double>(passes)) {
      bad.kind = kind;
      bad.bad = count;
      return bad;
    }
  }
  // Reached only when no kind meets the bar. A yard with no strong readings gives nothing to
  // compare against.
  if (!yard_share || *yard_share <= 0.0) return std::nullopt;
  std::size_t counted = 0;
  std::optional<double> here = strong_share(cell.samples, &counted);
  if (counted < static_cast<std::size_t>(MIN_QUALITY_SAMPLES) || !here || *here >= *yard_share * POOR_LOCK_RATIO) {
    return std::nullopt;
  }
  bad.kind = POOR_LOCK;
  // Poor lock is judged on the pooled samples, not by visit, so the passes all count as bad and
  // share() is 1. stopped is cleared because a few dropped visits below the bar may have set it.
  bad.bad = passes;
  bad.stopped = 0;
  bad.here = here;
  bad.yard = yard_share;
  return bad;
}

// Touching bad cells (diagonals included), each patch in order of its first cell.
std::vector<std::vector<const BadCell*>> patches(const std::vector<BadCell>& cells) {
  std::unordered_map<Key, std::size_t, KeyHash> index;
  for (std::size_t i = 0; i < cells.size(); ++i) index.emplace(cells[i].key, i);
  std::vector<bool> seen(cells.size(), false);
  std::vector<std::vector<const BadCell*>> out;
  for (std::size_t first = 0; first < cells.size(); ++first) {
    if (seen[first]) continue;
    seen[first] = true;
    std::vector<const BadCell*> patch;
    std::deque<std::size_t> queue{first};
    while (!queue.empty()) {
      const BadCell& cell = cells[queue.front()];
      queue.pop_front();
      patch.push_back(&cell);
      for (std::int64_t dx = -1; dx <= 1; ++dx) {
        for (std::int64_t dy = -1; dy <= 1; ++dy) {
          auto it = index.find(Key{cell.key.ix + dx, cell.key.iy + dy});
          if (it == index.end() || seen[it->second]) continue;
          // Marked when queued, not when taken out, so a cell touching several others joins the
          // queue once.
          seen[it->second] = true;
          queue.push_back(it->second);
        }
      }
    }
    out.push_back(std::move(patch));
  }
  return out;
}

Spot make_spot(const std::vector<const BadCell*>& patch, double cell_size, std::optional<Dock> dock,
               const std::map<std::int64_t, std::string>* area_names, const AreaLookup* lookup) {
  Spot spot;
  const BadCell* worst = patch.front();
  double sum_e = 0.0, sum_n = 0.0;
  double here_sum = 0.0;
  std::size_t here_n = 0;
  for (const BadCell* cell : patch) {
    // Half a cell is added to reach the centre: ix 3 with 0.5 m cells gives 1.75 m.
    sum_e += (static_cast<double>(cell->key.ix) + 0.5) * cell_size;
    sum_n += (static_cast<double>(cell->key.iy) + 0.5) * cell_size;
    // On equal shares the larger count wins: 5 bad of 10 beats 2 of 4.
    if (cell->share() > worst->share() || (cell->share() == worst->share() && cell->bad > worst->bad)) worst = cell;
    spot.stopped = std::max(spot.stopped, cell->stopped);
    if (cell->here) {
      here_sum += *cell->here;
      ++here_n;
    }
  }
  auto count = static_cast<double>(patch.size());
  spot.east = sum_e / count;
  spot.north = sum_n / count;
  // The side of a square with the patch's area: 9 cells of 0.5 m give 1.5 m, whatever their
  // layout.
  spot.size_m = cell_size * std::sqrt(count);
  spot.passes = worst->passes;
  spot.bad_passes = worst->bad;
  spot.kind = std::string(worst->kind);
  if (worst->here || worst->yard) {
    if (here_n > 0) spot.strong_here = here_sum / static_cast<double>(here_n);
    spot.strong_yard = worst->yard;
  }
  if (dock) {
    spot.distance_m = std::hypot(spot.east - dock->east, spot.north - dock->north);
    spot.bearing = bearing_from(spot.east, spot.north, dock->east, dock->north);
  }
  if (lookup && area_names) {
    std::optional<std::int64_t> area = (*lookup)(worst->middle_ts, AREA_STALE_AFTER_S);
    if (area) {
      auto it = area_names->find(*area);
      if (it != area_names->end() && !it->second.empty()) spot.area = it->second;
    }
  }
  return spot;
}

std::string whole(double x) { return num_text::fixed(x, 0); }

}  // namespace

std::string_view Spot::category() const {
  for (const auto& [name, category] : KINDS) {
    if (name == kind) return category;
  }
  return GPS;
}

Spot::Measures Spot::measures(std::string_view units) const {
  Measures m;
  if (units == "metric") {
    m.size = num_text::fixed(size_m, 1) + " m";
    if (distance_m) m.away = whole(*distance_m) + " m";
  } else {
    m.size = whole(size_m * FEET_PER_METRE) + " ft";
    if (distance_m) m.away = whole(*distance_m * FEET_PER_METRE) + " ft";
  }
  return m;
}

std::string Spot::sentence(std::string_view units) const {
  Measures m = measures(units);
  std::string where = "a " + m.size + " patch";
  if (m.away && bearing) where += " about " + *m.away + " " + *bearing + " of the dock";
  if (kind == POOR_LOCK && strong_here && strong_yard) {
    return where + " rarely gets a strong satellite lock — " + whole(*strong_here * 100.0) +
           "% of readings here, against " + whole(*strong_yard * 100.0) + "% across the rest of the yard";
  }
  // Reads as 3 of its last 5 visits, but 5 of its 5 visits when all were bad.
  std::string text = where + " " + kind + " on " + std::to_string(bad_passes) + " of its " +
                     (passes > bad_passes ? "last " : "") + std::to_string(passes) + " visits";
  if (stopped != 0) text += " — the robot sat there without moving each time";
  return text;
}

AreaLookup area_lookup(std::vector<PlanRow> plan_rows) {
  // Stable, so of rows with equal times the last one given is the one found below.
  std::stable_sort(plan_rows.begin(), plan_rows.end(),
                   [](const PlanRow& a, const PlanRow& b) { return a.first < b.first; });
  return [rows = std::move(plan_rows)](double ts, double stale_after) -> std::optional<std::int64_t> {
    // Finds the latest row at or before ts: with rows at 10 and 20, 15 gives the row at 10, 20 the
    // row at 20, and 5 none.
    auto it =
        std::upper_bound(rows.begin(), rows.end(), ts, [](double t, const PlanRow& row) { return t < row.first; });
    if (it == rows.begin()) return std::nullopt;
    --it;
    if (ts - it->first > stale_after) return std::nullopt;
    return it->second;
  };
}

std::string bearing_from(double east, double north, double from_east, double from_north) {
  // East comes first in atan2, so angles run clockwise from north: due east is 90, due west is
  // -90, made 270 below.
  double angle = std::fmod(std::atan2(east - from_east, north - from_north) * 180.0 / M_PI, 360.0);
  if (angle < 0) angle += 360.0;
  // Half a sector is added so each 45 degree sector is centred on its direction: 350 becomes 12.5
  // and gets index 0, as 10 does.
  double turned = std::fmod(angle + 22.5, 360.0);
  auto index = static_cast<std::size_t>(std::floor(turned / 45.0)) % COMPASS.size();
  return std::string(COMPASS[index]);
}

std::vector<Spot> find(std::span<const Sample> samples, double cell_size, std::optional<Dock> dock,
                       const std::map<std::int64_t, std::string>* area_names, const std::vector<PlanRow>* plan_rows,
                       std::size_t limit) {
  std::optional<AreaLookup> lookup;
  if (plan_rows) lookup = area_lookup(*plan_rows);

  // 1. Binning, cells in order of first appearance.
  std::vector<CellSamples> cells;
  std::unordered_map<Key, std::size_t, KeyHash> index;
  std::vector<const Sample*> binned;
  for (const Sample& s : samples) {
    std::optional<Key> key = key_of(s, cell_size);
    if (!key) continue;
    // With plan rows, samples from times without a recent area are left out of the cells and of
    // the yard share alike.
    if (lookup && !(*lookup)(s.ts, AREA_STALE_AFTER_S)) continue;
    auto [it, added] = index.emplace(*key, cells.size());
    if (added) cells.push_back(CellSamples{*key, {}});
    cells[it->second].samples.push_back(&s);
    binned.push_back(&s);
  }

  // 2-7. Each cell judged on its visits.
  std::optional<double> yard_share = strong_share(binned);
  std::vector<BadCell> bad;
  for (const CellSamples& cell : cells) {
    if (std::optional<BadCell> judged = judge_cell(cell, yard_share)) bad.push_back(std::move(*judged));
  }

  // 8-9. Patches become spots.
  std::vector<Spot> spots;
  for (const auto& patch : patches(bad)) {
    spots.push_back(make_spot(patch, cell_size, dock, area_names, lookup ? &*lookup : nullptr));
  }

  // 10. Spots without shares first, then by share, then by size, all descending.
  std::stable_sort(spots.begin(), spots.end(), [](const Spot& a, const Spot& b) {
    bool a_plain = !a.strong_here && !a.strong_yard;
    bool b_plain = !b.strong_here && !b.strong_yard;
    if (a_plain != b_plain) return a_plain;
    if (a.share() != b.share()) return a.share() > b.share();
    return a.size_m > b.size_m;
  });
  if (spots.size() > limit) spots.resize(limit);
  return spots;
}

}  // namespace corvale::trouble
