/*
 * Drives the sign-in, sign-out and second-factor routes of a test site, posting forms as a browser
 * would and reading status, headers and page text back. The settings each site starts with decide
 * the mode: no login, password only, password plus authenticator secret, or those with recovery
 * codes as well. A grant is a 303 whose Set-Cookie carries a session token, and later requests
 * send that token back as a cookie. The steps of one test share the site's sessions, settings,
 * clock and config.json, so the order of posts and clock advances is part of what is being
 * checked.
 */
#include "app/routes/signin_routes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/base/json_text.h"
#include "app/web/auth.h"
#include "tests/fakes/site_fixture.h"

namespace corvale::signin_routes {
namespace {

using testing::AskOptions;
using testing::SiteFixture;

constexpr const char* kUser = "owner";
constexpr const char* kPassword = "correct horse";

// An empty secret gives a password-only login; a secret adds the code step. The password and the
// recovery codes are stored as hashes, so a test has to keep the plain codes itself. With no codes
// the field is still an empty array, not null.
config::Settings login_on(std::string secret = "", std::vector<std::string> recovery = {}) {
  config::Settings s;
  s.licence_accepted = true;
  s.require_login = true;
  s.admin_user = kUser;
  s.admin_password = auth::hash_password(kPassword);
  s.totp_secret = std::move(secret);
  Json hashes = Json::array();
  for (const auto& code : recovery) hashes.push_back(auth::hash_password(code));
  s.recovery_hashes = hashes;
  return s;
}

struct SignIn : SiteFixture {
  // The base is fully built before this body runs, so its route table is ready to take the routes
  // under test.
  explicit SignIn(config::Settings s) : SiteFixture(std::move(s)) { register_routes(site.routes); }

  // The body must already be URL-encoded. Repeated calls with the default address look like one
  // client, which matters because a pending password step belongs to the address that made it.
  web::Reply form(std::string body, std::string from = "192.168.1.50") {
    AskOptions options;
    options.headers.add("Content-Type", "application/x-www-form-urlencoded");
    options.body = std::move(body);
    options.remote_address = std::move(from);
    return ask("POST", "/login", options);
  }
  // Worked out from the stored secret and the fixture clock, so the result follows every
  // clock.advance. It needs a secret in the settings; during set-up, before the confirm step,
  // there is none yet.
  std::string code_now() { return auth::totp_at(secret(), clock.wall()); }
  // The lambda returns the string by value, so the caller gets a copy that stays valid after the
  // read ends.
  std::string secret() {
    return settings.read([](const config::Settings& s) { return s.totp_secret; });
  }
  // The session token of a grant, or "" when the reply is not one.
  static std::string token_of(const web::Reply& reply) {
    // Refusals and the code page answer 200, so the status is tested before the cookie. A 303
    // whose cookie holds no token also gives "".
    if (reply.status != 303) return "";
    return auth::token_from_cookie(reply.headers.value("Set-Cookie")).value_or("");
  }
  // The body defaults to an empty JSON object, for routes that are called without any fields.
  web::Reply with_cookie(std::string method, std::string target, const std::string& token, std::string body = "{}") {
    AskOptions options;
    options.headers.add("Cookie", "corvale_control=" + token);
    options.body = std::move(body);
    return ask(std::move(method), std::move(target), options);
  }
};

// Reads the file and not the settings in memory, so a check on it proves that a change was really
// written. Call it after a step that saves.
Json saved(const SiteFixture& site) {
  std::ifstream in(site.folder.path() / "config.json");
  return json_text::parse(std::string(std::istreambuf_iterator<char>(in), {}));
}

const std::string kSecret = "JBMRJ6EKCWZR0FQOGWITP2VPTILP1DCI";

TEST(SignInForm, PasswordAloneGrantsASessionWhenNoSecondFactor) {
  SignIn site(login_on());
  // In a form body "+" stands for a space, so this sends the password "correct horse".
  const auto reply = site.form("user=owner&password=correct+horse");
  EXPECT_EQ(reply.status, 303);
  EXPECT_EQ(reply.headers.value("Location"), "/");
  // 43200 seconds is 12 hours.
  EXPECT_NE(reply.headers.value("Set-Cookie").find("HttpOnly; SameSite=Strict; Max-Age=43200"), std::string::npos);
  const std::string token = SignIn::token_of(reply);
  ASSERT_FALSE(token.empty());
  // With a live session the sign-in page is skipped and the browser is sent on to the site.
  const auto again = site.with_cookie("GET", "/login", token);
  EXPECT_EQ(again.status, 303);
  EXPECT_EQ(again.headers.value("Location"), "/");
}

TEST(SignInForm, WithNoLoginSetUpThePageSaysSoAndCountsNothing) {
  config::Settings open;
  open.licence_accepted = true;
  SignIn site(open);
  const auto shown = site.ask("GET", "/login");
  EXPECT_EQ(shown.status, 200);
  EXPECT_NE(shown.body.find("No site login is set up, so Corvale opens without one."), std::string::npos);
  EXPECT_NE(shown.body.find("href=\"/\">Open Corvale</a>"), std::string::npos);
  EXPECT_EQ(shown.body.find("name=\"password\""), std::string::npos);
  // Eight posts are more than the five failures that bring on the wait in the throttle test, so if
  // these were counted the wait text would show up.
  for (int i = 0; i < 8; ++i) {
    const auto posted = site.form("user=owner&password=anything");
    EXPECT_EQ(posted.body.find("Wrong username or password."), std::string::npos);
    EXPECT_EQ(posted.body.find("Too many attempts"), std::string::npos) << "no attempt counted";
    EXPECT_NE(posted.body.find("No site login is set up"), std::string::npos);
  }
  // A password set makes it a sign-in page again.
  SignIn locked(login_on());
  EXPECT_NE(locked.ask("GET", "/login").body.find("Sign in to continue."), std::string::npos);
}

TEST(SignInForm, WrongCredentialsKeepTheTypedUser) {
  struct Case {
    const char* body;
  };
  // Covers a wrong password, a user name that differs only in case, an empty user and an empty
  // form. All get the same sentence, so the page does not tell which part was wrong.
  for (const Case c : {Case{"user=owner&password=wrong"}, Case{"user=Owner&password=correct+horse"},
                       Case{"user=&password=correct+horse"}, Case{""}}) {
    // A fresh site for each case keeps earlier failures from adding up to a wait.
    SignIn site(login_on());
    const auto reply = site.form(c.body);
    EXPECT_EQ(reply.status, 200) << c.body;
    EXPECT_NE(reply.body.find("Wrong username or password."), std::string::npos) << c.body;
    EXPECT_TRUE(SignIn::token_of(reply).empty());
  }
  SignIn site(login_on());
  // The user decodes to <b>me. The page puts it back into an attribute, so it has to come out
  // escaped.
  const auto reply = site.form("user=%3Cb%3Eme&password=x");
  EXPECT_NE(reply.body.find("value=\"&lt;b&gt;me\""), std::string::npos);
}

TEST(SignInForm, PasswordThenCodeThenSession) {
  SignIn site(login_on(kSecret));
  const auto first = site.form("user=owner&password=correct+horse");
  EXPECT_EQ(first.status, 200);
  EXPECT_NE(first.body.find("Code from your authenticator app"), std::string::npos);
  EXPECT_NE(first.body.find("type=\"hidden\" name=\"user\" value=\"owner\""), std::string::npos);
  // The password step alone must not leave a session behind.
  EXPECT_EQ(site.site.sessions.count(), 0u);

  site.clock.advance(40);  // the code of the next step still counts
  // The code is computed after the advance, for the new time. TOTP steps are normally 30 s, so 40
  // s surely crosses into a later one, and the pending password step has to outlive that wait.
  const auto second = site.form("user=owner&code=" + site.code_now());
  const std::string token = SignIn::token_of(second);
  ASSERT_FALSE(token.empty());
  EXPECT_TRUE(site.site.sessions.valid(token));
  // The pending step was used up by the grant.
  EXPECT_EQ(site.form("user=owner&code=" + site.code_now()).status, 200);
}

TEST(SignInForm, CodeRefusedWithoutAPendingPasswordStep) {
  SignIn site(login_on(kSecret));
  // The code itself is right, so the refusal comes from the missing password step alone.
  auto reply = site.form("user=owner&code=" + site.code_now());
  EXPECT_EQ(reply.status, 200);
  EXPECT_NE(reply.body.find("That code did not match."), std::string::npos);
  // Another address's password step does not open this one's code step.
  site.form("user=owner&password=correct+horse", "10.0.0.9");
  reply = site.form("user=owner&code=" + site.code_now());
  EXPECT_NE(reply.body.find("That code did not match."), std::string::npos);
  // Nor does a step that went stale.
  site.form("user=owner&password=correct+horse");
  // One second past the limit, taken from the constant so that the test follows a changed limit.
  site.clock.advance(PENDING_STEP_S + 1);
  reply = site.form("user=owner&code=" + site.code_now());
  EXPECT_NE(reply.body.find("That code did not match."), std::string::npos);
  // A wrong code right after the password step is refused too.
  site.form("user=owner&password=correct+horse", "10.0.0.7");
  // This address has just passed its password step, so only the code can be the reason for the
  // refusal.
  reply = site.form("user=owner&code=000000", "10.0.0.7");
  EXPECT_NE(reply.body.find("That code did not match."), std::string::npos);
}

TEST(SignInForm, RecoveryCodeWorksOnceAndIsSavedSpent) {
  const std::string code = "abcd-0123-ef45";
  SignIn site(login_on(kSecret, {code, "1111-2222-3333"}));
  site.form("user=owner&password=correct+horse");
  // The two "+" decode to spaces around the code and the letters are capitals, yet it matches
  // abcd-0123-ef45: surrounding blanks and case do not count.
  const auto reply = site.form("user=owner&code=+ABCD-0123-EF45+");
  EXPECT_FALSE(SignIn::token_of(reply).empty());
  // Two hashes went in and one is left on disk, so the spent code would stay spent after a
  // restart.
  const Json stored = saved(site);
  EXPECT_EQ(stored["recovery_hashes"].size(), 1u);
  // A new password step comes first, so that the refusal below is down to the spent code and not
  // to a missing step.
  site.form("user=owner&password=correct+horse");
  EXPECT_NE(site.form("user=owner&code=" + code).body.find("That code did not match."), std::string::npos);
}

TEST(SignInForm, RecoveryCodeStaysWhenItsRemovalCannotBeSaved) {
  const std::string code = "abcd-0123-ef45";
  SignIn site(login_on(kSecret, {code}));
  // A directory now holds the file's name, so no file can be written there.
  std::filesystem::create_directory(site.folder.path() / "config.json");  // every save now fails
  site.form("user=owner&password=correct+horse");
  auto reply = site.form("user=owner&code=" + code);
  EXPECT_EQ(reply.status, 200);
  EXPECT_NE(reply.body.find("could not be recorded"), std::string::npos);
  // The code was not granted, so its hash must still be in memory as well; otherwise the owner
  // would lose a code without getting a session.
  EXPECT_EQ(site.settings.read([](const config::Settings& s) { return s.recovery_hashes.size(); }), 1u);
  std::filesystem::remove(site.folder.path() / "config.json");
  // No new password step is posted here: the pending one survived the failed save, and the same
  // code now works.
  reply = site.form("user=owner&code=" + code);
  EXPECT_FALSE(SignIn::token_of(reply).empty());
}

TEST(SignInForm, ThrottleWaitsWithoutCheckingAndSuccessClears) {
  SignIn site(login_on());
  // Five failures at one moment of the clock start the wait. The next post, half a second later,
  // gets the wait text although its password is right.
  for (int i = 0; i < 5; ++i) site.form("user=owner&password=wrong");
  site.clock.advance(0.5);
  auto reply = site.form("user=owner&password=correct+horse");  // right, but not looked at
  EXPECT_EQ(reply.status, 200);
  EXPECT_NE(reply.body.find("Too many attempts. Wait 2 seconds and try again."), std::string::npos);
  site.clock.advance(2);
  // 2.5 s after the fifth failure the wait is over, so this post is looked at again. As one more
  // failure it raises the wait reported a second later from 2 to 4 seconds.
  reply = site.form("user=owner&password=wrong");
  site.clock.advance(1);
  EXPECT_NE(site.form("user=owner&password=wrong").body.find("Wait 4 seconds"), std::string::npos);
  site.clock.advance(4);
  EXPECT_FALSE(SignIn::token_of(site.form("user=owner&password=correct+horse")).empty());
  // Without the reset by the successful sign-in this failure would add to the earlier ones. It
  // gets the plain sentence instead.
  EXPECT_NE(site.form("user=owner&password=wrong").body.find("Wrong username or password."), std::string::npos);
}

TEST(SignOut, RevokesAndClearsEvenWithoutACookie) {
  SignIn site(login_on());
  const std::string token = SignIn::token_of(site.form("user=owner&password=correct+horse"));
  auto reply = site.with_cookie("POST", "/logout", token);
  EXPECT_EQ(reply.status, 303);
  EXPECT_EQ(reply.headers.value("Location"), "/login");
  EXPECT_EQ(reply.headers.value("Set-Cookie"), auth::clearing_cookie());
  // The session ends on the server too, so a kept copy of the cookie is worth nothing.
  EXPECT_FALSE(site.site.sessions.valid(token));
  // This second site has no login set up, and its logout still answers with the clearing cookie.
  SignIn open(config::Settings{});
  open.settings.change([](config::Settings& s) { s.licence_accepted = true; });
  reply = open.post("/logout");
  EXPECT_EQ(reply.status, 303);
  EXPECT_EQ(reply.headers.value("Set-Cookie"), auth::clearing_cookie());
}

TEST(SecondFactor, StartConfirmRecoveryOff) {
  SignIn site(login_on());
  const std::string token = SignIn::token_of(site.form("user=owner&password=correct+horse"));
  // Nothing has been started yet, so there is no pending secret that any code could match.
  auto reply = site.with_cookie("POST", "/api/mfa/confirm", token, R"({"code": "123456"})");
  EXPECT_EQ(reply.status, 400);
  EXPECT_NE(reply.body.find("That code did not match. Check the time"), std::string::npos);
  reply = site.with_cookie("POST", "/api/mfa/recovery", token);
  EXPECT_EQ(reply.status, 400);
  EXPECT_NE(reply.body.find("Set up an authenticator first."), std::string::npos);

  reply = site.with_cookie("POST", "/api/mfa/start", token);
  ASSERT_EQ(reply.status, 200);
  const Json started = json_text::parse(reply.body);
  const std::string secret = started["secret"];
  EXPECT_EQ(secret.size(), 32u);
  EXPECT_TRUE(started["uri"].get<std::string>().starts_with("otpauth://totp/Corvale%3Aowner?secret=" + secret));
  EXPECT_TRUE(started["svg"].get<std::string>().starts_with("<svg"));
  // Starting only hands out a secret. It reaches the settings once a code proves that the
  // authenticator works, so an abandoned set-up cannot lock the owner out.
  EXPECT_TRUE(site.secret().empty());

  // The secret comes from the reply because the settings do not hold it yet, so code_now() would
  // not do here.
  const std::string code = auth::totp_at(secret, site.clock.wall());
  // The raw string pieces join into a body such as {"code": "123456"}.
  reply = site.with_cookie("POST", "/api/mfa/confirm", token, R"({"code": ")" + code + R"("})");
  ASSERT_EQ(reply.status, 200);
  const Json recovery = json_text::parse(reply.body)["recovery"];
  EXPECT_EQ(recovery.size(), 10u);
  EXPECT_EQ(site.secret(), secret);
  Json stored = saved(site);
  EXPECT_EQ(stored["totp_secret"], secret);
  EXPECT_EQ(stored["recovery_hashes"].size(), 10u);
  // The reply shows the plain codes this once; the stored hashes must not travel with them.
  EXPECT_EQ(reply.body.find(stored["recovery_hashes"][0].get<std::string>()), std::string::npos);
  // The pending secret is used up.
  EXPECT_EQ(site.with_cookie("POST", "/api/mfa/confirm", token, R"({"code": ")" + code + R"("})").status, 400);

  reply = site.with_cookie("POST", "/api/mfa/recovery", token);
  ASSERT_EQ(reply.status, 200);
  // A new set replaces the one from the confirm step.
  EXPECT_NE(json_text::parse(reply.body)["recovery"], recovery);

  reply = site.with_cookie("POST", "/api/mfa/off", token);
  EXPECT_EQ(reply.body, R"({"ok": true})");
  stored = saved(site);
  EXPECT_EQ(stored["totp_secret"], "");
  EXPECT_TRUE(stored["recovery_hashes"].empty());
  // Turning the second factor off does not sign the owner out.
  EXPECT_TRUE(site.site.sessions.valid(token));
}

TEST(SecondFactor, StartNeedsAPassword) {
  config::Settings s;
  s.licence_accepted = true;
  SignIn site(s);
  const auto reply = site.post("/api/mfa/start");
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.body, R"({"ok": false, "message": "Set a username and password first."})");
}

TEST(SecondFactor, FailedSaveAnswersAnErrorAndKeepsMemoryAsOnDisk) {
  SignIn site(login_on(kSecret, {"1111-2222-3333"}));
  // The session is issued directly, which spares the password and code steps.
  const std::string token = site.site.sessions.issue();
  std::filesystem::create_directory(site.folder.path() / "config.json");
  // Both routes change the settings, so with saving blocked both must fail and leave the old
  // secret and the single recovery hash in memory.
  for (const char* route : {"/api/mfa/recovery", "/api/mfa/off"}) {
    const auto reply = site.with_cookie("POST", route, token);
    EXPECT_EQ(reply.status, 500) << route;
    EXPECT_EQ(site.secret(), kSecret) << route;
    EXPECT_EQ(site.settings.read([](const config::Settings& s) { return s.recovery_hashes.size(); }), 1u) << route;
  }
  // Starting still answers with a secret while saves fail, since it stores nothing in the
  // settings.
  const Json started = json_text::parse(site.with_cookie("POST", "/api/mfa/start", token).body);
  const std::string code = auth::totp_at(started["secret"].get<std::string>(), site.clock.wall());
  const auto reply = site.with_cookie("POST", "/api/mfa/confirm", token, R"({"code": ")" + code + R"("})");
  // The code is right, so this is the failed save (500) and not a refused code (400). The old
  // secret stays in force.
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(site.secret(), kSecret);
}

}  // namespace
}  // namespace corvale::signin_routes
