/*
 * Builds either seasonal page from one template by putting in the chosen season's wording,
 * direction and assets. season_of settles the key first, and the key of the record it returns, not
 * the caller's, names the style, decor and icon texts, so an unknown key still finds fall's files.
 */
#include "app/html/season_page.h"

#include "app/html/brand.h"
#include "app/html/html_text.h"
#include "app/html/nav.h"
#include "app/html/page_template.h"
#include "app/html/theme.h"

namespace corvale::season_page {

// Relies on SEASONS holding fall at index 0 and spring at 1.
const Season& season_of(std::string_view key) { return key == "spring" ? SEASONS[1] : SEASONS[0]; }

std::string render(std::string_view key, std::string_view, const std::optional<std::string>& nav_row) {
  const Season& season = season_of(key);
  const std::string file(season.key);
  // For plain wording only. Styles, decor, icon and navigation are handed over unescaped, so a
  // `nav_row` must already be finished markup.
  auto text = [](std::string_view value) { return html_text::escape(value); };
  return page_template::fill(
      page_template::text("season.html"),
      {{"title", text(std::string(season.name) + " \u2014 Corvale")},
       {"favicon", brand::FAVICON_TAG},
       {"theme", theme::HEAD_SCRIPT},
       {"tokens", std::string(page_template::text("season/" + file + ".css"))},
       {"nav", nav_row ? *nav_row : nav::local("", {{"terrasculptor", std::string(nav::EDITOR_TITLE)}})},
       {"decor", std::string(page_template::text("season/" + file + "_decor.html"))},
       {"icon", std::string(page_template::text("season/" + file + "_icon.html"))},
       {"name", text(season.name)},
       {"word", text(season.word)},
       {"intro", text(season.intro)},
       {"hint", text(season.start_hint)},
       {"season", text(season.key)},
       {"direction", std::to_string(season.direction)}});
}

}  // namespace corvale::season_page
