/*
 * Checks how map cells with frequent obstacle readings are turned into lasting obstructions. find
 * keeps the cells that qualify, groups neighbours into features, merges features lying close
 * together and returns them with the most visited first. Each result can then describe itself in a
 * sentence.
 */
#include "app/insight/obstructions.h"

#include <gtest/gtest.h>

namespace corvale::obstructions {
namespace {

// The defaults for visits and samples are enough to qualify, so a case changes only what it is
// about. The share is a percentage.
analysis::Cell cell(std::int64_t ix, std::int64_t iy, double share, std::int64_t visits = 5, std::int64_t samples = 10,
                    double size = 1.0) {
  analysis::Cell c;
  c.ix = ix;
  c.iy = iy;
  c.size = size;
  c.samples = samples;
  c.visits = visits;
  c.means = {{"obstacle_near", share}};
  return c;
}

TEST(Obstructions, WhatQualifiesAndWhatGroups) {
  struct Case {
    const char* name;
    std::vector<analysis::Cell> cells;
    std::size_t features;
  };
  analysis::Cell no_reading = cell(1, 0, 0);
  no_reading.means.clear();
  // Each rejected cell sits beside one good cell. If it wrongly qualified, the pair would form a
  // feature and the count would be 1 instead of 0.
  const Case cases[] = {
      {"one cell is noise", {cell(0, 0, 80)}, 0},
      {"two diagonal cells are a feature", {cell(0, 0, 80), cell(1, 1, 80)}, 1},
      {"49.9 % does not qualify", {cell(0, 0, 80), cell(1, 0, 49.9)}, 0},
      {"three visits do not qualify", {cell(0, 0, 80), cell(1, 0, 80, 3)}, 0},
      {"no obstacle reading reads as 0", {cell(0, 0, 80), no_reading}, 0},
      {"two apart are two features", {cell(0, 0, 80), cell(0, 1, 80), cell(20, 20, 90), cell(21, 20, 90)}, 2},
  };
  for (const Case& c : cases) EXPECT_EQ(find(c.cells).size(), c.features) << c.name;
}

TEST(Obstructions, FeaturesCloseTogetherMerge) {
  // Widths 2 m each, centres 6 m apart: 6 - 2 = 4, close enough to be one object.
  std::vector<Obstruction> one =
      find(std::vector{cell(0, 0, 60), cell(1, 0, 60), cell(6, 0, 100, 7), cell(7, 0, 100, 7)});
  ASSERT_EQ(one.size(), 1u);
  // The centres are at 1 and 7, so the merged centre is 4. Visits take the larger of 5 and 7, not
  // the sum, as one visit may touch several cells.
  EXPECT_EQ(one[0].width_m, 6.0);
  EXPECT_EQ(one[0].cells, 4);
  EXPECT_EQ(one[0].visits, 7);
  EXPECT_EQ(one[0].east, 4.0);
  EXPECT_EQ(one[0].share, 80.0);
  // Weighted by samples the second centre moves to 7.1 m: 6.1 m apart, two features.
  std::vector<Obstruction> two =
      find(std::vector{cell(0, 0, 60), cell(1, 0, 60), cell(6, 0, 100, 7, 4), cell(7, 0, 100, 7, 6)});
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].visits, 7);  // most visits first
  // Cell centres 6.5 and 7.5 with 4 and 6 samples give (26 + 45) / 10 = 7.1.
  EXPECT_NEAR(two[0].east, 7.1, 1e-12);
}

TEST(Obstructions, TheSentence) {
  // 3 m is 9.8 ft, shown as 10, and 72.5 is shown as 72 because the half goes to the even number.
  Obstruction o{0, 0, 3, 6, 72.5, 3.0};
  EXPECT_EQ(o.stretch(), "10 ft");
  EXPECT_EQ(o.stretch(false), "3 m");
  EXPECT_EQ(o.sentence(),
            "Something has been in the way here on 6 separate visits — picked up on 72% of readings across a 10 ft "
            "stretch. If it is a car or a bin, moving it would help.");
}

TEST(Obstructions, CellsWithoutSamplesWeighEqually) {
  // With no samples the weights add up to zero and cannot be divided by, so plain averages are
  // expected: 2.5 and 3.5 give 3.0, and 80 and 60 give 70.
  std::vector<Obstruction> found = find(std::vector{cell(2, 4, 80, 5, 0), cell(3, 4, 60, 5, 0)});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].east, 3.0);
  EXPECT_EQ(found[0].north, 4.5);
  EXPECT_EQ(found[0].share, 70.0);
}

}  // namespace
}  // namespace corvale::obstructions
