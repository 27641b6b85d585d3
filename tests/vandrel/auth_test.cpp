/*
 * Drives one AuthManager over real HTTP against a fake cloud, from first sign-in through token
 * refresh to restoring kept tokens. A test either lets the fake answer by its own account or sets
 * the reply of one path first, then calls the manager and reads its tokens and username back.
 * Failures are compared by error kind and text, because the kind separates a refused sign-in from
 * a service that is down. The fake's request log shows what was sent, or that nothing was.
 */
#include "vandrel/auth.h"

#include <gtest/gtest.h>

#include "tests/fakes/mosquitto_broker.h"
#include "tests/vandrel/cloud_parts.h"
#include "vandrel/exceptions.h"

namespace vandrel {
namespace {

using corvale::testing::FakeCloudApi;
using corvale::testing::HttpReply;
using testing::CloudParts;
using testing::FakeApi;

class Auth : public ::testing::Test {
 protected:
  void login() { parts.login(cloud.api); }
  // The failure `call` raises: its kind and its text.
  template <typename Call>
  static std::pair<std::string, std::string> failure(Call&& call) {
    // Only corvale::Error and what derives from it becomes a pair; another exception type escapes
    // and fails the test. A call that succeeds gives the kind "none", so a missing failure shows
    // up as a mismatch.
    try {
      call();
    } catch (const corvale::Error& e) {
      return {std::string(e.kind()), e.what()};
    }
    return {"none", ""};
  }

  // The cloud is declared first because members are built in declaration order and the parts take
  // its API and CA file. They are also destroyed before it.
  FakeApi cloud;
  CloudParts parts{cloud.api, cloud.ca_file()};
};

TEST_F(Auth, SignsInWithTheEncryptedPasswordAndKeepsTheUsernameLowerCased) {
  parts.auth.login("Owner@Example.COM", cloud.api.account().password);
  EXPECT_TRUE(parts.auth.is_authenticated());
  EXPECT_EQ(parts.auth.username(), "owner@example.com");
  EXPECT_EQ(parts.auth.token(), cloud.api.newest_access_token());
  EXPECT_TRUE(parts.auth.refresh_token().has_value());
  // Sent as typed; the fake decrypted the password and found it right.
  EXPECT_EQ(cloud.api.login_usernames(), std::vector<std::string>{"Owner@Example.COM"});
  // Every logged request is searched, not just the login, so a plain copy of the password in any
  // body fails.
  for (const auto& request : cloud.api.server().requests()) {
    EXPECT_EQ(request.body.find(cloud.api.account().password), std::string::npos) << "password sent in the clear";
  }
}

TEST_F(Auth, AWrongPasswordIsTheWrongPasswordKindAndText) {
  auto [kind, text] = failure([&] { parts.auth.login(cloud.api.account().email, "not the password"); });
  EXPECT_EQ(kind, "AuthenticationError");
  EXPECT_EQ(text, "Invalid username or password");
  EXPECT_FALSE(parts.auth.is_authenticated());
}

TEST_F(Auth, EmptyCredentialsAreRefusedBeforeAnythingIsSent) {
  EXPECT_EQ(failure([&] { parts.auth.login("", "secret"); }),
            std::make_pair(std::string("AuthenticationError"), std::string("Username must not be empty")));
  EXPECT_EQ(failure([&] { parts.auth.login("owner@example.com", ""); }),
            std::make_pair(std::string("AuthenticationError"), std::string("Password must not be empty")));
  // Both refusals have happened by now, so a count of zero shows that each check runs before the
  // login request.
  EXPECT_EQ(cloud.count("POST", FakeCloudApi::LOGIN_PATH), 0u);
}

TEST_F(Auth, ReadsTheTokensFromEitherReplyShape) {
  struct Case {
    const char* reply;
    std::optional<std::string> token;
    std::optional<std::string> refresh;
  };
  // The tokens may sit under "data" or at the top level, in either spelling. An empty string
  // counts as absent: the third reply skips the empty accessToken and yields a3, the fourth skips
  // the empty refreshToken and yields r4. The third also expects no refresh token although the
  // second left r2 in the same manager, so a login replaces both tokens.
  const Case cases[] = {
      {R"({"code":0,"data":{"accessToken":"a1","refreshToken":"r1"}})", "a1", "r1"},
      {R"({"token":"a2","refresh_token":"r2"})", "a2", "r2"},
      {R"({"data":{"accessToken":"","token":"a3"}})", "a3", std::nullopt},
      {R"({"data":{"accessToken":"a4","refreshToken":"","refresh_token":"r4"}})", "a4", "r4"},
  };
  for (const Case& c : cases) {
    cloud.answer("POST", FakeCloudApi::LOGIN_PATH, HttpReply::text(c.reply));
    parts.auth.login("owner@example.com", "any");
    EXPECT_EQ(parts.auth.token(), c.token) << c.reply;
    EXPECT_EQ(parts.auth.refresh_token(), c.refresh) << c.reply;
  }
}

TEST_F(Auth, AReplyWithoutTokensFailsInsteadOfLeavingTheClientSignedOut) {
  // Three ways to lack an access token: an empty object, data that is text and not an object, and
  // a refresh token alone.
  for (const char* reply : {R"({"code":0,"data":{}})", R"({"code":0,"data":"welcome"})", R"({"refreshToken":"r"})"}) {
    cloud.answer("POST", FakeCloudApi::LOGIN_PATH, HttpReply::text(reply));
    auto [kind, text] = failure([&] { parts.auth.login("owner@example.com", "any"); });
    EXPECT_EQ(kind, "YarboSDKError") << reply;
    EXPECT_EQ(text, "Login failed: the reply carried no access token") << reply;
    EXPECT_FALSE(parts.auth.is_authenticated());
  }
}

TEST_F(Auth, ServiceAndNetworkFailuresAreNotWrongPasswords) {
  cloud.answer("POST", FakeCloudApi::LOGIN_PATH, HttpReply::text("busy", 503));
  EXPECT_EQ(failure([&] { login(); }),
            std::make_pair(std::string("YarboSDKError"), std::string("Login failed with status 503: busy")));

  // Status 200 with a body that is not JSON gives the parser's own kind, value_error, not the
  // SDK's.
  cloud.answer("POST", FakeCloudApi::LOGIN_PATH, HttpReply::text("<html>", 200));
  EXPECT_EQ(failure([&] { login(); }).first, "value_error");

  // The port was free when picked, so with nobody listening the connection is refused at once and
  // no time-out is needed.
  AuthManager nowhere("https://127.0.0.1:" + std::to_string(corvale::testing::free_loopback_port()),
                      cloud.api.key().public_pem(), parts.http);
  auto [kind, text] = failure([&] { nowhere.login("owner@example.com", "secret"); });
  EXPECT_EQ(kind, "YarboSDKError");
  EXPECT_TRUE(text.starts_with("Login request failed: ")) << text;
  EXPECT_NE(text.find("Connection refused"), std::string::npos) << text;

  // The PEM markers are in place but the body is not a key. The base URL works, so the key alone
  // can cause this failure.
  AuthManager bad_key(cloud.api.base_url(), "-----BEGIN PUBLIC KEY-----\nnope\n-----END PUBLIC KEY-----\n", parts.http);
  EXPECT_TRUE(
      failure([&] { bad_key.login("owner@example.com", "secret"); }).second.starts_with("Invalid RSA public key: "));
}

TEST_F(Auth, RefreshReplacesTheAccessTokenAndKeepsARefreshTokenTheReplyLeavesOut) {
  login();
  // Both tokens are copied out before the refresh, which replaces them in the manager.
  std::string first_token = *parts.auth.token();
  std::string first_refresh = *parts.auth.refresh_token();
  parts.auth.refresh();
  EXPECT_NE(parts.auth.token(), first_token);
  EXPECT_EQ(parts.auth.token(), cloud.api.newest_access_token());
  EXPECT_NE(parts.auth.refresh_token(), first_refresh);

  std::string kept = *parts.auth.refresh_token();
  // This reply carries an access token and no refresh token. The old refresh token must stay, or
  // the next refresh would have nothing to send.
  cloud.answer("POST", FakeCloudApi::REFRESH_PATH, HttpReply::text(R"({"code":0,"data":{"token":"t9"}})"));
  parts.auth.refresh();
  EXPECT_EQ(parts.auth.token(), "t9");
  EXPECT_EQ(parts.auth.refresh_token(), kept);
  EXPECT_EQ(cloud.api.server().requests().back().json(), (Json{{"refresh_token", kept}}));
}

TEST_F(Auth, RefreshFailuresKeepTheTokensAndSayWhetherToSignInAgain) {
  // An empty refresh token counts as none, so the refresh fails with the advice to log in again.
  parts.auth.restore("Owner@Example.com", "t1", "");
  EXPECT_EQ(
      failure([&] { parts.auth.refresh(); }),
      std::make_pair(std::string("TokenExpiredError"), std::string("No refresh token available, please login again")));
  parts.auth.restore("owner@example.com", "t1", "unknown-refresh-token");
  EXPECT_EQ(failure([&] { parts.auth.refresh(); }),
            std::make_pair(std::string("TokenExpiredError"), std::string("Refresh token expired, please login again")));
  // A 502 says nothing about the token, so the kind is the general one and not TokenExpiredError.
  cloud.answer("POST", FakeCloudApi::REFRESH_PATH, HttpReply::text("down", 502));
  EXPECT_EQ(failure([&] { parts.auth.refresh(); }),
            std::make_pair(std::string("YarboSDKError"), std::string("Token refresh failed with status 502")));
  cloud.answer("POST", FakeCloudApi::REFRESH_PATH, HttpReply::text(R"({"code":0,"data":{}})"));
  EXPECT_EQ(failure([&] { parts.auth.refresh(); }).second, "Token refresh failed: the reply carried no access token");
  // Three refreshes have failed since the second restore: refused, 502 and an empty reply. None of
  // them cleared or replaced t1.
  EXPECT_EQ(parts.auth.token(), "t1");
  EXPECT_TRUE(parts.auth.is_authenticated());
}

TEST_F(Auth, RestoreSignsInWithoutTheNetwork) {
  EXPECT_FALSE(parts.auth.is_authenticated());
  // Clearing the log first means that the empty log at the end speaks for restore alone.
  cloud.api.server().clear_requests();
  parts.auth.restore("Owner@Example.com", "kept-token", "kept-refresh");
  EXPECT_TRUE(parts.auth.is_authenticated());
  EXPECT_EQ(parts.auth.username(), "owner@example.com");
  EXPECT_EQ(parts.auth.token(), "kept-token");
  EXPECT_EQ(parts.auth.refresh_token(), "kept-refresh");
  EXPECT_TRUE(cloud.api.server().requests().empty());
}

}  // namespace
}  // namespace vandrel
