// What the page and map data routes share about the view a request asks for: its date
// window as the map builders take it, the serve options scoped to a core and that window,
// and the serials the server watches. Pure functions, safe from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/mapping/mapping_page.h"
#include "app/mapping/mapping_view.h"
#include "app/settings/config.h"
#include "app/web/site.h"

namespace corvale::handler {
class Handler;
}

namespace corvale::page_scope {

// The window of the request's query (Handler::window); neither end for the whole record.
mapping::Window window_of(const handler::Handler& handler);
// Whether the window has a start or an end (a ranged view, never cached).
bool ranged(const mapping::Window& window);

// The serve options as a map view of `core` ("" for none: the --serial option, if any)
// and, for a ranged view, the window's two ends (Site::args_for).
mapping::View view_for(const site::Site& site, const std::string& core, const std::optional<mapping::Window>& window);

// The serials of the active robots that have one, in configured order; when none has one or
// any active robot lacks one, the recorded serials are added; {""} when nothing is known.
std::vector<std::string> watched_serials(const config::Settings& settings, const std::vector<std::string>& recorded);

}  // namespace corvale::page_scope
