/*
 * Runs RestClient against a fake cloud that counts requests, so the tests can check what was sent
 * as well as what came back. The Rest fixture signs an account in first; its tests then expire
 * tokens or plant replies to follow a call through refusal, refresh and resend. RestSignedOut
 * starts without a login, and Envelope feeds parsed replies straight to unwrap_envelope with no
 * client at all.
 */
#include "vandrel/rest.h"

#include <gtest/gtest.h>

#include "tests/fakes/fake_robot_cloud.h"
#include "tests/fakes/mosquitto_broker.h"
#include "tests/vandrel/cloud_parts.h"
#include "vandrel/exceptions.h"
#include "vandrel/models.h"

namespace vandrel {
namespace {

using corvale::testing::FakeCloudApi;
using corvale::testing::FakeRobotCloud;
using corvale::testing::HttpReply;
using corvale::testing::HttpRequest;
using testing::CloudParts;
using testing::FakeApi;

class Rest : public ::testing::Test {
 protected:
  // The members are built before this body runs, so `rest` exists before the login and has to look
  // up the token when a call is made.
  Rest() {
    cloud.api.add_device(FakeRobotCloud::device_entry("SERIALA0001"), false);
    parts.login(cloud.api);
  }

  // Declaration order matters: `parts` is built from `cloud`, and `rest` from both.
  FakeApi cloud;
  CloudParts parts{cloud.api, cloud.ca_file()};
  RestClient rest{parts.auth, cloud.api.base_url()};
};

// Two GETs are the refused one and its repeat; the last request must carry the token the refresh
// brought, not the expired one.
TEST_F(Rest, AnExpiredTokenIsRefreshedOnceAndTheCallSentOnceMore) {
  cloud.api.expire_access_tokens();
  Json result = rest.get("/devices");
  EXPECT_EQ(parse_device_list(result).at(0).sn, "SERIALA0001");
  EXPECT_EQ(cloud.count("GET", FakeCloudApi::DEVICES_PATH), 2u);
  EXPECT_EQ(cloud.count("POST", FakeCloudApi::REFRESH_PATH), 1u);
  EXPECT_EQ(cloud.api.server().requests().back().bearer(), cloud.api.newest_access_token());
}

// The renewed token is refused too. Still two GETs and one refresh, which shows that the second
// 401 ends the call instead of starting another round.
TEST_F(Rest, ASecondRefusalAfterTheRefreshIsReportedNotRetried) {
  cloud.api.set_refuse_new_tokens(true);
  cloud.api.expire_access_tokens();
  try {
    rest.get("/devices");
    FAIL() << "a refused call passed";
  } catch (const APIError& e) {
    EXPECT_EQ(e.status_code(), 401);
    EXPECT_STREQ(e.what(), R"(API error 401: {"code":401,"message":"token expired"})");
  }
  EXPECT_EQ(cloud.count("GET", FakeCloudApi::DEVICES_PATH), 2u);
  EXPECT_EQ(cloud.count("POST", FakeCloudApi::REFRESH_PATH), 1u);
}

// AuthManager::refresh() turns a 401 on the refresh path into TokenExpiredError. A GET count of 1
// shows the call is not repeated without a new token.
TEST_F(Rest, ARefreshThatFailsEndsTheCallWithItsOwnError) {
  cloud.api.expire_access_tokens();
  cloud.answer("POST", FakeCloudApi::REFRESH_PATH, HttpReply::text("gone", 401));
  EXPECT_THROW(rest.get("/devices"), TokenExpiredError);
  EXPECT_EQ(cloud.count("GET", FakeCloudApi::DEVICES_PATH), 1u);
}

TEST_F(Rest, SendsTheAccountTokenInPlaceOfAnyAuthorizationGiven) {
  HttpRequest seen;
  cloud.api.server().route("POST", "/echo", [&](const HttpRequest& request) {
    seen = request;
    return HttpReply::json({{"code", 0}, {"data", {{"ok", true}}}});
  });
  RequestOptions options;
  options.params = {{"page", "2"}};
  options.json = Json{{"name", "Front lawn"}};
  // The lower-case name checks that the header is replaced whatever its case, while unrelated
  // headers pass through.
  options.headers = {{"authorization", "Bearer forged"}, {"X-Trace", "t1"}};
  EXPECT_EQ(rest.post("/echo", options), (Json{{"ok", true}}));
  EXPECT_EQ(seen.bearer(), *parts.auth.token());
  EXPECT_EQ(seen.header("X-Trace"), "t1");
  EXPECT_EQ(seen.param("page"), "2");
  EXPECT_EQ(seen.json(), (Json{{"name", "Front lawn"}}));
}

TEST_F(Rest, FailuresOfTheCallNameWhatFailed) {
  cloud.answer("GET", "/missing", HttpReply::text("no such thing", 404));
  try {
    rest.get("/missing");
    FAIL();
  } catch (const APIError& e) {
    EXPECT_EQ(e.status_code(), 404);
    EXPECT_STREQ(e.what(), "API error 404: no such thing");
  }
  cloud.answer("GET", "/html", HttpReply::text("<html>", 200));
  // Status 200 gets past the status check, so it is the JSON parsing that fails here.
  EXPECT_THROW(rest.get("/html"), corvale::ValueError);

  RestClient nowhere(parts.auth, "https://127.0.0.1:" + std::to_string(corvale::testing::free_loopback_port()));
  try {
    nowhere.get("/devices");
    FAIL();
  } catch (const YarboSDKError& e) {
    // Only the prefix is compared, because the rest is the transport's own text.
    EXPECT_TRUE(std::string(e.what()).starts_with("Request failed: ")) << e.what();
  }
}

// Stands outside the Rest fixture, whose constructor would sign in.
TEST(RestSignedOut, RefusesBeforeSendingAnything) {
  FakeApi cloud;
  CloudParts parts(cloud.api, cloud.ca_file());
  RestClient rest(parts.auth, cloud.api.base_url());
  try {
    rest.get("/devices");
    FAIL();
  } catch (const AuthenticationError& e) {
    EXPECT_STREQ(e.what(), "Not authenticated. Call login() first.");
  }
  EXPECT_EQ(cloud.count("GET", FakeCloudApi::DEVICES_PATH), 0u);
}

// Success needs a numeric zero: 0 and 0.0 pass, while "0" and false fail. A reply lacking `code`
// or `data` comes back whole, but a `data` that is present and null yields null.
TEST(Envelope, UnwrapsTheDataOfASuccessfulCode) {
  struct Case {
    const char* reply;
    const char* result;  // null: the call fails with `error`
    const char* error;
  };
  const Case cases[] = {
      {R"({"code":0,"message":"ok","data":{"a":1}})", R"({"a":1})", nullptr},
      {R"({"code":0.0,"data":[1]})", "[1]", nullptr},
      {R"({"code":0,"data":null})", "null", nullptr},
      {R"({"code":"0","data":{}})", nullptr, "API error 0: Unknown error"},
      {R"({"code":7,"message":"nope","data":null})", nullptr, "API error 7: nope"},
      {R"({"code":false,"data":{}})", nullptr, "API error false: Unknown error"},
      {R"({"code":0})", R"({"code":0})", nullptr},
      {R"({"data":{"a":1}})", R"({"data":{"a":1}})", nullptr},
      {"[1,2]", "[1,2]", nullptr},
  };
  for (const Case& c : cases) {
    Json reply = Json::parse(c.reply);
    if (c.result != nullptr) {
      EXPECT_EQ(unwrap_envelope(reply), Json::parse(c.result)) << c.reply;
      continue;
    }
    try {
      unwrap_envelope(reply);
      ADD_FAILURE() << c.reply << " passed";
    } catch (const APIError& e) {
      EXPECT_STREQ(e.what(), c.error);
      // The code is compared as the JSON value received, so "0" must stay a string and false a
      // boolean.
      EXPECT_EQ(e.status_code(), reply["code"]);
    }
  }
}

}  // namespace
}  // namespace vandrel
