// The plans page, served at /plans: the robot's saved plans with Start, building and editing
// them from the stored map's areas, the job in progress and the local plan copies, all drawn by
// its script from the plan, control and wall routes. One self-contained document in the shared
// themes. A pure function over compiled-in text, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace corvale::plans_page {

inline constexpr std::string_view TITLE = "Corvale \u2014 plans";

// The whole page; the version is accepted and not shown (open pages learn of an upgrade from
// the build token of /api/status).
std::string render(std::string_view version);

}  // namespace corvale::plans_page
