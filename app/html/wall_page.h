// The wall display served at /wall, /tv and /dashboard: one always-dark page for a television
// that rotates between the machines, the map and the radar and sounds an alarm. A pure
// function over compiled-in text; the owner's values go in escaped.
#pragma once

#include <string>
#include <string_view>

namespace corvale::wall_page {

inline constexpr double DEFAULT_ROTATE_SECONDS = 12.0;

// The whole page. `alarm_sound` is the owner's sound address ("" for the built-in tone);
// without `show_stats` the stats screen starts hidden, so a map-only wall never flashes it.
std::string render(std::string_view version, double rotate_seconds = DEFAULT_ROTATE_SECONDS,
                   std::string_view alarm_sound = "", bool show_stats = true);

}  // namespace corvale::wall_page
