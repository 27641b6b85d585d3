/*
 * Turns a reported head type into its name, activity word and list of controls, and keeps control
 * values within range. The head lookups first pass the raw JSON value through whole_number, so 3,
 * 3.0 and "3" all mean the same head, and an unreadable value takes the fallback. Limits and the
 * cut-height conversion depend on the control or the height alone, not on the head.
 */
#include "app/robot/heads.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/base/errors.h"
#include "app/base/num_text.h"

namespace corvale::heads {

std::optional<std::int64_t> whole_number(const Json& value) {
  // Tested before the integer case, which also accepts unsigned values: one above the int64
  // maximum would turn negative there instead of being absent.
  if (value.is_number_unsigned()) {
    auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    double number = value.get<double>();
    // 3.0 passes and 3.5 does not. Infinity equals its own truncation, so it needs the finite
    // test.
    if (!std::isfinite(number) || std::trunc(number) != number) return std::nullopt;
    return num_text::truncate_to_integer(number);
  }
  if (value.is_string()) return num_text::parse_integer(value.get_ref<const std::string&>());
  return std::nullopt;
}

std::string name(const Json& head_type) {
  auto type = whole_number(head_type);
  if (!type) return "Unknown attachment";
  for (const auto& [known, head_name] : NAMES) {
    if (known == *type) return std::string(head_name);
  }
  return "Unknown attachment (" + std::to_string(*type) + ")";
}

std::string_view activity(const Json& head_type) {
  auto type = whole_number(head_type);
  if (!type) return OTHER_ACTIVITY;
  for (const auto& [known, word] : ACTIVITY) {
    if (known == *type) return word;
  }
  return OTHER_ACTIVITY;
}

std::vector<std::string> capabilities(const Json& head_type) {
  std::vector<std::string> controls(UNIVERSAL.begin(), UNIVERSAL.end());
  auto type = whole_number(head_type);
  if (!type) return controls;
  for (const HeadControl& entry : BY_HEAD) {
    if (std::find(entry.heads.begin(), entry.heads.end(), *type) != entry.heads.end()) {
      controls.emplace_back(entry.control);
    }
  }
  return controls;
}

bool supports(const Json& head_type, std::string_view control) {
  auto controls = capabilities(head_type);
  return std::find(controls.begin(), controls.end(), control) != controls.end();
}

std::optional<Limit> limit_of(std::string_view control) {
  for (const auto& [bounded, limit] : LIMITS) {
    if (bounded == control) return limit;
  }
  return std::nullopt;
}

double clamp(std::string_view control, double value) {
  // An unlisted control name has no limit, so a misspelt one passes its value through unchanged.
  auto limit = limit_of(control);
  if (!limit) return value;
  return std::clamp(value, limit->lowest, limit->highest);
}

int blade_raw_from_inches(double inches) {
  // Tested first because a NaN would pass through std::clamp and has no defined conversion to int.
  if (!std::isfinite(inches)) throw ValueError("the cut height is not a number");
  double height = std::clamp(inches, BLADE_MIN_IN, BLADE_MAX_IN);
  // Both lines meet at the knee: 3.5 in gives 0.5 * 38 = 19, the knee's raw value. 2.0 in gives 19
  // + 1.5 * 30 = 64, 0.8 in gives 100, and 3.75 in gives 9.5, rounded to 10.
  double raw = height >= BLADE_KNEE_IN ? (BLADE_MAX_IN - height) * BLADE_RAW_PER_IN_ABOVE_KNEE
                                       : BLADE_KNEE_RAW + (BLADE_KNEE_IN - height) * BLADE_RAW_PER_IN_BELOW_KNEE;
  return static_cast<int>(std::clamp(num_text::round_half_even(raw, 0), 0.0, 100.0));
}

}  // namespace corvale::heads
