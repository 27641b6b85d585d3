/*
 * Thins a driven path to a distance tolerance in two equivalent ways. thin_path has all the points
 * and repeats the whole pass at looser tolerances until the count fits its cap or no looser
 * tolerance is allowed. ThinnedTrack runs the same chunks at the same tolerances side by side as
 * points arrive, and picks a tolerance only in path(). Both rest on dp_indices and on the same
 * chunk and break rules, so a change to thin_once or simplify_run must be matched in add,
 * settle_run and settle_chunk.
 */
#include "app/insight/simplify.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "app/base/errors.h"

namespace corvale::simplify {
namespace {

// Distance from p to the line through a and b; to a itself when a and b coincide.
double line_distance(const Point& p, const Point& a, const Point& b) {
  double dx = b.east - a.east;
  double dy = b.north - a.north;
  double length = std::hypot(dx, dy);
  if (length == 0.0) return std::hypot(p.east - a.east, p.north - a.north);
  return std::abs(dx * (a.north - p.north) - dy * (a.east - p.east)) / length;
}

double step(const Point& a, const Point& b) { return std::hypot(b.east - a.east, b.north - a.north); }

std::size_t count_points(const Path& path) {
  return static_cast<std::size_t>(std::count_if(path.begin(), path.end(), [](const auto& p) { return p.has_value(); }));
}

// One pass over the whole path at one tolerance.
Path thin_once(std::span<const Point> full, double tolerance) {
  Path out;
  std::vector<Point> run;
  auto flush = [&] {
    for (const Point& p : simplify_run(run, tolerance)) out.emplace_back(p);
  };
  for (std::size_t i = 0; i < full.size(); ++i) {
    // Steps are measured between raw neighbours, not thinned ones, since a straight stroke may
    // keep points far more than PATH_BREAK_M apart.
    if (i > 0 && step(full[i - 1], full[i]) > PATH_BREAK_M) {
      flush();
      if (!out.empty() && out.back().has_value()) out.emplace_back(std::nullopt);
      run.clear();
    }
    run.push_back(full[i]);
  }
  flush();
  return out;
}

}  // namespace

std::size_t point_cap(std::int64_t target) {
  // A target of 10,000 gives 120,000, the floor; 100,000 gives 200,000; a negative target counts
  // as 0.
  return static_cast<std::size_t>(std::max(2 * std::max<std::int64_t>(target, 0), POINT_BUDGET));
}

std::vector<std::size_t> dp_indices(std::span<const Point> run, double tolerance) {
  std::size_t n = run.size();
  std::vector<std::size_t> all;
  if (n <= 2) {
    for (std::size_t i = 0; i < n; ++i) all.push_back(i);
    return all;
  }
  std::vector<bool> kept(n, false);
  kept.front() = kept.back() = true;
  // Pending index ranges stand in for recursion. A range splits at its farthest point and both
  // halves are examined again; the order they are popped in does not matter, because kept is read
  // out by index.
  std::vector<std::pair<std::size_t, std::size_t>> spans{{0, n - 1}};
  while (!spans.empty()) {
    auto [a, b] = spans.back();
    spans.pop_back();
    double worst_distance = -1.0;
    std::size_t worst = a;
    for (std::size_t i = a + 1; i < b; ++i) {
      double d = line_distance(run[i], run[a], run[b]);
      if (d > worst_distance) {  // strictly greater: the first point wins ties
        worst_distance = d;
        worst = i;
      }
    }
    if (worst == a || worst_distance <= tolerance) continue;
    kept[worst] = true;
    spans.emplace_back(a, worst);
    spans.emplace_back(worst, b);
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (kept[i]) all.push_back(i);
  }
  return all;
}

std::vector<Point> simplify_run(std::span<const Point> run, double tolerance) {
  std::vector<Point> out;
  for (std::size_t start = 0; start < run.size(); start += CHUNK) {
    // One point beyond CHUNK is taken so that neighbours share it: 1,501 points give chunk 0 to
    // 1500, whose last point is dropped, then a chunk holding point 1500 alone.
    std::span<const Point> chunk = run.subspan(start, std::min(CHUNK + 1, run.size() - start));
    std::vector<std::size_t> kept = dp_indices(chunk, tolerance);
    bool final_chunk = start + CHUNK >= run.size();
    // The next chunk starts with this one's last point.
    if (!final_chunk && !kept.empty()) kept.pop_back();
    for (std::size_t i : kept) out.push_back(chunk[i]);
  }
  return out;
}

Path thin_path(std::span<const Point> full, std::int64_t target) {
  std::size_t cap = point_cap(target);
  double tolerance = PATH_SIMPLIFY_M;
  Path out;
  for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
    out = thin_once(full, tolerance);
    // With the present constants 0.5 m is tried, then 0.8 m; 1.28 m would pass the 1.0 m limit, so
    // the 0.8 m result is returned even when it is over the cap.
    if (count_points(out) <= cap || tolerance * COARSEN > MAX_SIMPLIFY_M) break;
    tolerance *= COARSEN;
  }
  return out;
}

// ---- ThinnedTrack ----
// Mirrors thin_once: a run ends at a jump, and a chunk of CHUNK + 1 points is settled as soon as
// it is whole, since simplify_run treats it the same however long its run goes on.

std::vector<double> ThinnedTrack::tolerances() {
  std::vector<double> list{PATH_SIMPLIFY_M};
  while (list.size() < static_cast<std::size_t>(ATTEMPTS) && list.back() * COARSEN <= MAX_SIMPLIFY_M) {
    list.push_back(list.back() * COARSEN);
  }
  return list;
}

// tolerances_ must stay declared before the per-tolerance vectors, since members are initialised
// in declaration order and the others take its size.
ThinnedTrack::ThinnedTrack(std::size_t budget)
    : budget_(budget),
      tolerances_(tolerances()),
      settled_(tolerances_.size()),
      points_(tolerances_.size(), 0),
      spent_(tolerances_.size(), false) {}

ThinnedTrack ThinnedTrack::restore(State state, std::size_t budget) {
  ThinnedTrack track(budget);
  const std::size_t n = track.tolerances_.size();
  // Equality is exact, so a saved state has to carry these doubles without rounding.
  if (state.tolerances != track.tolerances_) throw ValueError("the track was thinned at other tolerances");
  if (state.settled.size() != n || state.spent.size() != n) {
    throw ValueError("the track has one thinning per tolerance");
  }
  if (state.spent.back()) throw ValueError("the track's coarsest thinning is spent");
  if (state.open.size() > CHUNK) throw ValueError("the track's open chunk is longer than a chunk");
  for (std::size_t k = 0; k < n; ++k) {
    const Path& settled = state.settled[k];
    if (state.spent[k]) {
      if (!settled.empty()) throw ValueError("the track keeps strokes at a spent thinning");
      track.points_[k] = *state.spent[k];
      track.spent_[k] = true;
      continue;
    }
    for (std::size_t i = 0; i < settled.size(); ++i) {
      bool doubled = i > 0 && !settled[i] && !settled[i - 1];
      // A break at the very end is allowed, as settle_run leaves one there before the next run's
      // points settle.
      if ((i == 0 && !settled[i]) || doubled) throw ValueError("the track's strokes have a misplaced break");
    }
    track.points_[k] = count_points(settled);
  }
  track.settled_ = std::move(state.settled);
  track.open_ = std::move(state.open);
  track.spend_over_budget();
  return track;
}

void ThinnedTrack::spend(std::size_t k) {
  // points_ is left alone because path() still compares the count of a spent tolerance with its
  // cap.
  if (k + 1 >= tolerances_.size() || spent_[k]) return;
  spent_[k] = true;
  Path().swap(settled_[k]);  // the memory itself goes, not only the points
}

// Settled points only: the open chunk's may still fall when the chunk is settled.
void ThinnedTrack::spend_over_budget() {
  for (std::size_t k = 0; k + 1 < tolerances_.size(); ++k) {
    if (points_[k] > budget_) spend(k);
  }
}

void ThinnedTrack::add(const Point& point) {
  // Checked before the push, so the point after a jump opens the new run. settle_chunk leaves its
  // last point in open_, so a jump right after a full chunk is noticed too.
  if (!open_.empty() && step(open_.back(), point) > PATH_BREAK_M) settle_run();
  open_.push_back(point);
  if (open_.size() == CHUNK + 1) settle_chunk();
}

void ThinnedTrack::add(std::span<const Point> points) {
  for (const Point& point : points) add(point);
}

// The run ended at a jump: its open chunk is its last, kept whole, and the pen lifts.
void ThinnedTrack::settle_run() {
  for (std::size_t k = 0; k < tolerances_.size(); ++k) {
    Path& settled = settled_[k];
    std::vector<std::size_t> kept = dp_indices(open_, tolerances_[k]);
    // Counted even at a spent tolerance, to keep points_ equal to what thin_once would have
    // counted.
    points_[k] += kept.size();
    if (spent_[k]) continue;
    for (std::size_t i : kept) settled.emplace_back(open_[i]);
    if (!settled.empty() && settled.back().has_value()) settled.emplace_back(std::nullopt);
  }
  open_.clear();
  spend_over_budget();
}

// A whole chunk of a run that goes on: all but its last point, which opens the next chunk.
void ThinnedTrack::settle_chunk() {
  for (std::size_t k = 0; k < tolerances_.size(); ++k) {
    std::vector<std::size_t> kept = dp_indices(open_, tolerances_[k]);
    // dp_indices keeps both ends, so the entry removed is the shared point; it is counted and
    // stored with the next chunk.
    kept.pop_back();
    points_[k] += kept.size();
    if (spent_[k]) continue;
    for (std::size_t i : kept) settled_[k].emplace_back(open_[i]);
  }
  open_.erase(open_.begin(), open_.end() - 1);
  spend_over_budget();
}

Path ThinnedTrack::path(std::int64_t target) const {
  const std::size_t cap = point_cap(target);
  // A spent tolerance holds more than budget_ points, so with a cap within the budget the loop
  // below steps past it and append_path finds its strokes in place.
  if (cap > budget_) throw std::logic_error("the track was thinned for a smaller budget than this path's");
  std::size_t k = 0;
  while (k + 1 < tolerances_.size() && points_at(k) > cap) ++k;
  Path out;
  out.reserve(length_at(k));
  append_path(k, out);
  return out;
}

std::size_t ThinnedTrack::points_at(std::size_t k) const { return points_[k] + dp_indices(open_, tolerances_[k]).size(); }

std::size_t ThinnedTrack::length_at(std::size_t k) const {
  if (spent_[k]) throw std::logic_error("a spent thinning has no path");
  return settled_[k].size() + dp_indices(open_, tolerances_[k]).size();
}

void ThinnedTrack::append_path(std::size_t k, Path& out) const {
  if (spent_[k]) throw std::logic_error("a spent thinning has no path");
  out.insert(out.end(), settled_[k].begin(), settled_[k].end());
  for (std::size_t i : dp_indices(open_, tolerances_[k])) out.emplace_back(open_[i]);
}

ThinnedTrack::State ThinnedTrack::state() const {
  std::vector<std::optional<std::size_t>> spent(tolerances_.size());
  for (std::size_t k = 0; k < spent.size(); ++k) {
    // Only spent tolerances need their count saved; restore recounts the others from their
    // strokes.
    if (spent_[k]) spent[k] = points_[k];
  }
  return State{tolerances_, settled_, std::move(spent), open_};
}

}  // namespace corvale::simplify
