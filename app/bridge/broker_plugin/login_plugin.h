// What every mosquitto login plugin of ours shares: the one file option it is started with, the
// lookup of a login's line in that file (read afresh at each CONNECT, so a rewritten file
// counts at once), and the registration of the CONNECT check. Header-only, since each plugin
// is its own loadable module.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include <mosquitto.h>
#include <mosquitto_broker.h>
#include <mosquitto_plugin.h>

namespace corvale::broker_login {

struct Plugin {
  const char* name;    // for the broker's log
  const char* option;  // the key of the file option ("password_file": plugin_opt_password_file)
  // Admits a CONNECT; the username and password may be null.
  bool (*admitted)(const std::string& file, const char* username, const char* password);
  std::string file;
  mosquitto_plugin_id_t* id = nullptr;
};

// The rest of every line of `file` that starts with `username` and then `separator` (a
// trailing CR dropped), in file order; empty when no line does or the file cannot be read.
inline std::vector<std::string> entries_of(const std::string& file, const std::string& username, char separator) {
  std::vector<std::string> entries;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t at = line.find(separator);
    if (at != std::string::npos && line.compare(0, at, username) == 0) entries.push_back(line.substr(at + 1));
  }
  return entries;
}

// The module's one plugin. Debian's mosquitto (2.0.11) does not hand a callback the user data
// it was registered with, so the check finds its plugin here.
inline Plugin* started = nullptr;

inline int on_basic_auth(int, void* event_data, void*) {
  const auto* event = static_cast<mosquitto_evt_basic_auth*>(event_data);
  if (started == nullptr) return MOSQ_ERR_AUTH;
  return started->admitted(started->file, event->username, event->password) ? MOSQ_ERR_SUCCESS : MOSQ_ERR_AUTH;
}

// mosquitto_plugin_init: takes the file option (refusing to start without it) and registers
// the check.
inline int init(Plugin& plugin, mosquitto_plugin_id_t* id, mosquitto_opt* options, int option_count) {
  for (int i = 0; i < option_count; ++i) {
    if (std::string(options[i].key) == plugin.option) plugin.file = options[i].value;
  }
  if (plugin.file.empty()) {
    mosquitto_log_printf(MOSQ_LOG_ERR, "%s: plugin_opt_%s is required", plugin.name, plugin.option);
    return MOSQ_ERR_INVAL;
  }
  plugin.id = id;
  started = &plugin;
  return mosquitto_callback_register(id, MOSQ_EVT_BASIC_AUTH, on_basic_auth, nullptr, nullptr);
}

inline int cleanup(Plugin& plugin) {
  return mosquitto_callback_unregister(plugin.id, MOSQ_EVT_BASIC_AUTH, on_basic_auth, nullptr);
}

}  // namespace corvale::broker_login
