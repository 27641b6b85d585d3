#include "app/store/key_numbers.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace corvale::fields {
namespace {

// Keys that share their length and both ends collide in the hash and must still be told apart
// by their middles; enough of them to make the set grow several times.
TEST(KeyNumbers, NumbersKeysInOrderAndFindsEachAfterGrowing) {
  std::vector<std::string> keys = {"", "a", "mower_head_info01", "mower_head_info02", "exactly8", "exactly9x"};
  for (int i = 0; i < 200; ++i) keys.push_back("head_" + std::to_string(1000 + i) + "_____tail");
  KeyNumbers numbers;
  for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(numbers.add(keys[i]), i) << keys[i];
  EXPECT_EQ(numbers.add("mower_head_info02"), 3u);  // a key added again keeps its number
  ASSERT_EQ(numbers.size(), keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(numbers.find(keys[i]), i) << keys[i];
    EXPECT_EQ(numbers.key(i), keys[i]);
  }
  for (const char* missing : {"b", "mower_head_info03", "exactly", "head_1000_____tai", "head_0999_____tail"}) {
    EXPECT_EQ(numbers.find(missing), std::nullopt) << missing;
  }
  EXPECT_EQ(KeyNumbers().find("a"), std::nullopt);
}

}  // namespace
}  // namespace corvale::fields
