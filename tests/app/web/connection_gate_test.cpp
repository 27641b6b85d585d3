/*
 * Checks that a gate limits open connections in total and per address, here to 3 and 2, and that a
 * place is given back when its Slot is destroyed.
 */
#include "app/web/connection_gate.h"

#include <gtest/gtest.h>

#include <vector>

namespace corvale::connection_gate {
namespace {

TEST(ConnectionGate, CeilingsInAllAndPerAddress) {
  Gate gate(3, 2);
  std::vector<Slot> held;
  auto take = [&](const char* address) {
    auto slot = gate.admit(address);
    if (!slot) return false;
    held.push_back(std::move(*slot));
    return true;
  };
  EXPECT_TRUE(take("10.0.0.1"));
  EXPECT_TRUE(take("10.0.0.1"));
  EXPECT_FALSE(take("10.0.0.1")) << "two from one address";
  EXPECT_TRUE(take("10.0.0.2"));
  EXPECT_FALSE(take("10.0.0.3")) << "three in all";
  EXPECT_EQ(gate.open(), 3);
  EXPECT_EQ(gate.open_from("10.0.0.1"), 2);
  EXPECT_EQ(gate.open_from("10.0.0.3"), 0) << "a refusal holds nothing";

  held.erase(held.begin());  // one of 10.0.0.1 closes
  EXPECT_EQ(gate.open_from("10.0.0.1"), 1);
  EXPECT_TRUE(take("10.0.0.3"));
  EXPECT_FALSE(take("10.0.0.1"));

  Slot moved = std::move(held.back());
  held.pop_back();
  EXPECT_EQ(gate.open(), 3) << "a moved slot is still one slot";
  { Slot gone = std::move(moved); }
  // Only the slot that ends up owning the place gives it back, and only once.
  EXPECT_EQ(gate.open(), 2);
  held.clear();
  EXPECT_EQ(gate.open(), 0);
  EXPECT_EQ(gate.open_from("10.0.0.1"), 0);
}

}  // namespace
}  // namespace corvale::connection_gate
