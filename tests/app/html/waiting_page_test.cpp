/*
 * Checks the page shown when there is nothing to draw on the map, in its two forms. Without a
 * picked period it shows the reason it was given and keeps asking the server for data. With a
 * period it names that period, ignores the reason, offers a link to everything and does not poll.
 */
#include "app/html/waiting_page.h"

#include <gtest/gtest.h>

#include "app/html/brand.h"

namespace corvale::testing {
namespace {

bool has(const std::string& page, std::string_view text) { return page.find(text) != std::string::npos; }

TEST(WaitingPage, WithoutAPeriodItExplainsAndPollsUntilTheMapHasData) {
  std::string page = waiting_page::render("No georeferenced <samples> found yet.", std::nullopt, false);
  EXPECT_TRUE(has(page, "<title>Corvale \u2014 waiting for the robot</title>"));
  EXPECT_TRUE(has(page, brand::FAVICON_TAG));
  EXPECT_TRUE(has(page, "<span class=\"slash\">/</span> Corvale"));
  EXPECT_TRUE(has(page, "Recording. The map appears once the robot has moved."));
  EXPECT_TRUE(has(page, "Checking the connection\u2026"));
  EXPECT_TRUE(has(page, "<p>No georeferenced &lt;samples&gt; found yet.</p>"));
  EXPECT_TRUE(has(page, "Nothing is wrong if the robot is docked"));
  EXPECT_TRUE(has(page, "<a href=\"setup\">Settings &amp; storage</a>"));
  // The no-store setting makes the browser ask the server each time, since a cached status could
  // hide a change.
  EXPECT_TRUE(has(page, "fetch('api/status', {cache: 'no-store'})"));
  EXPECT_TRUE(has(page, "fetch('api/data'"));
  // The interval is in milliseconds, so the page asks every five seconds.
  EXPECT_TRUE(has(page, "setInterval(tick, 5000)"));
  EXPECT_TRUE(has(page, "corvale-theme"));
  // The robot's label and the counts go in as text nodes only.
  EXPECT_TRUE(has(page, "code.textContent = String(robots[0].label)"));
  EXPECT_FALSE(has(page, "innerHTML"));
  // No period was picked, so there is none to clear.
  EXPECT_FALSE(has(page, "Show everything"));
}

TEST(WaitingPage, APickedPeriodWithNothingNamesItAndDoesNotPoll) {
  struct Case {
    bool backwards;
    std::string_view sentence;
  };
  // The flag alone chooses the sentence. The period's name is the same in both rows and must be
  // escaped in both.
  const Case cases[] = {
      {false, "There are no recorded positions for <b>3 &lt;May&gt;</b>. The robot may not have been out"},
      {true, "The period you picked, <b>3 &lt;May&gt;</b>, ends before it starts, so there is nothing it could show."},
  };
  for (const Case& c : cases) {
    // The first argument is a marker: once a period is given, that text must not reach the page.
    std::string page = waiting_page::render("unused", std::string("3 <May>"), c.backwards);
    EXPECT_TRUE(has(page, c.sentence)) << c.backwards;
    EXPECT_TRUE(has(page, "Nothing was recorded in the period you picked."));
    EXPECT_TRUE(has(page, "<a href=\"?\">Show everything</a>"));
    EXPECT_FALSE(has(page, "setInterval")) << c.backwards;
    EXPECT_FALSE(has(page, "unused"));
  }
}

}  // namespace
}  // namespace corvale::testing
