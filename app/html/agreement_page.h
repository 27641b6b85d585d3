// The click-through licence agreement shown in place of every page until it is accepted:
// the agreement text (a fragment compiled in with the page, never fetched) in a box that
// must be scrolled to its end before the acceptance can be ticked and posted. Pure, safe
// from any thread.
#pragma once

#include <string>
#include <string_view>

namespace corvale::agreement_page {

std::string render(std::string_view version);

}  // namespace corvale::agreement_page
