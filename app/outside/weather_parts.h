// Small readers the two halves of the weather module share: finite numbers out of JSON, and
// the time now unless a test gave one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/base/json.h"

namespace corvale::weather::parts {

// A finite JSON number, else absent.
std::optional<double> number(const Json& value);
std::optional<double> number_at(const Json& object, std::string_view key);
double now_or_clock(std::optional<double> now);

}  // namespace corvale::weather::parts
