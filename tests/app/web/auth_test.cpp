/*
 * Checks the login building blocks: password hashes, session tokens, the cookie that carries them,
 * time-based codes, recovery codes and the growing wait after failed tries. Fixed vectors pin the
 * results that other programs must agree with, while freshly made secrets are checked by shape and
 * by using them. Expiry and waits are tested without real waiting, either by advancing a FakeClock
 * or by passing the moment in as an argument.
 */
#include "app/web/auth.h"

#include <gtest/gtest.h>

#include <regex>

#include "tests/fakes/fake_clock.h"

namespace corvale::auth {
namespace {

using testing::FakeClock;

// A fixed salt makes the digest repeatable. The stored form is salt, dollar sign, digest, so
// checking a password needs nothing but the stored string.
constexpr std::string_view SALT = "00112233445566778899aabbccddeeff";

TEST(Passwords, HashMatchesAnIndependentPbkdf2) {
  // Computed with Python's hashlib.pbkdf2_hmac("sha256", ..., 240000).
  EXPECT_EQ(hash_password("correct horse", SALT),
            std::string(SALT) + "$f32fc9c08d90c3e9c5e32d0818f17174bd962f8c0baa5a167458f8bc43a30758");
  // The escaped bytes are the UTF-8 form of a letter outside ASCII, so the digest is taken over
  // the UTF-8 bytes of the password.
  EXPECT_EQ(hash_password("p\xc3\xa4ss", SALT),
            std::string(SALT) + "$ec71c623274dd3cdddb21f5caa82a98f16524b31e83cbc3428d6085fc1bbb9ae");
}

TEST(Passwords, FreshSaltAndCheck) {
  const std::string stored = hash_password("hunter2");
  // 32 hex digits of salt, then 64 of digest, the length of a SHA-256 result.
  EXPECT_TRUE(std::regex_match(stored, std::regex("[0-9a-f]{32}\\$[0-9a-f]{64}")));
  // The same password hashes differently each time because each call draws its own salt, so stored
  // values cannot be compared directly; check_password() has to be used.
  EXPECT_NE(stored, hash_password("hunter2"));
  EXPECT_TRUE(check_password("hunter2", stored));
  EXPECT_FALSE(check_password("hunter3", stored));
  EXPECT_FALSE(check_password("", stored));
  // None of these holds a dollar sign. A malformed stored value must give a plain false, since an
  // exception here would fail the test.
  for (std::string_view broken : {"", "no-dollar-here", "f32fc9c08d90c3e9"}) {
    EXPECT_FALSE(check_password("hunter2", broken)) << broken;
  }
  // A stored value with the right salt but a cut digest matches nothing.
  EXPECT_FALSE(check_password("hunter2", stored.substr(0, stored.size() - 1)));
}

TEST(Sessions, IssueValidRevokeAndExpiry) {
  FakeClock clock;
  Sessions sessions(clock);
  const std::string token = sessions.issue();
  // 43 characters of this alphabet are what 32 bytes take in URL-safe Base64 without padding.
  EXPECT_TRUE(std::regex_match(token, std::regex("[A-Za-z0-9_-]{43}")));
  EXPECT_TRUE(sessions.valid(token));
  EXPECT_FALSE(sessions.valid(""));
  EXPECT_FALSE(sessions.valid("not-a-token"));
  const std::string other = sessions.issue();
  EXPECT_EQ(sessions.count(), 2u);
  sessions.revoke(other);
  EXPECT_FALSE(sessions.valid(other));
  // Revoking an empty token does nothing; the first token is still valid below.
  sessions.revoke("");

  // Exactly 12 hours after issue the token still counts, so the limit is inclusive and one more
  // second ends it.
  clock.advance(12 * 3600.0);
  EXPECT_TRUE(sessions.valid(token)) << "valid up to its expiry";
  clock.advance(1.0);
  // count() leaves out expired tokens, while size() tells how many are held. size() is read after
  // valid() because presenting the expired token is what drops it.
  EXPECT_EQ(sessions.count(), 0u);
  EXPECT_FALSE(sessions.valid(token));
  EXPECT_EQ(sessions.size(), 0u) << "an expired token is forgotten when presented";

  sessions.issue();
  sessions.issue();
  sessions.revoke_all();
  EXPECT_EQ(sessions.count(), 0u);
}

TEST(Sessions, ExpiredTokensNeverPresentedArePruned) {
  FakeClock clock;
  Sessions sessions(clock);
  for (int i = 0; i < 50; ++i) sessions.issue();
  clock.advance(13 * 3600.0);
  // At 13 hours the 50 tokens are past their 12, and issuing a new one clears them out, leaving
  // just itself. Without this, tokens that nobody presents again would pile up.
  sessions.issue();
  EXPECT_EQ(sessions.size(), 1u);
}

TEST(Cookies, TokenFromHeader) {
  struct Case {
    std::string_view header;
    std::optional<std::string> token;
  };
  // Spaces around a pair are dropped, the name must match in full, and the value runs from the
  // first equals sign, so "a=b" stays whole. The first cookie of the name decides even when its
  // value is empty; a second one is not tried.
  const Case cases[] = {
      {"", std::nullopt},
      {"corvale_control=abc", "abc"},
      {"theme=dark;  corvale_control=abc ; x=1", "abc"},
      {"corvale_control=first; corvale_control=second", "first"},
      {"corvale_control=; corvale_control=second", std::nullopt},
      {"corvale_controlx=abc", std::nullopt},
      {"garbage; =; corvale_control=a=b", "a=b"},
  };
  for (const Case& c : cases) EXPECT_EQ(token_from_cookie(c.header), c.token) << c.header;
}

TEST(Cookies, SetAndClear) {
  // 43200 seconds are the same 12 hours after which a session expires.
  EXPECT_EQ(cookie_header("tok"), "corvale_control=tok; Path=/; HttpOnly; SameSite=Strict; Max-Age=43200");
  EXPECT_EQ(cookie_header("tok", true),
            "corvale_control=tok; Path=/; HttpOnly; SameSite=Strict; Max-Age=43200; Secure");
  // Max-Age=0 makes the browser drop the cookie. Path matches the one it was set with, as browsers
  // tell cookies apart by path as well as name.
  EXPECT_EQ(clearing_cookie(), "corvale_control=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0");
}

// RFC 6238 appendix B, SHA-1, with the ASCII secret "12345678901234567890".
TEST(Totp, Rfc6238Vectors) {
  const std::string secret = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
  const std::pair<double, std::string_view> vectors[] = {
      {59, "94287082"},         {1111111109, "07081804"}, {1111111111, "14050471"},
      {1234567890, "89005924"}, {2000000000, "69279037"}, {20000000000, "65353130"},
  };
  for (const auto& [when, code] : vectors) {
    EXPECT_EQ(totp_at(secret, when, 30, 8), code) << when;
    // The code is a number cut to its last digits, so 94287082 with eight digits is 287082 with
    // six, which substr(2) picks out.
    EXPECT_EQ(totp_at(secret, when), code.substr(2)) << "six digits are the low six";
  }
  EXPECT_EQ(totp_at("gezdgnbvgy3tqojqgezdgnbvgy3tqojq", 59, 30, 8), "94287082") << "lower case reads";
  // A secret that is not Base32 gives an empty code instead of an exception.
  EXPECT_EQ(totp_at("not base32!", 59), "");
}

TEST(Totp, DriftAtAStepBoundary) {
  FakeClock clock;
  const std::string secret = new_totp_secret();
  EXPECT_EQ(secret.size(), 32u);
  // A code covers one 30 s step, so boundary - 1 falls in the step before and boundary + 29 is the
  // last second of the current one. With a drift of 1, the steps directly before and after are
  // accepted too. At boundary + 30 the previous code is two steps old and fails.
  const double boundary = 1'700'000'010.0;  // a multiple of 30
  const std::string previous = totp_at(secret, boundary - 1);
  const std::string current = totp_at(secret, boundary);
  const std::string next = totp_at(secret, boundary + 30);
  const std::string later = totp_at(secret, boundary + 60);

  EXPECT_TRUE(check_totp(secret, previous, boundary + 29, 1, clock)) << "the previous step's code lasts 30 s more";
  EXPECT_FALSE(check_totp(secret, previous, boundary + 30, 1, clock));
  EXPECT_TRUE(check_totp(secret, next, boundary, 1, clock)) << "the next step's code works 30 s early";
  EXPECT_FALSE(check_totp(secret, later, boundary + 29, 1, clock));
  // A drift of 0 accepts the current step alone.
  EXPECT_TRUE(check_totp(secret, current, boundary, 0, clock));
  EXPECT_FALSE(check_totp(secret, previous, boundary, 0, clock));
}

TEST(Totp, CodeShapes) {
  FakeClock clock;
  const std::string secret = new_totp_secret();
  const double now = clock.wall();
  const std::string code = totp_at(secret, now);
  EXPECT_TRUE(check_totp(secret, code, std::nullopt, 1, clock)) << "the clock's own time";
  // A space in the middle, as authenticator apps show codes, is ignored, but the digits must
  // number exactly six.
  EXPECT_TRUE(check_totp(secret, code.substr(0, 3) + " " + code.substr(3), now, 1, clock));
  EXPECT_FALSE(check_totp(secret, code.substr(0, 5), now, 1, clock));
  EXPECT_FALSE(check_totp(secret, code + "1", now, 1, clock));
  EXPECT_FALSE(check_totp("", code, now, 1, clock));
  EXPECT_FALSE(check_totp(secret, "", now, 1, clock));
}

TEST(Totp, EnrolmentUri) {
  EXPECT_EQ(enrolment_uri("ABC", "owner@example.com"),
            "otpauth://totp/Corvale%3Aowner%40example.com?secret=ABC&issuer=Corvale&digits=6&period=30");
  // An empty account name falls back to "owner".
  EXPECT_EQ(enrolment_uri("ABC", ""), "otpauth://totp/Corvale%3Aowner?secret=ABC&issuer=Corvale&digits=6&period=30");
  // The issuer appears both in the label and as a parameter, and a space is written %20, not a
  // plus sign.
  EXPECT_EQ(enrolment_uri("ABC", "me", "My Yard"),
            "otpauth://totp/My%20Yard%3Ame?secret=ABC&issuer=My%20Yard&digits=6&period=30");
}

TEST(RecoveryCodes, EachWorksOnceWhateverTheCase) {
  const auto codes = new_recovery_codes(3);
  ASSERT_EQ(codes.size(), 3u);
  for (const auto& code : codes) EXPECT_TRUE(std::regex_match(code, std::regex("[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}")));
  EXPECT_EQ(new_recovery_codes().size(), 10u);
  std::vector<std::string> stored;
  // Codes are stored like passwords, each under its own salt, so a typed code has to be checked
  // against the entries one by one.
  for (const auto& code : codes) stored.push_back(hash_password(code));

  std::string typed = "  " + codes[1] + " ";
  // The cast to unsigned char matters because toupper() is undefined for negative values.
  for (char& c : typed) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The result is a new list without the used hash and the input stays as it was, so a code is
  // spent only once the caller keeps the returned list.
  const auto rest = spend_recovery_code(typed, stored);
  ASSERT_TRUE(rest.has_value());
  EXPECT_EQ(*rest, (std::vector<std::string>{stored[0], stored[2]}));
  EXPECT_FALSE(spend_recovery_code(typed, *rest).has_value()) << "spent";
  EXPECT_FALSE(spend_recovery_code("  ", stored).has_value());
  EXPECT_FALSE(spend_recovery_code(codes[0], {}).has_value());
}

TEST(Attempts, ScheduleAndIsolation) {
  FakeClock clock;
  Attempts attempts(clock);
  const double t = clock.wall();
  for (int i = 0; i < 4; ++i) attempts.failed("10.0.0.1", t);
  EXPECT_EQ(attempts.wait_for("10.0.0.1", t), 0.0) << "four failures impose nothing";
  attempts.failed("10.0.0.1", t);
  // The fifth failure brings a wait of 2 s, so 1 s remains after one second.
  EXPECT_DOUBLE_EQ(attempts.wait_for("10.0.0.1", t + 1.0), 1.0) << "the sixth try within 2 s of the fifth waits";
  EXPECT_EQ(attempts.wait_for("10.0.0.1", t + 2.0), 0.0);
  EXPECT_EQ(attempts.wait_for("10.0.0.2", t + 1.0), 0.0) << "another address is unaffected";

  // From the fifth failure on the wait doubles: 2, 4, 8 and so on up to 256 s at the twelfth. The
  // thirteenth would give 512 s and is capped at 300.
  const std::pair<int, double> schedule[] = {{6, 4.0}, {7, 8.0}, {12, 256.0}, {13, 300.0}, {20, 300.0}};
  int failures = 5;
  for (const auto& [count, wait] : schedule) {
    // Failures add up across the rows, starting from the five already recorded. They all carry the
    // time t, so wait_for() at t returns the full wait.
    while (failures < count) {
      attempts.failed("10.0.0.1", t);
      ++failures;
    }
    EXPECT_DOUBLE_EQ(attempts.wait_for("10.0.0.1", t), wait) << count;
  }
  attempts.passed("10.0.0.1");
  EXPECT_EQ(attempts.wait_for("10.0.0.1", t), 0.0) << "success clears the address";
  attempts.failed("10.0.0.1", t);
  EXPECT_EQ(attempts.wait_for("10.0.0.1", t), 0.0) << "and counting starts again";
}

TEST(Attempts, QuietAddressesArePruned) {
  FakeClock clock;
  Attempts attempts(clock);
  for (int i = 0; i < 100; ++i) attempts.failed("10.1.0." + std::to_string(i));
  for (int i = 0; i < 13; ++i) attempts.failed("10.2.0.1");
  EXPECT_EQ(attempts.size(), 101u);
  clock.advance(Attempts::KEEP_AFTER_WAIT_S + 1.0);
  // Recording a failure is what prunes. The hundred addresses with one failure had no wait and go;
  // the one with 13 failures had 300 s and stays beside the new address.
  attempts.failed("10.3.0.1");
  EXPECT_EQ(attempts.size(), 2u) << "the throttled address stays until its wait has run out an hour ago";
  // Asked about a moment an hour back, when the wait was still running, the kept address shows
  // that its failures survived.
  EXPECT_GT(attempts.wait_for("10.2.0.1", clock.wall() - 3600.0), 0.0);
  clock.advance(300.0);
  attempts.failed("10.3.0.1");
  EXPECT_EQ(attempts.size(), 1u);
}

}  // namespace
}  // namespace corvale::auth
