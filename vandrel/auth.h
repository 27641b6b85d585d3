// One account's sign-in with the maker's data API: the access and refresh tokens, held in memory
// only. Safe from any thread: a reader sees the old or the new tokens, never a mix; of two
// refreshes at once the last reply wins. Failures raise the package's error kinds with their
// fixed texts; a success reply that is not JSON raises ValueError.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/base/http_client.h"

namespace vandrel {

class AuthManager {
 public:
  AuthManager(std::string api_base_url, std::string rsa_public_key, std::shared_ptr<corvale::http_client::Client> http);
  AuthManager(const AuthManager&) = delete;
  AuthManager& operator=(const AuthManager&) = delete;

  // Sends the username as typed and keeps it lower-cased; the password goes encrypted with the
  // RSA public key. A reply without an access token
  // fails with YarboSDKError rather than leaving the client silently signed out.
  void login(std::string_view username, std::string_view password);
  // Replaces the access token (and the refresh token when the reply carries one).
  void refresh();
  // Signs in with tokens a caller kept, without any network call.
  void restore(std::string username, std::string token, std::string refresh_token);

  std::optional<std::string> username() const;
  std::optional<std::string> token() const;
  std::optional<std::string> refresh_token() const;
  bool is_authenticated() const;

  const std::string& api_base_url() const { return api_base_url_; }
  corvale::http_client::Client& http() const { return *http_; }

 private:
  struct Tokens {
    std::optional<std::string> username;
    std::optional<std::string> token;
    std::optional<std::string> refresh_token;
  };
  Tokens tokens() const;

  const std::string api_base_url_;
  const std::string rsa_public_key_;
  const std::shared_ptr<corvale::http_client::Client> http_;
  mutable std::mutex mutex_;
  Tokens tokens_;
};

}  // namespace vandrel
