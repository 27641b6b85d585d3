// The embedded MQTT broker of the Home Assistant bridge: Debian's mosquitto run as a child
// process on the thread "ha-broker", with a configuration of our own (one listener, no anonymous
// login, no persistence, our login plugin over the password file `ha-passwd`), restarted with a
// growing pause when it dies, and ended with the thread that started it (a parent-death signal),
// so it never outlives the service. start() and stop() belong to one owner thread. Throws
// BrokerError.
#pragma once

#include <sys/types.h>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "app/base/clock.h"
#include "app/base/errors.h"
#include "app/base/worker.h"
#include "app/settings/config.h"

namespace corvale::ha_broker {

class BrokerError : public Error {
 public:
  using Error::Error;
  std::string_view kind() const noexcept override { return "ha_broker_error"; }
};

// Another program already listens on the broker's port: often a broker the owner runs for
// Home Assistant, which the bridge can use instead.
class PortTaken : public BrokerError {
 public:
  using BrokerError::BrokerError;
  std::string_view kind() const noexcept override { return "ha_broker_port_taken"; }
};

inline constexpr std::string_view BROKER_USERNAME = "homeassistant";
inline constexpr int DEFAULT_PORT = 1883;
inline constexpr double START_TIMEOUT_S = 20.0;
inline constexpr double STOP_TIMEOUT_S = 10.0;

// Fills an empty ha_username with "homeassistant" and an empty ha_password with 18 random bytes
// in URL-safe Base64 (24 characters); answers (username, password). The caller saves.
std::pair<std::string, std::string> ensure_credentials(config::Settings& settings);

// Writes the password file atomically, mode 0600, its folder made: one line
// "<username>:<Argon2id hash in libargon2's encoded form>" with a fresh salt.
void write_password_file(const std::filesystem::path& path, const std::string& username, const std::string& password);

// The mosquitto configuration text: listener, login plugin and its password file, the child's log
// on standard error (unbuffered, so "running" is seen at once), run as the current user (root would otherwise drop to
// "mosquitto").
std::string broker_config(const std::string& bind, int port, const std::filesystem::path& plugin,
                          const std::filesystem::path& passwd_path);

// The login plugin built with the program: lib/corvale/ beside the bin/ folder of an installed
// (self-contained) program, else the one in the build tree.
std::filesystem::path plugin_path();

struct BrokerOptions {
  int port = DEFAULT_PORT;
  std::string username;
  std::string password;
  std::filesystem::path passwd_path;
  std::string bind = "0.0.0.0";
  std::filesystem::path plugin = plugin_path();
  std::string program = "/usr/sbin/mosquitto";
  // The pause before restarting a child that died doubles from the first to the last.
  double restart_initial_s = 1.0;
  double restart_max_s = 60.0;
};

class EmbeddedBroker {
 public:
  // `clock` paces the restarts and the readiness polls; it must outlive the broker.
  explicit EmbeddedBroker(BrokerOptions options, Clock& clock = system_clock());
  ~EmbeddedBroker();
  EmbeddedBroker(const EmbeddedBroker&) = delete;
  EmbeddedBroker& operator=(const EmbeddedBroker&) = delete;

  // Writes the password file and the configuration, starts the thread, and returns once the port
  // accepts connections. Throws BrokerError with mosquitto's own words when the child ended
  // first (PortTaken when they say the port is in use), or "the Home Assistant broker did not
  // start in time".
  void start(double timeout = START_TIMEOUT_S);
  // Ends the child and waits up to 10 s for the thread. Safe to call twice, or without start().
  void stop();

  // The running child's process id, or absent between children.
  std::optional<pid_t> child_pid() const;
  int port() const { return options_.port; }

 private:
  void run(std::stop_token stop);
  bool run_child(std::stop_token stop);
  void signal_ready(std::optional<std::string> error);

  const BrokerOptions options_;
  Clock& clock_;
  std::filesystem::path config_path_;
  Worker thread_;

  mutable std::mutex mutex_;
  std::condition_variable ready_changed_;
  bool ready_ = false;
  std::optional<std::string> error_;
  std::optional<pid_t> child_;
};

}  // namespace corvale::ha_broker
