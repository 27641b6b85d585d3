// The two seasonal screens, "Fall Cleanup" at /fall and "Spring Up" at /spring: one page with a
// direction on it (autumn brings the lawn down a step at a time, spring takes it back up), drawn
// by its script from the season routes. One self-contained document in the season's own
// palettes. A pure function over compiled-in text, safe from any thread.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace corvale::season_page {

struct Season {
  std::string_view key;
  std::string_view name;
  int direction;  // -1 down, +1 up
  std::string_view word;
  std::string_view start_hint;
  std::string_view intro;
};

inline constexpr std::array<Season, 2> SEASONS = {{
    {"fall", "Fall Cleanup", -1, "down", "The height the lawn started the season at",
     "Bring the lawn down a little at a time. Set the zones you want to this step\u2019s height, and Corvale marks "
     "each one as it finishes a cut at that height, so you can see what is left to do."},
    {"spring", "Spring Up", +1, "up", "The height the lawn came out of winter at",
     "Let the lawn back up a little at a time as the grass takes off. Set the zones you want to this step\u2019s "
     "height, and Corvale marks each one as it finishes a cut at that height, so you can see what is left to do."},
}};

// The season of a key; any key but "spring" is fall.
const Season& season_of(std::string_view key);

// The whole page for the season `key`. The navigation row is the shared one unless `nav_row`
// gives a ready one; the version is accepted and not shown (open pages learn of an upgrade
// from the build token of /api/status).
std::string render(std::string_view key = "fall", std::string_view version = "",
                   const std::optional<std::string>& nav_row = std::nullopt);

}  // namespace corvale::season_page
