// Whole numbers out of values a caller hands the editor for the robot, read the way the
// robot's own tools read them: a whole number as it is, a real cut toward zero, a boolean
// as 0 or 1, a text of decimal digits (sign and white space allowed). Anything else raises
// corvale::ValueError naming `what` and the value; never a TerrasculptError, as the
// mistake is the caller's. Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "app/base/json.h"

namespace terrasculpt {

std::int64_t whole_number(const corvale::Json& value, std::string_view what);

}  // namespace terrasculpt
