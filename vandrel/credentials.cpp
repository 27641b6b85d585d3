/*
 * Builds the client id and the username and password pair for each broker from what the auth
 * manager holds at the time of the call; a missing username or token becomes an empty text rather
 * than an error.
 */
#include "vandrel/credentials.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include <openssl/rand.h>

#include "vandrel/exceptions.h"

namespace vandrel {

std::string rand4() {
  // Rejection keeps the ten thousand values equally likely.
  constexpr std::uint32_t LIMIT = 4294960000u;  // the largest multiple of 10000 below 2^32
  std::uint32_t value = 0;
  do {
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) != 1) {
      // Without random bytes no id is made at all, rather than a predictable one.
      throw MqttConnectionError("MQTT connection failed: no secure random source for the client id");
    }
  } while (value >= LIMIT);
  char digits[5];
  // Zero padding keeps the width fixed: 20042 leaves 42 and gives "0042". The fifth byte of the
  // buffer holds the terminator.
  std::snprintf(digits, sizeof digits, "%04u", static_cast<unsigned>(value % 10000));
  return digits;
}

std::string LegacyCredentialsProvider::client_id(const AuthManager& auth, std::string_view prefix,
                                                 const corvale::Clock& clock) const {
  // Whole seconds only: prefix "HA_", username "u" and clock 1000.9 give "HA_u_1000_" plus the
  // digits.
  auto seconds = static_cast<long long>(std::floor(clock.wall()));
  return std::string(prefix) + auth.username().value_or("") + "_" + std::to_string(seconds) + "_" + rand4();
}

Credentials LegacyCredentialsProvider::initial_credentials(const AuthManager& auth) const {
  return {auth.token().value_or(""), ""};
}

std::string NewBrokerCredentialsProvider::client_id(const AuthManager& auth, std::string_view prefix,
                                                    const corvale::Clock&) const {
  return std::string(prefix) + auth.username().value_or("") + "_" + rand4();
}

Credentials NewBrokerCredentialsProvider::initial_credentials(const AuthManager& auth) const {
  return {auth.username().value_or(""), auth.token().value_or("")};
}

}  // namespace vandrel
