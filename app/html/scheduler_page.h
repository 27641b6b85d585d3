// The scheduler page, served at /scheduler: weekly and interval programs, the week ahead and
// the coming runs, no-go zone schedules, rain rules, quiet hours and the activity log, all
// drawn by its script from GET api/scheduler, which it posts the owner's changes back to. One
// self-contained document in the shared themes. A pure function over compiled-in text, safe
// from any thread.
#pragma once

#include <string>
#include <string_view>

namespace corvale::scheduler_page {

inline constexpr std::string_view TITLE = "Corvale \u2014 scheduler";

// The whole page. The page shows no version: the build token of /api/status tells open pages
// of an upgrade.
std::string render(std::string_view version);

}  // namespace corvale::scheduler_page
