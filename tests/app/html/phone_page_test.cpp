/*
 * Renders the phone page once and checks its text: title, favicon and viewport setting are there,
 * no template marks are left, and no script is loaded from elsewhere.
 */
#include "app/html/phone_page.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/html/brand.h"

namespace corvale::phone_page {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(PhonePage, RendersWholeWithTheVersionAsTextAndNoMarkupFromReplies) {
  // The version carries markup on purpose, so that the page must show its angle brackets escaped.
  const std::string page = render("2.1<b>");
  EXPECT_THAT(page, HasSubstr("<title>Corvale</title>"));
  EXPECT_THAT(page, HasSubstr(brand::FAVICON_TAG));
  EXPECT_THAT(page, HasSubstr("<p>Corvale 2.1&lt;b&gt;</p>"));
  EXPECT_THAT(page, HasSubstr("viewport-fit=cover"));
  EXPECT_THAT(page, Not(HasSubstr("[[%")));
  EXPECT_THAT(page, Not(HasSubstr("[[@")));
  // Alert, label and plan texts reach the page only as text nodes.
  EXPECT_THAT(page, Not(HasSubstr("innerHTML")));
  EXPECT_THAT(page, Not(HasSubstr("insertAdjacentHTML")));
  EXPECT_THAT(page, Not(HasSubstr("<script src")));
}

}  // namespace
}  // namespace corvale::phone_page
