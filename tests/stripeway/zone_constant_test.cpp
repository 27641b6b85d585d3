/*
 * Checks the arithmetic that ties a stripe setting to the direction a zone is really mown, against
 * results worked out by hand. One group of tests starts from the first edge of a zone's boundary
 * and a site offset. The other follows a recorded route: points become steps, steps become one
 * length-weighted axis, and that axis less the setting gives the zone's constant. Angles stand for
 * lines rather than directions, so they fold into half a turn and -50 means the same as 130.
 */
#include "stripeway/zone_constant.h"

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "app/base/json_text.h"
#include "stripeway/errors.h"
#include "stripeway/site_model.h"

namespace stripeway {
namespace {

// Starting from Json::array() keeps range an empty list when no points are given; a default Json
// would stay null.
Json area(std::initializer_list<Json> points) {
  Json range = Json::array();
  for (const Json& point : points) range.push_back(point);
  return Json{{"id", 1}, {"range", range}};
}
Json xy(double x, double y) { return Json{{"x", x}, {"y", y}}; }

// A route along a line: `points` points, `spacing` metres apart, heading at axis angle `axis`
// (robot frame: atan2(dx, dy), so 90 runs towards +X, which is west).
Json along(double axis, int points, double spacing, double x0 = 0.0, double y0 = 0.0) {
  // The sine goes to x and the cosine to y because axis 0 is +Y: at axis 150 a 5 m step is about
  // (2.5, -4.33).
  double rad = axis * std::numbers::pi / 180.0;
  Json out = Json::array();
  for (int i = 0; i < points; ++i)
    out.push_back(xy(x0 + i * spacing * std::sin(rad), y0 + i * spacing * std::cos(rad)));
  return out;
}

// The angle is atan2(dx, dy) folded to half a turn: (0,0) to (-10,10) gives -45 and reads as 135.
// A point with a missing or null coordinate is skipped, but two usable points that coincide end
// the search without a result, even if a third follows.
TEST(FirstEdge, IsTheLineThroughTheFirstTwoUsablePoints) {
  struct Case {
    const char* name;
    Json area;
    std::optional<double> want;
  };
  const Case cases[] = {
      {"north-west diagonal", area({xy(0, 0), xy(10, 10), xy(0, 10)}), 45.0},
      {"north-east diagonal", area({xy(0, 0), xy(-10, 10)}), 135.0},
      {"along x", area({xy(0, 0), xy(10, 0)}), 90.0},
      {"southwards is the north-south line", area({xy(0, 0), xy(0, -10)}), 0.0},
      {"a point without y is passed over", area({xy(0, 0), Json{{"x", 3}}, Json{{"x", 5}, {"y", nullptr}}, xy(10, 0)}),
       90.0},
      {"one usable point", area({xy(0, 0), Json{{"x", 3}}}), std::nullopt},
      {"two that coincide", area({xy(2, 2), xy(2, 2), xy(5, 9)}), std::nullopt},
      {"no range", Json{{"id", 1}}, std::nullopt},
      {"empty range", area({}), std::nullopt},
      {"null", nullptr, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(first_edge_bearing(c.area), c.want) << c.name;
}

TEST(FirstEdge, MalformedBoundariesAreTheCallersFault) {
  EXPECT_THROW(first_edge_bearing(area({xy(0, 0), Json(5), xy(1, 1)})), ConversionError);
  EXPECT_THROW(first_edge_bearing(area({xy(0, 0), Json{{"x", "a"}, {"y", 1}}})), ConversionError);
  // The error passes through route_angle_for; nullopt is kept for a zone without a usable edge.
  EXPECT_THROW(route_angle_for(area({Json{{"x", "a"}, {"y", 1}}, xy(0, 0)}), 30), ConversionError);
  // A bad coordinate after the first two usable points is never read.
  EXPECT_EQ(first_edge_bearing(area({xy(0, 0), xy(10, 0), Json{{"x", "a"}, {"y", 1}}})), 90.0);
}

// The three share one relation, setting = edge + bearing - k, each solving for another term. With
// the edge at 90 and the default k of 61.5, bearing 30 gives 90 + 30 - 61.5 = 58.5, and the next
// two calls recover 30 and 61.5 from it.
TEST(SiteModel, TheThreeDirectionsAgree) {
  Json east_west = area({xy(0, 0), xy(10, 0)});  // first edge at 90
  EXPECT_DOUBLE_EQ(*route_angle_for(east_west, 30), 58.5);
  EXPECT_DOUBLE_EQ(*bearing_of(east_west, 58.5), 30.0);
  EXPECT_DOUBLE_EQ(*solve_site_k(east_west, 58.5, 30), 61.5);
  EXPECT_DOUBLE_EQ(*route_angle_for(east_west, "north"), 28.5);
  EXPECT_DOUBLE_EQ(*route_angle_for(east_west, 30, 10.0), 110.0);
  EXPECT_DOUBLE_EQ(*bearing_of(east_west, -50, 10.0), 50.0);  // a robot value reads as its heading
  Json none = area({xy(1, 1)});
  EXPECT_EQ(route_angle_for(none, 30), std::nullopt);
  EXPECT_EQ(bearing_of(none, 30), std::nullopt);
  EXPECT_EQ(solve_site_k(none, 30, 40), std::nullopt);
}

// A setting that is present but null reads as 0, while an absent one gives no heading. The angle
// counts only inside a first_clean_params record; a block of another type is treated as missing,
// not as an error.
TEST(AreaHeading, ReadsTheStripeSettingAsAHeading) {
  struct Case {
    Json params;
    std::optional<double> want;
  };
  const Case cases[] = {
      {Json{{"first_clean_params", {{"route_angle", -30}}}}, 150.0},
      {Json{{"first_clean_params", {{"route_angle", 89.5}, {"blade_height", 60}}}}, 89.5},
      {Json{{"first_clean_params", {{"route_angle", nullptr}}}}, 0.0},
      {Json{{"first_clean_params", {{"blade_height", 60}}}}, std::nullopt},
      {Json{{"route_angle", 30}}, std::nullopt},
      {Json{{"first_clean_params", Json::array({30})}}, std::nullopt},
      {Json{{"first_clean_params", nullptr}}, std::nullopt},
      {Json::array(), std::nullopt},
      {"settings", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(area_heading(c.params), c.want) << corvale::json_text::compact(c.params);
}

// A step needs two usable neighbours, and nothing is bridged: where the middle point of three is
// unusable, no step joins the outer two. Text coordinates are skipped here, although the
// first-edge search throws on them.
TEST(PathSteps, KeepsStepsUpToTheLongestAndSkipsUnusablePoints) {
  struct Case {
    const char* name;
    Json path;
    std::vector<Step> want;
  };
  const Case cases[] = {
      {"the 6.5 m jump goes, exactly 6 m stays",
       Json::array({xy(0, 0), xy(0, 6), xy(0, 12.5), xy(0, 13)}),
       {{0, 6}, {0, 0.5}}},
      {"a middle point without x takes both its steps",
       Json::array({xy(0, 0), Json{{"y", 1}}, xy(0, 2), xy(1, 2)}),
       {{1, 0}}},
      {"zero-length steps stay", Json::array({xy(1, 1), xy(1, 1)}), {{0, 0}}},
      {"records only, numbers only",
       Json::array({xy(0, 0), Json(3), xy(0, 1), Json{{"x", "1"}, {"y", 1}}, xy(0, 2), xy(0, 3)}),
       {{0, 1}}},
      {"null", nullptr, {}},
      {"one point", Json::array({xy(0, 0)}), {}},
      {"empty", Json::array(), {}},
  };
  for (const Case& c : cases) EXPECT_EQ(path_steps(c.path), c.want) << c.name;
  EXPECT_EQ(path_steps(Json::array({xy(0, 0), xy(0, 6)}), 5.0), std::vector<Step>{});
  EXPECT_THROW(path_steps(Json(12)), ConversionError);
  EXPECT_THROW(path_steps(Json{{"x", 1}}), ConversionError);
}

// Doubling makes opposite directions add up: 30 and 210 become 60 and 420, the same angle. The
// axis is half the angle of the summed vectors, and r is the length of that sum divided by the
// travel.
TEST(StripeAxis, WeighsDoubledStepAngles) {
  double rad = 30.0 * std::numbers::pi / 180.0;
  std::vector<Step> there_and_back = {{10 * std::sin(rad), 10 * std::cos(rad)},
                                      {-10 * std::sin(rad), -10 * std::cos(rad)}};
  std::optional<StripeAxis> got = stripe_axis(there_and_back);
  ASSERT_TRUE(got);
  EXPECT_NEAR(got->axis, 30.0, 1e-9);
  EXPECT_NEAR(got->r, 1.0, 1e-12);
  EXPECT_DOUBLE_EQ(got->travel, 20.0);

  // Doubled, 90 and 0 become 180 and 0, so equal lengths cancel. The axis is not checked, since a
  // sum near zero has no meaningful direction.
  std::vector<Step> crossed = {{5, 0}, {0, 5}};
  got = stripe_axis(crossed);
  ASSERT_TRUE(got);
  EXPECT_NEAR(got->r, 0.0, 1e-12);
  EXPECT_DOUBLE_EQ(got->travel, 10.0);

  // A step's weight is its length: 3 m along 90 against 1 m along 0.
  std::vector<Step> mostly_west = {{3, 0}, {0, 1}};
  // Doubled, 3 m pull towards 180 and 1 m towards 0, which leaves 2 m of 4, so r is 0.5.
  got = stripe_axis(mostly_west);
  ASSERT_TRUE(got);
  EXPECT_NEAR(got->axis, 90.0, 1e-9);
  EXPECT_NEAR(got->r, 0.5, 1e-12);

  EXPECT_EQ(stripe_axis(std::vector<Step>{{0, 0}, {0, 0}}).has_value(), false);
  EXPECT_EQ(stripe_axis(std::vector<Step>{}).has_value(), false);
}

TEST(StripeAxis, NorthAndSouthStepsCanGiveAHundredAndEighty) {
  // The southward step's doubled angle is a full turn whose sine is a hair below zero.
  std::optional<StripeAxis> got = stripe_axis(std::vector<Step>{{0, 5}, {0, -5}});
  ASSERT_TRUE(got);
  // Folding the tiny negative angle adds 180 and rounds to exactly 180.0, so code using the axis
  // must accept 180 as well as 0.
  EXPECT_EQ(got->axis, 180.0);
  EXPECT_EQ(constant_from_mow(got->axis, 0), 0.0);
}

// The constant is the axis less the setting, folded: 10 - 170 = -160 becomes 20. Bearings turn the
// opposite way to axes, so the way back is 180 - bearing - constant: 180 - 30 - 20 = 130. Text
// that is no heading counts as 0, but an unreadable constant throws.
TEST(ZoneConstant, FromAMowAndBackToASetting) {
  struct Case {
    Json axis, setting;
    double want;
  };
  const Case constants[] = {{150, 130, 20.0}, {10, 170, 20.0}, {150, -50, 20.0}, {"150", "130", 20.0}, {0, 0, 0.0}};
  for (const Case& c : constants) {
    EXPECT_EQ(constant_from_mow(c.axis, c.setting), c.want) << corvale::json_text::compact(c.axis);
  }
  EXPECT_EQ(route_for_measured(20, 30), 130.0);
  EXPECT_EQ(route_for_measured("20", 30), 130.0);
  EXPECT_EQ(route_for_measured(20.0, "x"), 160.0);
  EXPECT_THROW(route_for_measured(nullptr, 30), ConversionError);
  EXPECT_THROW(route_for_measured("abc", 30), ConversionError);
}

// A route of `north` metres northwards in steps of at most 5 m, then `west` metres westwards:
// its strength is |north - west| / (north + west), exactly, for lengths that are sums of halves.
Json north_then_west(double north, double west) {
  Json path = Json::array({xy(0, 0)});
  double y = 0.0;
  // Steps of at most 5 m stay under the 6 m limit, so none is dropped: 21.75 m becomes four steps
  // of 5 and one of 1.75.
  for (double left = north; left > 0.0; left -= std::min(left, 5.0)) path.push_back(xy(0, y += std::min(left, 5.0)));
  double x = 0.0;
  for (double left = west; left > 0.0; left -= std::min(left, 5.0)) path.push_back(xy(x += std::min(left, 5.0), y));
  return path;
}

// Reaching 25 m of travel and an R of 0.45 is enough, equality included. Travel is tested first,
// so a route failing both reports its length. For 21.75 m north and 8.25 m west, R is 13.5 / 30 =
// 0.45.
TEST(Establish, LearnsOnlyFromALongClearRoute) {
  struct Case {
    const char* name;
    Json path;
    const char* reason;  // null when a constant is learned
  };
  // Northward steps have exact lengths, so the travel bar is met or missed exactly.
  const Case cases[] = {
      {"20 m", along(0, 5, 5.0), "only 20 m of plan, need 25"},
      {"24.5 m: the half goes to the even neighbour", along(0, 8, 3.5), "only 24 m of plan, need 25"},
      {"exactly 25 m", along(0, 6, 5.0), nullptr},
      {"R 0.4449", north_then_west(21.6735, 8.3265), "no clear direction (R=0.44)"},
      {"exactly R 0.45", north_then_west(21.75, 8.25), nullptr},
      {"short and unclear: the length is reported", north_then_west(5, 5), "only 10 m of plan, need 25"},
      {"one point", along(0, 1, 5.0), "no path recorded"},
      {"steps all too long", along(0, 5, 7.0), "no path recorded"},
      {"steps all of no length", along(0, 5, 0.0), "no path recorded"},
      {"null", nullptr, "no path recorded"},
  };
  for (const Case& c : cases) {
    Established got = establish(c.path, 130);
    if (!c.reason) {
      ASSERT_TRUE(got.constant) << c.name << ": " << got.meta.dump();
      EXPECT_EQ(*got.constant, 50.0) << c.name;  // axis 0 (or 180.0) less the setting 130
      EXPECT_FALSE(got.meta.contains("reason")) << c.name;
    } else {
      EXPECT_EQ(got.constant, std::nullopt) << c.name;
      EXPECT_EQ(got.meta["reason"], c.reason) << c.name;
    }
  }
  // Raising a bar by the smallest step a double allows refuses a route that just passed, which
  // shows the comparison has no slack.
  EXPECT_EQ(establish(along(0, 6, 5.0), 0, {.min_travel = std::nextafter(25.0, 26.0)}).constant, std::nullopt);
  EXPECT_EQ(establish(north_then_west(21.75, 8.25), 0, {.min_r = std::nextafter(0.45, 1.0)}).constant, std::nullopt);
}

TEST(Establish, MetaHoldsTheAxisStrengthAndTravelInOrder) {
  EXPECT_EQ(establish(nullptr, 0).meta.dump(), R"({"reason":"no path recorded"})");
  Established weak = establish(north_then_west(21.6735, 8.3265), 0);
  std::vector<std::string> keys;
  for (const auto& [key, value] : weak.meta.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"axis", "R", "travel", "reason"}));
  EXPECT_NEAR(weak.meta["R"].get<double>(), 0.4449, 1e-12);
  EXPECT_NEAR(weak.meta["travel"].get<double>(), 30.0, 1e-12);

  // Back-and-forth rows along axis 150 with 20 m hops between them, which are dropped.
  Json rows = along(150, 4, 5.0);
  // The negative spacing runs this row the opposite way. Only the hop exceeds 6 m, so travel is
  // six steps of 5 m.
  for (const Json& p : along(150, 4, -5.0, 20.0, 0.0)) rows.push_back(p);
  Established two = establish(rows, -50);  // the setting as a robot value
  ASSERT_TRUE(two.constant) << two.meta.dump();
  EXPECT_NEAR(*two.constant, 20.0, 1e-9);
  EXPECT_NEAR(two.meta["axis"].get<double>(), 150.0, 1e-9);
  EXPECT_NEAR(two.meta["R"].get<double>(), 1.0, 1e-12);
  EXPECT_NEAR(two.meta["travel"].get<double>(), 30.0, 1e-9);
  EXPECT_EQ(two.meta.size(), 3u);
}

}  // namespace
}  // namespace stripeway
