// The maker's camera account API: sign-in, session refresh and the join credentials of one
// robot's live video stream. Another service than vandrel's robot cloud, with its own base,
// envelope and password encryption. No state: each call is one HTTPS exchange on the caller's
// thread, never retried. Every failure is a YarboCloudError whose text is the API's own "message"
// when it gave one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/base/clock.h"
#include "app/base/errors.h"
#include "app/base/json.h"

namespace corvale::yarbo_cloud {

// The service's origin is the maker's and is not part of this source tree: the placeholder
// lies under the reserved ".invalid" domain, so an unconfigured call fails at the name
// lookup. The base is the origin followed by the stage path "/prod".
inline constexpr std::string_view BASE = "https://camera-api.robot-cloud.invalid/prod";
inline constexpr std::string_view LOGIN = "/yarbo/robot-service/robot/commonUser/login";
inline constexpr std::string_view REFRESH = "/yarbo/robot-service/robot/commonUser/refreshToken";
inline constexpr std::string_view AGORA = "/yarbo/robot-service/robot/commonUser/getAgoraToken";

// The video service's application id of the maker's project, and the stream's encryption.
inline constexpr std::string_view AGORA_APP_ID = "5e0b7d13c9a84f62b1d07c3e98a4f215";
inline constexpr std::string_view AGORA_ENCRYPTION_MODE = "aes-128-gcm2";

// The maker's 2048-bit public key for the password (a PEM public-key block). Placeholder:
// the key is the maker's and is not in this tree, so a sign-in fails with a clear error
// until a build supplies it.
inline constexpr std::string_view RSA_PUBLIC_KEY_PEM = "";

inline constexpr std::string_view USER_AGENT = "corvale-camera";
inline constexpr double TIMEOUT = 20.0;  // seconds, each exchange

class YarboCloudError : public Error {
 public:
  using Error::Error;
  std::string_view kind() const noexcept override { return "YarboCloudError"; }
};

// Where the calls go. The defaults are the maker's service; tests point them at loopback.
struct Endpoint {
  std::string base{BASE};
  std::string rsa_public_key_pem{RSA_PUBLIC_KEY_PEM};
  std::string ca_file;                   // trusted roots; empty: the system's
  const Clock* clock = &system_clock();  // "now" of a session's expiresAt
};

// The session object: "accessToken", "refreshToken", "userId", "expiresIn" (seconds),
// "snList" and whatever else the API sends, plus "expiresAt" (epoch seconds) when the
// reply gives a lifetime but no end. Refused: the API's message, else "login rejected".
Json login(std::string_view email, std::string_view password, const Endpoint& endpoint = {});
// The same for a refresh; refused: the message, else "refresh failed".
Json refresh(std::string_view refresh_token, const Endpoint& endpoint = {});
// The robot's join credentials ("token", "key", "salt" as sent), completed where missing with
// "channel_name" (the serial), "uid", "appId" and "encryptionMode". A uid of 0 is sent as 1,
// since the API takes 0 for no uid. Refused: the message, else "not authorised".
Json get_agora_token(std::string_view token, std::string_view serial, std::int64_t uid = 1,
                     const Endpoint& endpoint = {});

namespace detail {
// One exchange: the body as spaced JSON, the bearer token when given. An error status whose
// body is JSON is returned like a success, for ok() to judge; one whose body is not JSON
// fails with "HTTP {status} from {path}"; any other failure with the cause's text.
Json post(const Endpoint& endpoint, std::string_view path, const Json& body, std::string_view token = "",
          double timeout = TIMEOUT);
// "success" exactly true; else, without any "success", a code of "0", "00000" or "200"
// (as text) with a non-empty "data".
bool ok(const Json& reply);
// Base64 of the password's RSA PKCS#1 v1.5 ciphertext under `public_key_pem`.
std::string encrypt_password(std::string_view text, std::string_view public_key_pem);
}  // namespace detail

}  // namespace corvale::yarbo_cloud
