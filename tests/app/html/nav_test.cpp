/*
 * Checks the HTML of the navigation in its two forms: link entries, one per line, and text entries
 * joined by a separator. The output is split into lines or searched as a whole and compared with
 * expected fragments, covering the order of entries, the mark on the current page, escaping and
 * which entries appear.
 */
#include "app/html/nav.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace corvale::nav {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Splits at each newline and adds the rest as a last entry, so n newlines give n + 1 lines and an
// empty text gives one empty line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos; at = end + 1, end = text.find('\n', at)) {
    lines.push_back(text.substr(at, end - at));
  }
  lines.push_back(text.substr(at));
  return lines;
}

TEST(NavLinks, MarkTheCurrentPageButKeepItALink) {
  std::vector<std::string> row = lines_of(local("map", {{"terrasculptor", "Edit <your> map"}}));
  // Stops the test on a wrong count, since the indexes below could otherwise run past the vector.
  ASSERT_EQ(row.size(), ITEMS.size());
  EXPECT_THAT(row[0], StartsWith("<a class=\"navlink\" href=\"/\" aria-current=\"page\" data-here=\"1\">"));
  EXPECT_THAT(row[0], HasSubstr("<span>Map</span></a>"));
  EXPECT_THAT(row[0], HasSubstr("aria-hidden=\"true\""));
  EXPECT_THAT(row[1], StartsWith("<a class=\"navlink\" href=\"plans\">"));
  EXPECT_THAT(
      row[3],
      StartsWith("<a id=\"editMapLink\" class=\"navlink\" href=\"terrasculptor\" title=\"Edit &lt;your&gt; map\">"));
  EXPECT_THAT(row[4], HasSubstr("href=\"wall\" target=\"_blank\" rel=\"noopener\""));
  EXPECT_THAT(row[5], HasSubstr("<span>Settings</span>"));
  EXPECT_THAT(local(), Not(HasSubstr("aria-current")));
  EXPECT_THAT(local(), HasSubstr("<span>Back to the map</span>"));
}

TEST(NavLinks, TakeOnlyTheGivenPathsAndTheCallersIds) {
  // Settings is passed before map, yet map comes out first: the caller's order does not decide the
  // order of the row.
  std::string row = links({{"settings", "/x?a=1&b=2"}, {"map", "/"}}, "settings", {}, Table{{"map", "mapLink"}});
  std::vector<std::string> entries = lines_of(row);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_THAT(entries[0], StartsWith("<a id=\"mapLink\" class=\"navlink\" href=\"/\">"));
  EXPECT_THAT(entries[1], HasSubstr("href=\"/x?a=1&amp;b=2\" aria-current=\"page\""));
  EXPECT_THAT(row, Not(HasSubstr("editMapLink")));
}

TEST(NavText, ShowsTheCurrentPageAsTextAndJoinsTheRest) {
  std::string row = local_text("plans");
  EXPECT_THAT(row, HasSubstr("<span aria-current=\"page\" data-here=\"1\">Plans</span>"));
  EXPECT_THAT(row, Not(HasSubstr("href=\"plans\"")));
  EXPECT_THAT(row, HasSubstr("<a href=\"wall\" target=\"_blank\" rel=\"noopener\">Wall display</a>"));
  EXPECT_THAT(row, StartsWith("<a href=\"/\">Back to the map</a><span class=\"sep\" aria-hidden=\"true\">·</span>"));
  // The separator goes only between entries, so two entries have one.
  EXPECT_EQ(text({{"map", "/"}, {"plans", "plans"}}, "map", " | "),
            "<span aria-current=\"page\" data-here=\"1\">Map</span> | <a href=\"plans\">Plans</a>");
}

}  // namespace
}  // namespace corvale::nav
