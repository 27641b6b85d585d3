// What each of the maker's brokers expects at CONNECT. The legacy broker takes the access
// token as the MQTT username and no password; the new broker takes the account e-mail as
// the username and the token as the password. A fresh client id is made for every
// connection, ending in four digits from a secure random source, because a broker drops
// the older of two sessions with one id. Stateless; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "app/base/clock.h"
#include "vandrel/auth.h"

namespace vandrel {

struct Credentials {
  std::string username;
  std::string password;
};

class CredentialsProvider {
 public:
  virtual ~CredentialsProvider() = default;
  virtual std::string client_id(const AuthManager& auth, std::string_view prefix,
                                const corvale::Clock& clock) const = 0;
  virtual Credentials initial_credentials(const AuthManager& auth) const = 0;
  // The same pair with the token the auth manager holds now.
  virtual Credentials credentials_after_refresh(const AuthManager& auth) const { return initial_credentials(auth); }
};

// Client id {prefix}{username}_{unix seconds}_{rand4}; username = token, password empty.
class LegacyCredentialsProvider : public CredentialsProvider {
 public:
  std::string client_id(const AuthManager& auth, std::string_view prefix, const corvale::Clock& clock) const override;
  Credentials initial_credentials(const AuthManager& auth) const override;
};

// Client id {prefix}{username}_{rand4}; username = the account e-mail, password = token.
class NewBrokerCredentialsProvider : public CredentialsProvider {
 public:
  std::string client_id(const AuthManager& auth, std::string_view prefix, const corvale::Clock& clock) const override;
  Credentials initial_credentials(const AuthManager& auth) const override;
};

// A number in 0..9999 from a cryptographically secure source, as four digits.
std::string rand4();

}  // namespace vandrel
