/*
 * Checks that compress() output unpacks to the same text within a size cap, and that bad streams
 * give nullopt.
 */
#include "app/base/gzip.h"

#include <gtest/gtest.h>

namespace corvale::gzip {
namespace {

TEST(Gzip, RoundTripsAndIsAGzipStream) {
  std::string text;
  for (int i = 0; i < 100000; ++i) text += std::to_string(i) + ",";
  std::string packed = compress(text);
  // A gzip header takes 10 bytes and the trailer 8, so no valid stream is shorter.
  ASSERT_GE(packed.size(), 18u);
  EXPECT_EQ(static_cast<unsigned char>(packed[0]), 0x1f);  // the gzip magic bytes
  EXPECT_EQ(static_cast<unsigned char>(packed[1]), 0x8b);
  EXPECT_LT(packed.size(), text.size() / 2);
  EXPECT_EQ(decompress(packed, text.size()), text);
  EXPECT_EQ(decompress(compress(""), 10), "");
}

TEST(Gzip, RefusesDamagedTruncatedAndOversizedStreams) {
  std::string packed = compress(std::string(10000, 'a'));
  EXPECT_EQ(decompress(packed, 9999), std::nullopt);
  // Cuts into the trailer, leaving the compressed data itself whole.
  EXPECT_EQ(decompress(packed.substr(0, packed.size() - 6), 10000), std::nullopt);
  EXPECT_EQ(decompress("not gzip at all", 10000), std::nullopt);
}

}  // namespace
}  // namespace corvale::gzip
