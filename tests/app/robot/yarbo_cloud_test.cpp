// The camera token client against a fake of the maker's camera account API, served on the
// fake cloud's HTTPS server: sign-in with the PKCS#1 v1.5 password, refresh, the join
// credentials completed for the browser, and every way the API says no.
#include "app/robot/yarbo_cloud.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fakes/failure.h"
#include "tests/fakes/fake_camera_api.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_cloud_api.h"
#include "tests/fakes/temp_dir.h"
#include "tests/fakes/test_ca.h"

namespace corvale::yarbo_cloud {
namespace {

using testing::FakeCameraApi;
using testing::HttpReply;
using testing::HttpRequest;

const std::string SN = "SERIALA0001";

// The order of the members matters, as each is built from earlier ones: the authority writes into
// the folder, the cloud server takes its certificate from the authority, the camera API is served
// on the cloud's server, and the endpoint gathers the address, key, certificate file and clock.
// Moving one up would use a member before it exists.
struct CameraCloud {
  testing::TempDir folder;
  testing::TestCa ca{folder.path()};
  testing::FakeCloudApi cloud{ca};
  FakeCameraApi camera{cloud.server(), {SN, "SERIALB0002"}};
  testing::FakeClock clock;
  Endpoint endpoint{camera.base_url(), camera.key().public_pem(), ca.cert_file().string(), &clock};

  HttpRequest last_request() { return cloud.server().requests().back(); }
  // Sets one fixed reply for a POST to this path, in place of the fake API's own. It stays until
  // the next answer() for the same path, so whatever a test needs from the real handler has to be
  // fetched first.
  void answer(std::string_view path, HttpReply reply) {
    cloud.server().route("POST", FakeCameraApi::STAGE + std::string(path),
                         [reply](const HttpRequest&) { return reply; });
  }
  Json sign_in() { return login("Owner@Example.com", cloud.account().password, endpoint); }
};

std::string failure(const std::function<void()>& call) { return testing::failure_text<YarboCloudError>(call); }

TEST(CameraTokens, SignInThenJoinCredentialsCompletedForTheBrowser) {
  CameraCloud c;
  Json session = c.sign_in();
  HttpRequest sent = c.last_request();
  EXPECT_EQ(sent.path, "/prod/yarbo/robot-service/robot/commonUser/login");
  EXPECT_EQ(sent.header("User-Agent"), "corvale-camera");
  EXPECT_EQ(sent.header("Content-Type"), "application/json");
  EXPECT_EQ(sent.header("Authorization"), "");
  Json body = sent.json();
  // The password is spliced in from the parsed body because PKCS#1 v1.5 encryption pads with
  // random bytes: the ciphertext differs at each sign-in, while the text around it can be compared
  // exactly.
  EXPECT_EQ(sent.body, "{\"username\": \"Owner@Example.com\", \"password\": \"" + body["password"].get<std::string>() +
                           "\"}");  // spaced JSON, as typed
  // For the same reason the password is checked by decrypting it, not by comparing ciphertexts.
  EXPECT_EQ(c.camera.key().decrypt_pkcs1_v15(body["password"].get<std::string>()), c.cloud.account().password);
  EXPECT_EQ(session["accessToken"], "camera-access-1");
  EXPECT_EQ(session["snList"], (Json{SN, "SERIALB0002"}));
  // The end is reckoned on the fake clock, so it can be compared without allowing for time spent
  // in the test.
  EXPECT_DOUBLE_EQ(session["expiresAt"].get<double>(), c.clock.wall() + 3600);

  // uid 0 is sent as 1; what the reply leaves out is filled in, in this order.
  Json join = get_agora_token(session["accessToken"].get<std::string>(), SN, 0, c.endpoint);
  sent = c.last_request();
  EXPECT_EQ(sent.bearer(), "camera-access-1");
  EXPECT_EQ(sent.body, R"({"sn": "SERIALA0001", "channel_name": "SERIALA0001", "uid": 1})");
  EXPECT_EQ(join, (Json{{"token", "rtc-SERIALA0001"},
                        {"key", "media-key-SERIALA0001"},
                        {"salt", "c2FsdA=="},
                        {"channel_name", SN},
                        {"uid", 1},
                        {"appId", "5e0b7d13c9a84f62b1d07c3e98a4f215"},
                        {"encryptionMode", "aes-128-gcm2"}}));

  // After the access token expires, a refresh gives a new one that works.
  c.camera.expire_access_tokens();
  EXPECT_EQ(failure([&] { get_agora_token("camera-access-1", SN, 20931, c.endpoint); }), "Token invalid");
  // Moves the clock so that the new end differs from the old: if sign-in was at T, the first
  // session ends at T+3600 and the renewed one at T+4200. A refresh that kept the old end would
  // show.
  c.clock.advance(600);
  Json renewed = refresh(session["refreshToken"].get<std::string>(), c.endpoint);
  EXPECT_EQ(c.last_request().body, R"({"refreshToken": "camera-refresh-1"})");
  EXPECT_DOUBLE_EQ(renewed["expiresAt"].get<double>(), c.clock.wall() + 3600);
  Json again = get_agora_token(renewed["accessToken"].get<std::string>(), SN, 20931, c.endpoint);
  EXPECT_EQ(again["uid"], 20931);
}

TEST(CameraTokens, RefusalsCarryTheApisOwnWordsElseTheClientsOwn) {
  CameraCloud c;
  EXPECT_EQ(failure([&] { login("owner@example.com", "wrong", c.endpoint); }), "Account or password is incorrect");
  EXPECT_EQ(failure([&] { refresh("never-issued", c.endpoint); }), "Refresh token expired");  // an HTTP 401 body
  // A genuine token is taken here, before the sign-in route is replaced below.
  Json session = c.sign_in();
  std::string token = session["accessToken"].get<std::string>();
  EXPECT_EQ(failure([&] { get_agora_token(token, "SOMEONEELSE", 1, c.endpoint); }), "Device not bound to this account");

  // A refusal with a code but no message, so each call has to fall back on its own words.
  HttpReply silent = HttpReply::json({{"success", false}, {"code", "A0500"}});
  c.answer(LOGIN, silent);
  c.answer(REFRESH, silent);
  c.answer(AGORA, silent);
  EXPECT_EQ(failure([&] { c.sign_in(); }), "login rejected");
  EXPECT_EQ(failure([&] { refresh("camera-refresh-1", c.endpoint); }), "refresh failed");
  EXPECT_EQ(failure([&] { get_agora_token(token, SN, 1, c.endpoint); }), "not authorised");

  // The body is not JSON, so the status and the path are all there is to report; the path is given
  // without the stage prefix.
  c.answer(AGORA, HttpReply::text("<html>Bad gateway</html>", 502));
  EXPECT_EQ(failure([&] { get_agora_token(token, SN, 1, c.endpoint); }),
            "HTTP 502 from /yarbo/robot-service/robot/commonUser/getAgoraToken");
  // A page with status 200 must still fail, though the wording is left open.
  c.answer(AGORA, HttpReply::text("<html>maintenance</html>", 200));
  EXPECT_NE(failure([&] { get_agora_token(token, SN, 1, c.endpoint); }), testing::NO_FAILURE);

  // The built-in key is a placeholder: nothing is sent without a real one.
  std::size_t before = c.cloud.server().requests().size();
  // A copy, so the working endpoint still serves the check after this one.
  Endpoint unconfigured = c.endpoint;
  unconfigured.rsa_public_key_pem = std::string(RSA_PUBLIC_KEY_PEM);
  EXPECT_EQ(failure([&] { login("owner@example.com", "secret", unconfigured); }),
            "the camera account API's public key is not configured in this build");
  EXPECT_EQ(c.cloud.server().requests().size(), before);

  // With the server gone the connection itself fails, and that too must surface as a
  // YarboCloudError.
  c.cloud.server().stop();
  EXPECT_NE(failure([&] { get_agora_token(token, SN, 1, c.endpoint); }), testing::NO_FAILURE);
}

TEST(CameraTokens, SuccessIsTheFlagWhenThereIsOneElseACodeWithData) {
  struct Case {
    Json reply;
    bool ok;
  };
  const Case cases[] = {
      {{{"success", true}, {"data", Json::object()}}, true},  // the data test needs no "success"
      {{{"success", false}, {"code", "0"}, {"data", {{"token", "t"}}}}, false},
      {{{"success", "true"}, {"data", {{"token", "t"}}}}, false},
      {{{"code", "00000"}, {"data", {{"token", "t"}}}}, true},
      {{{"code", 200}, {"data", {{"token", "t"}}}}, true},
      {{{"code", 0}, {"data", {{"token", "t"}}}}, true},
      {{{"code", 0}, {"data", Json::object()}}, false},
      {{{"code", 0}, {"data", nullptr}}, false},
      {{{"code", 0}}, false},
      {{{"code", "A0230"}, {"data", {{"token", "t"}}}}, false},
      {Json::array({1, 2}), false},
  };
  // A "success" key decides alone and must be the boolean true: the text "true" fails, and false
  // wins over code "0". Without the key, a code of "00000", 200 or 0 passes, and then only with
  // data that is not empty.
  for (const Case& c : cases) EXPECT_EQ(detail::ok(c.reply), c.ok) << c.reply;
}

TEST(CameraTokens, ALifetimeGivesTheSessionAnEndOnlyWhenTheReplyNamesNone) {
  CameraCloud c;
  // Signs in against a reply with this data and returns the session the client made of it.
  auto session_with = [&](Json data) {
    c.answer(LOGIN, HttpReply::json({{"success", true}, {"data", std::move(data)}}));
    return c.sign_in();
  };
  EXPECT_DOUBLE_EQ(session_with({{"accessToken", "a"}, {"expiresIn", 3600}})["expiresAt"].get<double>(),
                   c.clock.wall() + 3600);
  // An end named in the reply is kept as it is, 1234 here, and the lifetime beside it is ignored.
  EXPECT_EQ(session_with({{"expiresIn", 3600}, {"expiresAt", 1234}})["expiresAt"], 1234);
  // A lifetime of 0 adds no end, rather than one that has already passed.
  EXPECT_FALSE(session_with({{"accessToken", "a"}, {"expiresIn", 0}}).contains("expiresAt"));
  // Null data on a success counts as an empty session, while data of another type, as in the text
  // below, is an error.
  EXPECT_EQ(session_with(nullptr), Json::object());
  c.answer(LOGIN, HttpReply::json({{"success", true}, {"data", "a text"}}));
  EXPECT_EQ(failure([&] { c.sign_in(); }),
            "unexpected reply from /yarbo/robot-service/robot/commonUser/login: no data object");
}

}  // namespace
}  // namespace corvale::yarbo_cloud
