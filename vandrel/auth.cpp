/*
 * Signs an account in and renews its tokens over HTTP, keeping the result in one mutex-guarded
 * Tokens value. login() and refresh() follow the same path: post the body, sort out error
 * statuses, pick the tokens from the reply, and only then lock and store. A failure on the way
 * therefore leaves the earlier tokens untouched. restore() fills the same value directly, and the
 * getters read copies of it.
 */
#include "vandrel/auth.h"

#include "app/base/ascii_text.h"
#include "vandrel/config.h"
#include "vandrel/endpoints.h"
#include "vandrel/exceptions.h"
#include "vandrel/json_values.h"
#include "vandrel/password.h"

namespace vandrel {
namespace {

namespace http = corvale::http_client;

// When both spellings are present, `accessToken` wins over `token`.
std::optional<std::string> access_token_of(const Json& fields) {
  if (auto token = non_empty_text(fields, "accessToken")) return token;
  return non_empty_text(fields, "token");
}

std::optional<std::string> refresh_token_of(const Json& fields) {
  if (auto token = non_empty_text(fields, "refreshToken")) return token;
  return non_empty_text(fields, "refresh_token");
}

// POSTs `body` as JSON; a failure to exchange at all becomes "{what} failed: {cause}".
http::Response post(http::Client& client, const std::string& url, const Json& body, const std::string& what) {
  http::Request request;
  request.method = "POST";
  request.url = url;
  request.timeout = config::REQUEST_TIMEOUT;
  request.json(body);
  try {
    return client.send(request);
  } catch (const http::HttpError& e) {
    // Callers get the package's own error kind here, with the transport's text kept as the cause.
    throw YarboSDKError(what + " failed: " + e.what());
  }
}

}  // namespace

AuthManager::AuthManager(std::string api_base_url, std::string rsa_public_key, std::shared_ptr<http::Client> http)
    : api_base_url_(std::move(api_base_url)), rsa_public_key_(std::move(rsa_public_key)), http_(std::move(http)) {}

void AuthManager::login(std::string_view username, std::string_view password) {
  if (username.empty()) throw AuthenticationError("Username must not be empty");
  if (password.empty()) throw AuthenticationError("Password must not be empty");
  std::string encrypted = encrypt_password(rsa_public_key_, password);
  Json body = {{"username", username}, {"password", encrypted}};
  auto response = post(*http_, api_base_url_ + std::string(endpoints::AUTH_LOGIN), body, "Login request");
  // Tested ahead of the general check, since 401 is also >= 400 and would otherwise lose its
  // AuthenticationError.
  if (response.status == 401) throw AuthenticationError("Invalid username or password");
  if (response.status >= 400) {
    throw YarboSDKError("Login failed with status " + std::to_string(response.status) + ": " + response.body);
  }
  Json reply = response.json();
  const Json& fields = data_or_top(reply);
  auto token = access_token_of(fields);
  // A reply that signs nobody in is the service's fault, and must not read as success.
  if (!token) throw YarboSDKError("Login failed: the reply carried no access token");
  // Locked only once the network exchange is over, so a slow login does not hold up readers.
  std::lock_guard lock(mutex_);
  // Replaces the whole value: when the reply has no refresh token, one left from an earlier
  // sign-in is dropped too.
  tokens_ = Tokens{corvale::ascii_text::lower(username), std::move(token), refresh_token_of(fields)};
}

void AuthManager::refresh() {
  // Works on a copy, so the lock is not held during the request.
  auto refresh_token = this->refresh_token();
  if (!refresh_token) throw TokenExpiredError("No refresh token available, please login again");
  Json body = {{"refresh_token", *refresh_token}};
  auto response = post(*http_, api_base_url_ + std::string(endpoints::AUTH_REFRESH), body, "Token refresh request");
  if (response.status == 401) throw TokenExpiredError("Refresh token expired, please login again");
  if (response.status >= 400) {
    throw YarboSDKError("Token refresh failed with status " + std::to_string(response.status));
  }
  Json reply = response.json();
  const Json& fields = data_or_top(reply);
  auto token = access_token_of(fields);
  // Keeping the old tokens lets the next call fail with the cloud's own answer instead of
  // a misleading "not signed in".
  if (!token) throw YarboSDKError("Token refresh failed: the reply carried no access token");
  auto renewed = refresh_token_of(fields);
  std::lock_guard lock(mutex_);
  tokens_.token = std::move(token);
  // A reply without a refresh token keeps the old one: with access A and refresh R stored, a reply
  // carrying only access B leaves B and R.
  if (renewed) tokens_.refresh_token = std::move(renewed);
}

// Empty strings are stored as absent. With an empty token but a refresh token given,
// is_authenticated() is false, yet refresh() can still be tried.
void AuthManager::restore(std::string username, std::string token, std::string refresh_token) {
  auto present = [](std::string text) { return text.empty() ? std::nullopt : std::optional<std::string>(text); };
  std::lock_guard lock(mutex_);
  tokens_ = Tokens{corvale::ascii_text::lower(username), present(std::move(token)), present(std::move(refresh_token))};
}

// Copies all the fields under one lock; the getters below go through it and must not be called
// with mutex_ held.
AuthManager::Tokens AuthManager::tokens() const {
  std::lock_guard lock(mutex_);
  return tokens_;
}

std::optional<std::string> AuthManager::username() const { return tokens().username; }
std::optional<std::string> AuthManager::token() const { return tokens().token; }
std::optional<std::string> AuthManager::refresh_token() const { return tokens().refresh_token; }

// Tells only that a token is stored; an expired one still counts.
bool AuthManager::is_authenticated() const {
  std::lock_guard lock(mutex_);
  return tokens_.token.has_value();
}

}  // namespace vandrel
