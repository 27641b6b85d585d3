/*
 * Checks the RTK coverage text by building small maps in memory with make_cell and comparing what
 * format_rtk_report returns. The first three tests compare the whole text, so a changed space or
 * blank line fails them. The last two split the text with lines_of and look at fixed line
 * positions, which shift as soon as the summary block above them gains or loses a line.
 */
#include "analysis/report.h"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/analysis/cell_maker.h"

namespace analysis {
namespace {

using testing::make_cell;

// getline keeps blank lines inside the text as empty strings, so positions match the printed
// report.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

const std::string HEAVY(62, '=');

// With no cells the median falls back to 0, and the good-fix line is left out along with the
// table.
TEST(FormatRtkReport, EmptyMap) {
  EXPECT_EQ(format_rtk_report(RtkMap{{}, 2.0, 0, 0}), HEAVY + "\nRTK COVERAGE\n" + HEAVY + R"(
Positioned samples   0
Grid cells           0 at 2 m
Independent passes   median 0 per cell (0 of 0 cells at 3+)

No cells to report. Record a session while the robot is mowing.
)" + HEAVY);
}

// Passes 3, 1 and 4 sort to 1, 3, 4, so the median is 3 and two cells reach 3. The single-pass
// cell brings no legend, because the text ends before the table.
TEST(FormatRtkReport, AllCleanMapEndsAfterTheGoodFixLineEvenWithProvisionalCells) {
  Cell a = make_cell(0, 0, 10, 10, 3, 1.5), b = make_cell(1, 0, 20, 20, 1, 1.5), c = make_cell(0, 1, 10, 10, 4, 1.5);
  EXPECT_EQ(format_rtk_report(RtkMap{{a, b, c}, 1.5, 40, 2}), HEAVY + "\nRTK COVERAGE\n" + HEAVY + R"(
Positioned samples   40
Grid cells           3 at 1.5 m
Independent passes   median 3 per cell (2 of 3 cells at 3+)
Cells ignored        2 (too few samples to judge)
Good fix overall     100.0%

No degraded areas found — RTK held a fix everywhere it traveled.
)" + HEAVY);
}

// One of the 13 cells (10 good of 10) is not degraded, which leaves 12 to rank. The first cell has
// far negative indices, so its coordinates overflow their column.
RtkMap twelve_degraded() {
  return RtkMap{
      {make_cell(-10000, -2000, 10, 3, 4), make_cell(0, 0, 10, 8, 2), make_cell(1, 0, 20, 10, 5),
       make_cell(2, 0, 10, 5, 3), make_cell(3, 0, 10, 5, 1), make_cell(0, 1, 4, 0, 12), make_cell(1, 1, 100, 99, 3),
       make_cell(2, 1, 10, 10, 3), make_cell(3, 1, 8, 6, 7), make_cell(4, 1, 3, 1, 10), make_cell(0, 2, 9, 2, 2),
       make_cell(1, 2, 7, 6, 3), make_cell(2, 2, 16, 15, 3)},
      2.0,
      250,
      4};
}

// The overall figure counts samples inside the cells, not the 250 positioned ones: 170 good of 217
// is 78.3%. Coordinates are cell centres, so index (0, 1) at 2 m prints as 1.0, 3.0.
TEST(FormatRtkReport, TwelveDegradedCellsShowTheWorstTen) {
  EXPECT_EQ(format_rtk_report(twelve_degraded()), HEAVY + "\nRTK COVERAGE\n" + HEAVY + R"(
Positioned samples   250
Grid cells           13 at 2 m
Independent passes   median 3 per cell (10 of 13 cells at 3+)
Cells ignored        4 (too few samples to judge)
Good fix overall     78.3%

WORST AREAS (showing 10 of 12)
--------------------------------------------------------------
  local x,y         degraded  passes  samples  severity
  1.0, 3.0            100.0%     12         4  severe
  1.0, 5.0             77.8%      2?        9  severe
  -19999.0, -3999.0     70.0%      4        10  severe
  9.0, 3.0             66.7%     10         3  severe
  3.0, 1.0             50.0%      5        20  moderate
  5.0, 1.0             50.0%      3        10  moderate
  7.0, 1.0             50.0%      1?       10  moderate
  7.0, 3.0             25.0%      7         8  moderate
  1.0, 1.0             20.0%      2?       10  occasional
  3.0, 5.0             14.3%      3         7  occasional

  ? = provisional: fewer than 3 independent passes. One traverse cannot
      separate a fixed obstruction from a momentary satellite geometry, no
      matter how many samples it holds. Run `readiness` for the gaps.

Coordinates are metres in the robot's local frame (+X West, +Y North).
Export with --geojson and a GPS reference to overlay them on the map.
)" + HEAVY);
}

TEST(FormatRtkReport, TopLimitsTheRowsButNotTheCount) {
  // Nothing is ignored here, so that summary line is absent and the heading lands at index 8.
  RtkMap three{{make_cell(0, 0, 10, 5, 3), make_cell(1, 0, 10, 6, 4), make_cell(2, 0, 10, 7, 5)}, 2.0, 30, 0};
  struct Case {
    std::int64_t top;
    const char* heading;
    std::size_t rows;
  };
  for (const Case& c : {Case{10, "WORST AREAS (showing 3 of 3)", 3}, Case{0, "WORST AREAS (showing 0 of 3)", 0},
                        Case{-2, "WORST AREAS (showing 0 of 3)", 0}, Case{2, "WORST AREAS (showing 2 of 3)", 2}}) {
    std::vector<std::string> lines = lines_of(format_rtk_report(three, c.top));
    ASSERT_EQ(lines.at(8), c.heading);
    EXPECT_EQ(lines.at(9), std::string(62, '-'));
    EXPECT_EQ(lines.at(10).substr(0, 11), "  local x,y");
    EXPECT_EQ(lines.at(11 + c.rows), "") << c.top;
    // No provisional cell anywhere: the legend is left out.
    EXPECT_EQ(lines.at(12 + c.rows), "Coordinates are metres in the robot's local frame (+X West, +Y North).");
  }
}

TEST(FormatRtkReport, LegendFollowsAnyProvisionalCellListedOrNot) {
  RtkMap map{{make_cell(0, 0, 10, 2, 5), make_cell(1, 0, 10, 9, 1)}, 2.0, 20, 0};
  // The single-pass cell is only 10% degraded and falls outside the one listed row, yet the legend
  // still appears.
  std::vector<std::string> lines = lines_of(format_rtk_report(map, 1));
  ASSERT_EQ(lines.size(), 20u);
  EXPECT_EQ(lines[11], "  1.0, 1.0             80.0%      5        10  severe");
  EXPECT_EQ(lines[13].substr(0, 18), "  ? = provisional:");
}

}  // namespace
}  // namespace analysis
