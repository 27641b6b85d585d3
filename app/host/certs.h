// The program's own outgoing trust: its HTTPS calls verify servers against the CA bundle that
// ships with the program, and so, through SSL_CERT_FILE, does every other TLS client in the
// process that loads OpenSSL's default roots (the robot cloud's MQTT connection among them),
// unless an operator set SSL_CERT_FILE already. install() runs once at program start, before
// any command and before other threads; it never fails.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace corvale::certs {

enum class Platform { unix_like, windows, macos };

// Where the shipped bundle would be: CORVALE_CA_BUNDLE when the build names one, else
// cacert.pem in the program's share/corvale folder beside its bin folder.
std::filesystem::path shipped_bundle_path();

struct Machine {
  Platform platform = Platform::unix_like;
  std::optional<std::string> ssl_cert_file;  // the variable as the process has it
  bool default_ca_file_exists = true;        // OpenSSL's compiled-in default CA file
};

// Whether SSL_CERT_FILE is set to the bundle at `bundle` (which exists): never over an
// operator's own value, never on Windows, always on macOS, elsewhere only when OpenSSL's
// default CA file is missing.
bool sets_ssl_cert_file(const Machine& machine);

struct Options {
  std::optional<std::filesystem::path> bundle;  // absent: shipped_bundle_path()
  std::optional<Machine> machine;               // absent: this machine
  // Sets an environment variable; absent: setenv.
  std::function<void(std::string_view name, const std::string& value)> set_variable = nullptr;
};

// Makes the bundle the HTTP client's default roots and sets SSL_CERT_FILE by the rules above;
// without a bundle it logs at debug level that the machine's certificates are used.
void install(const Options& options = {});

}  // namespace corvale::certs
