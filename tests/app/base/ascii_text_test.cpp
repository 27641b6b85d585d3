/*
 * Checks trimming, case changing and case-blind comparison, first over all 256 byte values against
 * the C library's character functions and then over short texts with known answers. The library's
 * answers depend on the process's locale; a program starts in the "C" locale and no test here
 * changes it. The text cases cover what single bytes cannot: empty input, embedded zero bytes and
 * UTF-8 sequences.
 */
#include "app/base/ascii_text.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace corvale::ascii_text {
namespace {

// The C library in the "C" locale is the rule these helpers promise, whatever locale runs.
bool c_locale_space(unsigned char byte) { return std::isspace(byte) != 0; }

TEST(AsciiTextTest, TrimRemovesEverySpaceByteAndNoOther) {
  EXPECT_EQ(SPACE, std::string_view(" \t\n\r\f\v"));
  for (int b = 0; b < 256; ++b) {
    const char byte = static_cast<char>(b);
    // For a tab this is "\t\ta\tb\t\t" and trims to "a\tb"; for 'x' it is "xxaxbxx" and stays
    // whole. Building it by count lets the zero byte take part too.
    const std::string padded = std::string(2, byte) + "a" + byte + "b" + std::string(2, byte);
    const bool space = c_locale_space(static_cast<unsigned char>(b));
    SCOPED_TRACE("byte " + std::to_string(b));
    EXPECT_EQ(is_space(byte), space);
    // A space byte between words is kept: only the ends are trimmed.
    EXPECT_EQ(trim(padded), space ? std::string("a") + byte + "b" : padded);
  }
}

// The last case has a zero byte at each end, which is no space, so the spaces inside stay. Its
// length is given because a plain literal would end at the first zero byte.
TEST(AsciiTextTest, TrimOfEmptyAllSpaceAndNonAsciiText) {
  const struct {
    std::string_view text;
    std::string_view trimmed;
  } cases[] = {
      {"", ""},
      {" ", ""},
      {" \t\n\r\f\v \t", ""},
      {"x", "x"},
      {"\r\nx y\r\n", "x y"},
      {"\u00a0x\u00a0", "\u00a0x\u00a0"},  // a UTF-8 no-break space is not a byte-wise space
      {std::string_view("\0 x \0", 5), std::string_view("\0 x \0", 5)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(trim(c.text), c.trimmed);
  }
}

TEST(AsciiTextTest, TrimAnswersAViewIntoItsText) {
  const std::string text = "  kept  ";
  const std::string_view trimmed = trim(text);
  EXPECT_EQ(trimmed.data(), text.data() + 2);
  EXPECT_EQ(trimmed.size(), 4u);
  const std::string blank = " \t ";
  // Blank text gives an empty view at the text's end, not a null one.
  EXPECT_EQ(trim(blank).data(), blank.data() + blank.size());
}

TEST(AsciiTextTest, LowerAndUpperChangeOnlyAsciiLetters) {
  for (int b = 0; b < 256; ++b) {
    const std::string byte(1, static_cast<char>(b));
    SCOPED_TRACE("byte " + std::to_string(b));
    EXPECT_EQ(lower(byte), std::string(1, static_cast<char>(std::tolower(b))));
    EXPECT_EQ(upper(byte), std::string(1, static_cast<char>(std::toupper(b))));
    // Holds bytes above ASCII to staying unchanged, whatever the C library answers for them.
    if (b > 0x7F) {
      EXPECT_EQ(lower(byte), byte);
      EXPECT_EQ(upper(byte), byte);
    }
  }
}

TEST(AsciiTextTest, LowerAndUpperOfMixedText) {
  const struct {
    std::string_view text;
    std::string_view lower;
    std::string_view upper;
  } cases[] = {
      {"", "", ""},
      {"Corvale HQ", "corvale hq", "CORVALE HQ"},
      {"X86_64 aArCh64", "x86_64 aarch64", "X86_64 AARCH64"},
      {"@[`{ Az", "@[`{ az", "@[`{ AZ"},  // the bytes beside the letters' ranges stay
      {"Stra\u00dfe \u00c9t\u00e9", "stra\u00dfe \u00c9t\u00e9", "STRA\u00dfE \u00c9T\u00e9"},  // UTF-8 bytes stay
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(lower(c.text), c.lower);
    EXPECT_EQ(upper(c.text), c.upper);
    EXPECT_TRUE(equal_ignoring_case(c.text, c.upper));
    EXPECT_TRUE(equal_ignoring_case(c.lower, c.text));
  }
}

// Goes through all 65536 pairs and reports only those that differ from the library. 'A' (65) and
// 'a' (97) must match, while '@' (64) and '`' (96), also 32 apart, must not.
TEST(AsciiTextTest, EqualIgnoringCaseMatchesOnlyTheOtherCaseOfALetter) {
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      const bool expected = std::tolower(a) == std::tolower(b);
      if (equal_ignoring_case(std::string(1, static_cast<char>(a)), std::string(1, static_cast<char>(b))) != expected) {
        ADD_FAILURE() << "bytes " << a << " and " << b;
      }
    }
  }
  EXPECT_FALSE(equal_ignoring_case("Column", "column "));
  EXPECT_FALSE(equal_ignoring_case("", "x"));
  EXPECT_TRUE(equal_ignoring_case("", ""));
}

}  // namespace
}  // namespace corvale::ascii_text
