/*
 * Checks what is picked out as unusual in the recording around one moment, and how it is told.
 * findings looks at rows from 120 s before the moment to 30 s after it and returns weighted
 * entries; summary turns such a list into a sentence, and format_number writes the values. Some
 * fields are judged by their value alone, others against their own earlier level. The helper
 * series builds the rows and whats flattens the findings into short strings, so a case can state
 * its whole result.
 */
#include "app/insight/moment.h"

#include <cmath>

#include <gtest/gtest.h>

#include "tests/fakes/table_rows.h"

namespace corvale::moment {
namespace {

using testing::table_rows;
using V = sqlite::Value;

constexpr double AT = 10000.0;

// One row every 10 s from AT - 120 to AT + 30 with `column` from `values` (one per row).
sqlite::Rows series(const std::string& column, const std::vector<V>& values) {
  std::vector<std::vector<V>> rows;
  // Position in the list sets the time: index 0 is AT - 120, index 12 is AT itself and index 15 is
  // AT + 30. Shorter lists simply end earlier.
  for (std::size_t i = 0; i < values.size(); ++i) rows.push_back({AT - 120 + 10.0 * i, values[i]});
  return table_rows({"ts", column}, rows);
}

// Each string reads as text, offset from AT in seconds, then weight, so "@10 w100" is a finding 10
// s after the moment with weight 100.
std::vector<std::string> whats(const std::vector<Finding>& found) {
  std::vector<std::string> out;
  for (const Finding& f : found)
    out.push_back(f.what + " @" + format_number(f.at - AT) + " w" + format_number(f.weight));
  return out;
}

TEST(MomentFindings, FlagsRangesAndChanges) {
  struct Case {
    const char* name;
    sqlite::Rows rows;
    std::vector<std::string> expected;
  };
  std::vector<V> stuck(16, 0);
  stuck[13] = 1;  // AT + 10
  // A perfectly flat baseline has no spread at all, and the drop to 14 must still be reported.
  std::vector<V> sats(16, 20);
  sats[14] = 14;
  std::vector<V> seven(16, nullptr);
  for (int i = 3; i < 10; ++i) seven[i] = 20;  // 7 baseline readings only
  seven[14] = 2;
  // The twelve readings before AT are six 10s and six 11s, which agrees with the expected level of
  // 10.50. The 30 falls at index 12, offset 0.
  std::vector<V> noisy = {10, 11, 10, 11, 10, 11, 10, 11, 10, 11, 11, 10, 30, 10, 10, 10};
  // Text that is no number, NaN and infinity must all be passed over. Only " 3 " can be read,
  // spaces and all, and it sits at index 4, hence offset -80.
  std::vector<V> unreadable = {V("nan"), V(std::nan("")), V(INFINITY), V("abc"), V(" 3 ")};
  const Case cases[] = {
      {"no rows in the window", series("stuck", {}), {}},
      {"a stuck flag", series("stuck", stuck), {"Stuck 1 @10 w100"}},
      {"a battery nearly flat", series("battery_capacity", {50, 40, 4, 4}), {"Battery 4 (nearly flat) @-100 w62"}},
      {"the fixed solution is 4, so 5 is fine", series("rtk_status", {5, 5, 4}), {}},
      {"a flat baseline and a drop", series("gga_sats", sats), {"Satellites used went down, 14 from about 20 @20 w13"}},
      {"seven baseline readings are too few", series("gga_sats", seven), {}},
      {"a spike against a noisy baseline",
       series("cpu_usage", noisy),
       {"Processor load went up, 30 from about 10.50 @0 w20"}},
      {"no reading is a finding", series("stuck", unreadable), {"Stuck 3 @-80 w100"}},
  };
  for (const Case& c : cases) EXPECT_EQ(whats(findings(c.rows, AT)), c.expected) << c.name;
}

TEST(MomentFindings, OneLinePerLabelTheLoudestWins) {
  // Both fields share the label for the satellite fix, and each has one reading that is not a
  // fixed solution: 3 in the first, 1 in the second. Just the heavier finding is kept.
  sqlite::Rows rows = table_rows({"ts", "rtk_status", "gga_quality"}, {{AT - 50, 3, 4}, {AT - 40, 4, 1}});
  std::vector<Finding> found = findings(rows, AT);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].field, "gga_quality");
  EXPECT_DOUBLE_EQ(found[0].weight, 65.0);
  EXPECT_EQ(found[0].what, "Satellite fix 1 (not a fixed solution)");
  // Outside the window (before AT - 120 or after AT + 30) nothing counts.
  EXPECT_TRUE(findings(table_rows({"ts", "stuck"}, {{AT - 121, 1}, {AT + 31, 1}}), AT).empty());
  // Limiting the search to rtk_status brings out the finding that the heavier one hid above.
  std::set<std::string> only = {"rtk_status"};
  EXPECT_EQ(findings(rows, AT, &only).at(0).field, "rtk_status");
}

TEST(MomentSummary, SentencesForWhatWasFound) {
  // Only label and kind are filled in, so the sentences have to follow from these two and the
  // order of the list.
  auto finding = [](const char* label, const char* kind) { return Finding{"", label, kind, "", 0, 0, 0}; };
  EXPECT_EQ(summary({}), "Nothing in the recording was out of the ordinary around this moment.");
  EXPECT_EQ(summary({finding("Stuck", "reported"), finding("Battery", "range")}),
            "The robot reported stuck, and 1 other reading was out of the ordinary.");
  // At most three reported labels are named. The others counted are those of a different kind,
  // here battery and pitch, so the fourth reported one does not raise the number.
  EXPECT_EQ(summary({finding("Stuck", "reported"), finding("Fault code", "reported"), finding("Error code", "reported"),
                     finding("Power fault", "reported"), finding("Battery", "range"), finding("Pitch", "change")}),
            "The robot reported stuck, fault code and error code, and 2 other readings were out of the ordinary.");
  EXPECT_EQ(summary({finding("Stuck", "reported"), finding("An obstacle", "reported")}),
            "The robot reported stuck and an obstacle.");
  EXPECT_EQ(summary({finding("Battery", "range")}),
            "The robot reported no fault. 1 reading was out of the ordinary, starting with battery.");
  // The reading named is the first in the list, so the caller's order shows in the sentence.
  EXPECT_EQ(summary({finding("Pitch", "change"), finding("Battery", "range")}),
            "The robot reported no fault. 2 readings were out of the ordinary, starting with pitch.");
}

// Decimals shrink as the value grows: three for 0.3474, two for 12.5, none for 430.5. Whole
// numbers get none, and large ones are not written with an exponent.
TEST(MomentFormatNumber, WholeNumbersPlainThenDecimalsBySize) {
  EXPECT_EQ(format_number(431), "431");
  EXPECT_EQ(format_number(12.5), "12.50");
  EXPECT_EQ(format_number(0.3474), "0.347");
  EXPECT_EQ(format_number(430.5), "430");  // halves go to the even neighbour
  EXPECT_EQ(format_number(2e6), "2000000");
  EXPECT_EQ(format_number(-3), "-3");
}

}  // namespace
}  // namespace corvale::moment
