/*
 * Builds setup pages from one small sample Page and checks both the visible HTML and the JSON that
 * the page script starts from. Three tests render the page and read that JSON back with
 * embedded_payload; the units test calls payload directly. Between them they require stored
 * secrets to shrink to flags, owner text to stay inside its string, and unset values to arrive as
 * empty ones.
 */
#include "app/html/setup_page.h"

#include <gtest/gtest.h>

#include "app/base/json_text.h"
#include "app/html/brand.h"

namespace corvale::setup_page {
namespace {

bool has(const std::string& page, std::string_view text) { return page.find(text) != std::string::npos; }

// The payload as the page script reads it: the text between "const PAGE = " and the line end.
Json embedded_payload(const std::string& page) {
  const std::string start = "const PAGE = ";
  const std::size_t at = page.find(start);
  // An ASSERT needs a function that returns void, so a missing start text is only recorded as a
  // failure here.
  EXPECT_NE(at, std::string::npos);
  // JSON writes a line break inside a string as an escape, so the first semicolon before a real
  // line break ends the statement, as long as the payload is written on one line.
  const std::size_t end = page.find(";\n", at);
  return json_text::parse(page.substr(at + start.size(), end - at - start.size()));
}

// The tests compare against these exact values, and one of them edits robots[0], so the list must
// keep at least one robot.
Page sample_page() {
  Page page;
  page.settings.robots = {{.serial = "SN1", .name = "Front"}};
  page.lan_urls = {"http://192.0.2.4:8477/"};
  page.https_lan_urls = {"https://192.0.2.4:8478/"};
  page.data_dir = "/var/lib/corvale";
  page.version = "1.2.3";
  return page;
}

TEST(SetupPage, NoStoredSecretReachesThePage) {
  Page page = sample_page();
  // Going through the dictionary form lets the loop set a secret by its name, so a field added to
  // SECRET_FIELDS is covered without touching this test.
  Json stored = page.settings.to_dict();
  for (std::string_view field : config::SECRET_FIELDS) {
    // recovery_hashes holds a list, so its marker is wrapped in an array; the others take a plain
    // string.
    stored[std::string(field)] = field == "recovery_hashes" ? Json::array({"MARKER-" + std::string(field)})
                                                            : Json("MARKER-" + std::string(field));
  }
  page.settings = config::Settings::from_dict(stored);
  // Proves that the markers were really stored. If from_dict dropped them, the search for
  // "MARKER-" would find nothing and pass for the wrong reason.
  ASSERT_EQ(page.settings.smtp_password, "MARKER-smtp_password");
  const std::string html = render(page);
  EXPECT_FALSE(has(html, "MARKER-"));
  const Json shown = embedded_payload(html)["settings"];
  for (std::string_view field : config::SECRET_FIELDS) {
    EXPECT_FALSE(shown.contains(std::string(field))) << field;
    // A flag takes the place of the value: smtp_password is left out and has_smtp_password is
    // true.
    EXPECT_EQ(shown["has_" + std::string(field)], true) << field;
  }
  EXPECT_TRUE(shown.contains("smtp_helo_effective"));
}

TEST(SetupPage, OwnerTextStaysInsideTheScript) {
  Page page = sample_page();
  page.settings.robots[0].name = "</script><script>alert(1)</script>";
  page.version = "1.2.3<b>";
  const std::string html = render(page);
  EXPECT_FALSE(has(html, "</script><script>alert"));
  // Escaping must change only how the name is written, so parsing gives back the original text.
  EXPECT_EQ(embedded_payload(html)["settings"]["robots"][0]["name"], "</script><script>alert(1)</script>");
  EXPECT_TRUE(has(html, "Corvale 1.2.3&lt;b&gt; · data stored in"));
  // This searches the whole page, so the version inside the payload must be escaped too, not just
  // the visible line.
  EXPECT_FALSE(has(html, "1.2.3<b>"));
}

TEST(SetupPage, FrameAndPayload) {
  const Page page = sample_page();
  const std::string html = render(page);
  EXPECT_FALSE(has(html, "[[%"));
  EXPECT_FALSE(has(html, "[[@"));
  EXPECT_TRUE(has(html, "<title>Corvale setup</title>"));
  EXPECT_TRUE(has(html, brand::FAVICON_TAG));
  EXPECT_TRUE(has(html, "const DEFAULT_PORT = 8477;"));
  EXPECT_TRUE(has(html, "id=\"mapLink\""));
  EXPECT_TRUE(has(html, "aria-label=\"Other views\""));
  // Seventeen rail buttons; "Your Yarbo" is current and its section the only one shown.
  std::size_t buttons = 0;
  for (std::size_t at = html.find("data-sec=\""); at != std::string::npos; at = html.find("data-sec=\"", at + 1)) {
    ++buttons;
  }
  // The loop counts data-sec attributes across the whole page, so one added outside the rail would
  // change this number as well.
  EXPECT_EQ(buttons, 17u);
  EXPECT_TRUE(has(html, "data-sec=\"sRobot\" aria-current=\"true\""));
  EXPECT_TRUE(has(html, "<section id=\"sRobot\" class=\"sec\""));
  EXPECT_TRUE(has(html, "<section id=\"sRec\" class=\"sec hidden\""));
  // The theme's tokens come last among the styles, so they win.
  EXPECT_LT(html.find(".rail>button"), html.find(":root{color-scheme:dark"));
  EXPECT_TRUE(has(html, "Corvale 1.2.3 · data stored in <span class=\"mono\">/var/lib/corvale</span>"));

  const Json payload = embedded_payload(html);
  EXPECT_EQ(payload["lanUrls"], Json::array({"http://192.0.2.4:8477/"}));
  EXPECT_EQ(payload["httpsLanUrls"], Json::array({"https://192.0.2.4:8478/"}));
  // sample_page leaves the next three values unset; the script must get an empty string, object
  // and list, not null.
  EXPECT_EQ(payload["secureUrl"], "");
  EXPECT_EQ(payload["secureState"], Json::object());
  EXPECT_EQ(payload["publicNetworks"], Json::array());
  EXPECT_EQ(payload["dataDir"], "/var/lib/corvale");
  EXPECT_EQ(payload["maxRobots"], 8);
  EXPECT_EQ(payload["version"], "1.2.3");
  EXPECT_FALSE(payload["supportUrl"].get<std::string>().empty());
  EXPECT_FALSE(payload["supportEmail"].get<std::string>().empty());
  EXPECT_EQ(payload["radarSpans"][0]["label"], "20 miles");  // the default units are imperial
}

TEST(SetupPage, RadarSpansFollowTheUnits) {
  Page page = sample_page();
  page.settings.units = "metric";
  page.secure_state = Json{{"name", "box"}, {"trusted", true}};
  page.public_networks = {"Cafe"};
  const Json payload = setup_page::payload(page);
  // Compares the whole entry, so the distance and its label must both be metric.
  EXPECT_EQ(payload["radarSpans"][0], Json({{"km", 30}, {"label", "30 km"}}));
  EXPECT_EQ(payload["secureState"]["name"], "box");
  EXPECT_EQ(payload["publicNetworks"], Json::array({"Cafe"}));
}

}  // namespace
}  // namespace corvale::setup_page
