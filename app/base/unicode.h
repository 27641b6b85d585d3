// Unicode text rules that plain bytes cannot follow, through ICU: full case folding (as
// used to compare names regardless of case, "Straße" equal to "STRASSE"), white space as
// Unicode defines it, and lengths in characters rather than bytes. UTF-8 in and out;
// invalid sequences are replaced by U+FFFD rather than failing. Pure, safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvale::unicode {

// Full case folding of the whole text.
std::string fold_case(std::string_view text);

// The full lower-case mapping of the whole text, with no language's own rules ("İ" becomes
// "i" and a combining dot; a word-final capital sigma becomes "ς").
std::string lower_case(std::string_view text);

// Runs of white space made one space, the ends trimmed.
std::string squeeze_spaces(std::string_view text);

// The ends trimmed of white space.
std::string trim(std::string_view text);

// Characters (code points), not bytes.
std::size_t length(std::string_view text);

// The first `n` characters (code points) of UTF-8 text, never cutting one in half.
std::string prefix(std::string_view text, std::size_t n);

}  // namespace corvale::unicode
