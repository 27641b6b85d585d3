#include "app/insight/homeward.h"

#include <gtest/gtest.h>

namespace corvale::homeward {
namespace {

const std::vector<Dock> DOCK = {{0.0, 0.0}};

// A robot going back and forth on the y axis between `far` and far - gain metres from the
// dock, one row every 2 s from `start` for `seconds`, six rows per traverse.
std::vector<Position> dithering(double start, double seconds, double far, double gain) {
  std::vector<Position> rows;
  for (int k = 0; k * 2.0 <= seconds; ++k) {
    const int m = k % 12 <= 6 ? k % 12 : 12 - k % 12;
    rows.push_back({start + k * 2.0, 0.0, far - gain * m / 6, 0, std::nullopt});
  }
  return rows;
}

TEST(HomewardStalls, ProgressGapsAndArrival) {
  struct Case {
    const char* name;
    std::vector<Position> leg;
    std::size_t stalls;
  };
  std::vector<Position> gapped = dithering(0, 360, 30, 0.9);
  gapped.erase(gapped.begin() + 50, gapped.begin() + 57);  // one gap of 16 s
  const Case cases[] = {
      {"0.9 m closer in six minutes is a stall", dithering(0, 360, 30, 0.9), 1},
      {"1.0 m closer is progress", dithering(0, 360, 30, 1.0), 0},
      {"a 16 s gap spoils the only window", gapped, 0},
      {"within 5 m of the dock it has arrived", dithering(0, 360, 5.5, 0.6), 0},
      {"too short a leg has no full window", dithering(0, 300, 30, 0.1), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(find_stalls(c.leg, DOCK).size(), c.stalls) << c.name;
  std::vector<Position> with_unplaced = dithering(0, 360, 30, 0.9);
  with_unplaced.insert(with_unplaced.begin() + 10, Position{19.5, std::nullopt, std::nullopt, 0, std::nullopt});
  EXPECT_EQ(find_stalls(with_unplaced, DOCK).size(), 1u);
  EXPECT_TRUE(find_stalls(dithering(0, 360, 30, 0.9), {}).empty());
}

TEST(HomewardStalls, OverlappingWindowsAreOneEpisode) {
  std::vector<Stall> stalls = find_stalls(dithering(0, 600, 30, 0.5), DOCK);
  ASSERT_EQ(stalls.size(), 1u);
  EXPECT_EQ(stalls[0].start_ts, 0);
  EXPECT_EQ(stalls[0].end_ts, 600);
  EXPECT_DOUBLE_EQ(stalls[0].gained_m, 0.5);
  EXPECT_NEAR(stalls[0].driven_m, 180 * 0.5 / 6, 1e-9);  // the largest window: 180 steps
}

TEST(HomewardStalls, TheSentenceInFeetAndMetres) {
  Stall stall{0, 360, 24, 0.2, 9, 1, 2};
  EXPECT_EQ(stall.sentence(), "Drove 79 ft in 6.0 minutes without getting closer to the dock, 30 ft short of it.");
  EXPECT_EQ(stall.sentence(false), "Drove 24 m in 6.0 minutes without getting closer to the dock, 9 m short of it.");
  Stall::Measures m = stall.measures();
  EXPECT_EQ(m.took, "6.0 minutes");
}

TEST(HomewardRuns, ALegOpensAfterTheFinishAndEndsAtTheCharger) {
  std::vector<Position> positions = dithering(1000, 400, 30, 0.5);
  positions.push_back({1402, 0.0, 0.5, CHARGING_STATE, std::nullopt});
  std::vector<homeward::Run> runs = find_runs(positions, {{900, PLAN_FINISHED}}, DOCK);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_TRUE(runs[0].arrived);
  EXPECT_TRUE(runs[0].struggled());
  EXPECT_EQ(runs[0].start_distance_m, 30);
  EXPECT_EQ(runs[0].end_ts, 1402);

  // A new job during the leg drops it; without a finish nothing opens.
  EXPECT_TRUE(find_runs(positions, {{900, PLAN_FINISHED}, {1200, 1}}, DOCK).empty());
  EXPECT_TRUE(find_runs(positions, {{900, 1}}, DOCK).empty());
  // A finish older than 900 s is no longer in force.
  EXPECT_TRUE(find_runs(positions, {{-1000, PLAN_FINISHED}}, DOCK).empty());
  // Still driving at the end: a run that did not arrive.
  std::vector<homeward::Run> open = find_runs(dithering(1000, 400, 30, 0.5), {{900, PLAN_FINISHED}}, DOCK);
  ASSERT_EQ(open.size(), 1u);
  EXPECT_FALSE(open[0].arrived);
}

TEST(HomewardLive, QuietWhileSettlingAndOnceTheStallIsOver) {
  const std::vector<PlanMark> finished = {{0, 3}, {100, PLAN_FINISHED}, {130, PLAN_FINISHED}};
  std::vector<Position> rows = dithering(100, 700, 30, 0.5);
  std::optional<Stall> now = stalled_now(rows, DOCK, 800, finished);
  ASSERT_TRUE(now.has_value());
  EXPECT_EQ(now->start_ts, 280);  // windows start only 180 s after the finish
  EXPECT_EQ(now->end_ts, 800);
  EXPECT_TRUE(stalled_now(rows, DOCK, 840, finished).has_value());
  EXPECT_FALSE(stalled_now(rows, DOCK, 841, finished).has_value());
  // During the first 180 s after the finish nothing is a stall yet.
  EXPECT_FALSE(
      stalled_now(dithering(100, 500, 30, 0.5), DOCK, 600, std::vector<PlanMark>{{420, PLAN_FINISHED}}).has_value());
  // Plan states read from the rows themselves when no marks are given.
  rows.front().plan_state = PLAN_FINISHED;
  EXPECT_TRUE(stalled_now(rows, DOCK, 800).has_value());
  rows.back().recharge_state = CHARGING_STATE;
  EXPECT_FALSE(stalled_now(rows, DOCK, 800).has_value());
}

}  // namespace
}  // namespace corvale::homeward
