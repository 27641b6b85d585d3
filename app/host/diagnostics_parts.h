// What the two halves of the diagnostics module share: text of values as the report writes
// them and column padding counted in characters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "app/base/json.h"

namespace corvale::diagnostics::detail {

// The bytes as UTF-8, each undecodable byte replaced by U+FFFD.
std::string valid_utf8(std::string_view bytes);
// "None", "True"/"False", a text as it is, a real in its shortest form, an integer.
std::string shown(const Json& value);
// Left-aligned (padded) and right-aligned (right) in `width` characters.
std::string padded(std::string_view text, std::size_t width);
std::string right(std::string_view text, std::size_t width);

}  // namespace corvale::diagnostics::detail
