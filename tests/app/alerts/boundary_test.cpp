/*
 * Checks points against zones cut from a small hand-made yard, so each expected distance can be
 * read off the coordinates. A map goes through zones_from_map, and the rings it yields go to check
 * with a position and a fix quality. The verdict keeps distance and trust apart, and escaped()
 * depends on both.
 */
#include "app/alerts/boundary.h"

#include <gtest/gtest.h>

namespace corvale::boundary {
namespace {

// A 20 m square lawn with its south-west corner at the origin, and a pathway east of it.
Json yard_map() {
  const auto ring = [](std::vector<std::pair<double, double>> points) {
    Json range = Json::array();
    for (auto [x, y] : points) range.push_back({{"x", x}, {"y", y}, {"phi", 0}});
    return Json{{"id", 1}, {"name", "zone"}, {"range", range}};
  };
  return Json{{"areas", Json::array({ring({{0, 0}, {20, 0}, {20, 20}, {0, 20}})})},
              {"pathways", Json::array({ring({{20, 8}, {40, 8}, {40, 12}, {20, 12}})})},
              {"nogozones", Json::array({ring({{2, 2}, {4, 2}, {4, 4}})})}};
}

TEST(Boundary, ZonesTakeTheInsideKindsAndDropShortRings) {
  // Three rings go in and two come out: the lawn and the pathway count as ground, the no-go
  // triangle does not.
  EXPECT_EQ(zones_from_map(yard_map()).size(), 2u);
  Json two_points = {
      {"areas", Json::array({Json{{"range", Json::array({{{"x", 0}, {"y", 0}}, {{"x", 1}, {"y", 1}}})}}})}};
  EXPECT_TRUE(zones_from_map(two_points).empty());
  EXPECT_FALSE(check(1.0, 1.0, 4, zones_from_map(two_points)).known);
  Json missing_y = {
      {"sidewalks",
       Json::array({Json{
           {"range", Json::array({{{"x", 0}, {"y", 0}}, {{"x", 1}}, {{"x", 1}, {"y", 1}}, {{"x", 0}, {"y", 1}}})}}})}};
  // One of the four points has no y. It alone is dropped, and the other three are still enough for
  // a ring.
  ASSERT_EQ(zones_from_map(missing_y).size(), 1u);
  EXPECT_EQ(zones_from_map(missing_y)[0].size(), 3u);
}

TEST(Boundary, VerdictsAtTheMarginAndOnTheFixQuality) {
  const auto zones = zones_from_map(yard_map());
  struct Case {
    double x, y;
    int rtk;
    double outside;
    bool trusted, escaped;
  };
  const Case cases[] = {
      {10, 10, 4, 0.0, true, false},    // on the lawn
      {30, 10, 4, 0.0, true, false},    // on the pathway only
      {-1.5, 5, 4, 1.5, true, false},   // exactly at the margin
      {-1.6, 5, 4, 1.6, true, true},    // just past it, fixed
      {-10, 5, 5, 10.0, false, false},  // far out but on float: not believed
      {-10, 5, 0, 10.0, false, false},
  };
  // At x = -1.5 the robot is 1.5 m west of the lawn edge at x = 0, which is not yet an escape.
  // With rtk 5 or 0 the 10 m distance is still reported, but escaped() stays false.
  for (const Case& c : cases) {
    const Verdict verdict = check(c.x, c.y, c.rtk, zones);
    SCOPED_TRACE(::testing::Message() << c.x << "," << c.y);
    EXPECT_TRUE(verdict.known);
    EXPECT_NEAR(verdict.outside_m, c.outside, 1e-9);
    EXPECT_EQ(verdict.trusted, c.trusted);
    EXPECT_EQ(verdict.escaped(), c.escaped);
  }
}

TEST(Boundary, UnknownWithoutAPositionOrRings) {
  const auto zones = zones_from_map(yard_map());
  EXPECT_FALSE(check(sqlite::Value(), 1.0, 4, zones).known);
  EXPECT_FALSE(check(1.0, "north", 4, zones).known);
  EXPECT_FALSE(check(1.0, 1.0, 4, {}).known);
  EXPECT_TRUE(check("12.5", 1.0, "4", zones).trusted);  // texts that read as numbers count
}

TEST(Boundary, ConcaveLawnAtItsInnerCorner) {
  // An L: the notch is the square (10..20, 10..20).
  const Ring l_shape = {{0, 0}, {20, 0}, {20, 10}, {10, 10}, {10, 20}, {0, 20}};
  EXPECT_TRUE(inside(9.9, 10.1, l_shape));
  EXPECT_TRUE(inside(10.1, 9.9, l_shape));
  EXPECT_FALSE(inside(10.1, 10.1, l_shape));
  // The point lies in the notch, 1 m above the edge at y = 10 and 2 m right of the edge at x = 10,
  // so the nearer edge gives 1.0.
  EXPECT_NEAR(check(12.0, 11.0, 4, {l_shape}).outside_m, 1.0, 1e-9);
}

TEST(Boundary, SentenceInFeetAndMetres) {
  const Verdict verdict{3.0, true, true};
  // 3 m is 9.84 ft, which the sentence rounds to 10.
  EXPECT_EQ(verdict.sentence(true),
            "The robot is 10 ft outside the edge of its own map. It is on ground it was never given, and it will not "
            "find its way back by itself.");
  EXPECT_EQ(verdict.sentence(false).substr(0, 27), "The robot is 3 m outside th");
}

}  // namespace
}  // namespace corvale::boundary
