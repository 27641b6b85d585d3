// Thinning of the driven path for drawing: Douglas-Peucker to a distance tolerance, in
// fixed-size chunks so a season of points costs linear passes, with a pen-up (an absent
// entry) wherever consecutive points jump further than PATH_BREAK_M. The point budget is
// soft: the tolerance is loosened up to MAX_SIMPLIFY_M, never past it. thin_path thins a
// whole path; ThinnedTrack gives the same path while the points arrive, holding the thinned
// strokes instead of every point. Pure functions, safe from any thread; nothing fails but
// ThinnedTrack::restore and a path asked past the track's budget.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "analysis/local_frame.h"

namespace corvale::simplify {

using Point = analysis::EastNorth;
// A thinned path: points, with std::nullopt at every break between strokes.
using Path = std::vector<std::optional<Point>>;

inline constexpr double PATH_BREAK_M = 4.0;
inline constexpr double PATH_SIMPLIFY_M = 0.5;
inline constexpr std::size_t CHUNK = 1500;
inline constexpr int ATTEMPTS = 6;
inline constexpr double COARSEN = 1.6;
inline constexpr double MAX_SIMPLIFY_M = 1.0;
inline constexpr std::int64_t POINT_BUDGET = 120000;
// The budget of a track that may be asked any target: it keeps the strokes of every tolerance.
inline constexpr std::size_t NO_BUDGET = std::numeric_limits<std::size_t>::max();

// The points a thinned path of about `target` points may hold before the tolerance is loosened.
std::size_t point_cap(std::int64_t target);

// Indices of the points Douglas-Peucker keeps at `tolerance`, ascending. Runs of at most
// two points keep every index. Iterative, so a long run cannot exhaust the call stack.
std::vector<std::size_t> dp_indices(std::span<const Point> run, double tolerance);

// One continuous run simplified chunk by chunk; neighbouring chunks share their boundary
// point, which appears once in the result.
std::vector<Point> simplify_run(std::span<const Point> run, double tolerance);

// The path thinned to about `target` points (at least POINT_BUDGET are allowed), with a
// break wherever a step exceeds PATH_BREAK_M. Never begins with a break nor holds two in a
// row; empty for an empty path.
Path thin_path(std::span<const Point> full, std::int64_t target);

// A driven path thinned as it grows: path(target) is thin_path(every point added, target),
// exactly, whatever the pieces the points came in. The thinning is fixed chunk by chunk, so
// the track keeps, for each tolerance thin_path may settle on, the strokes no later point can
// change, and the raw points of the one chunk still open (at most CHUNK + 1). A track is told
// its budget, the largest point_cap it will be asked: a tolerance whose settled points pass it
// can never be chosen again, as points only grow, so it is spent, its strokes dropped and only
// its count kept. Not synchronised: one owner adds and reads.
class ThinnedTrack {
 public:
  // What a saved track holds: the tolerances it was thinned at (thin_path's, in order), the
  // settled strokes per tolerance (none at a spent one), the points counted at each spent
  // tolerance (absent at the others), and the open chunk's raw points.
  struct State {
    std::vector<double> tolerances;
    std::vector<Path> settled;
    std::vector<std::optional<std::size_t>> spent;
    std::vector<Point> open;
  };

  explicit ThinnedTrack(std::size_t budget = NO_BUDGET);
  // Throws ValueError for a state made with other tolerances, or that no track could hold.
  // Spends at once what the state holds past `budget`.
  static ThinnedTrack restore(State state, std::size_t budget = NO_BUDGET);

  void add(const Point& point);
  void add(std::span<const Point> points);
  // Throws std::logic_error when point_cap(target) passes the budget: a spent tolerance could be due.
  Path path(std::int64_t target) const;
  State state() const;
  // The state's parts, without a copy.
  const std::vector<Path>& settled() const { return settled_; }
  const std::vector<Point>& open() const { return open_; }
  std::size_t budget() const { return budget_; }

  // What path() is made of, for paths joined from several tracks at one tolerance: the points
  // the path holds at tolerance `k` (an index into tolerances()), its length with the breaks,
  // and that path appended to `out`; the last two throw std::logic_error at a spent tolerance.
  std::size_t points_at(std::size_t k) const;
  std::size_t length_at(std::size_t k) const;
  void append_path(std::size_t k, Path& out) const;

  // The settled points at tolerance `k`, which never shrink; whether it is spent; spending it,
  // for an owner that joins tracks and knows the whole passed the budget there. The coarsest
  // tolerance is never spent: thin_path settles on it however many points it holds.
  std::size_t settled_points(std::size_t k) const { return points_[k]; }
  bool spent(std::size_t k) const { return spent_[k]; }
  void spend(std::size_t k);

  // The tolerances thin_path tries, in its order.
  static std::vector<double> tolerances();

 private:
  void settle_run();
  void settle_chunk();
  void spend_over_budget();

  std::size_t budget_;
  std::vector<double> tolerances_;
  std::vector<Path> settled_;        // per tolerance
  std::vector<std::size_t> points_;  // per tolerance: the points (not breaks) in settled_, spent or not
  std::vector<bool> spent_;          // per tolerance
  std::vector<Point> open_;          // the open run's points from its open chunk's first on
};

}  // namespace corvale::simplify
