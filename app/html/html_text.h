// Text placed into HTML: escaped so that owner and robot text (a robot's name, a title, a
// date typed into a form) is only ever text, never markup. Pure functions, safe from any
// thread; nothing fails.
#pragma once

#include <string>
#include <string_view>

namespace corvale::html_text {

// & < > " and ' as entities; fit for element text and for quoted attribute values.
std::string escape(std::string_view text);

// Query-string form of one key or value: letters, digits and "_.-~" kept, a space as "+",
// every other byte as %XX (upper-case hexadecimal).
std::string query_quote(std::string_view text);

}  // namespace corvale::html_text
