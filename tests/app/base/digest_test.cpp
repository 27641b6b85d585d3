/*
 * Checks SHA-1 hex output against the well-known digests of "abc" and of empty input.
 */
#include "app/base/digest.h"

#include <gtest/gtest.h>

namespace corvale::digest {
namespace {

TEST(Digest, Sha1IsLowercaseHex) {
  EXPECT_EQ(sha1_hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(sha1_hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

}  // namespace
}  // namespace corvale::digest
