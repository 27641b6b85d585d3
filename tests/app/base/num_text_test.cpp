/*
 * Checks the conversions between numbers and text, in both directions, plus the rounding they
 * depend on. Most tests run a table of inputs chosen at the edges: ties, signed zero, the limits
 * of double and 64-bit integers, and malformed text. Formatting yields strings, while the parsers
 * and the truncation answer nullopt for input they refuse.
 */
#include "app/base/num_text.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include <gtest/gtest.h>

namespace corvale::num_text {
namespace {

TEST(RealToText, ShortestRoundTripWithFixedAndExponentRanges) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {0.1, "0.1"},
      {1e-05, "1e-05"},
      {0.0001, "0.0001"},
      {0.000123, "0.000123"},
      {1e16, "1e+16"},
      {1e15, "1000000000000000.0"},
      {123456789.125, "123456789.125"},
      {-2.5, "-2.5"},
      {1.0 / 3, "0.3333333333333333"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {100.0, "100.0"},
      {1234567890123456789.0, "1.2345678901234568e+18"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(real_to_text(c.value), c.text) << c.text;
    // Negative zero compares equal to zero here, so its sign is verified by the text comparison
    // alone.
    EXPECT_EQ(std::strtod(real_to_text(c.value).c_str(), nullptr), c.value) << c.text;
  }
  EXPECT_EQ(real_to_text(std::numeric_limits<double>::infinity()), "inf");
  // NaN is unequal even to itself, so it could not pass the table's read-back check.
  EXPECT_EQ(real_to_text(std::nan("")), "nan");
}

// Negative digit counts round to the left of the point: 1250 to -2 is 12.5 hundreds, a tie that
// goes to 12, giving 1200, while 1250.5 lies past the tie and gives 1300.
TEST(RoundHalfEven, TiesGoToEvenOnTheExactBinaryValue) {
  struct Case {
    double value;
    int ndigits;
    double expected;
  };
  const Case cases[] = {
      {2.675, 2, 2.67},  // 2.675 is stored just below the tie
      {0.125, 2, 0.12},     {0.375, 2, 0.38},     {2.5, 0, 2.0},        {3.5, 0, 4.0},     {-2.5, 0, -2.0},
      {1250.0, -2, 1200.0}, {1350.0, -2, 1400.0}, {1250.5, -2, 1300.0}, {1e300, 2, 1e300}, {49.0, -2, 0.0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(round_half_even(c.value, c.ndigits), c.expected) << c.value << " to " << c.ndigits;
  }
  double negative_zero = round_half_even(-0.04, 1);
  EXPECT_EQ(negative_zero, 0.0);
  // The equality above accepts either zero, so the sign bit needs its own check.
  EXPECT_TRUE(std::signbit(negative_zero));
  EXPECT_TRUE(std::isnan(round_half_even(std::nan(""), 2)));
}

TEST(NumberFormats, FixedGeneralAndGrouped) {
  EXPECT_EQ(fixed(2.675, 2), "2.67");
  EXPECT_EQ(fixed(0.5, 0), "0");
  EXPECT_EQ(fixed(-1.25, 1), "-1.2");
  EXPECT_EQ(general(0.0001), "0.0001");
  EXPECT_EQ(general(123456789.0), "1.23457e+08");
  EXPECT_EQ(general(100.0), "100");
  EXPECT_EQ(grouped(0), "0");
  EXPECT_EQ(grouped(999), "999");
  EXPECT_EQ(grouped(1000), "1,000");
  EXPECT_EQ(grouped(-1234567), "-1,234,567");
  EXPECT_EQ(grouped_fixed(1234567.25, 1), "1,234,567.2");
  EXPECT_EQ(grouped_fixed(-999.5, 0), "-1,000");
}

TEST(ParseReal, AcceptsFiniteDecimalsOnly) {
  struct Case {
    const char* text;
    std::optional<double> expected;
  };
  const Case cases[] = {
      {"3.7", 3.7},
      {" -2.9 ", -2.9},
      {"+1e3", 1000.0},
      {".5", 0.5},
      {"5.", 5.0},
      {"1E-2", 0.01},
      {"\t42\n", 42.0},
      {"1e-400", 0.0},
      {"", std::nullopt},
      {" ", std::nullopt},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
      {"0x10", std::nullopt},
      {"1_000", std::nullopt},
      {"1e999", std::nullopt},
      {"1e", std::nullopt},
      {".", std::nullopt},
      {"1.2.3", std::nullopt},
      {"- 1", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_real(c.text), c.expected) << '"' << c.text << '"';
}

// The lowest 64-bit value is accepted, and one past the highest is refused rather than clamped or
// wrapped.
TEST(ParseInteger, WholeNumbersInRange) {
  EXPECT_EQ(parse_integer(" 42 "), 42);
  EXPECT_EQ(parse_integer("+7"), 7);
  EXPECT_EQ(parse_integer("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(parse_integer("9223372036854775808"), std::nullopt);
  EXPECT_EQ(parse_integer("4.0"), std::nullopt);
  EXPECT_EQ(parse_integer("-"), std::nullopt);
  EXPECT_EQ(parse_integer(""), std::nullopt);
}

// The fraction is dropped toward zero. The limits are uneven: 2^63 is an exact double but one too
// large for the integer type, while -2^63 still fits, so the upper bound has to be exclusive.
TEST(TruncateToInteger, GuardsNotFiniteAndOutOfRange) {
  EXPECT_EQ(truncate_to_integer(3.7), 3);
  EXPECT_EQ(truncate_to_integer(-2.9), -2);
  EXPECT_EQ(truncate_to_integer(9223372036854775808.0), std::nullopt);
  EXPECT_EQ(truncate_to_integer(-9223372036854775808.0), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(truncate_to_integer(std::nan("")), std::nullopt);
  EXPECT_EQ(truncate_to_integer(-std::numeric_limits<double>::infinity()), std::nullopt);
}

}  // namespace
}  // namespace corvale::num_text
