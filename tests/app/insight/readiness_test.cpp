/*
 * Checks the readiness assessment, which turns positioned samples into passes per cell, a list of
 * what is still missing and matching advice, and the text report built from that result. The
 * fixture's builder lays out rows cell by cell, so each test sets how many passes a cell gets and
 * when they happen. Sentences and report lines are mostly compared in full, so a changed
 * threshold, rounding rule or wording shows up here as a failure.
 */
#include "app/insight/readiness.h"

#include <gtest/gtest.h>

#include "tests/fakes/table_rows.h"
#include "tests/fakes/time_zone.h"

namespace corvale::readiness {
namespace {

using testing::table_rows;
using V = sqlite::Value;

constexpr double MORNING = 1780297200.0;  // 2026-06-01 07:00 UTC
constexpr double LAT = 45.0;
constexpr double LON = -90.0;

class ReadinessTest : public ::testing::Test {
 protected:
  // Time-of-day blocks and day counts below are written for UTC, where MORNING is 07:00. In
  // another zone the same timestamps could fall in other blocks or days.
  testing::TimeZone utc_{"UTC"};

  // Cell k lies k * 10 m north of the first; each time is one sample there.
  static sqlite::Rows samples(const std::vector<std::vector<double>>& times_per_cell) {
    std::vector<std::vector<V>> rows;
    for (std::size_t k = 0; k < times_per_cell.size(); ++k) {
      // A 10 m step is five cells of the 2 m size passed below, so each inner list stays a cell of
      // its own. Times can jump back when the next cell starts, so the rows are not in time order.
      for (double t : times_per_cell[k]) rows.push_back({LAT + k * 10.0 / METRES_PER_DEGREE, LON, t});
    }
    return table_rows({"latitude", "longitude", "ts"}, rows);
  }
};

TEST_F(ReadinessTest, NoPositionedRowsIsTheSingleMissingItem) {
  // The first row lacks a latitude and the second a time, and neither counts as a sample. The
  // areas go in as 3, 1, 2 and must come back in ascending order.
  sqlite::Rows rows = table_rows({"latitude", "longitude", "ts"}, {{nullptr, LON, MORNING}, {LAT, LON, nullptr}});
  Readiness r = assess(rows, 2.0, analysis::VISIT_GAP_S, {3, 1, 2});
  EXPECT_EQ(r.missing, std::vector<std::string>{"no positioned samples yet"});
  EXPECT_EQ(r.advice, std::vector<std::string>{
                          "Nothing has been recorded from a job yet. Run the robot and this fills in as it works."});
  EXPECT_EQ(r.areas, (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(r.total_samples, 0);
}

TEST_F(ReadinessTest, PassesMedianBlocksSpanAndAreas) {
  const double m = MORNING;
  // Samples 100 s apart count as separate passes, so the cells have 1, 2, 3 and 5. The median is
  // (2 + 3) / 2 = 2.5, and the two cells with 3 or more passes give 2 / 4 = 0.5 settled. The span
  // is 400 s, or 0.11 h, printed as 0.1h.
  Readiness r = assess(samples({{m}, {m, m + 100}, {m, m + 100, m + 200}, {m, m + 100, m + 200, m + 300, m + 400}}),
                       2.0, analysis::VISIT_GAP_S, {1, 2});
  EXPECT_EQ(r.cells, 4);
  EXPECT_EQ(r.median_visits, 2.5);
  EXPECT_EQ(r.settled, 2);
  EXPECT_EQ(r.settled_fraction(), 0.5);
  EXPECT_EQ(r.visit_histogram, (std::map<std::int64_t, std::int64_t>{{1, 1}, {2, 1}, {3, 1}, {5, 1}}));
  EXPECT_EQ(r.missing,
            (std::vector<std::string>{
                "sampled in 1 time-of-day block(s) (morning 06-10); need 3+ so satellite geometry varies",
                "spans 0.1h; the constellation repeats every 23h56m, so this is close to a single sky",
                "2 plan area(s) recorded; need 3+ with different stripe angles to separate heading from location"}));
  EXPECT_EQ(r.advice.size(), 2u);  // none for the areas
  EXPECT_FALSE(r.ready());
}

TEST_F(ReadinessTest, ASpanJustUnderTwoDaysIsStillMissing) {
  const double m = MORNING;
  std::vector<double> times;
  // Three different blocks, three areas and four passes in each cell leave the span as the only
  // item that can be missing.
  for (int i = 0; i < 3; ++i) times.push_back(m + i * 3600 * 4);  // 07, 11 and 15 o'clock
  // 47.96 h prints as 48.0h but is still short, so the check has to use the unrounded span.
  times.push_back(m + 47.96 * 3600);
  Readiness r = assess(samples({times, times}), 2.0, analysis::VISIT_GAP_S, {1, 2, 3});
  ASSERT_EQ(r.missing.size(), 1u);
  EXPECT_EQ(r.missing[0], "spans 48.0h; the constellation repeats every 23h56m, so this is close to a single sky");
  ASSERT_EQ(r.advice.size(), 1u);
  // Searching backwards from position 0 can match only at the start, so this tests a prefix and
  // leaves the rest of the advice free.
  EXPECT_EQ(r.advice[0].rfind("Only 48 hours of recording so far. ", 0), 0u);
  EXPECT_EQ(r.days, 2);  // the first and the third day
  // Exactly 48 h is enough: the limit is inclusive.
  times.back() = m + 48 * 3600;
  EXPECT_TRUE(assess(samples({times, times}), 2.0, analysis::VISIT_GAP_S, {1, 2, 3}).ready());
}

TEST_F(ReadinessTest, TheReportReadsAsTheTerminalShowsIt) {
  const double m = MORNING;
  // An empty area list reads as unknown in the header but still counts as 0 areas in the verdict.
  Readiness r = assess(samples({{m}, {m, m + 100}, {m, m + 100, m + 200}, {m, m + 100, m + 200, m + 300, m + 400}}),
                       2.0, analysis::VISIT_GAP_S, {});
  const std::string rule(62, '='), thin(62, '-');
  EXPECT_EQ(format_report(r), rule + "\n" + "READINESS — can this data support a conclusion yet?\n" + rule + "\n" +
                                  "Positioned samples   11\n"
                                  "Spans                0.1 hours across 1 day(s)\n"
                                  "Plan areas           unknown\n"
                                  "\n"
                                  "INDEPENDENT PASSES PER CELL  (the real sample size)\n" +
                                  thin + "\n" +
                                  "  cells            4\n"
                                  "  median passes    2.5\n"
                                  "  settled (3+)     2  (50%)\n"
                                  "      1 pass        1 cells  #\n"
                                  "      2 passes      1 cells  #\n"
                                  "      3 passes      1 cells  #\n"
                                  "      5 passes      1 cells  #\n"
                                  "\n"
                                  "TIME OF DAY  (satellite geometry repeats every 23h56m)\n" +
                                  thin + "\n" +
                                  "  night 00-06       -         0 samples\n"
                                  "  morning 06-10    yes       11 samples\n"
                                  "  midday 10-14      -         0 samples\n"
                                  "  afternoon 14-18   -         0 samples\n"
                                  "  evening 18-24     -         0 samples\n"
                                  "\n"
                                  "VERDICT: not yet. Still missing:\n"
                                  "  - sampled in 1 time-of-day block(s) (morning 06-10); need 3+ so satellite "
                                  "geometry varies\n"
                                  "  - spans 0.1h; the constellation repeats every 23h56m, so this is close to a "
                                  "single sky\n"
                                  "  - 0 plan area(s) recorded; need 3+ with different stripe angles to separate "
                                  "heading from location\n" +
                                  rule);
}

TEST_F(ReadinessTest, ALongHistogramBarStopsAtForty) {
  // All 120 cells land on the 1-pass line. The bar is cut at 40 marks while the printed count
  // stays at 120.
  std::vector<std::vector<double>> cells(120, std::vector<double>{MORNING});
  const std::string report = format_report(assess(samples(cells)));
  EXPECT_NE(report.find("      1 pass      120 cells  " + std::string(40, '#') + "\n"), std::string::npos) << report;
  EXPECT_NE(report.find("Positioned samples   120\n"), std::string::npos);
}

TEST_F(ReadinessTest, ACellSizeThatIsNoSizeIsRefused) {
  // The single sample is valid, so only the cell size can cause the refusal; the exception type is
  // left open.
  for (double size : {0.0, -2.0, std::nan(""), HUGE_VAL}) EXPECT_ANY_THROW(assess(samples({{MORNING}}), size));
}

}  // namespace
}  // namespace corvale::readiness
