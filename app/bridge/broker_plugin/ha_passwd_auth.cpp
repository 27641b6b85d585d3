// The embedded Home Assistant broker's login check, a mosquitto plugin: a CONNECT is admitted
// only with a username listed in the password file and a password that verifies against its
// Argon2 hash (the variant read from the hash's own prefix). Anonymous clients, unknown names
// and wrong passwords are refused. The file, one "username:<encoded hash>" line per login, is
// read at every CONNECT, so a rewritten file counts at once. Option: plugin_opt_password_file.
#include <argon2.h>

#include <fstream>
#include <optional>
#include <string>

#include <mosquitto.h>
#include <mosquitto_broker.h>
#include <mosquitto_plugin.h>

namespace {

mosquitto_plugin_id_t* plugin = nullptr;
std::string password_file;

std::optional<argon2_type> variant_of(const std::string& encoded) {
  if (encoded.starts_with("$argon2id$")) return Argon2_id;
  if (encoded.starts_with("$argon2i$")) return Argon2_i;
  if (encoded.starts_with("$argon2d$")) return Argon2_d;
  return std::nullopt;
}

std::optional<std::string> hash_of(const std::string& username) {
  std::ifstream in(password_file);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos && line.compare(0, colon, username) == 0) return line.substr(colon + 1);
  }
  return std::nullopt;
}

bool admitted(const char* username, const char* password) {
  if (username == nullptr || password == nullptr) return false;
  const auto encoded = hash_of(username);
  if (!encoded) return false;
  const auto variant = variant_of(*encoded);
  if (!variant) return false;
  return argon2_verify(encoded->c_str(), password, std::char_traits<char>::length(password), *variant) == ARGON2_OK;
}

int on_basic_auth(int, void* event_data, void*) {
  const auto* event = static_cast<mosquitto_evt_basic_auth*>(event_data);
  return admitted(event->username, event->password) ? MOSQ_ERR_SUCCESS : MOSQ_ERR_AUTH;
}

}  // namespace

extern "C" {

int mosquitto_plugin_version(int, const int*) { return MOSQ_PLUGIN_VERSION; }

int mosquitto_plugin_init(mosquitto_plugin_id_t* identifier, void**, mosquitto_opt* options, int option_count) {
  for (int i = 0; i < option_count; ++i) {
    if (std::string(options[i].key) == "password_file") password_file = options[i].value;
  }
  if (password_file.empty()) {
    mosquitto_log_printf(MOSQ_LOG_ERR, "ha_passwd_auth: plugin_opt_password_file is required");
    return MOSQ_ERR_INVAL;
  }
  plugin = identifier;
  return mosquitto_callback_register(plugin, MOSQ_EVT_BASIC_AUTH, on_basic_auth, nullptr, nullptr);
}

int mosquitto_plugin_cleanup(void*, mosquitto_opt*, int) {
  return mosquitto_callback_unregister(plugin, MOSQ_EVT_BASIC_AUTH, on_basic_auth, nullptr);
}

}  // extern "C"
