/*
 * Checks the figures that a Cell and an RtkMap derive from their stored counts: fractions,
 * severity, centres, ordering, median and bounds. Cells come from `make_cell` with bad = samples -
 * good and, unless given, three visits, the lowest count that is no longer provisional. Empty
 * cells and maps are included because a plain division or a look at the first cell would fail on
 * them.
 */
#include "analysis/grid_types.h"

#include <vector>

#include <gtest/gtest.h>

#include "tests/analysis/cell_maker.h"

namespace analysis {
namespace {

using testing::make_cell;

TEST(CellSeverity, BoundariesAreInclusiveExceptClean) {
  struct Case {
    std::int64_t good, samples;
    double degraded;
    const char* severity;
  };
  // Three of four good degrades by exactly 0.25 and is already moderate; seven of nine gives about
  // 0.222 and is still occasional. A cell with no samples counts as fully degraded, so it is
  // severe.
  const Case cases[] = {
      {4, 10, 0.6, "severe"},     {6, 10, 0.4, "moderate"}, {3, 4, 0.25, "moderate"}, {10, 10, 0.0, "clean"},
      {9, 10, 0.1, "occasional"}, {0, 0, 1.0, "severe"},    {0, 5, 1.0, "severe"},    {7, 9, 2.0 / 9, "occasional"},
  };
  for (const Case& c : cases) {
    Cell x = make_cell(0, 0, c.samples, c.good);
    // Allows a few units in the last place, because a fraction such as 0.6 has no exact binary
    // form.
    EXPECT_DOUBLE_EQ(x.degraded_fraction(), c.degraded) << c.good << "/" << c.samples;
    EXPECT_EQ(x.severity(), c.severity) << c.good << "/" << c.samples;
  }
  EXPECT_EQ(make_cell(0, 0, 0, 0).good_fraction(), 0.0);
}

TEST(Cell, CentreProvisionalAndMeans) {
  Cell c = make_cell(-1, 2, 5, 5, 2);
  // The centre is (index + 0.5) * size: (-1 + 0.5) * 2 = -1, and (2 + 0.5) * 2 = 5.
  EXPECT_EQ(c.x(), -1.0);
  EXPECT_EQ(c.y(), 5.0);
  EXPECT_TRUE(c.provisional());
  EXPECT_FALSE(make_cell(0, 0, 5, 5, 3).provisional());
  c.means = {{"gga_hdop", 0.8}, {"slope", 3.5}};
  EXPECT_EQ(c.mean("slope"), 3.5);
  // An unknown name gives no value, which keeps it apart from a mean of zero.
  EXPECT_EQ(c.mean("altitude"), std::nullopt);
}

TEST(RtkMap, EmptyMapDerivesZeros) {
  RtkMap map{{}, 2.0, 0, 0};
  EXPECT_TRUE(map.degraded_cells().empty());
  EXPECT_TRUE(map.settled_cells().empty());
  EXPECT_TRUE(map.provisional_cells().empty());
  EXPECT_EQ(map.overall_good_fraction(), 0.0);
  EXPECT_EQ(map.median_visits(), 0.0);
  EXPECT_EQ(map.bounds(), (Bounds{0.0, 0.0, 0.0, 0.0}));
}

TEST(RtkMap, DegradedCellsWorstFirstThenMoreSamplesThenCellsOrder) {
  // a and b tie on fraction and samples: they keep their `cells` order; c has the same
  // fraction with more samples and goes first; d is worse; e is clean and left out.
  Cell a = make_cell(0, 0, 4, 2), b = make_cell(1, 0, 4, 2), c = make_cell(2, 0, 8, 4), d = make_cell(0, 1, 4, 0),
       e = make_cell(1, 1, 4, 4);
  RtkMap map{{a, b, c, d, e}, 2.0, 24, 0};
  std::vector<Cell> worst = map.degraded_cells();
  ASSERT_EQ(worst.size(), 4u);
  EXPECT_EQ(worst[0], d);
  EXPECT_EQ(worst[1], c);
  EXPECT_EQ(worst[2], a);
  EXPECT_EQ(worst[3], b);
}

TEST(RtkMap, MedianVisitsOddAndEven) {
  RtkMap odd{{make_cell(0, 0, 3, 3, 1), make_cell(1, 0, 3, 3, 3), make_cell(2, 0, 3, 3, 2)}, 2.0, 9, 0};
  EXPECT_EQ(odd.median_visits(), 2.0);
  RtkMap even{{make_cell(0, 0, 3, 3, 1), make_cell(1, 0, 3, 3, 2), make_cell(2, 0, 3, 3, 4), make_cell(3, 0, 3, 3, 3)},
              2.0,
              12,
              0};
  // Sorted, the visits are 1, 2, 3, 4, so the median is (2 + 3) / 2. The cells are given as 1, 2,
  // 4, 3: averaging the middle two unsorted would give 3.
  EXPECT_EQ(even.median_visits(), 2.5);
  EXPECT_EQ(even.settled_cells().size(), 2u);
  EXPECT_EQ(even.provisional_cells().front(), make_cell(0, 0, 3, 3, 1));
}

TEST(RtkMap, GoodFractionCountsKeptCellsOnlyAndBoundsJoinCentres) {
  RtkMap map{{make_cell(-2, 0, 4, 3), make_cell(3, -1, 6, 2)}, 2.0, 100, 7};
  // 3 + 2 good of 4 + 6 kept samples is 0.5; the map's total of 100 plays no part.
  EXPECT_EQ(map.overall_good_fraction(), 0.5);
  // The centres are (-3, 1) and (7, -1); the result reads low x, low y, high x, high y, without
  // the half cell around them.
  EXPECT_EQ(map.bounds(), (Bounds{-3.0, -1.0, 7.0, 1.0}));
}

}  // namespace
}  // namespace analysis
