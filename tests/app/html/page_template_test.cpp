/*
 * Checks the filling of placeholders written as [[%name%]] and the set of templates built into the
 * program. The fill tests use small literal strings, while the last test walks every built-in
 * template and looks for include marks left behind.
 */
#include "app/html/page_template.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/base/errors.h"

namespace corvale::page_template {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(PageTemplateFill, ReplacesEveryPlaceholderOnceAndLeavesBracesAlone) {
  std::string_view text = "a{b}[[%x%]] [[%y%]] [[%x%]] [x] {{y}} %]]";
  // The value of y looks like a placeholder itself but stays as it is, because inserted values are
  // not scanned again.
  EXPECT_EQ(fill(text, {{"x", "1"}, {"y", "[[%x%]]"}}), "a{b}1 [[%x%]] 1 [x] {{y}} %]]");
  EXPECT_EQ(placeholders(text), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(fill("no marks", {}), "no marks");
}

TEST(PageTemplateFill, APlaceholderWithoutAValueOrAnOpenOneIsAFault) {
  EXPECT_THROW(fill("[[%x%]] [[%z%]]", {{"x", "1"}}), ValueError);
  EXPECT_THROW(fill("[[%x", {{"x", "1"}}), ValueError);
  try {
    fill("[[%missing%]]", {});
  } catch (const ValueError& e) {
    EXPECT_THAT(e.what(), HasSubstr("missing"));
  }
}

TEST(PageTemplateFiles, AreCompiledInWithTheirIncludesResolved) {
  std::vector<std::string_view> all = names();
  EXPECT_THAT(all, ::testing::Contains("map.html"));
  EXPECT_THAT(all, ::testing::Contains("shared/storage.js"));
  // An unknown name gives a false result from find but an error from text.
  EXPECT_FALSE(find("nothing.html"));
  EXPECT_THROW(text("nothing.html"), ValueError);
  for (std::string_view name : all) EXPECT_THAT(std::string(text(name)), Not(HasSubstr("[[@"))) << name;
  EXPECT_THAT(std::string(text("map.html")), HasSubstr(std::string(text("shared/storage.js"))));
}

}  // namespace
}  // namespace corvale::page_template
