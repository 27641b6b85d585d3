/*
 * Checks how grid samples become map cells: their counts, means, passes and order, and the
 * AnalysisError that bad input raises. The BuildRtkMap tests hand whole row lists to
 * build_rtk_map(). The RtkMapBuilder tests drive the streamed builder by hand, which needs a fixed
 * order of calls: add() for the rows, recount() in time order if needs_time_order_pass() asks for
 * it, then finish(). The last test sends the same data through a second row type and expects an
 * equal map.
 */
#include "analysis/batch_grid.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/error.h"

namespace analysis {
namespace {

// The satellite count is fixed at 12, as the tests that use this helper are about times.
GridSample timed(double x, double y, std::int64_t status, double ts) { return GridSample(x, y, status, 12, ts); }

TEST(GridSample, CoreValuesAndAbsentExtras) {
  GridSample s(1.0, 2.0, 4);
  EXPECT_EQ(s.x(), 1.0);
  EXPECT_EQ(s.y(), 2.0);
  EXPECT_EQ(s.status(), 4);
  EXPECT_EQ(s.sat_num(), std::nullopt);
  EXPECT_EQ(s.ts(), std::nullopt);
  EXPECT_EQ(s.extra(0), std::nullopt);
  GridSample with(1.0, 2.0, 4, 9, 100.0, {0.5, std::nullopt});
  // Index 1 was passed without a value and index 2 was not passed at all; both read as absent, so
  // a short list of extras is no error.
  EXPECT_EQ(with.extra(0), 0.5);
  EXPECT_EQ(with.extra(1), std::nullopt);
  EXPECT_EQ(with.extra(2), std::nullopt);
}

TEST(BuildRtkMap, NoRowsGiveAnEmptyMapAtTheGivenSize) {
  RtkMap map = build_rtk_map(std::vector<GridSample>{}, {.cell_size = 1.5});
  EXPECT_EQ(map, (RtkMap{{}, 1.5, 0, 0}));
}

// The row without status adds nothing, not even its 30 satellites. The third row counts as a
// sample but reports no satellites, so the mean is (10 + 12) / 2 = 11.
TEST(BuildRtkMap, CountsFixClassesAndLeavesOutRowsWithoutStatus) {
  std::vector<GridSample> rows = {GridSample(0.5, 0.5, 4, 10), GridSample(0.5, 0.5, 5, 12), GridSample(0.5, 0.5, 1),
                                  GridSample(0.5, 0.5, std::nullopt, 30)};
  RtkMap map = build_rtk_map(rows);
  ASSERT_EQ(map.cells.size(), 1u);
  const Cell& c = map.cells[0];
  EXPECT_EQ(map.total_samples, 3);
  EXPECT_EQ((std::vector<std::int64_t>{c.samples, c.good, c.marginal, c.bad}), (std::vector<std::int64_t>{3, 1, 1, 1}));
  EXPECT_EQ(c.sat_num_mean, 11.0);
  EXPECT_EQ(c.visits, 1);  // no times: one pass
}

// Two samples fall short of the default minimum, which the three of the test above reach.
TEST(BuildRtkMap, SmallCellsAreSkippedButTheirSamplesCounted) {
  RtkMap map = build_rtk_map(std::vector<GridSample>{GridSample(0, 0, 4), GridSample(0, 0, 4)});
  EXPECT_TRUE(map.cells.empty());
  EXPECT_EQ(map.skipped_low_count, 1);
  EXPECT_EQ(map.total_samples, 2);
}

TEST(BuildRtkMap, PassesFromSortedTimesNetOfOutages) {
  std::vector<GridSample> rows = {timed(1, 1, 4, 200), timed(1, 1, 4, 0), timed(1, 1, 4, 10)};
  // Sorted, the times are 0, 10 and 200, and the gap of 190 s starts a second pass. The outage
  // below covers 185 s of that gap, from 10 to 195; the 5 s left are too few for a new pass.
  EXPECT_EQ(build_rtk_map(rows).cells.at(0).visits, 2);
  EXPECT_EQ(build_rtk_map(rows, {.outages = {{5, 195}}}).cells.at(0).visits, 1);
  // Untimed cells count one pass, so a stricter pass count leaves them out.
  RtkMap strict = build_rtk_map(std::vector<GridSample>(3, GridSample(0, 0, 4)), {.min_visits = 2});
  EXPECT_TRUE(strict.cells.empty());
  EXPECT_EQ(strict.skipped_low_count, 1);
}

// The streamed builder keeps no sample times: rows in any order, then the second pass in time
// order when it asks, give every cell the passes count_visits finds in all its times.
TEST(RtkMapBuilder, PassesOfRowsInAnyOrderMatchTheRuleOverAllTimes) {
  // A fixed seed gives the same rows on every run. The multiplication relies on unsigned
  // wrap-around, and the shift drops the low bits, which repeat soonest in such a generator.
  std::uint32_t state = 7;
  auto next = [&state](std::uint32_t below) {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % below;
  };
  // The first two overlap from 1200 to 1400. Together they cover 900 s, from 1000 to 1900; adding
  // their lengths would give 1100 s and could merge passes that are apart.
  const std::vector<Outage> outages = {{1000, 1400}, {1200, 1900}, {5000, 5030}};
  for (int round = 0; round < 20; ++round) {
    std::vector<GridSample> rows;
    for (int i = 0; i < 400; ++i) {
      // Mostly rising times, with stretches written late as a second robot's recorder does.
      double ts = i * 20.0 - (next(5) == 0 ? next(3000) : 0.0);
      rows.push_back(timed(next(4) + 0.5, next(3) + 0.5, 4, ts));
    }
    rows.push_back(GridSample(9.5, 9.5, 4));  // an untimed cell
    // One sample is enough here, so the untimed cell with its single row stays in the map and is
    // compared too.
    BuildOptions options{.cell_size = 1.0, .min_samples = 1, .outages = outages};
    RtkMapBuilder builder(options);
    for (const GridSample& row : rows) builder.add(row);
    // Pointers into `rows`, which must not grow from here on.
    std::vector<const GridSample*> by_time;
    for (const GridSample& row : rows) by_time.push_back(&row);
    // The untimed row sorts as -1 and can land among timed ones, since a late stretch may push
    // early times below zero.
    std::stable_sort(by_time.begin(), by_time.end(), [](const GridSample* a, const GridSample* b) {
      return a->ts().value_or(-1) < b->ts().value_or(-1);
    });
    if (builder.needs_time_order_pass()) {
      for (const GridSample* row : by_time) builder.recount(*row);
    }
    RtkMap map = builder.finish();
    // The expected passes are worked out anew for each cell from all its times. The untimed cell
    // hands count_visits an empty list and must agree with it as well.
    for (const Cell& cell : map.cells) {
      std::vector<double> times;
      for (const GridSample& row : rows) {
        if (row.ts() && cell_key(row.x(), row.y(), 1.0) == CellKey{cell.ix, cell.iy}) times.push_back(*row.ts());
      }
      EXPECT_EQ(cell.visits, count_visits(times, VISIT_GAP_S, outages)) << "round " << round;
    }
    // Streaming by hand and building in one call must agree on the whole map, not just on passes.
    EXPECT_EQ(map, build_rtk_map(rows, options));
  }
}

TEST(RtkMapBuilder, RefusesToFinishWithoutTheTimeOrderPassItNeeds) {
  RtkMapBuilder builder(BuildOptions{});
  builder.add(timed(1, 1, 4, 200));
  // A time earlier than the one before it in the same cell is what makes the second pass
  // necessary.
  builder.add(timed(1, 1, 4, 100));
  ASSERT_TRUE(builder.needs_time_order_pass());
  EXPECT_THROW(builder.finish(), AnalysisError);
  // The refused finish() leaves the builder usable: the pass can still start at 100, and only the
  // step back to 50 is refused.
  builder.recount(timed(1, 1, 4, 100));
  EXPECT_THROW(builder.recount(timed(1, 1, 4, 50)), AnalysisError);  // not in time order
}

// "never" has no value in any row and so gets no mean. "load" is (2 + 4) / 2 = 3, as the third
// row's list ends before it, and "slope" rests on its one value.
TEST(BuildRtkMap, MeansFollowTheExtraFieldOrderAndSkipUnreportedMetrics) {
  std::vector<GridSample> rows = {GridSample(0, 0, 4, std::nullopt, 1.0, {std::nullopt, 2.0, std::nullopt}),
                                  GridSample(0, 0, 4, std::nullopt, 2.0, {std::nullopt, 4.0, 1.0}),
                                  GridSample(0, 0, 4, std::nullopt, 3.0, {std::nullopt})};
  RtkMap map = build_rtk_map(rows, {.extra_fields = {"never", "load", "slope"}});
  const Cell& c = map.cells.at(0);
  EXPECT_EQ(c.sat_num_mean, std::nullopt);
  EXPECT_EQ(c.means, (std::vector<Mean>{{"load", 3.0}, {"slope", 1.0}}));
}

// Cells are ordered by iy first, then ix. At the default size x = 1.999 falls in column 0 and x =
// 2.0 in column 1, so an edge belongs to the higher cell.
TEST(BuildRtkMap, CellsComeRowByRowAndEdgesBelongAbove) {
  std::vector<GridSample> rows;
  for (auto [x, y] : {std::pair{0.5, 2.5}, {2.5, 0.5}, {0.5, 0.5}, {1.999, 4.5}, {2.0, 4.5}}) {
    // Three samples each, so that no cell is skipped for a low count.
    for (int i = 0; i < 3; ++i) rows.emplace_back(x, y, 4);
  }
  RtkMap map = build_rtk_map(rows);
  std::vector<std::pair<std::int64_t, std::int64_t>> keys;
  for (const Cell& c : map.cells) keys.emplace_back(c.ix, c.iy);
  EXPECT_EQ(keys, (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 0}, {1, 0}, {0, 1}, {0, 2}, {1, 2}}));
}

// A single NaN coordinate or infinite time throws instead of dropping that row, and a cell size
// that is not positive throws even without rows.
TEST(BuildRtkMap, BadInputFailsTheWholeBuild) {
  EXPECT_THROW(build_rtk_map(std::vector<GridSample>{GridSample(std::nan(""), 0, 4)}), AnalysisError);
  EXPECT_THROW(build_rtk_map(std::vector<GridSample>{GridSample(0, 0, 4, 1, INFINITY)}), AnalysisError);
  EXPECT_THROW(build_rtk_map(std::vector<GridSample>{}, {.cell_size = 0.0}), AnalysisError);
  EXPECT_THROW(build_rtk_map(std::vector<GridSample>{}, {.cell_size = -2.0}), AnalysisError);
}

// A stored row as a query answers it: values by column position, lined up with the grid's
// extra fields once per query, so a missing column fails before any row is read.
struct QueryColumns {
  QueryColumns(const std::vector<std::string>& names, const std::vector<std::string>& extra_fields) {
    auto find = [&](const std::string& name) {
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) return i;
      }
      throw AnalysisError("the query has no column " + name);
    };
    for (const std::string& field : extra_fields) extras.push_back(find(field));
  }
  // Positions in `names`, in the order of the extra fields.
  std::vector<std::size_t> extras;
};

// Offers the same accessors as GridSample, so build_rtk_map takes either. `columns` is not owned
// and must outlive the row.
struct StoredRow {
  const QueryColumns* columns;
  std::vector<std::optional<double>> values;  // x, y, rtk_status, rtk_sat_num, ts, then extras
  std::optional<double> x() const { return values[0]; }
  std::optional<double> y() const { return values[1]; }
  std::optional<std::int64_t> status() const {
    return values[2] ? std::optional<std::int64_t>(static_cast<std::int64_t>(*values[2])) : std::nullopt;
  }
  std::optional<double> sat_num() const { return values[3]; }
  std::optional<double> ts() const { return values[4]; }
  // `k` counts extra fields, not columns: with the names used below, extra(0) reads values[5].
  std::optional<double> extra(std::size_t k) const { return values[columns->extras[k]]; }
};

TEST(BuildRtkMap, StoredRowsAndSamplesGiveTheSameMap) {
  const std::vector<std::string> names = {"x", "y", "rtk_status", "rtk_sat_num", "ts", "gga_hdop"};
  QueryColumns columns(names, {"gga_hdop"});
  std::vector<StoredRow> stored;
  std::vector<GridSample> samples;
  // Twelve rows over four x values give each cell three samples, 160 s apart; x = 0 gets times 0,
  // 160 and 320. Status 5 falls on rows 0, 3, 6 and 9, one in each cell.
  for (int i = 0; i < 12; ++i) {
    double x = i % 4, ts = i * 40.0, hdop = 0.5 + i;
    std::int64_t status = i % 3 == 0 ? 5 : 4;
    stored.push_back({&columns, {x, 1.0, static_cast<double>(status), std::nullopt, ts, hdop}});
    samples.emplace_back(x, 1.0, status, std::nullopt, ts, std::vector<std::optional<double>>{hdop});
  }
  BuildOptions options{.cell_size = 1.0, .extra_fields = {"gga_hdop"}};
  EXPECT_EQ(build_rtk_map(stored, options), build_rtk_map(samples, options));
  EXPECT_EQ(build_rtk_map(stored, options).cells.size(), 4u);
  // The missing column is refused while the columns are lined up, with no row involved.
  EXPECT_THROW(QueryColumns(names, {"slope"}), AnalysisError);
}

}  // namespace
}  // namespace analysis
