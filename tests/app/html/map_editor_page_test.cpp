/*
 * Renders the map editor page once and searches the resulting text for what must and must not be
 * in it. The single test covers the title, the favicon, the shared navigation text, leftover
 * template marks and the inlined scripts, so a failure points to a missing or forbidden piece of
 * text.
 */
#include "app/html/map_editor_page.h"

#include <gtest/gtest.h>

#include "app/html/brand.h"
#include "app/html/nav.h"

namespace corvale::map_editor_page {
namespace {

bool has(const std::string& page, std::string_view text) { return page.find(text) != std::string::npos; }

TEST(MapEditorPage, CarriesTheSharedPiecesInPlaceAndEveryScriptInline) {
  const std::string page = render("9.8.7-test");
  const std::string title = "<title>" + std::string(TITLE) + "</title>";
  // Stops the test here if the title is missing, because the next check adds to its position; the
  // + 1 there allows for one character between title and favicon.
  ASSERT_TRUE(has(page, title));
  // The favicon tags come right after the title.
  EXPECT_EQ(page.find(brand::FAVICON_TAG), page.find(title) + title.size() + 1);
  EXPECT_TRUE(has(page, nav::TEXT_CSS));
  EXPECT_TRUE(has(page, nav::local_text("terrasculptor")));
  EXPECT_FALSE(has(page, "[[%"));
  EXPECT_FALSE(has(page, "[[@"));
  EXPECT_FALSE(has(page, "9.8.7-test"));
  // Self-contained: nothing is loaded from elsewhere, and replies never become markup.
  EXPECT_FALSE(has(page, "<script src"));
  EXPECT_FALSE(has(page, "<link rel=\"stylesheet\""));
  EXPECT_FALSE(has(page, "innerHTML"));
  EXPECT_FALSE(has(page, "insertAdjacentHTML"));
  for (std::string_view piece : {"function operationList(", "function splitOutcome(", "class History",
                                 "function ageText(", "const pageStore", "startEditor();"}) {
    EXPECT_TRUE(has(page, piece)) << piece;
  }
}

}  // namespace
}  // namespace corvale::map_editor_page
