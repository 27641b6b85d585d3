// The GET routes that answer whole pages: the map page, the phone, wall, season, plans, scheduler,
// settings, welcome, map editor and move pages, the withdrawn drive pad (404) and the touch icon.
// Registered once while the server is built; what MapPages refers to must outlive the table.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/html/setup_page.h"
#include "app/web/routes.h"
#include "app/web/site.h"
#include "app/yard/yard.h"

namespace corvale::page_routes {

inline constexpr std::string_view HTML_TYPE = "text/html; charset=utf-8";
inline constexpr int WALL_ROTATE_DEFAULT_S = 12;
inline constexpr int WALL_ROTATE_MIN_S = 3;
inline constexpr int WALL_ROTATE_MAX_S = 600;

// The settings page's inputs beyond the settings themselves.
using SetupPage = setup_page::Page;

// The wall rotation from the setting: a whole number of seconds, 12 when empty, 0 or not a
// number, then kept within 3 to 600.
int wall_rotation(const Json& setting);

struct MapPages {
  site::Site& site;
  yard::Yard& yard;
  // "missing" or "refused" when some recorder cannot use the robot account, else absent.
  std::function<std::optional<std::string>()> sign_in_problem;
  std::function<SetupPage()> setup_page;
  std::function<std::string()> version;  // the running version
};

// The map page "/" comes from the page cache, or is the welcome page before setup, the phone
// redirect for a handset, or the waiting page while there is nothing to draw. The /move page
// is one of these; its API is the move routes'.
void register_routes(routes::Table& table, const MapPages& pages);

}  // namespace corvale::page_routes
