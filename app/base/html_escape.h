// Text placed into HTML, for every writer of markup (the pages, the alert e-mail): & < > " and '
// as entities, fit for element text and quoted attribute values. Pure, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace corvale::html_escape {

std::string escape(std::string_view text);

}  // namespace corvale::html_escape
