// A mosquitto plugin for tests: every CONNECT's username and password are checked against
// a file of accepted logins, one "username<TAB>password" line each, read afresh at every
// CONNECT. A test fake that issues tokens rewrites the file (atomically) to change who gets
// in, without restarting or reloading the broker and without dropping sessions already in.
// Option: plugin_opt_accounts_file <path>.
#include <algorithm>
#include <string>
#include <vector>

#include "app/bridge/broker_plugin/login_plugin.h"

namespace {

bool accepted(const std::string& file, const char* username, const char* password) {
  if (username == nullptr) return false;
  const std::string given = password != nullptr ? password : "";
  const std::vector<std::string> passwords = corvale::broker_login::entries_of(file, username, '\t');
  return std::find(passwords.begin(), passwords.end(), given) != passwords.end();
}

corvale::broker_login::Plugin plugin{"accounts_auth", "accounts_file", accepted, {}, nullptr};

}  // namespace

extern "C" {

int mosquitto_plugin_version(int, const int*) { return MOSQ_PLUGIN_VERSION; }

int mosquitto_plugin_init(mosquitto_plugin_id_t* identifier, void**, mosquitto_opt* options, int option_count) {
  return corvale::broker_login::init(plugin, identifier, options, option_count);
}

int mosquitto_plugin_cleanup(void*, mosquitto_opt*, int) { return corvale::broker_login::cleanup(plugin); }

}  // extern "C"
