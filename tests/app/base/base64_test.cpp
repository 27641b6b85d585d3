/*
 * Checks encode() and decode() against known pairs of each tail length, and which malformed texts
 * decode() answers with nullopt.
 */
#include "app/base/base64.h"

#include <gtest/gtest.h>

namespace corvale::base64 {
namespace {

TEST(Base64, RoundTripsEveryTailLength) {
  const std::string cases[][2] = {{"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
                                  {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\x00\xff\x10", 3), "AP8Q"}};
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(encode(bytes), text);
    EXPECT_EQ(decode(text), bytes) << text;
  }
}

TEST(Base64, AcceptsWrappedOrUnpaddedTextAndRefusesTheRest) {
  EXPECT_EQ(decode("Zm9v\nYg=="), "foob");
  EXPECT_EQ(decode("Zm9vYg"), "foob");
  // In turn: a foreign character, a lone one holding just 6 bits, padding too early, too much of
  // it, text after it.
  for (const char* bad : {"Zm9v!", "Z", "Zm=9", "Zg===", "Zg=a"}) EXPECT_EQ(decode(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace corvale::base64
