#include "app/html/viewer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "app/base/json_text.h"
#include "app/html/page_template.h"
#include "app/html/viewer_parts.h"

namespace corvale::viewer {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Has no cells, for the tests that look at the page around the map and not at the map's data.
const analysis::RtkMap EMPTY_GRID{.cell_size = 2.0};

// The page document as the page script reads it back.
Json embedded_document(const std::string& page) {
  const std::string start = "const DATA = ";
  std::size_t from = page.find(start);
  EXPECT_NE(from, std::string::npos);
  // Relies on DATA being written on one line: a line break within a string is escaped, so it
  // cannot end the search early.
  std::size_t end = page.find(";\n", from);
  return json_text::parse(page.substr(from + start.size(), end - from - start.size()));
}

// Steps over the whole match, so overlapping matches count once. The part must not be empty, or
// the position would never move on.
std::size_t count_of(const std::string& text, std::string_view part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// The query holds what was asked for, while since is the start time worked out from it; the two
// are set separately here and need not agree. The end is left open.
mapping::Window window_of(std::map<std::string, std::optional<std::string>> query, std::optional<double> since = {},
                          std::string label = "") {
  return {.since = since, .until = std::nullopt, .label = std::move(label), .query = std::move(query)};
}

TEST(ViewerRender, EveryPlaceholderIsFilledAndNoIncludeIsLeft) {
  // The list must match in full, so a placeholder added to or removed from the template fails
  // until this test is updated.
  std::vector<std::string> names = page_template::placeholders(page_template::text(MAP_TEMPLATE));
  EXPECT_THAT(names, ::testing::UnorderedElementsAre("title", "favicon", "nav", "subtitle", "picker", "dates", "banner",
                                                     "awake", "generated", "data"));
  // Switches on the optional pieces together, such as the picker and several banners, so that a
  // marker left inside one of them would be found too.
  std::string page = render({.grid = EMPTY_GRID,
                             .simulated = true,
                             .robots = {"A1", "B2"},
                             .window = window_of({{"range", "7d"}}, 1.0e9, "7 days"),
                             .updated_to = "2.1.0",
                             .asleep_note = "The computer slept for 3 hours.",
                             .now = 0.0});
  EXPECT_THAT(page, Not(HasSubstr(page_template::OPEN)));
  EXPECT_THAT(page, Not(HasSubstr("[[@")));
  // A clock of zero is the start of 1970, which makes the generated stamp predictable.
  EXPECT_THAT(page, HasSubstr("Generated 1970-01-01 00:00:00 · Corvale"));
  EXPECT_TRUE(page.starts_with("<meta charset=\"utf-8\">\n<title>"));
  EXPECT_THAT(page, Not(HasSubstr("</body>")));
  // Rules out a doctype as well as any HTML comment left from the template.
  EXPECT_THAT(page, Not(HasSubstr("<!")));
}

TEST(ViewerRender, ATitleIsEscapedInTheHeadingAndTheDocumentTitle) {
  std::string page = render({.grid = EMPTY_GRID, .data = {.subtitle = "a <i>"}, .title = "Yard <b>&</b> \"co\""});
  // Two matches are wanted, one in the title element and one in the heading. The next two checks
  // tell them apart.
  EXPECT_EQ(count_of(page, "Yard &lt;b&gt;&amp;&lt;/b&gt; &quot;co&quot;"), 2u);
  EXPECT_THAT(page, HasSubstr("<title>Yard &lt;b&gt;"));
  EXPECT_THAT(page, HasSubstr("</span> Yard &lt;b&gt;"));
  EXPECT_THAT(page, Not(HasSubstr("<b>&</b>")));
  EXPECT_THAT(page, HasSubstr("a &lt;i&gt;"));
}

TEST(ViewerRender, StoredTextInThePageDocumentCannotEndTheScript) {
  std::vector<plan::Zone> zones = {
      {.kind = "areas", .zone_id = 1, .name = "</script><script>alert(1)</script> é", .points = {}, .closed = true}};
  std::string page = render({.grid = EMPTY_GRID, .data = {.zones = zones}});
  EXPECT_EQ(count_of(page, "</script>"), 1u) << "only the page's own script element closes";
  // The JSON parser turns these escapes back into angle brackets, which is why the name read back
  // below equals the stored one.
  EXPECT_THAT(page, HasSubstr("\\u003c/script\\u003e"));
  EXPECT_EQ(embedded_document(page)["zones"][0]["name"], zones[0].name);
}

// The page writes the driven path into DATA itself; the text is the JSON writer's all the same.
TEST(ViewerRender, ThePathIsEmbeddedAsTheWriterWouldEmbedIt) {
  // Covers a break, a negative number, a very large one, and 0.125, which lies exactly halfway at
  // two decimals.
  const std::vector<std::optional<simplify::Point>> path = {simplify::Point{1.005, -2.5}, std::nullopt,
                                                            simplify::Point{1e13, 0.125}};
  // The subtitle imitates an empty path entry. If the path were written at the wrong match, the
  // subtitle or the path would come back changed.
  const RenderParams params{.grid = EMPTY_GRID, .data = {.path = path, .subtitle = "\"path\":[]"}, .now = 0.0};
  const std::string page = render(params);
  // Compares the complete statement, so any difference in number format, escaping or key order
  // fails.
  EXPECT_THAT(page, HasSubstr("const DATA = " + json_text::script_safe(page_document(params)) + ";\n"));
  EXPECT_EQ(embedded_document(page)["path"].size(), 3u);
  EXPECT_EQ(embedded_document(page)["subtitle"], "\"path\":[]");
}

TEST(ViewerRender, ThePageDocumentAddsThePagesOwnKeysToTheDataBody) {
  analysis::FrameFit fit{.rms = 0.12345, .samples = 40};
  std::string page = render({.grid = EMPTY_GRID,
                             .live = true,
                             .fit = fit,
                             .lan_urls = {"http://10.0.0.2:8090/"},
                             .window = window_of({{"from", "2026-05-01"}}, 1.0e9, "1 May"),
                             .intro_done = false,
                             .data_version = "v9"});
  Json document = embedded_document(page);
  Json expected_keys = Json::array();
  Json body = data_payload(EMPTY_GRID);
  // Takes the body's keys from data_payload itself, so a key added there needs no change here.
  for (const auto& [key, value] : body.items()) expected_keys.push_back(key);
  for (const char* key :
       {"fit", "metrics", "rampLight", "rampDark", "rampAlertLight", "rampAlertDark", "simulated", "live", "control",
        "build", "dataVersion", "lanUrls", "introDone", "filtered", "rangeLabel"}) {
    expected_keys.push_back(key);
  }
  Json keys = Json::array();
  for (const auto& [key, value] : document.items()) keys.push_back(key);
  // These are arrays, so the order counts: the keys of the data body come first and the page's own
  // follow in the order listed.
  EXPECT_EQ(keys, expected_keys);
  // The error is rounded to three decimals, 0.12345 to 0.123, and an ok flag is added.
  EXPECT_EQ(document["fit"], (Json{{"rms", 0.123}, {"samples", 40}, {"ok", true}}));
  EXPECT_EQ(document["live"], true);
  EXPECT_EQ(document["build"], build_token());
  EXPECT_EQ(document["dataVersion"], "v9");
  EXPECT_EQ(document["filtered"], true);
  EXPECT_EQ(document["rangeLabel"], "1 May");
  EXPECT_EQ(document["introDone"], false);
  EXPECT_EQ(document["rampLight"][3], "#3987e5");
}

TEST(ViewerBuildToken, FollowsTheTemplateTextAndNothingElse) {
  std::string_view text = page_template::text(MAP_TEMPLATE);
  EXPECT_TRUE(std::regex_match(build_token(), std::regex("[0-9a-f]{10}")));
  // Without an argument the token is made from the map template, so both forms must agree.
  EXPECT_EQ(build_token(), build_token(text));
  EXPECT_EQ(build_token("<title>[[%title%]]</title>"), build_token("<title>[[%title%]]</title>"));
  // A single extra full stop at the end must be enough to change the token.
  EXPECT_NE(build_token("<title>[[%title%]]</title>"), build_token("<title>[[%title%]]</title>."));
  // The token is the first ten hex digits of the hash.
  EXPECT_EQ(build_token("abc"), "a9993e3647");  // SHA-1 of "abc"
  // The title differs but the template does not, so two pages with different content share one
  // build value.
  EXPECT_EQ(embedded_document(render({.grid = EMPTY_GRID, .title = "one"}))["build"],
            embedded_document(render({.grid = EMPTY_GRID, .title = "two"}))["build"]);
}

TEST(ViewerLinks, KeepTheRobotAndTheAskedRangeApartFromWhatChanges) {
  // A link starts from the robot and the asked range, then applies the changes. A change with no
  // value or an empty one removes its key, so asking for "today" and changing range to "" leaves a
  // bare "?".
  struct Case {
    std::optional<std::string> robot;
    std::map<std::string, std::optional<std::string>> asked;
    Query changes;
    std::string link;
  };
  // The texts follow form encoding: a space becomes "+", ":" becomes %3A and "/" becomes %2F. The
  // robot comes first, also when a change replaces it. With nothing to keep, the link is "?" and
  // not empty, because an empty link would keep the current query.
  const std::vector<Case> cases = {
      {std::nullopt, {}, {}, "?"},
      {"A1", {}, {}, "?robot=A1"},
      {"A1", {{"from", "2026-05-01"}, {"totime", "18:00"}}, {}, "?robot=A1&from=2026-05-01&totime=18%3A00"},
      {"A1", {{"from", "2026-05-01"}}, {{"range", "7d"}, {"from", std::nullopt}}, "?robot=A1&range=7d"},
      {"A1", {{"range", "30d"}}, {{"robot", "B 2"}}, "?robot=B+2&range=30d"},
      {std::nullopt, {{"range", "today"}}, {{"range", ""}}, "?"},
      {"A&B", {{"to", "x/y"}}, {}, "?robot=A%26B&to=x%2Fy"},
  };
  for (const Case& c : cases) {
    LinkBuilder link(c.robot, window_of(c.asked));
    EXPECT_EQ(link(c.changes), c.link) << c.link;
  }
  // Having no window at all works like an empty query.
  EXPECT_EQ(LinkBuilder(std::nullopt, std::nullopt)({{"range", "7d"}}), "?range=7d");
}

TEST(ViewerPicker, IsMadeOnlyForTwoOrMoreRobots) {
  // One label needs escaping and the other is empty, in which case the picker shows the serial
  // instead.
  std::map<std::string, std::string> labels = {{"A1", "Front <yard>"}, {"B2", ""}};
  EXPECT_EQ(core_picker({{}, std::nullopt, labels}), "");
  EXPECT_EQ(core_picker({{"A1"}, std::nullopt, labels}), "");
  std::string picker = core_picker({{"A1", "B2"}, std::nullopt, labels});
  EXPECT_THAT(picker, HasSubstr("id=\"corePick\" aria-label=\"Core\""));
  // No robot is chosen here, so the first one is marked as selected.
  EXPECT_THAT(picker, HasSubstr("<option value=\"A1\" selected>Front &lt;yard&gt;</option>"));
  EXPECT_THAT(picker, HasSubstr("<option value=\"B2\">B2</option>"));
  EXPECT_THAT(core_picker({{"A1", "B2"}, std::optional<std::string>("B2"), labels}),
              HasSubstr("<option value=\"B2\" selected>"));
}

TEST(ViewerChips, LightTheAskedRangeIgnoringCaseAndNoneForACustomRange) {
  EXPECT_EQ(active_chip(std::nullopt), "all");
  EXPECT_EQ(active_chip(window_of({{"range", "7D"}})), "7d");
  // A date wins over a named range when both are asked for.
  EXPECT_EQ(active_chip(window_of({{"range", "7d"}, {"from", "2026-05-01"}})), "custom");

  std::string lit = date_chips(window_of({{"range", "7D"}}), std::nullopt);
  // The link is written in lower case although the query said "7D".
  EXPECT_THAT(lit, HasSubstr("<a class=\"chip on\" href=\"?range=7d\">7 days</a>"));
  EXPECT_EQ(count_of(lit, "chip on"), 1u);
  // The hidden field sends the active range along when the date form is submitted.
  EXPECT_THAT(lit, HasSubstr("<input type=\"hidden\" name=\"range\" value=\"7d\">"));

  std::string custom = date_chips(window_of({{"from", "2026-05-01"}, {"fromtime", "\"08:00"}}), "A1");
  EXPECT_EQ(count_of(custom, "chip on"), 0u);
  // Following a chip drops the custom dates but keeps the robot.
  EXPECT_THAT(custom, HasSubstr("<a class=\"chip\" href=\"?robot=A1\">All time</a>"));
  // The link's "&" must be written as an entity, because it stands inside an attribute.
  EXPECT_THAT(custom, HasSubstr("<a class=\"chip\" href=\"?robot=A1&amp;range=today\">Today</a>"));
  EXPECT_THAT(custom, HasSubstr("name=\"from\" value=\"2026-05-01\""));
  // The stray quote in the asked time would end the attribute early if it were not escaped.
  EXPECT_THAT(custom, HasSubstr("aria-label=\"From time\" value=\"&quot;08:00\""));
  EXPECT_THAT(custom, HasSubstr("<input type=\"hidden\" name=\"robot\" value=\"A1\">"));
  // With custom dates the form must not send a named range next to them.
  EXPECT_THAT(custom, Not(HasSubstr("name=\"range\"")));
  EXPECT_THAT(date_chips(std::nullopt, std::nullopt), HasSubstr("<a class=\"chip on\" href=\"?\">All time</a>"));
}

TEST(ViewerBanners, FollowTheirOrderAndAnInstalledUpdateHidesTheOffer) {
  mapping::Window window = window_of({}, 1.0e9, "");
  // Gives both an installed and an available version, to show that the installed one suppresses
  // the offer.
  std::string all = banners({.simulated = true,
                             .asleep_note = "Slept <2h>.",
                             .updated_to = "2.1.0",
                             .update_available = "2.2.0",
                             .window = window});
  std::vector<std::string_view> order = {"id=\"geckoBanner\"", "id=\"asleepBanner\"", "Simulated data",
                                         "id=\"updateBanner\"", "class=\"banner filtered\""};
  // Each search starts where the previous match was found, so a banner that comes too early is not
  // found and the test stops there.
  std::size_t at = 0;
  for (std::string_view part : order) {
    std::size_t found = all.find(part, at);
    ASSERT_NE(found, std::string::npos) << part;
    at = found;
  }
  EXPECT_THAT(all, Not(HasSubstr("updateOffer")));
  // The note is used twice, as the data-key value and as the visible text, and both are escaped.
  EXPECT_THAT(all, HasSubstr("data-key=\"Slept &lt;2h&gt;.\">Slept &lt;2h&gt;."));
  // The window has a start but an empty label, so general wording replaces the name of the period.
  EXPECT_THAT(all, HasSubstr("Showing a period only"));

  std::optional<mapping::Window> none;
  std::string offer = banners({.update_available = "2.2.0", .window = none});
  EXPECT_THAT(offer, HasSubstr("id=\"updateOffer\" data-version=\"2.2.0\">Corvale <b>2.2.0</b> is available. "));
  // The geckoBanner element is in the page although no option asked for it; it just carries the
  // hidden class. The other banners are left out entirely.
  EXPECT_THAT(offer, HasSubstr("class=\"banner warn hidden\" id=\"geckoBanner\""));
  EXPECT_THAT(offer, Not(HasSubstr("Simulated")));
  EXPECT_THAT(offer, Not(HasSubstr("asleepBanner")));
  EXPECT_THAT(offer, Not(HasSubstr("filtered")));

  std::optional<mapping::Window> labelled = window_of({}, 1.0e9, "This year");
  EXPECT_THAT(banners({.window = labelled}), HasSubstr("Showing <b>This year</b> only"));
}

TEST(ViewerAwake, EachPlatformHasItsNote) {
  EXPECT_THAT(std::string(awake_note("windows")), HasSubstr("background task"));
  EXPECT_THAT(std::string(awake_note("macos")), HasSubstr("closed laptop lid"));
  // An unknown platform name gets the same note as Linux.
  EXPECT_EQ(awake_note("linux"), awake_note("plan9"));
  EXPECT_THAT(render({.grid = EMPTY_GRID, .awake_note = "Stay <on>."}), HasSubstr("</b> Stay &lt;on&gt;."));
}

}  // namespace
}  // namespace corvale::viewer
