// The phone view served at /m: status, photo, faults, coming runs and the controls of one
// robot on a handset. One self-contained page whose script reads the wall, scheduler, plans
// and control routes with absolute paths. A pure function over compiled-in text.
#pragma once

#include <string>
#include <string_view>

namespace corvale::phone_page {

// The whole page for the running version; the version goes in escaped.
std::string render(std::string_view version);

}  // namespace corvale::phone_page
