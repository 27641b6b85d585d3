/*
 * Renders the sign-in, agreement and welcome pages and searches the HTML for text that must or
 * must not appear. What a visitor typed has to come out escaped, and no template marker may be
 * left.
 */
#include "app/html/login_page.h"

#include <gtest/gtest.h>

#include "app/html/agreement_page.h"
#include "app/html/welcome_page.h"

namespace corvale::login_page {
namespace {

bool has(const std::string& page, std::string_view text) { return page.find(text) != std::string::npos; }

TEST(LoginPage, StepsMessagesAndEscaping) {
  struct Case {
    LoginForm form;
    std::vector<std::string_view> shown;
    std::vector<std::string_view> absent;
  };
  // The wait is cut to whole seconds and one is added, so 2.3 and 2.0 both show 3 and nobody is
  // told to retry too early. A wait takes the place of the error. With no login set up, both the
  // password field and the error disappear. The code field has no `pattern`, since it also takes
  // recovery codes.
  const Case cases[] = {
      {{}, {"name=\"password\"", "Sign in to continue.", ">Sign in</button>"}, {"name=\"code\"", "class=\"msg\""}},
      {{.user = "me\"><b>"}, {"value=\"me&quot;&gt;&lt;b&gt;\""}, {"me\"><b>"}},
      {{.error = "<i>bad</i>"}, {"&lt;i&gt;bad&lt;/i&gt;"}, {"<i>bad</i>"}},
      {{.error = "Wrong", .wait_s = 2.3}, {"Too many attempts. Wait 3 seconds and try again."}, {">Wrong<"}},
      {{.wait_s = 2.0}, {"Wait 3 seconds"}, {}},
      {{.want_code = true, .user = "me"},
       {"type=\"hidden\" name=\"user\" value=\"me\"", "name=\"code\" inputmode=\"numeric\"",
        "Or type one of your recovery codes instead.", ">Continue</button>"},
       {"name=\"password\"", "pattern="}},
      {{.error = "Wrong", .no_login = true},
       {"No site login is set up, so Corvale opens without one.", "href=\"/\">Open Corvale</a>"},
       {"name=\"password\"", "Sign in to continue.", ">Wrong<"}},
  };
  for (const Case& c : cases) {
    const std::string page = login_html(c.form);
    // `[[%` opens a template placeholder, so finding one would mean that a value was not filled
    // in.
    EXPECT_FALSE(has(page, "[[%"));
    EXPECT_TRUE(has(page, "<form class=\"card\" method=\"POST\" action=\"login\">"));
    for (auto text : c.shown) EXPECT_TRUE(has(page, text)) << text;
    for (auto text : c.absent) EXPECT_FALSE(has(page, text)) << text;
  }
}

TEST(AgreementPage, CarriesTheTextAndLockedControls) {
  const std::string page = agreement_page::render("1.2.3");
  EXPECT_FALSE(has(page, "[[%"));
  EXPECT_TRUE(has(page, "<title>Corvale License Agreement</title>"));
  EXPECT_TRUE(has(page, "<input type=\"checkbox\" id=\"agree\" disabled>"));
  EXPECT_TRUE(has(page, "id=\"accept\" disabled>Agree and Continue"));
  EXPECT_TRUE(has(page, "Your data stays with you"));
  EXPECT_TRUE(has(page, "Corvale 1.2.3"));
}

TEST(WelcomePage, NoticeAndPrefilledEmail) {
  std::string page = welcome_page::render("1.2.3");
  EXPECT_FALSE(has(page, "[[%"));
  EXPECT_FALSE(has(page, "class=\"notice\""));
  EXPECT_TRUE(has(page, "value=\"\""));
  page = welcome_page::render("1.2.3", "refused", "a<b@c.d");
  EXPECT_TRUE(has(page, "Yarbo stopped accepting the password"));
  EXPECT_TRUE(has(page, "value=\"a&lt;b@c.d\""));
  // Only a known reason produces a notice; any other word is ignored and not shown.
  EXPECT_FALSE(has(welcome_page::render("1", "other"), "class=\"notice\""));
}

}  // namespace
}  // namespace corvale::login_page
