// The map data and aerial routes: the map data with its version handshake, the live position, the
// photo under the grid with its alignment, and the introduction acknowledged. Registered once
// while the server is built; the yard, the site and the watched-serials function must outlive the
// table.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/web/routes.h"
#include "app/web/site.h"
#include "app/yard/yard.h"

namespace corvale::map_routes {

inline constexpr std::string_view DATA_HAVE_HEADER = "X-Corvale-Data-Have";
inline constexpr std::string_view DATA_VERSION_HEADER = "X-Corvale-Data-Version";
inline constexpr std::string_view UNCHANGED_BODY = "{\"unchanged\": true}";

struct MapServer {
  site::Site& site;
  yard::Yard& yard;
  std::function<std::vector<std::string>()> watched_serials;
};

// GET /api/data (a page sending the version it holds in DATA_HAVE_HEADER gets UNCHANGED_BODY
// until the data could have changed), /api/position (the live dot), /api/aerial and
// /aerial.png (the photo under the grid); POST /api/aerial/align (the owner's correction of a
// core's photo) and /api/acknowledge (the introduction read).
void register_routes(routes::Table& table, const MapServer& server);

}  // namespace corvale::map_routes
