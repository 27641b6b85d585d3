// Byte-wise text rules for protocols, file formats, settings values and command output: the C
// locale's white space and letter case, whatever locale the process runs in. Bytes above 0x7F
// pass through unchanged, so UTF-8 text is never broken; where a Unicode rule is wanted (an
// owner's names, case-blind comparison of words) use unicode.h instead. Pure, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace corvale::ascii_text {

// Space, tab, line feed, carriage return, form feed and vertical tab.
inline constexpr std::string_view SPACE = " \t\n\r\f\v";

bool is_space(char c);

// The text without the SPACE bytes at either end. The answer views `text`: keep what it
// points into alive while the answer is used (copy it into a std::string to keep it).
std::string_view trim(std::string_view text);

// A to Z made a to z; every other byte as it was.
std::string lower(std::string_view text);

// a to z made A to Z; every other byte as it was.
std::string upper(std::string_view text);

// The same bytes but for the case of A to Z (as lower(a) == lower(b), without the copies).
bool equal_ignoring_case(std::string_view a, std::string_view b);

}  // namespace corvale::ascii_text
