/*
 * Pins the rules that sort a sample into a class and a cell, and those that turn sample times and
 * outages into a number of passes. The two time rules belong together: the part of a gap covered
 * by outages is taken off before the gap is compared with the limit.
 */
#include "analysis/grid_rules.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/error.h"

namespace analysis {
namespace {

TEST(FixClass, OnlyFixedAndFloatHaveClassesOfTheirOwn) {
  EXPECT_EQ(fix_class(4), FixClass::good);
  EXPECT_EQ(fix_class(5), FixClass::marginal);
  // Codes outside the known range, such as 9 and -1, count as bad and do not throw.
  for (std::int64_t code : {0, 1, 2, 3, 6, 9, -1}) EXPECT_EQ(fix_class(code), FixClass::bad) << code;
}

TEST(CellKey, ClosedAtTheLowEdgeOpenAtTheHigh) {
  struct Case {
    double x;
    std::int64_t ix;
  };
  // The index is rounded down, not towards zero: -0.1 / 2 gives -1. Truncation would give 0 and
  // merge the cells on both sides of the origin.
  const Case cases[] = {{2.0, 1}, {1.999, 0}, {0.0, 0}, {-0.1, -1}, {-2.0, -1}, {-2.0001, -2}, {1e6, 500000}};
  for (const Case& c : cases) {
    EXPECT_EQ(cell_key(c.x, 0.5, 2.0), (CellKey{c.ix, 0})) << c.x;
    EXPECT_EQ(cell_key(0.5, c.x, 2.0), (CellKey{0, c.ix})) << c.x;
  }
}

TEST(CellKey, PositionWithoutACellFailsClearly) {
  const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
  // The last two positions are finite, but their index does not fit in 64 bits: -1e19 lies below
  // the lowest value, about -9.2e18.
  for (auto [x, y, size] :
       {std::tuple{nan, 0.0, 2.0}, {0.0, inf, 2.0}, {1.0, 1.0, 0.0}, {1e300, 0.0, 2.0}, {0.0, -1e19, 1.0}}) {
    EXPECT_THROW(cell_key(x, y, size), AnalysisError) << x << " " << y << " " << size;
  }
  try {
    cell_key(nan, 1.0, 2.0);
    FAIL();
  } catch (const AnalysisError& e) {
    EXPECT_STREQ(e.what(),
                 "sample position (nan, 1.0) has no grid cell of 2.0 m: coordinates must be finite metres "
                 "within range");
    EXPECT_EQ(e.kind(), "analysis_error");
  }
}

TEST(OutageOverlap, SumsEachOutageWithoutMerging) {
  const std::vector<Outage> three = {{50, 120}, {150, 160}, {190, 300}};
  // 50..120 adds 20, 150..160 adds 10 and 190..300 adds 10 within 100..200.
  EXPECT_EQ(outage_overlap(100, 200, three), 40.0);
  EXPECT_EQ(outage_overlap(200, 100, three), 0.0);
  EXPECT_EQ(outage_overlap(100, 100, three), 0.0);
  EXPECT_EQ(outage_overlap(100, 200, {}), 0.0);
  // The shared 150..200 counts once for each outage.
  EXPECT_EQ(outage_overlap(100, 300, std::vector<Outage>{{100, 200}, {150, 250}}), 200.0);
  EXPECT_EQ(outage_overlap(0, 10, std::vector<Outage>{{20, 30}}), 0.0);
}

TEST(CountVisits, NetGapAboveTheLimitStartsAPass) {
  const std::vector<double> times = {0, 30, 100, 130, 500};
  // The gaps are 30, 70, 30 and 370; two exceed 60, which makes three passes.
  EXPECT_EQ(count_visits(times, 60), 3);
  // The outage takes 340 off the last gap of 370, and the remaining 30 starts no pass.
  EXPECT_EQ(count_visits(times, 60, std::vector<Outage>{{140, 480}}), 2);
  EXPECT_EQ(count_visits(times, 60, std::vector<Outage>{{350, 450}}), 3);
  EXPECT_EQ(count_visits(std::vector<double>{0, 60}, 60), 1);
  EXPECT_EQ(count_visits(std::vector<double>{0, 60.5}, 60), 2);
  EXPECT_EQ(count_visits({}, 60), 1);
}

TEST(CountVisits, OrderOfTimesDoesNotMatterAndNonFiniteFails) {
  std::vector<double> shuffled = {500, 0, 130, 30, 100};
  EXPECT_EQ(count_visits(shuffled, 60), 3);
  EXPECT_EQ(shuffled.front(), 500);  // the caller's list is left alone
  EXPECT_THROW(count_visits(std::vector<double>{0, std::nan("")}, 60), AnalysisError);
}

}  // namespace
}  // namespace analysis
