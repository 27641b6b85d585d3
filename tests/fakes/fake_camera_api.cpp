/*
 * Signs a client in to one scripted account and hands out video join credentials for its robots. A
 * login or a refresh issues a numbered pair of tokens; the access token opens the credentials
 * route, and the refresh token buys the next pair. The two token sets and the counter are shared
 * by the handlers under mutex_, while the serials and the account are const.
 */
#include "tests/fakes/fake_camera_api.h"

#include <algorithm>
#include <cctype>

#include "app/robot/yarbo_cloud.h"

namespace corvale::testing {
namespace {

namespace camera = yarbo_cloud;

Json success(Json data) {
  return Json{{"success", true}, {"code", "00000"}, {"message", "ok"}, {"data", std::move(data)}};
}

// Account, uid and device failures keep HTTP 200, so a client has to read success and code; token
// failures pass 401.
HttpReply failure(const std::string& code, const std::string& message, int status = 200) {
  return HttpReply::json({{"success", false}, {"code", code}, {"message", message}, {"data", nullptr}}, status);
}

bool same_email(std::string a, std::string b) {
  auto lower = [](std::string& text) {
    // Takes unsigned char because tolower is undefined for the negative values a plain char can
    // hold.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  };
  lower(a);
  lower(b);
  return a == b;
}

}  // namespace

FakeCameraApi::FakeCameraApi(HttpsServer& server, std::vector<std::string> serials, FakeCloudAccount account,
                             const TestRsaKey& key)
    : server_(server), serials_(std::move(serials)), account_(std::move(account)), key_(key) {
  server_.route("POST", STAGE + std::string(camera::LOGIN), [this](const HttpRequest& r) { return login(r); });
  server_.route("POST", STAGE + std::string(camera::REFRESH), [this](const HttpRequest& r) { return refresh(r); });
  server_.route("POST", STAGE + std::string(camera::AGORA), [this](const HttpRequest& r) { return agora(r); });
}

// The handlers hold this and the server lives on, so each route is overwritten with an empty
// handler under the same method and path.
FakeCameraApi::~FakeCameraApi() {
  for (std::string_view path : {camera::LOGIN, camera::REFRESH, camera::AGORA}) {
    server_.route("POST", STAGE + std::string(path), nullptr);
  }
}

// Refresh tokens stay valid, so a client can recover through a refresh without signing in again.
void FakeCameraApi::expire_access_tokens() {
  std::lock_guard lock(mutex_);
  access_tokens_.clear();
}

// The caller holds mutex_. Login and refresh share one counter: a first login gives
// camera-access-1, a refresh after it camera-access-2. Earlier tokens are not withdrawn, so a
// refresh token works more than once.
Json FakeCameraApi::issue_session_locked() {
  ++issued_;
  std::string access = "camera-access-" + std::to_string(issued_);
  std::string refresh = "camera-refresh-" + std::to_string(issued_);
  access_tokens_.insert(access);
  refresh_tokens_.insert(refresh);
  return Json{{"accessToken", access},
              {"refreshToken", refresh},
              {"userId", USER_ID},
              {"expiresIn", 3600},
              {"snList", serials_}};
}

HttpReply FakeCameraApi::login(const HttpRequest& request) {
  Json body = request.json();
  auto password = key_.decrypt_pkcs1_v15(body.value("password", ""));
  std::lock_guard lock(mutex_);
  // A password that does not decrypt gets the same answer as a wrong one or an unknown e-mail.
  if (!password || *password != account_.password || !same_email(body.value("username", ""), account_.email)) {
    return failure("A0210", "Account or password is incorrect");
  }
  return HttpReply::json(success(issue_session_locked()));
}

HttpReply FakeCameraApi::refresh(const HttpRequest& request) {
  std::string token = request.json().value("refreshToken", "");
  std::lock_guard lock(mutex_);
  if (!refresh_tokens_.contains(token)) return failure("A0231", "Refresh token expired", 401);
  return HttpReply::json(success(issue_session_locked()));
}

HttpReply FakeCameraApi::agora(const HttpRequest& request) {
  Json body = request.json();
  {
    // The lock covers only the token lookup; serials_ never changes and needs none.
    std::lock_guard lock(mutex_);
    if (!access_tokens_.contains(request.bearer())) return failure("A0230", "Token invalid", 401);
  }
  // A missing uid reads as 0 and is refused alike.
  if (body.value("uid", 0) == 0) return failure("A0400", "uid must not be empty");
  std::string sn = body.value("sn", "");
  if (std::find(serials_.begin(), serials_.end(), sn) == serials_.end()) {
    return failure("A0403", "Device not bound to this account");
  }
  // Token and key are built from the serial, so a test can tell whose they are: S1 gives rtc-S1
  // and media-key-S1.
  return HttpReply::json(success({{"token", "rtc-" + sn}, {"key", "media-key-" + sn}, {"salt", "c2FsdA=="}}));
}

}  // namespace corvale::testing
