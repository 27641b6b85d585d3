// How the alert rules read one recorded value, whatever kind the firmware sent it as: a number,
// a text that reads as one, or nothing. Unreadable values never throw; each reader says what
// they read as. Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>

#include "app/store/sqlite_row.h"

namespace corvale::readings {

// A finite number, or a text that reads as one; absent otherwise.
std::optional<double> number(const sqlite::Value& value);
// The integer part of a number, or a text that is an integer numeral; 0 for anything else.
std::int64_t integer(const sqlite::Value& value);
// Set unless absent, empty text, the text "0" or numerically zero.
bool truthy(const sqlite::Value& value);

}  // namespace corvale::readings
