/*
 * Renders the season page for several keys and searches the HTML for the title, direction, wording
 * and palette that belong to each. A table drives the first test; the second covers the navigation
 * row, which is the shared one or one passed in by the caller.
 */
#include "app/html/season_page.h"

#include <gtest/gtest.h>

#include "app/html/brand.h"
#include "app/html/nav.h"

namespace corvale::season_page {
namespace {

bool has(const std::string& page, std::string_view text) { return page.find(text) != std::string::npos; }

TEST(SeasonPage, EachSeasonFillsItsOwnWordsDirectionAndPalette) {
  // The "winter" row repeats the fall values: a key that names neither season must render as the
  // fall page.
  const struct {
    const char* key;
    const char* title;
    const char* direction;
    const char* word;
    const char* ember;  // a colour of that season's dark palette only
    const char* other_ember;
  } table[] = {
      {"fall", "Fall Cleanup", "-1", "down", "#e0761f", "#7cc454"},
      {"spring", "Spring Up", "1", "up", "#7cc454", "#e0761f"},
      {"winter", "Fall Cleanup", "-1", "down", "#e0761f", "#7cc454"},
  };
  for (const auto& row : table) {
    const std::string page = render(row.key, "9.8.7-test");
    EXPECT_TRUE(has(page, "<title>" + std::string(row.title) + " \u2014 Corvale</title>")) << row.key;
    EXPECT_TRUE(has(page, "data-direction=\"" + std::string(row.direction) + "\"")) << row.key;
    EXPECT_TRUE(has(page, "now working " + std::string(row.word) + " to")) << row.key;
    EXPECT_TRUE(has(page, row.ember)) << row.key;
    EXPECT_FALSE(has(page, row.other_ember)) << row.key << ": one season's palette only";
    // season_of gets the same key as render, so both must settle on the same season, also for
    // "winter".
    EXPECT_TRUE(has(page, season_of(row.key).intro)) << row.key;
    EXPECT_TRUE(has(page, brand::FAVICON_TAG));
    EXPECT_FALSE(has(page, "[[%")) << row.key;
    EXPECT_FALSE(has(page, "[[@")) << row.key;
    EXPECT_FALSE(has(page, "9.8.7-test"));
    EXPECT_FALSE(has(page, "innerHTML")) << "zone and robot names come from the robot";
  }
}

TEST(SeasonPage, TheNavigationRowIsTheSharedOneUnlessOneIsGiven) {
  const std::string page = render("fall", "");
  EXPECT_TRUE(has(page, nav::local("", {{"terrasculptor", std::string(nav::EDITOR_TITLE)}})));
  EXPECT_FALSE(has(page, "aria-current")) << "no entry is this page";
  // A row given by the caller goes in as markup, not escaped, and must come out unchanged.
  EXPECT_TRUE(has(render("spring", "", std::string("<a href=\"/x\">row</a>")), "<a href=\"/x\">row</a>"));
}

}  // namespace
}  // namespace corvale::season_page
