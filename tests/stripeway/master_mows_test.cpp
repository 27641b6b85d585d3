/*
 * Feeds hand-built and random streams of sample rows to master_completions, master_departures and
 * master_mows, and compares the times they report with the times of the rows expected to fire.
 * SampleStream spaces rows one second apart, so a row index or a noted next_ts() names one exact
 * completion time. The scenario table fixes the counting rules with worked areas. The two random
 * tests take a single pass over a season as the reference and require the same completions from
 * batches chained through MowState. Those batches leave no gap between them, since a skipped row
 * could hold growth or a departure.
 */
#include "stripeway/master_mows.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "stripeway/errors.h"
#include "tests/stripeway/sample_stream.h"

namespace stripeway {
namespace {

// Some rows below spell this zone as 3.0 or "3" to test conversion, so those literals must change
// together with the constant.
constexpr std::int64_t MASTER = 3;

// Turns ratios into master rows with a total of 100, so 0.6 becomes 60 of 100. nullopt becomes a
// null done with total 0, a row from which no ratio can be formed.
SampleStream progress(std::initializer_list<std::optional<double>> ratios) {
  SampleStream s;
  for (std::optional<double> r : ratios)
    s.row(MASTER, nullptr, r ? Value(*r * 100.0) : Value(), r ? Value(100.0) : Value(0.0));
  return s;
}

TEST(MasterCompletions, FiresOncePerArmingAtTheLine) {
  struct Case {
    const char* name;
    SampleStream rows;
    CompletionLines lines;
    std::vector<std::size_t> fired;  // row indexes
  };
  SampleStream no_total;
  // Null, zero and negative totals each make a row unusable, so the 99s at index 1 and 2 do not
  // fire. Index 3 has a total but a null done, which reads as 0 of 100 and arms; index 4 then
  // fires.
  no_total.row(MASTER, nullptr, 10.0, nullptr).row(MASTER, nullptr, 99.0, 0.0).row(MASTER, nullptr, 99.0, -5.0);
  no_total.row(MASTER, nullptr, nullptr, 100.0).row(MASTER, nullptr, 99.0, 100.0);
  // With arm_below 0.98 and complete_at 0.5 the ratio 0.7 meets both tests; it arms without
  // firing, so the completion falls on index 1. The seasonal case shows that the line is
  // inclusive: 0.74 is short, 0.75 fires, and 0.9 stays silent without a new arming.
  const Case cases[] = {
      {"twice", progress({0.1, 0.6, 0.99, 1.0, 0.3, 0.99}), {}, {2, 5}},
      {"never armed", progress({0.6, 0.99}), {}, {}},
      {"rows without a total are passed over", progress({0.1, std::nullopt, 0.99}), {}, {2}},
      {"a null done counts as nothing done, which arms", std::move(no_total), {}, {4}},
      {"arming is tested first", progress({0.7, 0.99}), {.arm_below = 0.98, .complete_at = 0.5}, {1}},
      {"the seasonal line", progress({0.2, 0.74, 0.75, 0.9}), {.complete_at = 0.75}, {2}},
  };
  for (const Case& c : cases) {
    std::vector<double> want;
    for (std::size_t i : c.fired) want.push_back(c.rows.ts_of(i));
    EXPECT_EQ(master_completions(c.rows.rows(), c.lines), want) << c.name;
  }
}

TEST(MasterDepartures, AreTheFirstRowsElsewhereAfterEachStay) {
  SampleStream s;
  // Index 6 has no zone, so the second stay ends at index 7 and not before. Indexes 8 and 9 give
  // the master as 3.0 and "3"; both must read as zone 3, or the third stay and its departure at
  // index 10 would be lost.
  s.row(MASTER).row(MASTER).other(9).other(4).no_zone().row(MASTER).no_zone().other(4).row(3.0).row("3").other();
  EXPECT_EQ(master_departures(s.rows(), MASTER), (std::vector<double>{s.ts_of(2), s.ts_of(7), s.ts_of(10)}));
  EXPECT_TRUE(master_departures(s.rows(), 5).empty());
}

// One call of master_mows: `state` goes in, while cut, counted and on_master are the state
// expected back. The cut is area not yet credited to a completion, so it returns to 0 when a mow
// counts and keeps its sum when a visit falls short.
struct MowCase {
  const char* name;
  SampleStream rows;
  MowOptions options;
  MowState state;
  std::vector<double> completions;
  double cut;
  bool counted;
  bool on_master;
};

// The stream with the time of the row about to be added noted in `at`.
SampleStream& mark(SampleStream& s, std::vector<double>& at) {
  at.push_back(s.next_ts());
  return s;
}

std::vector<MowCase> mow_cases() {
  std::vector<MowCase> cases;
  {
    SampleStream s;
    // Growth between neighbouring rows is summed: 3 + 3, then 2 from 20 to 22, which makes 8. The
    // dropped jump still moves the base to 20, otherwise the last row would be measured from 6.
    s.row(MASTER, 0.0).row(MASTER, 3.0).row(MASTER, 6.0).row(MASTER, 20.0).row(MASTER, 22.0);
    cases.push_back(
        {"cut 8 from 0, 3, 6, 20, 22: the jump of 14 adds nothing", std::move(s), {}, {}, {}, 8.0, false, true});
  }
  // A size of 0 is treated like a missing one, so both fall back to the fixed need of 50. The
  // stream is the same each time: 31 rows make 30 steps of 5, or 150, which passes 50 but not half
  // of 400.
  for (std::optional<double> size :
       {std::optional<double>(400.0), std::optional<double>(), std::optional<double>(0.0)}) {
    SampleStream s;
    std::vector<double> at;
    s.mow(MASTER, 31, 0, 5, 0.2, 0.9);  // 150 cut
    mark(s, at).other();
    bool big = size && *size > 0;
    cases.push_back({big ? "need 200 of a zone of 400: 150 is short" : "need 50 without a size",
                     std::move(s),
                     {.area_size = size},
                     {},
                     big ? std::vector<double>{} : at,
                     big ? 150.0 : 0.0,
                     !big,
                     false});
  }
  {
    SampleStream s;
    std::vector<double> at;
    s.mow(MASTER, 50, 0, 5, 0.2, 0.9);
    mark(s, at).row(MASTER, 250.0, 99.0, 100.0);                         // 250 cut, armed, at the line
    // The finished area stays at 250 here, so the cut remains 0 after the count while the progress
    // arms and reaches the line a second time.
    s.mow(MASTER, 3, 250, 0, 0.3, 0.3).row(MASTER, 250.0, 99.0, 100.0);  // re-armed in the same visit
    cases.push_back({"counted at the line once per visit", std::move(s), {.area_size = 400}, {}, at, 0.0, true, true});
  }
  {
    SampleStream s;
    std::vector<double> at;
    // 53 rows make 52 steps of 5, or 260, above the need of 200. Progress stops at 0.9, so the
    // completion takes the time of the first row elsewhere, and `counted` stays true after the
    // visit has ended.
    s.mow(MASTER, 53, 0, 5, 0.1, 0.9);  // 260 cut, never at the line
    mark(s, at).other().other(4);
    cases.push_back({"counted at departure", std::move(s), {.area_size = 400}, {}, at, 0.0, true, false});
  }
  {
    SampleStream s;
    std::vector<double> at;
    s.mow(MASTER, 25, 0, 5, 0.2, 0.99).other();  // 120 at the line, then away: too little
    // The step from 120 to 500 between the visits is too large to count, so only 18 steps of 5 are
    // added. 120 + 90 = 210 passes the need of 200 on the second departure.
    s.mow(MASTER, 19, 500, 5, 0.1, 0.5);         // 90 more on the second visit
    mark(s, at).other();
    cases.push_back({"cut summed over two visits", std::move(s), {.area_size = 400}, {}, at, 0.0, true, false});
  }
  {
    SampleStream s;
    // The first stretch ends at 95 and the second starts at 100, so the step of 5 across the
    // null-zone rows counts too: 95 + 5 + 95 = 195. If those rows broke the chain the sum would be
    // 190.
    s.mow(MASTER, 20, 0, 5, 0.1, 0.3).no_zone().no_zone().mow(MASTER, 20, 100, 5, 0.3, 0.5);
    cases.push_back({"null-zone rows neither end the visit nor break the chain",
                     std::move(s),
                     {.area_size = 1000},
                     {},
                     {},
                     195.0,
                     false,
                     true});
  }
  {
    SampleStream s;
    s.mow(MASTER, 6, 0, 3, 0.1, 0.2);
    // The finished areas are 0, 3, 6, 9, 12 and 15, and cut_ts points at the 6. The three later
    // rows add 3 each to the 100 carried in. The old rows still have to supply the base of 6, or
    // the first new row would have nothing to grow from.
    MowState state{.cut = 100.0, .cut_ts = s.ts_of(2)};
    cases.push_back({"rows up to cut_ts add nothing, the next adds its growth over them",
                     std::move(s),
                     {},
                     state,
                     {},
                     109.0,
                     false,
                     true});
  }
  {
    SampleStream s;
    std::vector<double> at;
    // 10 to 8 adds nothing but lowers the base, so 8 to 9 adds 1; the repeated 9 adds 0 and the
    // last step adds 5, giving 6.
    s.row(MASTER, 10.0).row(MASTER, 8.0).row(MASTER, 9.0).row(MASTER, 9.0).row(MASTER, 9.0 + 5.0);
    cases.push_back({"a fall adds nothing, growth up to 5 counts", std::move(s), {}, {}, {}, 6.0, false, true});
  }
  {
    SampleStream s(false);
    s.mow(MASTER, 40, 0, 5, 0.1, 0.99).other();
    cases.push_back({"no finished column: nothing is ever cut", std::move(s), {}, {}, {}, 0.0, false, false});
  }
  {
    SampleStream s;
    std::vector<double> at;
    // Progress from 0.6 to 0.7 neither arms nor reaches the line, so the count can come from
    // leaving alone: 40 + 20 = 60, above the 50 needed without a size.
    s.mow(MASTER, 5, 0, 5, 0.6, 0.7);  // 20 more on top of the 40 carried in
    mark(s, at).other();
    cases.push_back({"a visit carried into the call counts on leaving",
                     std::move(s),
                     {},
                     MowState{.on_master = true, .cut = 40.0},
                     at,
                     0.0,
                     true,
                     false});
  }
  {
    SampleStream s;
    // 95 would be enough for the need of 50, but the visit came in as counted. The cut is kept in
    // the returned state instead of being cleared.
    s.mow(MASTER, 20, 0, 5, 0.6, 0.7).other();
    cases.push_back({"a visit already counted counts no more",
                     std::move(s),
                     {},
                     MowState{.on_master = true, .counted = true},
                     {},
                     95.0,
                     true,
                     false});
  }
  return cases;
}

TEST(MasterMows, TheScenarios) {
  for (MowCase& c : mow_cases()) {
    MasterMows got = master_mows(c.rows.rows(), MASTER, c.options, c.state);
    EXPECT_EQ(got.completions, c.completions) << c.name;
    EXPECT_DOUBLE_EQ(got.state.cut, c.cut) << c.name;
    EXPECT_EQ(got.state.counted, c.counted) << c.name;
    EXPECT_EQ(got.state.on_master, c.on_master) << c.name;
    // The returned cut_ts is the time of the last row read, whatever its zone and even without a
    // finished column. A later call relies on it to tell rows already summed from new ones.
    EXPECT_EQ(got.state.cut_ts, c.rows.ts_of(c.rows.rows().size() - 1)) << c.name;
  }
}

TEST(MasterMows, ColumnsAndValuesTheDetectorsCannotRead) {
  auto rows_of = [](std::vector<std::string> names, std::vector<Value> values) {
    return std::vector<Row>{Row(std::make_shared<Columns>(std::move(names)), std::move(values))};
  };
  // Returns the failure as text so that kind and message are compared at once. An exception of
  // another type passes through and fails the test.
  auto lookup = [](auto call) {
    try {
      call();
    } catch (const LookupError& e) {
      return std::string(e.kind()) + ": " + e.what();
    }
    return std::string("(no failure)");
  };
  std::vector<Row> no_zone = rows_of({"ts", "plan_area_done", "plan_area_total"}, {1000.0, 1.0, 100.0});
  EXPECT_EQ(lookup([&] { master_mows(no_zone, MASTER); }), "LookupError: sample rows have no column plan_area_id");
  EXPECT_THROW(master_departures(no_zone, MASTER), LookupError);
  EXPECT_TRUE(master_completions(no_zone).empty());  // it never reads the zone

  std::vector<Row> no_total = rows_of({"ts", "plan_area_id", "plan_area_done"}, {1000.0, 9, 1.0});
  EXPECT_TRUE(master_mows(no_total, MASTER).completions.empty());  // the total is read on master rows only
  std::vector<Row> master_no_total = rows_of({"TS", "Plan_Area_Id", "plan_area_done"}, {1000.0, MASTER, 1.0});
  EXPECT_THROW(master_mows(master_no_total, MASTER), LookupError);
  EXPECT_THROW(master_completions(master_no_total), LookupError);

  // This row lacks the progress columns as well, yet the expected failure is the zone's
  // conversion, not a missing column.
  std::vector<Row> text_zone = rows_of({"ts", "plan_area_id"}, {1000.0, "x"});
  EXPECT_THROW(master_mows(text_zone, MASTER), ConversionError);
  std::vector<Row> text_done =
      rows_of({"ts", "plan_area_id", "plan_area_done", "plan_area_total"}, {1.0, MASTER, "abc", 100.0});
  EXPECT_THROW(master_mows(text_done, MASTER), ConversionError);
  // Numbers stored as text are accepted, with spaces around them too.
  std::vector<Row> readable =
      rows_of({"ts", "plan_area_id", "plan_area_done", "plan_area_total"}, {1.0, "3", " 20 ", "100"});
  EXPECT_EQ(master_mows(readable, MASTER).state.on_master, true);
}

// A season of one robot: visits to the master and to other zones, with the gaps, resets, rows
// without a zone and rows without progress a recording has.
SampleStream random_season(std::mt19937_64& random, int visits) {
  SampleStream s;
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  double finished = 0.0;
  double done = 0.0;
  for (int v = 0; v < visits; ++v) {
    double pick = unit(random);
    // Picks split into 15% a single row without a zone, 30% a run of 1 to 6 rows on zone 4 or 9,
    // and 55% a master visit of 3 to 42 rows.
    if (pick < 0.15) {
      s.no_zone();
      continue;
    }
    if (pick < 0.45) {
      int n = 1 + static_cast<int>(unit(random) * 6);
      for (int i = 0; i < n; ++i) s.row(unit(random) < 0.5 ? 4 : 9, unit(random) * 50, 30.0, 100.0);
      continue;
    }
    if (unit(random) < 0.4) done = unit(random) * 60.0;  // a new plan, else the last one goes on
    if (unit(random) < 0.2) finished = 0.0;
    int n = 3 + static_cast<int>(unit(random) * 40);
    for (int i = 0; i < n; ++i) {
      double roll = unit(random);
      // 5% of the steps jump by 12, 5% fall by 3, and the rest grow by up to 5.5, so some land
      // just above the 5 that a scenario shows as still counted.
      finished += roll < 0.05 ? 12.0 : roll < 0.1 ? -3.0 : unit(random) * 5.5;
      done = std::min(100.0, done + unit(random) * 6.0);
      Value total = unit(random) < 0.08 ? Value() : Value(100.0);
      s.row(MASTER, unit(random) < 0.07 ? Value() : Value(finished), done, total);
      if (unit(random) < 0.04) s.no_zone();
      if (unit(random) < 0.05) done = unit(random) * 40.0;  // dips, which arm again
    }
  }
  return s;
}

// Runs master_mows on the rows from `begin` up to but not including `end`, without copying them.
// The caller keeps begin <= end <= rows.size().
MasterMows over(const std::vector<Row>& rows, std::size_t begin, std::size_t end, const MowOptions& options,
                const MowState& state) {
  auto batch = std::ranges::subrange(rows.begin() + static_cast<std::ptrdiff_t>(begin),
                                     rows.begin() + static_cast<std::ptrdiff_t>(end));
  return master_mows(batch, MASTER, options, state);
}

MowOptions random_options(std::mt19937_64& random) {
  std::optional<double> sizes[] = {std::nullopt, 120.0, 300.0};
  return MowOptions{.area_size = sizes[random() % 3]};
}

TEST(MasterMows, OverlappingBatchesFedTheReturnedStateCountAsOnePass) {
  std::mt19937_64 random(4141);
  int completions = 0;
  for (int trial = 0; trial < 120; ++trial) {
    SampleStream season = random_season(random, 60);
    const std::vector<Row>& rows = season.rows();
    MowOptions options = random_options(random);
    MasterMows one = master_mows(rows, MASTER, options);
    completions += static_cast<int>(one.completions.size());

    std::vector<double> seen;
    MowState state;
    std::size_t end = 0;
    while (end < rows.size()) {
      // Each batch starts anywhere from the first row to just after the last one, and ends
      // further on.
      std::size_t begin = random() % (end + 1);
      end = std::min(rows.size(), end + 1 + random() % 40);
      MasterMows part = over(rows, begin, end, options, state);
      seen.insert(seen.end(), part.completions.begin(), part.completions.end());
      state = part.state;
    }
    ASSERT_EQ(seen, one.completions) << "trial " << trial;
    // Beyond the completions, the whole state must match the single pass, so nothing in it may
    // depend on where the batches were cut.
    EXPECT_EQ(state, one.state) << "trial " << trial;
  }
  EXPECT_GT(completions, 120);  // the seasons do count mows, at the line and on leaving
}

TEST(MasterMows, ASettingsRestartWithEveryRowSinceTheStartCountsAsOnePass) {
  // The service keeps four values: on the master and counted as one flag, the cut and its time.
  std::mt19937_64 random(14);
  for (int trial = 0; trial < 80; ++trial) {
    SampleStream season = random_season(random, 50);
    const std::vector<Row>& rows = season.rows();
    MowOptions options = random_options(random);
    MasterMows one = master_mows(rows, MASTER, options);

    std::vector<double> seen;
    MowState kept;
    std::size_t end = 0;
    while (end < rows.size()) {
      end = std::min(rows.size(), end + 1 + random() % 30);
      MasterMows part = over(rows, 0, end, options, kept);
      seen.insert(seen.end(), part.completions.begin(), part.completions.end());
      // A visit that has not counted yet is stored as not on the master. That loses nothing here,
      // because each batch starts at row 0 and finds the visit again, while cut_ts keeps the
      // reread growth from being added twice.
      bool visit_counted = part.state.on_master && part.state.counted;
      kept = MowState{
          .on_master = visit_counted, .counted = visit_counted, .cut = part.state.cut, .cut_ts = part.state.cut_ts};
    }
    // Only the completions are compared, since `kept` deliberately drops the difference between an
    // uncounted visit and none.
    ASSERT_EQ(seen, one.completions) << "trial " << trial;
  }
}

}  // namespace
}  // namespace stripeway
