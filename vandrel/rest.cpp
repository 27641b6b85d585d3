/*
 * Sends calls through request(), which builds one request without a token, lets send() sign a copy
 * of it, and passes the decoded reply to unwrap_envelope(). The token is read first, so a caller
 * without one fails before the request is built. Tokens stay in the shared AuthManager, so a retry
 * can reuse the same unsigned request with a new token.
 */
#include "vandrel/rest.h"

#include <strings.h>

#include "vandrel/config.h"
#include "vandrel/exceptions.h"

namespace vandrel {
namespace {

namespace http = corvale::http_client;

bool is_authorization(const http::Header& header) { return ::strcasecmp(header.name.c_str(), "Authorization") == 0; }

std::string required_token(const AuthManager& auth) {
  auto token = auth.token();
  if (!token) throw AuthenticationError("Not authenticated. Call login() first.");
  return *token;
}

}  // namespace

RestClient::RestClient(AuthManager& auth, std::string api_base_url)
    : auth_(auth), api_base_url_(std::move(api_base_url)) {}

Json RestClient::request(std::string_view method, std::string_view path, const RequestOptions& options) {
  std::string token = required_token(auth_);
  http::Request request;
  request.method = std::string(method);
  request.url = api_base_url_ + std::string(path);
  request.query = options.params;
  request.headers = options.headers;
  // Names match in any letter case, so a caller's "authorization" goes too; otherwise it would
  // travel beside the one send() appends.
  std::erase_if(request.headers, is_authorization);
  if (options.json) request.json(*options.json);
  request.timeout = options.timeout.value_or(config::REQUEST_TIMEOUT);

  http::Response response = send(request, token);
  if (response.status == 401) {
    auth_.refresh();
    // Reads the token again because the local copy still holds the refused one; a second 401 falls
    // through to the APIError below.
    response = send(request, required_token(auth_));
  }
  if (response.status >= 400) throw APIError(Json(response.status), response.body);
  return unwrap_envelope(response.json());
}

Json RestClient::get(std::string_view path, const RequestOptions& options) { return request("GET", path, options); }

Json RestClient::post(std::string_view path, const RequestOptions& options) { return request("POST", path, options); }

http::Response RestClient::send(const http::Request& request, const std::string& token) {
  http::Request signed_request = request;
  signed_request.headers.push_back({"Authorization", "Bearer " + token});
  try {
    return auth_.http().send(signed_request);
  } catch (const http::HttpError& e) {
    throw YarboSDKError(std::string("Request failed: ") + e.what());
  }
}

Json unwrap_envelope(Json reply) {
  if (!reply.is_object() || !reply.contains("code") || !reply.contains("data")) return reply;
  const Json& code = reply["code"];
  // Compared as a double, so 0 and 0.0 both succeed, while the string "0" or a null code throws
  // APIError.
  if (code.is_number() && code.get<double>() == 0.0) return std::move(reply["data"]);
  auto message = reply.find("message");
  std::string text = message != reply.end() && message->is_string() ? message->get<std::string>() : "Unknown error";
  throw APIError(code, text);
}

}  // namespace vandrel
