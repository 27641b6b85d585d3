// The embedded Home Assistant broker's login check, a mosquitto plugin: a CONNECT is admitted
// only with a username listed in the password file and a password that verifies against its
// Argon2 hash (the variant read from the hash's own prefix). Anonymous clients, unknown names
// and wrong passwords are refused. The file, one "username:<encoded hash>" line per login, is
// read at every CONNECT, so a rewritten file counts at once. Option: plugin_opt_password_file.
#include <argon2.h>

#include <optional>
#include <string>
#include <vector>

#include "app/bridge/broker_plugin/login_plugin.h"

namespace {

std::optional<argon2_type> variant_of(const std::string& encoded) {
  if (encoded.starts_with("$argon2id$")) return Argon2_id;
  if (encoded.starts_with("$argon2i$")) return Argon2_i;
  if (encoded.starts_with("$argon2d$")) return Argon2_d;
  return std::nullopt;
}

bool admitted(const std::string& file, const char* username, const char* password) {
  if (username == nullptr || password == nullptr) return false;
  const std::vector<std::string> hashes = corvale::broker_login::entries_of(file, username, ':');
  if (hashes.empty()) return false;  // a login is checked against its first line only
  const std::string& encoded = hashes.front();
  const auto variant = variant_of(encoded);
  if (!variant) return false;
  return argon2_verify(encoded.c_str(), password, std::char_traits<char>::length(password), *variant) == ARGON2_OK;
}

corvale::broker_login::Plugin plugin{"ha_passwd_auth", "password_file", admitted, {}, nullptr};

}  // namespace

extern "C" {

int mosquitto_plugin_version(int, const int*) { return MOSQ_PLUGIN_VERSION; }

int mosquitto_plugin_init(mosquitto_plugin_id_t* identifier, void**, mosquitto_opt* options, int option_count) {
  return corvale::broker_login::init(plugin, identifier, options, option_count);
}

int mosquitto_plugin_cleanup(void*, mosquitto_opt*, int) { return corvale::broker_login::cleanup(plugin); }

}  // extern "C"
