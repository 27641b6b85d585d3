/*
 * Renders the plans page once and searches its text for the title, favicon and shared navigation,
 * for template marks left unfilled, and for a way of inserting markup that the page must not use.
 */
#include "app/html/plans_page.h"

#include <gtest/gtest.h>

#include "app/html/brand.h"
#include "app/html/nav.h"

namespace corvale::plans_page {
namespace {

bool has(const std::string& page, std::string_view text) { return page.find(text) != std::string::npos; }

TEST(PlansPage, FillsItsPlaceholdersAndPutsTextInAsTextOnly) {
  const std::string page = render("9.8.7-test");
  EXPECT_TRUE(has(page, "<title>" + std::string(TITLE) + "</title>"));
  EXPECT_TRUE(has(page, brand::FAVICON_TAG));
  EXPECT_TRUE(has(page, nav::TEXT_CSS));
  EXPECT_TRUE(has(page, nav::local_text("plans")));
  EXPECT_FALSE(has(page, "[[%"));
  EXPECT_FALSE(has(page, "[[@"));
  // The version is passed in but must not show up in the page.
  EXPECT_FALSE(has(page, "9.8.7-test"));
  EXPECT_FALSE(has(page, "innerHTML")) << "plan, area and copy names come from the robot and the owner";
  EXPECT_TRUE(has(page, "corvale.plans.noSignIn"));
}

}  // namespace
}  // namespace corvale::plans_page
