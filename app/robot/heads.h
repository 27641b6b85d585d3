// The attachment heads one robot chassis carries, as `HeadMsg.head_type` reports them: names,
// controls and their limits, the raw cut-height scale and the word for the work. A head type that
// does not read as a whole number (absent included) is an unknown head, which still has the
// universal controls: the chassis drives with nothing attached. Constant tables and pure
// functions, safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/base/json.h"

namespace corvale::heads {

inline constexpr std::array<std::pair<int, std::string_view>, 6> NAMES = {
    {{0, "No attachment"}, {1, "Snow blower"}, {2, "Leaf blower"}, {3, "Mower"}, {4, "Smart cover"}, {5, "Mower Pro"}}};

// What a working machine is doing, by head; every other head is "working".
inline constexpr std::array<std::pair<int, std::string_view>, 5> ACTIVITY = {
    {{1, "snow blowing"}, {2, "blowing"}, {3, "mowing"}, {4, "patrolling"}, {5, "mowing"}}};
inline constexpr std::string_view OTHER_ACTIVITY = "working";

// The controls every head has, in the order they are listed.
inline constexpr std::array<std::string_view, 7> UNIVERSAL = {"drive",  "stop",       "pause", "resume",
                                                              "lights", "start_plan", "dock"};

struct HeadControl {
  std::string_view control;
  std::vector<int> heads;  // the head types that have it
};
// Head-specific controls, in the order they are listed after the universal ones.
inline const std::vector<HeadControl> BY_HEAD = {
    {"blade_height", {3, 5}}, {"blades", {3, 5}}, {"chute_angle", {1}}, {"blower", {2}}, {"head_lift", {2}}};

struct Limit {
  double lowest;
  double highest;
};
// The range of each bounded control; the others are unbounded.
inline constexpr std::array<std::pair<std::string_view, Limit>, 5> LIMITS = {{{"blade_height", {0, 100}},
                                                                              {"blades", {0, 100}},
                                                                              {"chute_angle", {-90, 90}},
                                                                              {"blower", {0, 2000}},
                                                                              {"head_lift", {0, 64}}}};

// The cut-height scale in inches. The robot's raw value runs the other way: 0 is the highest
// cut, 100 the lowest; the slope changes at the knee.
inline constexpr double BLADE_MIN_IN = 0.8;
inline constexpr double BLADE_MAX_IN = 4.0;
inline constexpr double BLADE_KNEE_IN = 3.5;
inline constexpr double BLADE_KNEE_RAW = 19;
inline constexpr double BLADE_RAW_PER_IN_ABOVE_KNEE = 38;
inline constexpr double BLADE_RAW_PER_IN_BELOW_KNEE = 30;

// A robot value read as a whole number: an integer, a real without a fraction, or a text of
// decimal digits (sign and surrounding white space allowed). Anything else, booleans and
// null included, is absent. The control link reads its status fields by the same rule.
std::optional<std::int64_t> whole_number(const Json& value);

// "Mower" for 3; "Unknown attachment (9)" for a number not in NAMES; "Unknown attachment"
// for a value that does not read as a whole number.
std::string name(const Json& head_type);
std::string_view activity(const Json& head_type);
// UNIVERSAL followed by every BY_HEAD control of this head, in table order.
std::vector<std::string> capabilities(const Json& head_type);
bool supports(const Json& head_type, std::string_view control);
std::optional<Limit> limit_of(std::string_view control);
// The value limited to the control's range; unchanged for a control without limits.
double clamp(std::string_view control, double value);
// The robot's raw cut-height value (0..100) for a height in inches, a half going to the
// even neighbour. Throws ValueError for a height that is not a finite number.
int blade_raw_from_inches(double inches);

}  // namespace corvale::heads
