/*
 * Pins the arithmetic of stripe headings, where a direction and its opposite are the same line, so
 * angles repeat every 180 degrees. Loose JSON values are first read as numbers and then reduced to
 * a heading, and the robot range, the stepping and the compass conversions are checked on top of
 * that. A heading that cannot be read counts as 0, while a compass offset that cannot be read
 * throws. The last test covers the rules for reading whole numbers and for truth.
 */
#include "stripeway/angles.h"

#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "app/base/json_text.h"
#include "stripeway/errors.h"
#include "stripeway/loose.h"

namespace stripeway {
namespace {

// The input is JSON so that one table can mix numbers, texts, booleans, null and containers.
struct AngleCase {
  Json input;
  double want;
};

// Exact comparison, zero's sign included: canon promises +0.0 for every multiple of 180.
void expect_same(double got, double want, const Json& input) {
  EXPECT_EQ(got, want) << corvale::json_text::compact(input);
  // -0.0 == 0.0 holds, so the comparison above cannot see a wrong sign on zero.
  EXPECT_EQ(std::signbit(got), std::signbit(want)) << corvale::json_text::compact(input) << " gave " << got;
}

TEST(Canon, ReducesAnyValueToAHeading) {
  // Negative angles wrap upwards, -10 to 170, and 540.5 loses three half turns to give 0.5. For
  // -1e-20 the sum with 180 rounds to 180.0 itself, so the upper end can be reached. Texts may
  // have blanks around them, the no-break space included, and may use an exponent. Digit
  // separators, hex and doubled signs are not numbers and give 0, as do containers.
  const AngleCase cases[] = {
      {-10, 170.0},
      {180, 0.0},
      {540.5, 0.5},
      {-0.0, 0.0},
      {-180, 0.0},
      {360.0, 0.0},
      {179.75, 179.75},
      {-1e-20, 180.0},
      {"45", 45.0},
      {" 12.5 ", 12.5},
      {"\t-10\n", 170.0},
      {"\u00a012.5", 12.5},
      {"1e2", 100.0},
      {true, 1.0},
      {false, 0.0},
      {nullptr, 0.0},
      {"abc", 0.0},
      {"", 0.0},
      {Json::array({1}), 0.0},
      {Json::object(), 0.0},
      {"1_000", 0.0},
      {"0x10", 0.0},
      {"--5", 0.0},
      {"nan(1)", 0.0},
  };
  for (const AngleCase& c : cases) expect_same(canon(c.input), c.want, c.input);
}

TEST(Canon, InfinityAndNanGiveNan) {
  // "1e400" is too large for a double and behaves as infinity, which has no remainder by 180.
  const Json cases[] = {"inf", "-inf", " Infinity ", "nan", "NaN", "1e400", std::numeric_limits<double>::infinity()};
  for (const Json& c : cases) EXPECT_TRUE(std::isnan(canon(c))) << corvale::json_text::compact(c);
  EXPECT_TRUE(std::isnan(canon(std::nan(""))));
}

TEST(RobotValues, MoveBetweenTheTwoRangesWithoutTurning) {
  // The robot's range runs from -90 up to but not including 90. So 90 becomes -90, 179.5 becomes
  // -0.5, and 270 first reduces to 90 and then also gives -90.
  const AngleCase robot[] = {{90, -90.0},  {89.9, 89.9}, {270, -90.0}, {-90, -90.0},
                             {100, -80.0}, {0, 0.0},     {"x", 0.0},   {179.5, -0.5}};
  for (const AngleCase& c : robot) expect_same(to_robot(c.input), c.want, c.input);
  // The way back is a reduction to the 0 to 180 range, so 135, which the robot range does not
  // contain, is accepted unchanged.
  const AngleCase back[] = {{-90, 90.0}, {-0.5, 179.5}, {89.5, 89.5}, {135, 135.0}, {nullptr, 0.0}};
  for (const AngleCase& c : back) expect_same(from_robot(c.input), c.want, c.input);
}

TEST(Advance, StepsOnByTheStepAndIgnoresNoStep) {
  struct Case {
    Json h, step;
    double want;
  };
  // A step that is zero or unreadable still leaves the heading reduced, so -10 gives 170. An
  // unreadable heading starts from 0: "abc" by 200 makes 200, which reduces to 20. A true step
  // counts as 1.
  const Case cases[] = {
      {170, 20, 10.0},  {170, 0, 170.0},    {170, "x", 170.0}, {-10, 0, 170.0},   {nullptr, 20, 20.0},
      {10, -20, 170.0}, {"abc", 200, 20.0}, {10, "15", 25.0},  {10, false, 10.0}, {10, true, 11.0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(advance(c.h, c.step), c.want)
        << corvale::json_text::compact(c.h) << " by " << corvale::json_text::compact(c.step);
  }
}

TEST(Compass, TurnsByTheNorthOffset) {
  EXPECT_EQ(to_compass(10, 53), 63.0);
  // 150 + 53 is 203, which reduces to 23. The next line goes back: 23 - 53 is -30, which reduces
  // to 150.
  EXPECT_EQ(to_compass(150, 53), 23.0);
  EXPECT_EQ(from_compass(23, 53), 150.0);
  // Without an offset argument the default applies, here 33.4.
  EXPECT_DOUBLE_EQ(to_compass(10), 43.4);
  EXPECT_DOUBLE_EQ(from_compass(43.4), 10.0);
  // An unreadable heading counts as 0, and 0 - 53 reduces to 127.
  EXPECT_EQ(from_compass("abc", 53), 127.0);
  // An empty value passed as the offset means no turn at all. It does not select the default,
  // which would give 43.4 here.
  for (const Json& empty : {Json(nullptr), Json(0), Json(false), Json(""), Json::array(), Json::object()}) {
    EXPECT_EQ(to_compass(10, empty), 10.0) << corvale::json_text::compact(empty);
    EXPECT_EQ(from_compass(10, empty), 10.0) << corvale::json_text::compact(empty);
  }
  EXPECT_EQ(to_compass(10, "53"), 63.0);
  EXPECT_EQ(to_compass(10, " 0 "), 10.0);  // a text is no empty offset, and this one reads as 0
}

// Unlike a heading, a non-empty offset that is no number must not pass as 0, since the result
// would look valid while being turned wrongly. A list holding one number is not unwrapped either.
TEST(Compass, AnOffsetThatIsNoNumberIsTheCallersFault) {
  for (const Json& bad : {Json("abc"), Json::array({53}), Json{{"o", 1}}}) {
    EXPECT_THROW(to_compass(10, bad), ConversionError) << corvale::json_text::compact(bad);
    EXPECT_THROW(from_compass(10, bad), ConversionError) << corvale::json_text::compact(bad);
  }
  try {
    to_compass(10, "abc");
    ADD_FAILURE() << "no failure";
  } catch (const ConversionError& e) {
    EXPECT_EQ(std::string(e.kind()), "ConversionError");
    // The message shows the value as JSON, hence the quotes around abc.
    EXPECT_STREQ(e.what(), "north offset \"abc\" is not a number");
  }
}

TEST(Compass, FromCompassUndoesToCompass) {
  // A fixed seed, so a failure comes back on the next run.
  std::mt19937_64 random(41);
  std::uniform_real_distribution<double> angle(-1000.0, 1000.0);
  std::uniform_real_distribution<double> offset(-400.0, 400.0);
  for (int i = 0; i < 20000; ++i) {
    double h = angle(random);
    double o = offset(random);
    double back = from_compass(to_compass(h, o), o);
    // Equal up to rounding, on the circle: 179.9999999 and 0.0000001 are neighbours.
    double apart = std::fabs(back - canon(h));
    EXPECT_LE(std::min(apart, CANON - apart), 1e-9) << h << " with offset " << o;
    EXPECT_GE(back, 0.0);
    // The bound includes CANON because a tiny negative angle can round up to it.
    EXPECT_LE(back, CANON);
  }
}

TEST(LooseNumbers, WholeNumbersAndTheTruthTest) {
  struct Case {
    Json value;
    std::optional<std::int64_t> want;
  };
  // Reals are cut towards zero, so 7.9 gives 7 and -7.9 gives -7. A text has to be a whole number
  // already, which is why "7.0" gives none although the real 7.0 would pass. 1e300 does not fit 64
  // bits.
  const Case wholes[] = {{7, 7},
                         {"7", 7},
                         {" -7 ", -7},
                         {"+7", 7},
                         {7.9, 7},
                         {-7.9, -7},
                         {true, 1},
                         {"7.0", std::nullopt},
                         {"x", std::nullopt},
                         {nullptr, std::nullopt},
                         {1e300, std::nullopt},
                         {Json::array(), std::nullopt}};
  for (const Case& c : wholes) EXPECT_EQ(whole_number(c.value), c.want) << corvale::json_text::compact(c.value);
  EXPECT_THROW(whole_number_or_throw("x", "zone id"), ConversionError);
  for (const Json& no : {Json(nullptr), Json(false), Json(0), Json(0.0), Json(""), Json::array(), Json::object()}) {
    EXPECT_FALSE(truthy(no)) << corvale::json_text::compact(no);
  }
  // A text is true by not being empty, whatever it says, so "0" and a blank count as true.
  // Containers go by whether they hold anything, not by what they hold.
  for (const Json& yes : {Json(true), Json(-1), Json("0"), Json(" "), Json::array({0}), Json{{"a", nullptr}}}) {
    EXPECT_TRUE(truthy(yes)) << corvale::json_text::compact(yes);
  }
}

}  // namespace
}  // namespace stripeway
