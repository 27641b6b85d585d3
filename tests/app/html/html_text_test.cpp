/*
 * Checks escaping of text for HTML and of values for a query string.
 */
#include "app/html/html_text.h"

#include <gtest/gtest.h>

namespace corvale::html_text {
namespace {

TEST(HtmlText, EscapesMarkupAndQuotes) {
  EXPECT_EQ(escape("<a href=\"x\">Tom's & co</a>"), "&lt;a href=&quot;x&quot;&gt;Tom&#x27;s &amp; co&lt;/a&gt;");
  EXPECT_EQ(escape("caf\u00e9"), "caf\u00e9");
}

// Quoting works on UTF-8 bytes, so é becomes two escapes, and a space becomes "+".
TEST(HtmlText, QuotesQueryValues) {
  EXPECT_EQ(query_quote("a-b_c.d~e"), "a-b_c.d~e");
  EXPECT_EQ(query_quote("18:00 & 7/8=?"), "18%3A00+%26+7%2F8%3D%3F");
  EXPECT_EQ(query_quote("\u00e9"), "%C3%A9");
}

}  // namespace
}  // namespace corvale::html_text
