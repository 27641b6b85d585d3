// Small readers the two halves of the weather module share: trimmed lower-case text, finite
// numbers out of JSON, and the time now unless a test gave one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/base/json.h"

namespace corvale::weather::parts {

std::string trimmed_lower(std::string_view text);
// A finite JSON number, else absent.
std::optional<double> number(const Json& value);
std::optional<double> number_at(const Json& object, std::string_view key);
double now_or_clock(std::optional<double> now);

}  // namespace corvale::weather::parts
