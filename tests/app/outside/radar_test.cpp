#include "app/outside/radar.h"

#include <gtest/gtest.h>

namespace corvale::radar {
namespace {

TEST(RadarSpans, MilesForImperialUnitsInAnyCaseKilometresOtherwise) {
  const Json miles = spans("Imperial");
  ASSERT_EQ(miles.size(), 4u);
  EXPECT_EQ(miles[0]["label"], "20 miles");
  EXPECT_DOUBLE_EQ(miles[0]["km"].get<double>(), 32.187);
  EXPECT_DOUBLE_EQ(miles[2]["km"].get<double>(), 120.701);
  EXPECT_EQ(miles[3]["label"], "150 miles");
  EXPECT_EQ(spans("IMP")[1]["label"], "40 miles");

  for (std::string_view units : {"metric", "", "im", "feet"}) {
    const Json km = spans(units);
    ASSERT_EQ(km.size(), 4u) << units;
    EXPECT_EQ(km[0], Json({{"km", 30}, {"label", "30 km"}})) << units;
    EXPECT_EQ(km[3], Json({{"km", 240}, {"label", "240 km"}})) << units;
  }
}

}  // namespace
}  // namespace corvale::radar
