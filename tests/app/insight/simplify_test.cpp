#include "app/insight/simplify.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "app/base/errors.h"

namespace corvale::simplify {
namespace {

std::vector<Point> line(std::size_t n, double step = 1.0, double north = 0.0) {
  std::vector<Point> points;
  for (std::size_t i = 0; i < n; ++i) points.push_back({static_cast<double>(i) * step, north});
  return points;
}

std::size_t points_in(const Path& path) {
  return static_cast<std::size_t>(std::count_if(path.begin(), path.end(), [](const auto& p) { return p.has_value(); }));
}

TEST(DpIndices, ShortRunsKeepEveryPoint) {
  EXPECT_TRUE(dp_indices({}, 0.5).empty());
  std::vector<Point> one = {{1, 1}};
  EXPECT_EQ(dp_indices(one, 0.5), (std::vector<std::size_t>{0}));
  std::vector<Point> two = {{1, 1}, {1, 1}};
  EXPECT_EQ(dp_indices(two, 0.5), (std::vector<std::size_t>{0, 1}));
}

TEST(DpIndices, KeepsOnlyCornersFurtherThanTheTolerance) {
  // A right angle with a 0.3 m bump on its first leg.
  std::vector<Point> run = {{0, 0}, {5, 0.3}, {10, 0}, {10, 5}, {10, 10}};
  EXPECT_EQ(dp_indices(run, 0.5), (std::vector<std::size_t>{0, 2, 4}));
  EXPECT_EQ(dp_indices(run, 0.2), (std::vector<std::size_t>{0, 1, 2, 4}));
}

TEST(DpIndices, CoincidentEndsMeasureFromTheEnd) {
  // A loop back to its start: the far point is measured from the start itself.
  std::vector<Point> loop = {{0, 0}, {0.2, 0}, {3, 3}, {0, 0}};
  EXPECT_EQ(dp_indices(loop, 0.5), (std::vector<std::size_t>{0, 2, 3}));
}

TEST(SimplifyRun, ChunkBoundariesAppearOnce) {
  std::vector<Point> run = line(3001);
  std::vector<Point> kept = simplify_run(run, 0.5);
  EXPECT_EQ(kept, (std::vector<Point>{{0, 0}, {1500, 0}, {3000, 0}}));
}

TEST(ThinPath, EmptyAndTinyPaths) {
  EXPECT_TRUE(thin_path({}, 100).empty());
  std::vector<Point> one = {{2, 3}};
  EXPECT_EQ(thin_path(one, 100), (Path{Point{2, 3}}));
  std::vector<Point> two = {{2, 3}, {2.5, 3}};
  EXPECT_EQ(thin_path(two, 100), (Path{Point{2, 3}, Point{2.5, 3}}));
}

TEST(ThinPath, AJumpBecomesOneBreakAndNoPathStartsWithOne) {
  std::vector<Point> points = line(10);
  for (Point p : line(10)) points.push_back({p.east + 14.0, 0});  // 5 m from the last point
  Path path = thin_path(points, 100);
  EXPECT_EQ(path, (Path{Point{0, 0}, Point{9, 0}, std::nullopt, Point{14, 0}, Point{23, 0}}));
}

TEST(ThinPath, LoneJumpingPointsNeverDoubleABreak) {
  std::vector<Point> points = {{0, 0}, {10, 0}, {20, 0}, {20.5, 0}};
  Path path = thin_path(points, 100);
  EXPECT_EQ(path, (Path{Point{0, 0}, std::nullopt, Point{10, 0}, std::nullopt, Point{20, 0}, Point{20.5, 0}}));
  EXPECT_TRUE(path.front().has_value());
  for (std::size_t i = 1; i < path.size(); ++i) EXPECT_FALSE(!path[i] && !path[i - 1]) << "double break at " << i;
}

// A zigzag between 0 and 0.6 m off a straight line: at 0.5 m nearly every corner is kept.
std::vector<Point> wiggle(std::size_t n) {
  std::vector<Point> points;
  for (std::size_t i = 0; i < n; ++i) points.push_back({static_cast<double>(i) * 0.5, i % 2 == 0 ? 0.0 : 0.6});
  return points;
}

TEST(ThinPath, AWiggleSurvivesWhileTheBudgetAllows) {
  std::vector<Point> points = wiggle(1000);
  Path path = thin_path(points, 100);
  EXPECT_GT(points_in(path), 950u);
  EXPECT_TRUE(std::any_of(path.begin(), path.end(), [](const auto& p) { return p && p->north == 0.6; }));
}

TEST(ThinPath, AWiggleIsFlattenedAtTheCoarserToleranceOverBudget) {
  // Over 120,000 points at 0.5 m, so the second try at 0.8 m flattens the wiggle.
  std::vector<Point> points = wiggle(150000);
  Path path = thin_path(points, 100);
  std::size_t kept = points_in(path);
  EXPECT_LT(kept, 1000u);
  EXPECT_GT(kept, 100u);  // still the chunk boundaries and the ends
  EXPECT_EQ(path.front(), Point(0, 0));
  EXPECT_EQ(path.back(), points.back());
}

TEST(ThinPath, StopsAtTheCeilingEvenWhenStillOverBudget) {
  // Every corner 1.2 m off: kept at 0.8 m, and 1.28 m would pass the 1.0 m ceiling.
  std::vector<Point> points;
  for (std::size_t i = 0; i < 130000; ++i) points.push_back({static_cast<double>(i) * 0.5, i % 2 == 0 ? 0.0 : 1.2});
  EXPECT_GT(points_in(thin_path(points, 100)), static_cast<std::size_t>(POINT_BUDGET));
}

// A drive of `n` points: straight stretches and turns with some jitter, jumps away and back now
// and then, and stretches where the jitter alone is over the tolerance.
std::vector<Point> drive(std::size_t n, std::uint32_t seed) {
  std::uint32_t state = seed;
  auto unit = [&state] {
    state = state * 1664525u + 1013904223u;
    return static_cast<double>(state >> 8) / static_cast<double>(1u << 24);
  };
  std::vector<Point> points;
  Point at{0, 0};
  double heading = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (unit() < 0.01) heading += 1.5 + unit();
    double jitter = (i / 700) % 3 == 2 ? 1.5 : 0.1;
    at = {at.east + 0.5 * std::cos(heading) + (unit() - 0.5) * jitter,
          at.north + 0.5 * std::sin(heading) + (unit() - 0.5) * jitter};
    if (unit() < 0.002) at.east += 6.0 + unit() * 20.0;  // a jump: the pen lifts
    points.push_back(at);
  }
  return points;
}

// The track must give thin_path's answer exactly, however the points arrive: all at once, one by
// one, or in pages that split chunks and runs anywhere, and saved and restored between pages.
TEST(ThinnedTrack, GivesThinPathsAnswerForEveryWayThePointsArrive) {
  for (std::uint32_t seed : {1u, 2u, 3u}) {
    std::vector<Point> points = drive(9000 + seed * 1777, seed);
    ThinnedTrack whole;
    whole.add(points);
    ThinnedTrack paged;
    std::size_t at = 0;
    for (std::size_t page : {1u, 1499u, 1u, 1500u, 3001u, 7u}) {
      paged.add(std::span(points).subspan(at, std::min(page, points.size() - at)));
      at = std::min(points.size(), at + page);
      paged = ThinnedTrack::restore(paged.state());
      std::vector<Point> so_far(points.begin(), points.begin() + static_cast<std::ptrdiff_t>(at));
      ASSERT_EQ(paged.path(4000), thin_path(so_far, 4000)) << "seed " << seed << " after " << at;
    }
    for (; at < points.size(); ++at) paged.add(points[at]);
    for (std::int64_t target : {0, 100, 4000, 70000}) {
      EXPECT_EQ(whole.path(target), thin_path(points, target)) << "seed " << seed;
      EXPECT_EQ(paged.path(target), thin_path(points, target)) << "seed " << seed;
    }
  }
  EXPECT_TRUE(ThinnedTrack().path(4000).empty());
}

TEST(ThinnedTrack, SettlesOnTheCoarserToleranceOverBudgetAsThinPathDoes) {
  std::vector<Point> points = wiggle(150000);
  points.push_back({points.back().east + 9.0, 0.0});  // one last jump
  ThinnedTrack track;
  track.add(points);
  Path path = track.path(100);
  EXPECT_LT(points_in(path), 1000u);
  EXPECT_EQ(path, thin_path(points, 100));
  // A budget that allows the wiggle keeps the finer thinning.
  EXPECT_EQ(track.path(100000), thin_path(points, 100000));
  EXPECT_GT(points_in(track.path(100000)), 140000u);
}

// Past its budget at the finer tolerance, a track drops the strokes there and keeps the count:
// it draws what a track that kept them draws, for any path within the budget, saved or not.
TEST(ThinnedTrack, SpendsAToleranceItsBudgetCanNeverChooseAgain) {
  std::vector<Point> points = wiggle(150000);
  const std::size_t budget = point_cap(100);
  ThinnedTrack kept;
  ThinnedTrack spent(budget);
  for (std::size_t at = 0; at < points.size(); at += 40000) {
    std::span<const Point> page = std::span(points).subspan(at, std::min<std::size_t>(40000, points.size() - at));
    kept.add(page);
    spent.add(page);
    spent = ThinnedTrack::restore(spent.state(), budget);
    ASSERT_EQ(spent.spent(0), kept.settled_points(0) > budget) << "after " << at + page.size();
    EXPECT_EQ(spent.path(100), kept.path(100));
  }
  ASSERT_GT(kept.points_at(0), budget);
  EXPECT_TRUE(spent.settled()[0].empty());
  EXPECT_EQ(spent.state().spent[0], kept.settled_points(0));
  EXPECT_EQ(spent.points_at(0), kept.points_at(0));
  EXPECT_FALSE(spent.spent(1)) << "the coarsest tolerance is never spent";
  EXPECT_EQ(spent.settled()[1], kept.settled()[1]);
  EXPECT_EQ(spent.path(0), thin_path(points, 0));
  EXPECT_THROW(spent.path(100000), std::logic_error) << "its budget is past";
  Path out;
  EXPECT_THROW(spent.append_path(0, out), std::logic_error);
  // A kept track restored for the budget spends at once.
  EXPECT_EQ(ThinnedTrack::restore(kept.state(), budget).state().spent, spent.state().spent);
}

TEST(ThinnedTrack, RefusesAStateItCouldNotHaveMade) {
  ThinnedTrack track;
  track.add(drive(5000, 4));
  ThinnedTrack::State good = track.state();
  EXPECT_EQ(ThinnedTrack::restore(good).path(4000), track.path(4000));

  ThinnedTrack::State other = good;
  other.tolerances = {0.5};
  other.settled.resize(1);
  EXPECT_THROW(ThinnedTrack::restore(other), ValueError);
  ThinnedTrack::State long_open = good;
  long_open.open = line(CHUNK + 1);
  EXPECT_THROW(ThinnedTrack::restore(long_open), ValueError);
  ThinnedTrack::State leading_break = good;
  leading_break.settled[0].insert(leading_break.settled[0].begin(), std::nullopt);
  EXPECT_THROW(ThinnedTrack::restore(leading_break), ValueError);
  ThinnedTrack::State spent_with_strokes = good;
  spent_with_strokes.spent[0] = 5;
  EXPECT_THROW(ThinnedTrack::restore(spent_with_strokes), ValueError);
  ThinnedTrack::State coarsest_spent = good;
  coarsest_spent.settled.back().clear();
  coarsest_spent.spent.back() = 5;
  EXPECT_THROW(ThinnedTrack::restore(coarsest_spent), ValueError);
  ThinnedTrack::State spent_missing = good;
  spent_missing.spent.pop_back();
  EXPECT_THROW(ThinnedTrack::restore(spent_missing), ValueError);
}

}  // namespace
}  // namespace corvale::simplify
