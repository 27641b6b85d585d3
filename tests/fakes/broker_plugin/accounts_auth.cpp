// A mosquitto plugin for tests: every CONNECT's username and password are checked against
// a file of accepted logins, one "username<TAB>password" line each, read afresh at every
// CONNECT. A test fake that issues tokens rewrites the file (atomically) to change who gets
// in, without restarting or reloading the broker and without dropping sessions already in.
// Option: plugin_opt_accounts_file <path>.
#include <fstream>
#include <string>

#include <mosquitto.h>
#include <mosquitto_broker.h>
#include <mosquitto_plugin.h>

namespace {

mosquitto_plugin_id_t* plugin = nullptr;
std::string accounts_file;

bool accepted(const std::string& username, const std::string& password) {
  std::ifstream in(accounts_file);
  std::string line;
  while (std::getline(in, line)) {
    std::size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    if (line.compare(0, tab, username) == 0 && line.compare(tab + 1, std::string::npos, password) == 0) return true;
  }
  return false;
}

int on_basic_auth(int, void* event_data, void*) {
  auto* event = static_cast<mosquitto_evt_basic_auth*>(event_data);
  if (event->username == nullptr) return MOSQ_ERR_AUTH;
  return accepted(event->username, event->password != nullptr ? event->password : "") ? MOSQ_ERR_SUCCESS
                                                                                      : MOSQ_ERR_AUTH;
}

}  // namespace

extern "C" {

int mosquitto_plugin_version(int, const int*) { return MOSQ_PLUGIN_VERSION; }

int mosquitto_plugin_init(mosquitto_plugin_id_t* identifier, void**, mosquitto_opt* options, int option_count) {
  for (int i = 0; i < option_count; ++i) {
    if (std::string(options[i].key) == "accounts_file") accounts_file = options[i].value;
  }
  if (accounts_file.empty()) {
    mosquitto_log_printf(MOSQ_LOG_ERR, "accounts_auth: plugin_opt_accounts_file is required");
    return MOSQ_ERR_INVAL;
  }
  plugin = identifier;
  return mosquitto_callback_register(plugin, MOSQ_EVT_BASIC_AUTH, on_basic_auth, nullptr, nullptr);
}

int mosquitto_plugin_cleanup(void*, mosquitto_opt*, int) {
  return mosquitto_callback_unregister(plugin, MOSQ_EVT_BASIC_AUTH, on_basic_auth, nullptr);
}

}  // extern "C"
