#include "app/mapping/mapping_tracks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace corvale::mapping {
namespace {

using simplify::Point;

// A robot mowing lanes 2 m apart across its own yard, `east` metres from the origin: turns every
// 30 m, with a wiggle of 0.65 m every `wiggle` points, which the finer tolerance keeps and the
// coarser one drops.
std::vector<Point> lanes(double east, int points, int wiggle = 13) {
  std::vector<Point> out;
  for (int i = 0; i < points; ++i) {
    const int lane = i / 60;
    const double along = (lane % 2 ? 59 - i % 60 : i % 60) * 0.5;
    out.push_back({east + along, lane * 2.0 + (i % wiggle == 0 ? 0.65 : 0.0)});
  }
  return out;
}

simplify::Path joined(const std::vector<simplify::Path>& paths) {
  simplify::Path out;
  for (const simplify::Path& path : paths) {
    if (path.empty()) continue;
    if (!out.empty()) out.emplace_back(std::nullopt);
    out.insert(out.end(), path.begin(), path.end());
  }
  return out;
}

// Robots recording side by side take turns row by row; each keeps its own strokes, drawn as
// one track of its points would be.
TEST(RobotTracks, EachRobotIsThinnedAsItsOwnTrack) {
  const std::vector<Point> a = lanes(0.0, 5000);
  const std::vector<Point> b = lanes(150.0, 3000);
  RobotTracks tracks;
  for (std::size_t i = 0; i < a.size(); ++i) {
    tracks.add("A", a[i]);
    if (i < b.size()) tracks.add("B", b[i]);
  }
  ASSERT_EQ(tracks.robots().size(), 2u);
  EXPECT_EQ(tracks.robots()[0].serial, "A");
  EXPECT_EQ(tracks.path(4000), joined({simplify::thin_path(a, 4000), simplify::thin_path(b, 4000)}));
}

// Each robot alone stays within the budget at the finer tolerance, together they pass it: the
// joined path is every robot's at the coarser one. Tracks kept for that budget spend the finer
// tolerance on every robot, one that comes later too, and draw the same path.
TEST(RobotTracks, OneToleranceServesEveryRobot) {
  const std::vector<Point> a = lanes(0.0, 80000, 2);
  const std::vector<Point> b = lanes(150.0, 80000, 2);
  const std::size_t cap = simplify::point_cap(0);
  RobotTracks tracks;
  RobotTracks budgeted(cap);
  simplify::ThinnedTrack alone_a, alone_b;
  for (std::size_t i = 0; i < a.size(); ++i) {
    tracks.add("A", a[i]);
    tracks.add("B", b[i]);
    budgeted.add("A", a[i]);
    budgeted.add("B", b[i]);
    alone_a.add(a[i]);
    alone_b.add(b[i]);
  }
  ASSERT_LE(alone_a.points_at(0), cap);
  ASSERT_GT(alone_a.points_at(0) + alone_b.points_at(0), cap);
  ASSERT_LT(alone_a.points_at(1), alone_a.points_at(0)) << "the coarser tolerance keeps fewer";
  EXPECT_EQ(alone_a.path(0), simplify::thin_path(a, 0));
  simplify::Path want;
  alone_a.append_path(1, want);
  want.emplace_back(std::nullopt);
  alone_b.append_path(1, want);
  EXPECT_EQ(tracks.path(0), want);

  EXPECT_EQ(budgeted.path(0), want);
  budgeted.add("C", {900.0, 0.0});
  ASSERT_EQ(budgeted.robots().size(), 3u);
  for (const RobotTracks::Robot& robot : budgeted.robots()) {
    EXPECT_TRUE(robot.track.spent(0)) << robot.serial;
    EXPECT_TRUE(robot.track.settled()[0].empty()) << robot.serial;
    EXPECT_FALSE(robot.track.spent(1)) << robot.serial;
  }
  want.emplace_back(std::nullopt);
  want.emplace_back(Point{900.0, 0.0});
  EXPECT_EQ(budgeted.path(0), want);
  EXPECT_THROW(budgeted.path(100000), std::logic_error);

  // Restored, the whole is spent where one track is.
  std::vector<RobotTracks::Robot> restored;
  restored.push_back({"A", simplify::ThinnedTrack::restore(budgeted.robots()[0].track.state(), cap)});
  restored.push_back({"B", simplify::ThinnedTrack::restore(alone_b.state(), cap)});
  ASSERT_FALSE(restored[1].track.spent(0));
  RobotTracks again = RobotTracks::restore(std::move(restored), cap);
  EXPECT_TRUE(again.robots()[1].track.spent(0));
  EXPECT_ANY_THROW(RobotTracks::restore({{"A", simplify::ThinnedTrack()}}, cap)) << "a track of another budget";
}

TEST(RobotTracks, OneRobotIsItsOwnTrack) {
  RobotTracks tracks;
  simplify::ThinnedTrack alone;
  for (const Point& p : lanes(0.0, 4000)) {
    tracks.add("A", p);
    alone.add(p);
  }
  tracks.add("A", {500.0, 500.0});
  alone.add({500.0, 500.0});
  EXPECT_EQ(tracks.path(4000), alone.path(4000));
  EXPECT_TRUE(RobotTracks().path(4000).empty());

  std::vector<RobotTracks::Robot> twice;
  twice.push_back({"A", alone});
  twice.push_back({"A", alone});
  EXPECT_ANY_THROW(RobotTracks::restore(std::move(twice)));
}

}  // namespace
}  // namespace corvale::mapping
