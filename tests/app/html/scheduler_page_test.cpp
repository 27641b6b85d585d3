/*
 * Renders the scheduler page once with a recognisable version string, then searches the HTML for
 * the filled title, favicon and navigation and for things that must be absent, the version among
 * them.
 */
#include "app/html/scheduler_page.h"

#include <gtest/gtest.h>

#include "app/html/brand.h"
#include "app/html/nav.h"

namespace corvale::scheduler_page {
namespace {

bool has(const std::string& page, std::string_view text) { return page.find(text) != std::string::npos; }

TEST(SchedulerPage, FillsItsThreePlaceholdersAndShowsNoVersion) {
  const std::string page = render("9.8.7-test");
  EXPECT_TRUE(has(page, "<title>" + std::string(TITLE) + "</title>"));
  EXPECT_TRUE(has(page, brand::FAVICON_TAG));
  EXPECT_TRUE(has(page, nav::TEXT_CSS));
  EXPECT_TRUE(has(page, nav::local_text("schedule")));
  // Both kinds of marker are looked for, since a template piece left unfilled would otherwise show
  // up as plain text.
  EXPECT_FALSE(has(page, "[[%"));
  EXPECT_FALSE(has(page, "[[@"));
  EXPECT_FALSE(has(page, "9.8.7-test"));
  // Owner text reaches the page only as text.
  EXPECT_FALSE(has(page, "innerHTML"));
  EXPECT_TRUE(has(page, "corvale-scheduler-folded"));
  EXPECT_TRUE(has(page, "fetch(path"));
}

}  // namespace
}  // namespace corvale::scheduler_page
