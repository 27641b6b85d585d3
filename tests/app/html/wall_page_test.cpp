/*
 * Renders the wall page and checks the settings record handed to its script, the escaping of the
 * owner's sound path, and how the stats screen starts out. payload_of reads the record back, so
 * the tests compare values and not their escaped spelling.
 */
#include "app/html/wall_page.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/base/json.h"
#include "app/html/brand.h"

namespace corvale::wall_page {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The record the script reads, taken back out of the page.
Json payload_of(const std::string& page) {
  const std::string start = "const WALL = ";
  const auto from = page.find(start);
  EXPECT_NE(from, std::string::npos);
  const auto to = page.find(";\n", from);
  return Json::parse(page.substr(from + start.size(), to - from - start.size()));
}

TEST(WallPage, CarriesItsSettingsToTheScriptAndKeepsTheOwnersSoundInsideIt) {
  // The path tries to close the script element and open another; it must survive as data without
  // doing so.
  const std::string hostile = "/x</script><script>alert(1)</script>";
  const std::string page = render("2.1", 30, hostile, true);
  EXPECT_THAT(page, HasSubstr("<title>Corvale — wall</title>"));
  EXPECT_THAT(page, HasSubstr(brand::FAVICON_TAG));
  EXPECT_THAT(page, Not(HasSubstr("<script>alert(1)")));
  // The whole record is compared, so an extra key would fail. The stats flag is not part of it.
  EXPECT_EQ(payload_of(page), Json({{"version", "2.1"}, {"rotateSeconds", 30.0}, {"alarmSound", hostile}}));
  EXPECT_THAT(page, HasSubstr("<section id=\"screen\">"));
  EXPECT_THAT(page, Not(HasSubstr("[[%")));
  EXPECT_THAT(page, Not(HasSubstr("[[@")));
  // Labels, alert texts and area names from the recording reach the page only as text.
  EXPECT_THAT(page, Not(HasSubstr("innerHTML")));
  EXPECT_THAT(page, Not(HasSubstr("insertAdjacentHTML")));
  EXPECT_THAT(page, Not(HasSubstr("<script src")));
}

TEST(WallPage, AWallWithoutStatsStartsWithTheStatsScreenHidden) {
  // The flag shows up as an inline style on the section, which is absent when stats are on.
  EXPECT_THAT(render("2.1", 12, "", false), HasSubstr("<section id=\"screen\" style=\"display:none\">"));
  // With just a version given, the rotation falls back to 12 seconds.
  EXPECT_EQ(payload_of(render("2.1"))["rotateSeconds"], 12.0);
}

}  // namespace
}  // namespace corvale::wall_page
