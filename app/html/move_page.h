// The page of the move to the hosted edition, served at /move: what comes along, the code
// the owner types, the progress of a running move, the finish, and the handed-over state
// with the way back. One self-contained document in the shared themes; its script polls
// /api/move/state and posts to the move routes with paths relative to the page. A pure
// function over compiled-in text, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace corvale::move_page {

inline constexpr std::string_view TITLE = "Move to Corvale Anywhere";

// The whole page; the version and address go in escaped. An address still a placeholder
// makes the page say the hosted edition is not in this build, with no code to type.
std::string render(std::string_view version, std::string_view anywhere_url);

}  // namespace corvale::move_page
