#include "app/insight/simplify.h"

#include <gtest/gtest.h>

#include <algorithm>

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

}  // namespace
}  // namespace corvale::simplify
