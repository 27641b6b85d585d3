// The page files of pages/ as compiled into the program, and the one way a template is filled: a
// placeholder is `[[%name%]]`, which opens nothing in HTML, CSS or JavaScript, so a template's own
// braces and brackets need no escaping. Pure functions over constant text, safe from any thread; a
// placeholder without a value throws ValueError naming it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvale::page_template {

inline constexpr std::string_view OPEN = "[[%";
inline constexpr std::string_view CLOSE = "%]]";

// A file by its path under pages/ ("map.html", "shared/text.js"), includes resolved.
std::optional<std::string_view> find(std::string_view name);
// Every compiled-in path, in path order.
std::vector<std::string_view> names();
// find() for a file the program itself names: a missing one is a build fault and throws
// ValueError.
std::string_view text(std::string_view name);

using Values = std::map<std::string, std::string, std::less<>>;

// The template with every placeholder replaced by its value (inserted as given: escaping is
// the caller's). A placeholder may appear more than once. One pass from left to right, so a
// value that itself holds a placeholder is never filled again.
std::string fill(std::string_view template_text, const Values& values);

// The names of the placeholders a template holds, each once, in order of first appearance.
std::vector<std::string> placeholders(std::string_view template_text);

}  // namespace corvale::page_template
