// How the library reads numbers out of values of any kind: the lenient real of angle
// arguments, the same with refusal as an error, the strict whole number of zone ids, and the
// truth test of "empty" arguments. Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "app/base/json.h"

namespace stripeway {

using corvale::Json;
using corvale::member_or_null;

// A real as angle arguments read it: a real as it is, an integer widened, true 1 and false 0,
// a text holding a decimal number (Unicode white space around, the words inf, infinity and nan in any
// case, a decimal past the double range as an infinity). Absent for anything else: null, a
// list, a record, a text that is no number.
std::optional<double> loose_real(const Json& value);
std::optional<double> loose_real(std::string_view text);

// loose_real, where a refusal throws ConversionError naming `what` and the value.
double real_or_throw(const Json& value, std::string_view what);

// A whole number as zone ids are read: an integer as it is, a real cut toward zero, true 1 and
// false 0, a text of decimal digits with a sign and white space allowed. Absent for anything
// else (null, a fractional text, a real that is not finite or too large).
std::optional<std::int64_t> whole_number(const Json& value);
// The same, where a refusal throws ConversionError naming `what` and the value.
std::int64_t whole_number_or_throw(const Json& value, std::string_view what);

// `values` when it is a list, else an empty list.
const Json& list_or_empty(const Json& values);

// False for null, false, a zero, an empty text, an empty list or record; true for the rest.
bool truthy(const Json& value);

}  // namespace stripeway
