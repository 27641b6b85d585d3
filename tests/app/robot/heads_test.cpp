/*
 * Checks the lookups that turn a robot's reported head type into a name, an activity word and the
 * controls it offers, and the limits put on control values. Head types are passed as raw JSON, as
 * the robot may report them, so each lookup is also given values it cannot read and has to fall
 * back instead of failing.
 */
#include "app/robot/heads.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/base/errors.h"

namespace corvale::heads {
namespace {

const std::vector<std::string> UNIVERSAL_ONLY = {"drive", "stop", "pause", "resume", "lights", "start_plan", "dock"};

std::vector<std::string> universal_and(std::vector<std::string> extra) {
  std::vector<std::string> controls = UNIVERSAL_ONLY;
  controls.insert(controls.end(), extra.begin(), extra.end());
  return controls;
}

TEST(HeadsTest, NamesKnownUnknownAndUnreadableHeads) {
  struct Case {
    Json head_type;
    std::string name;
  };
  // Whole numbers count even as 1.0 or as text with spaces, but 3.5 and true do not. A readable
  // number that is not in the table is shown in brackets; an unreadable value is not.
  const std::vector<Case> cases = {
      {3, "Mower"},
      {0, "No attachment"},
      {1.0, "Snow blower"},
      {"5", "Mower Pro"},
      {" 2 ", "Leaf blower"},
      {9, "Unknown attachment (9)"},
      {-1, "Unknown attachment (-1)"},
      {nullptr, "Unknown attachment"},
      {"x", "Unknown attachment"},
      {3.5, "Unknown attachment"},
      {true, "Unknown attachment"},
  };
  for (const Case& c : cases) EXPECT_EQ(name(c.head_type), c.name) << c.head_type.dump();
}

TEST(HeadsTest, ActivityWordsFallBackToWorking) {
  EXPECT_EQ(activity(4), "patrolling");
  EXPECT_EQ(activity(1), "snow blowing");
  EXPECT_EQ(activity(5), "mowing");
  EXPECT_EQ(activity(0), "working");
  EXPECT_EQ(activity(17), "working");
  EXPECT_EQ(activity("x"), "working");
}

TEST(HeadsTest, CapabilitiesAreUniversalThenTheHeadsOwnInTableOrder) {
  EXPECT_EQ(capabilities(2), universal_and({"blower", "head_lift"}));
  EXPECT_EQ(capabilities(5), universal_and({"blade_height", "blades"}));
  EXPECT_EQ(capabilities(3), universal_and({"blade_height", "blades"}));
  EXPECT_EQ(capabilities(1), universal_and({"chute_angle"}));
  EXPECT_EQ(capabilities(0), UNIVERSAL_ONLY);
  EXPECT_EQ(capabilities(nullptr), UNIVERSAL_ONLY);
  // A head is known by its number, so its name in words counts as unreadable.
  EXPECT_EQ(capabilities("mower"), UNIVERSAL_ONLY);
}

TEST(HeadsTest, SupportsFollowsCapabilities) {
  EXPECT_FALSE(supports(3, "chute_angle"));
  EXPECT_TRUE(supports(1, "chute_angle"));
  EXPECT_TRUE(supports(nullptr, "drive"));
  EXPECT_FALSE(supports(nullptr, "blades"));
}

TEST(HeadsTest, ClampLimitsBoundedControlsOnly) {
  EXPECT_EQ(clamp("blower", 5000), 2000);
  EXPECT_EQ(clamp("chute_angle", -120), -90);
  EXPECT_EQ(clamp("head_lift", 30.5), 30.5);
  EXPECT_EQ(clamp("head_lift", -3), 0);
  // Drive has no limits here, so its value passes through untouched.
  EXPECT_EQ(clamp("drive", 123.25), 123.25);
}

TEST(HeadsTest, BladeRawFromInchesRoundsHalvesToEven) {
  struct Case {
    double inches;
    int raw;
  };
  // Halfway between 4.0 (0) and 3.5 (19) lies 9.5, and 3.75 gives 10. Halfway between 3.5 and 3.0
  // (34) lies 26.5, and 3.25 gives 26.
  const std::vector<Case> cases = {{4.0, 0},   {3.9, 4},  {3.75, 10}, {3.5, 19}, {3.25, 26}, {3.0, 34},  {2.5, 49},
                                   {2.25, 56}, {2.0, 64}, {1.5, 79},  {1.0, 94}, {0.8, 100}, {0.2, 100}, {5.0, 0}};
  for (const Case& c : cases) EXPECT_EQ(blade_raw_from_inches(c.inches), c.raw) << c.inches;
}

TEST(HeadsTest, BladeRawRefusesANonFiniteHeight) {
  // Converting NaN to an int is undefined in C++, so it has to be refused before that.
  EXPECT_THROW(blade_raw_from_inches(std::numeric_limits<double>::quiet_NaN()), ValueError);
}

}  // namespace
}  // namespace corvale::heads
