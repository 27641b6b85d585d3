/*
 * Talks to the camera account API: login() and refresh() return a session, get_agora_token() the
 * credentials for one robot's video. Each builds a JSON body, sends it through detail::post(),
 * lets detail::ok() judge the envelope, and turns a refusal into a YarboCloudError through
 * refused(). What passes is reduced to its "data" object and then completed, a session with its
 * end time, the credentials with default fields.
 */
#include "app/robot/yarbo_cloud.h"

#include "app/base/base64.h"
#include "app/base/http_client.h"
#include "app/base/json_text.h"
#include "app/base/num_text.h"
#include "app/base/rsa.h"
#include "vandrel/json_values.h"

namespace corvale::yarbo_cloud {
namespace {

// The reply readings the robot cloud's client also needs: a value's truth and its text.
using vandrel::plain_text;
using vandrel::truthy;

// Returns a pointer into `reply`, valid only while that value lives and the entry stays; null for
// a missing key and for a reply that is no object.
const Json* member(const Json& reply, std::string_view key) {
  if (!reply.is_object()) return nullptr;
  auto found = reply.find(key);
  return found == reply.end() ? nullptr : &*found;
}

// The API's own message for a refused call, else the caller's wording.
YarboCloudError refused(const Json& reply, std::string_view fallback) {
  const Json* message = member(reply, "message");
  return YarboCloudError(message && truthy(*message) ? plain_text(*message) : std::string(fallback));
}

// The reply's "data", an empty object when it is missing or empty. Data of another kind
// would lose the session silently, so it fails.
Json data_object(const Json& reply, std::string_view path) {
  const Json* data = member(reply, "data");
  // detail::ok() accepts "success": true without looking at the data, so an accepted reply can
  // still arrive here without any and yields an empty object.
  if (!data || !truthy(*data)) return Json::object();
  if (!data->is_object()) throw YarboCloudError("unexpected reply from " + std::string(path) + ": no data object");
  return *data;
}

// Reads a lifetime given as a number or as text, such as 3600 or "3600". For anything else
// session() adds no "expiresAt".
std::optional<double> seconds_of(const Json& value) {
  if (value.is_number() && !value.is_boolean()) return value.get<double>();
  if (value.is_string()) return num_text::parse_real(value.get_ref<const std::string&>());
  return std::nullopt;
}

// The session with its end in epoch seconds when the reply gives only its lifetime.
Json session(const Json& reply, std::string_view path, const Clock& clock) {
  Json data = data_object(reply, path);
  const Json* expires_in = member(data, "expiresIn");
  if (expires_in && truthy(*expires_in) && !data.contains("expiresAt")) {
    // A lifetime of 7200 read at 1700000000 gives an "expiresAt" of 1700007200. An end time sent
    // by the API is left as it is.
    if (auto seconds = seconds_of(*expires_in)) data["expiresAt"] = clock.wall() + *seconds;
  }
  return data;
}

// Tests for the key, not its value: a null sent by the API counts as present and stays.
void fill_missing(Json& object, std::string_view key, Json value) {
  if (!object.contains(key)) object[std::string(key)] = std::move(value);
}

}  // namespace

Json detail::post(const Endpoint& endpoint, std::string_view path, const Json& body, std::string_view token,
                  double timeout) {
  http_client::Request request;
  request.method = "POST";
  request.url = endpoint.base + std::string(path);
  request.headers = {{"Content-Type", "application/json"}, {"User-Agent", std::string(USER_AGENT)}};
  if (!token.empty()) request.headers.push_back({"Authorization", "Bearer " + std::string(token)});
  request.body = json_text::spaced(body);
  request.timeout = timeout;
  http_client::Response response;
  try {
    http_client::Options options;
    options.ca_file = endpoint.ca_file;
    options.user_agent = std::string(USER_AGENT);
    response = http_client::Client(options).send(request);
  } catch (const Error& e) {
    throw YarboCloudError(e.what());
  }
  try {
    // The body is parsed before the status is looked at, so a 401 carrying a JSON "message"
    // reaches refused() with its text, while a 502 with an HTML page ends as "HTTP 502 from" and
    // the path.
    return response.json();
  } catch (const ValueError& e) {
    if (response.status >= 400) {
      throw YarboCloudError("HTTP " + std::to_string(response.status) + " from " + std::string(path));
    }
    throw YarboCloudError(e.what());
  }
}

bool detail::ok(const Json& reply) {
  // When "success" is present it alone decides: the text "true" is a refusal, even beside a code
  // of 200. The code is compared as text, so the number 0 and the string "0" both pass.
  if (const Json* success = member(reply, "success")) return success->is_boolean() && success->get<bool>();
  const Json* code = member(reply, "code");
  const Json* data = member(reply, "data");
  if (!code || !data || !truthy(*data)) return false;
  std::string text = plain_text(*code);
  return text == "0" || text == "00000" || text == "200";
}

std::string detail::encrypt_password(std::string_view text, std::string_view public_key_pem) {
  if (public_key_pem.empty()) {
    throw YarboCloudError("the camera account API's public key is not configured in this build");
  }
  try {
    // This padding contains random bytes, so the same password gives a different text each time.
    // It takes at least 11 bytes, which leaves 245 for the password under a 2048-bit key.
    return base64::encode(rsa::encrypt(public_key_pem, text, rsa::Padding::pkcs1_v15));
  } catch (const rsa::RsaError& e) {
    throw YarboCloudError("password encryption failed: " + std::string(e.what()));
  }
}

Json login(std::string_view email, std::string_view password, const Endpoint& endpoint) {
  // The password is encrypted while the body is built, so a missing or unusable key fails before
  // anything is sent.
  Json body{{"username", email}, {"password", detail::encrypt_password(password, endpoint.rsa_public_key_pem)}};
  Json reply = detail::post(endpoint, LOGIN, body);
  if (!detail::ok(reply)) throw refused(reply, "login rejected");
  return session(reply, LOGIN, *endpoint.clock);
}

Json refresh(std::string_view refresh_token, const Endpoint& endpoint) {
  Json reply = detail::post(endpoint, REFRESH, {{"refreshToken", refresh_token}});
  if (!detail::ok(reply)) throw refused(reply, "refresh failed");
  return session(reply, REFRESH, *endpoint.clock);
}

Json get_agora_token(std::string_view token, std::string_view serial, std::int64_t uid, const Endpoint& endpoint) {
  // Changed before the request, so the uid filled in below is the one that was sent.
  if (uid == 0) uid = 1;
  Json reply = detail::post(endpoint, AGORA, {{"sn", serial}, {"channel_name", serial}, {"uid", uid}}, token);
  if (!detail::ok(reply)) throw refused(reply, "not authorised");
  Json credentials = data_object(reply, AGORA);
  fill_missing(credentials, "channel_name", serial);
  fill_missing(credentials, "uid", uid);
  fill_missing(credentials, "appId", AGORA_APP_ID);
  fill_missing(credentials, "encryptionMode", AGORA_ENCRYPTION_MODE);
  return credentials;
}

}  // namespace corvale::yarbo_cloud
