// Authenticated calls to the maker's data API, the cloud's {"code", "data"} envelope unwrapped. A
// call answered 401 refreshes the tokens once and is sent once more, never again, so an account
// whose refreshed tokens are refused cannot loop. Safe from any thread (calls run in parallel over
// the shared HTTP session). Failures raise the package's kinds; a success reply that is not JSON
// raises ValueError.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/base/http_client.h"
#include "app/base/json.h"
#include "vandrel/auth.h"

namespace vandrel {

using corvale::Json;

struct RequestOptions {
  corvale::http_client::Query params;
  std::optional<Json> json;               // the body, sent as JSON
  corvale::http_client::Headers headers;  // any Authorization header here is replaced
  std::optional<double> timeout;          // seconds; REQUEST_TIMEOUT when absent
};

class RestClient {
 public:
  // `auth` must outlive the client; its HTTP session carries the calls.
  RestClient(AuthManager& auth, std::string api_base_url);
  RestClient(const RestClient&) = delete;
  RestClient& operator=(const RestClient&) = delete;

  // The decoded result: the envelope's "data", or the reply as it stands when it is no
  // envelope. Not signed in: AuthenticationError "Not authenticated. Call login() first.".
  Json request(std::string_view method, std::string_view path, const RequestOptions& options = {});
  Json get(std::string_view path, const RequestOptions& options = {});
  Json post(std::string_view path, const RequestOptions& options = {});

 private:
  corvale::http_client::Response send(const corvale::http_client::Request& request, const std::string& token);

  AuthManager& auth_;
  const std::string api_base_url_;
};

// The result of a decoded reply: the envelope's "data" when its "code" is the number 0,
// APIError with the code and the envelope's "message" for any other code, and any JSON that
// is not an envelope (an object with both "code" and "data") unchanged.
Json unwrap_envelope(Json reply);

}  // namespace vandrel
