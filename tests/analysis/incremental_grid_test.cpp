/*
 * Checks the grid that takes samples page by page, chiefly against build_rtk_map, which gets all
 * rows at once and must give an equal map. Passes are counted while rows arrive, so results depend
 * on what each cell remembers between calls and on which outages were known when a gap was
 * measured. Further tests save and restore the state in mid-stream, feed failing rows, and change
 * the outages during an add, from a row as well as from another thread.
 */
#include "analysis/incremental_grid.h"

#include <cmath>
#include <random>
#include <span>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/batch_grid.h"
#include "analysis/error.h"
#include "app/base/json_text.h"

namespace analysis {
namespace {

// Rows that differ in time alone, so they share one cell and the gaps between them decide the
// visits.
std::vector<GridSample> at_times(std::initializer_list<double> times) {
  std::vector<GridSample> rows;
  for (double t : times) rows.emplace_back(0.5, 0.5, 4, 12, t);
  return rows;
}

// The minimum of 1 keeps cells with one or two samples, which the default would leave out; `at`
// throws if there is no cell.
std::int64_t only_visits(const IncrementalGrid& grid) { return grid.to_rtk_map(1).cells.at(0).visits; }

TEST(IncrementalGrid, NewGridIsEmpty) {
  IncrementalGrid grid(GridOptions{.cell_size = 3.0});
  EXPECT_EQ(grid.to_rtk_map(), (RtkMap{{}, 3.0, 0, 0}));
  EXPECT_EQ(grid.last_ts(), std::nullopt);
  EXPECT_EQ(grid.total(), 0);
  EXPECT_THROW(IncrementalGrid(GridOptions{.cell_size = 0.0}), AnalysisError);
}

TEST(IncrementalGrid, PassesCountedOnTheFlyHoweverRowsAreSplit) {
  IncrementalGrid whole;
  whole.add(at_times({0, 30, 100}));
  IncrementalGrid split;
  split.add(at_times({0, 30}));
  // The second call can see the gap of 70 only if the cell remembers time 30 from the first.
  split.add(at_times({100}));
  EXPECT_EQ(only_visits(whole), 2);
  EXPECT_EQ(only_visits(split), 2);
  IncrementalGrid exact;
  // A gap equal to the limit of 60 does not start a pass.
  exact.add(at_times({0, 60}));
  EXPECT_EQ(only_visits(exact), 1);
}

TEST(IncrementalGrid, OutagesApplyToGapsMeasuredAfterTheyAreKnown) {
  // The outage covers 60 of the 70 seconds between 30 and 100, leaving a net gap of 10.
  IncrementalGrid from_start(GridOptions{.outages = {{35, 95}}});
  from_start.add(at_times({0, 30, 100}));
  EXPECT_EQ(only_visits(from_start), 1);

  IncrementalGrid before_third;
  before_third.add(at_times({0, 30}));
  before_third.set_outages({{35, 95}});
  before_third.add(at_times({100}));
  EXPECT_EQ(only_visits(before_third), 1);

  IncrementalGrid after_all;
  after_all.add(at_times({0, 30, 100}));
  after_all.set_outages({{35, 95}});
  // Passes already counted are not counted again, so the order of set_outages and add matters.
  EXPECT_EQ(only_visits(after_all), 2);
  EXPECT_EQ(after_all.outages(), (std::vector<Outage>{{35, 95}}));
}

TEST(IncrementalGrid, UntimedSamplesCountOnePass) {
  IncrementalGrid grid;
  grid.add(std::vector<GridSample>(3, GridSample(0, 0, 4)));
  // The state keeps 0 visits for a cell without times, and the map raises it to 1. Restoring
  // relies on this difference: a state with visits but no time is refused below.
  EXPECT_EQ(grid.state().buckets.at(0).visits, 0);
  EXPECT_EQ(grid.to_rtk_map().cells.at(0).visits, 1);
  // Three samples meet the first minimum, but one pass misses the second. Such a cell is counted
  // in skipped_low_count too.
  RtkMap strict = grid.to_rtk_map(3, 2);
  EXPECT_TRUE(strict.cells.empty());
  EXPECT_EQ(strict.skipped_low_count, 1);
}

TEST(IncrementalGrid, RowWithoutStatusChangesNothing) {
  IncrementalGrid grid;
  grid.add(std::vector<GridSample>{GridSample(0, 0, std::nullopt, 10, 5.0)});
  EXPECT_EQ(grid.total(), 0);
  // The row has a time, yet without a status even that must not be taken over.
  EXPECT_EQ(grid.last_ts(), std::nullopt);
  EXPECT_TRUE(grid.state().buckets.empty());
}

TEST(IncrementalGrid, LastTsOnlyGrowsAndALateOldRowStartsNoPass) {
  IncrementalGrid grid;
  grid.add(at_times({0, 500}));
  grid.add(at_times({100}));
  EXPECT_EQ(grid.last_ts(), 500.0);
  EXPECT_EQ(grid.state().buckets.at(0).visits, 2);
  // The cell remembers the time of the row added last, not the highest, while the grid's own
  // last_ts stays at 500.
  EXPECT_EQ(grid.state().buckets.at(0).last_ts, 100.0);
}

TEST(IncrementalGrid, ReadingTheMapLeavesTheGridAsItWas) {
  IncrementalGrid grid;
  grid.add(at_times({0, 10, 20}));
  RtkMap first = grid.to_rtk_map();
  EXPECT_EQ(grid.to_rtk_map(), first);
  grid.add(at_times({200}));
  EXPECT_EQ(grid.to_rtk_map().cells.at(0).samples, 4);
  EXPECT_EQ(grid.to_rtk_map().cells.at(0).visits, 2);
}

TEST(IncrementalGrid, AveragesAndSmallCells) {
  IncrementalGrid grid(GridOptions{.extra_fields = {"slope", "never"}});
  // Absent values stay out of both sum and count: satellites average (10 + 12) / 2 over three
  // samples. "never" gets no mean at all, and the cell at (9, 9) has two samples, below the
  // default minimum of three.
  grid.add(std::vector<GridSample>{GridSample(0, 0, 4, 10, 1.0, {2.0}), GridSample(0, 0, 4, 12, 2.0, {4.0}),
                                   GridSample(0, 0, 5, std::nullopt, 3.0), GridSample(9, 9, 4), GridSample(9, 9, 4)});
  RtkMap map = grid.to_rtk_map();
  ASSERT_EQ(map.cells.size(), 1u);
  EXPECT_EQ(map.cells[0].sat_num_mean, 11.0);
  EXPECT_EQ(map.cells[0].means, (std::vector<Mean>{{"slope", 3.0}}));
  EXPECT_EQ(map.skipped_low_count, 1);
  EXPECT_EQ(map.total_samples, 5);
}

TEST(IncrementalGrid, FailingRowCountsNowhereAndEarlierRowsStay) {
  IncrementalGrid grid;
  std::vector<GridSample> rows = {GridSample(0, 0, 4, 10, 1.0), GridSample(NAN, 0, 4, 10, 2.0),
                                  GridSample(0, 0, 4, 10, 3.0)};
  // `add` is not all or nothing: it stops at the NAN row, keeps the first and never counts the
  // third. Position and time must therefore be checked before a row changes any count.
  EXPECT_THROW(grid.add(rows), AnalysisError);
  EXPECT_EQ(grid.total(), 1);
  EXPECT_EQ(grid.last_ts(), 1.0);
  ASSERT_EQ(grid.state().buckets.size(), 1u);
  EXPECT_EQ(grid.state().buckets[0].samples, 1);
  EXPECT_THROW(grid.add(std::vector<GridSample>{GridSample(0, 0, 4, 10, NAN)}), AnalysisError);
  EXPECT_EQ(grid.total(), 1);
}

// A row that changes the grid's outages while the grid reads it, as the host-gap handler may.
struct SwappingRow {
  IncrementalGrid* grid;
  double t;
  bool swap;
  std::optional<double> x() const { return 0.5; }
  std::optional<double> y() const { return 0.5; }
  std::optional<std::int64_t> status() const { return 4; }
  std::optional<double> sat_num() const { return std::nullopt; }
  std::optional<double> ts() const {
    // This runs inside `add`, on the same thread. If `add` held a plain mutex while reading rows
    // and set_outages took it too, the test would hang.
    if (swap) grid->set_outages({{0, 1000}});
    return t;
  }
  std::optional<double> extra(std::size_t) const { return std::nullopt; }
};

TEST(IncrementalGrid, AddRunningKeepsTheOutagesItStartedWith) {
  IncrementalGrid grid;
  // The new outage would cover the whole gap from 0 to 100, so two visits prove that the old list
  // was still in use.
  grid.add(std::vector<SwappingRow>{{&grid, 0, true}, {&grid, 100, false}});
  EXPECT_EQ(only_visits(grid), 2);  // the new list came mid-call
  grid.add(std::vector<SwappingRow>{{&grid, 200, false}});
  EXPECT_EQ(only_visits(grid), 2);  // and applies from the next call
}

// Rows in time order over a few cells: runs of samples in one place, some equal times, some
// rows without time, status, satellites or extras.
std::vector<GridSample> random_rows(std::mt19937& rng, std::size_t n) {
  // The standard leaves the algorithm of this distribution to the library, so a seed gives the
  // same rows only with the same one.
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<GridSample> rows;
  double t = 1.7e9, x = 0, y = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (unit(rng) < 0.3) x = -7 + 14 * unit(rng), y = -7 + 14 * unit(rng);
    // Steps are multiples of half a second up to 74.5, on both sides of the gap limits used.
    // Halves are exact in a double at this size. One row in ten or more repeats the previous time.
    if (unit(rng) > 0.1) t += std::floor(unit(rng) * 150) / 2;
    // `p` is the chance that the value is absent, not that it is present.
    auto maybe = [&](double p, double v) { return unit(rng) < p ? std::nullopt : std::optional<double>(v); };
    std::optional<std::int64_t> status = unit(rng) < 0.05 ? std::nullopt : std::optional<std::int64_t>(1 + rng() % 5);
    std::optional<std::int64_t> sats = unit(rng) < 0.2 ? std::nullopt : std::optional<std::int64_t>(rng() % 30);
    rows.emplace_back(x, y, status, sats, maybe(0.1, t),
                      std::vector<std::optional<double>>{maybe(0.3, unit(rng)), maybe(0.9, 10 * unit(rng))});
  }
  return rows;
}

void add_in_random_pages(IncrementalGrid& grid, std::span<const GridSample> rows, std::mt19937& rng) {
  while (!rows.empty()) {
    // A page holds 0 to 39 rows, so `add` also gets empty pages, which must change nothing.
    std::size_t page = std::min<std::size_t>(rows.size(), rng() % 40);
    grid.add(rows.first(page));
    rows = rows.subspan(page);
  }
}

TEST(IncrementalGrid, PropertyEqualsTheBatchBuilderForAnyPageSplit) {
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    std::mt19937 rng(seed);
    std::vector<GridSample> rows = random_rows(rng, 600);
    double gap = seed % 2 ? 60.0 : 25.0, start = 1.7e9;
    // The first two outages overlap from 800 to 900, so both builders must count that stretch
    // twice. The list is given at construction, because the batch builder knows it for each gap.
    std::vector<Outage> outages = {
        {start + 500, start + 900}, {start + 800, start + 2000}, {start + 5000, start + 5100}};
    GridOptions grid_options{2.0, {"a", "b"}, gap, outages};
    IncrementalGrid grid(grid_options);
    add_in_random_pages(grid, rows, rng);
    // One grid is read with three pairs of limits, which also requires that reading leaves it
    // unchanged.
    for (auto [min_samples, min_visits] : {std::pair{1, 1}, {3, 1}, {2, 3}}) {
      BuildOptions batch{2.0, min_samples, {"a", "b"}, min_visits, gap, outages};
      ASSERT_EQ(grid.to_rtk_map(min_samples, min_visits), build_rtk_map(rows, batch)) << "seed " << seed;
    }
  }
}

TEST(IncrementalGrid, SavedAndRestoredStateContinuesIdentically) {
  std::mt19937 rng(7);
  std::vector<GridSample> rows = random_rows(rng, 800);
  // The cut after 500 rows leaves open cells behind, so the restored grid must continue passes
  // that began before the save.
  std::span<const GridSample> first = std::span(rows).first(500), rest = std::span(rows).subspan(500);
  GridOptions options{1.5, {"a", "b"}, 60.0, {{1.7e9 + 100, 1.7e9 + 400}}};
  IncrementalGrid straight(options), saved(options);
  straight.add(first);
  saved.add(first);
  std::string text = corvale::json_text::compact(grid_state_to_json(saved.state()));
  GridState read_back = grid_state_from_json(corvale::json_text::parse(text));
  EXPECT_EQ(read_back, saved.state());
  std::unique_ptr<IncrementalGrid> restored = IncrementalGrid::restore(read_back);
  straight.add(rest);
  restored->add(rest);
  // The state also shows running sums and each cell's last time, which a map does not reveal.
  EXPECT_EQ(restored->state(), straight.state());
  EXPECT_EQ(restored->to_rtk_map(), straight.to_rtk_map());
  // The 3 and the 1 must match the default minimums of to_rtk_map, or the two maps would differ.
  EXPECT_EQ(restored->to_rtk_map(), build_rtk_map(rows, {1.5, 3, {"a", "b"}, 1, 60.0, options.outages}));
}

TEST(IncrementalGrid, RestoreRefusesStatesNoGridCanHave) {
  IncrementalGrid grid(GridOptions{.extra_fields = {"a"}});
  grid.add(std::vector<GridSample>{GridSample(0, 0, 4, 9, 1.0, {1.0}), GridSample(4, 0, 5, 9, 2.0)});
  const GridState good = grid.state();
  EXPECT_EQ(IncrementalGrid::restore(good)->state(), good);
  struct Case {
    const char* what;
    void (*spoil)(GridState&);
  };
  // Each case breaks one rule that links the counts. "negative" sets good to 2 and bad to -1, so
  // the classes still add up to 1 sample and a check of the sum alone would pass it. "repeated
  // cell" moves the second bucket from ix 2 to 0, onto the first.
  const Case cases[] = {
      {"total", [](GridState& s) { s.total = 3; }},
      {"classes", [](GridState& s) { s.buckets[0].good = 2; }},
      {"negative", [](GridState& s) { s.buckets[0].bad = -1, s.buckets[0].good = 2; }},
      {"passes without time", [](GridState& s) { s.buckets[0].last_ts.reset(); }},
      {"time without passes", [](GridState& s) { s.buckets[1].visits = 0; }},
      {"extras", [](GridState& s) { s.buckets[1].extra_n.clear(); }},
      {"repeated cell", [](GridState& s) { s.buckets[1].ix = 0; }},
      {"cell size", [](GridState& s) { s.cell_size = NAN; }},
  };
  for (const Case& c : cases) {
    GridState spoilt = good;
    c.spoil(spoilt);
    EXPECT_THROW(IncrementalGrid::restore(spoilt), AnalysisError) << c.what;
  }
}

TEST(IncrementalGrid, SetOutagesFromAnotherThreadWhileAdding) {
  std::mt19937 rng(3);
  std::vector<GridSample> rows = random_rows(rng, 3000);
  IncrementalGrid grid;
  {
    // Outages far before the samples change nothing, so the result stays checkable.
    std::jthread gaps([&](std::stop_token stop) {
      // The windows start at 0 and move up a second per round, far from samples that begin at
      // 1.7e9. The jthread's destructor requests the stop and joins, so the map below is read
      // after the last change.
      for (double s = 0; !stop.stop_requested(); s += 1) grid.set_outages({{s, s + 1}, {s + 2, s + 3}});
    });
    // The row count must stay a multiple of 50, because subspan with a count past the end is
    // undefined.
    for (std::size_t i = 0; i < rows.size(); i += 50) grid.add(std::span(rows).subspan(i, 50));
  }
  EXPECT_EQ(grid.to_rtk_map(), build_rtk_map(rows));
}

}  // namespace
}  // namespace analysis
