#include "app/bridge/ha_broker.h"

#include <argon2.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/rand.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "app/base/atomic_file.h"
#include "app/base/base64.h"
#include "app/base/log.h"
#include "app/base/subprocess.h"

namespace corvale::ha_broker {

namespace fs = std::filesystem;

namespace {

// Argon2id at the cost OWASP suggests for logins: 19 MiB, two passes. The broker verifies one
// hash per CONNECT, so the cost stays well under a second on a small board.
constexpr std::uint32_t HASH_PASSES = 2;
constexpr std::uint32_t HASH_MEMORY_KIB = 19 * 1024;
constexpr std::uint32_t HASH_LANES = 1;
constexpr std::size_t SALT_BYTES = 16;
constexpr std::size_t HASH_BYTES = 32;
constexpr std::size_t PASSWORD_BYTES = 18;
constexpr double POLL_S = 0.02;
constexpr double WATCH_S = 0.2;
constexpr double TERM_WAIT_S = 5.0;
// mosquitto's information line once its listeners are open ("mosquitto version 2.0.11 running").
constexpr std::string_view RUNNING_LINE = " running";
// mosquitto's words (the system's EADDRINUSE text) for a listener it could not open.
constexpr std::string_view IN_USE_WORDS = "Address already in use";

std::string random_bytes(std::size_t n) {
  std::string bytes(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(n)) != 1) {
    throw BrokerError("no secure random source for the Home Assistant broker's login");
  }
  return bytes;
}

std::string url_safe_base64(std::string_view bytes) {
  std::string text = base64::encode(bytes);
  std::replace(text.begin(), text.end(), '+', '-');
  std::replace(text.begin(), text.end(), '/', '_');
  text.erase(std::remove(text.begin(), text.end(), '='), text.end());
  return text;
}

std::string argon2id_hash(const std::string& password) {
  const std::string salt = random_bytes(SALT_BYTES);
  std::string encoded(argon2_encodedlen(HASH_PASSES, HASH_MEMORY_KIB, HASH_LANES, SALT_BYTES, HASH_BYTES, Argon2_id),
                      '\0');
  const int rc = argon2id_hash_encoded(HASH_PASSES, HASH_MEMORY_KIB, HASH_LANES, password.data(), password.size(),
                                       salt.data(), salt.size(), HASH_BYTES, encoded.data(), encoded.size());
  if (rc != ARGON2_OK)
    throw BrokerError(std::string("could not hash the broker password: ") + argon2_error_message(rc));
  encoded.resize(encoded.find('\0'));
  return encoded;
}

std::string current_user() {
  const passwd* entry = ::getpwuid(::geteuid());
  return entry != nullptr ? entry->pw_name : "root";
}

// Readiness is a TCP connect on loopback (an address bound to every interface included).
bool port_accepts(const std::string& bind, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const std::string host = bind.empty() || bind == "0.0.0.0" ? "127.0.0.1" : bind;
  const bool ok = ::inet_pton(AF_INET, host.c_str(), &address.sin_addr) == 1 &&
                  ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

// mosquitto's own account of why it ended: its error lines, else its last line.
std::string ending_words(const subprocess::Result& result) {
  std::istringstream lines(result.out + result.err);
  std::string line, errors, last;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    last = line;
    if (line.find("Error") != std::string::npos) errors += (errors.empty() ? "" : "; ") + line;
  }
  if (!errors.empty()) return errors;
  if (!last.empty()) return last;
  return "mosquitto ended with status " + std::to_string(result.status);
}

// The child ends with the thread that started it, even when we are killed: setpriv sets the
// parent-death signal and becomes mosquitto (ids unchanged, so the signal stays set).
std::vector<std::string> child_command(const std::string& program, const fs::path& config) {
  if (subprocess::find_program("setpriv")) {
    return {"setpriv", "--pdeathsig", "TERM", "--", program, "-c", config.string()};
  }
  return {program, "-c", config.string()};
}

}  // namespace

std::pair<std::string, std::string> ensure_credentials(config::Settings& settings) {
  if (settings.ha_username.empty()) settings.ha_username = std::string(BROKER_USERNAME);
  if (settings.ha_password.empty()) settings.ha_password = url_safe_base64(random_bytes(PASSWORD_BYTES));
  return {settings.ha_username, settings.ha_password};
}

void write_password_file(const fs::path& path, const std::string& username, const std::string& password) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  atomic_file::write(path, username + ":" + argon2id_hash(password) + "\n", {.mode = 0600});
}

std::string broker_config(const std::string& bind, int port, const fs::path& plugin, const fs::path& passwd_path) {
  std::ostringstream config;
  config << "per_listener_settings false\n"
         << "allow_anonymous false\n"
         << "persistence false\n"
         << "log_dest stderr\n"
         << "log_type error\n"
         << "log_type warning\n"
         << "log_type information\n"
         << "connection_messages false\n"
         << "log_timestamp false\n"
         << "user " << current_user() << "\n"
         << "listener " << port << " " << bind << "\n"
         << "plugin " << plugin.string() << "\n"
         << "plugin_opt_password_file " << passwd_path.string() << "\n";
  return config.str();
}

fs::path plugin_path() {
#ifdef CORVALE_SELF_CONTAINED
  // Installed, it sits in lib/corvale/ beside the program's bin/ folder (/usr/lib/corvale/ for
  // /usr/bin/corvale), so the program names no folder of the machine that built it.
  std::error_code ignored;
  return fs::read_symlink("/proc/self/exe", ignored).parent_path().parent_path() / "lib" / "corvale" /
         "corvale_ha_auth.so";
#else
  return CORVALE_HA_AUTH_PLUGIN;  // a source build runs from its build tree
#endif
}

EmbeddedBroker::EmbeddedBroker(BrokerOptions options, Clock& clock) : options_(std::move(options)), clock_(clock) {
  config_path_ = options_.passwd_path.parent_path() / "ha-broker.conf";
}

EmbeddedBroker::~EmbeddedBroker() { stop(); }

void EmbeddedBroker::start(double timeout) {
  write_password_file(options_.passwd_path, options_.username, options_.password);
  atomic_file::write(config_path_, broker_config(options_.bind, options_.port, options_.plugin, options_.passwd_path),
                     {.mode = 0600});
  thread_ = Worker("ha-broker", [this](std::stop_token stop) { run(stop); });
  std::unique_lock lock(mutex_);
  const bool ready = ready_changed_.wait_for(lock, std::chrono::duration<double>(timeout), [this] { return ready_; });
  const std::optional<std::string> error = error_;
  lock.unlock();
  if (!ready || error) {
    stop();
    if (!ready) throw BrokerError("the Home Assistant broker did not start in time");
    if (error->find(IN_USE_WORDS) != std::string::npos) throw PortTaken(*error);
    throw BrokerError(*error);
  }
  log::named<"ha_broker">()->info("Home Assistant MQTT broker listening on {}:{}", options_.bind, options_.port);
}

void EmbeddedBroker::stop() {
  if (!thread_.started()) return;
  thread_.request_stop();
  if (!thread_.wait_done(STOP_TIMEOUT_S)) {
    log::named<"ha_broker">()->warn("the Home Assistant broker thread did not end within {} s", STOP_TIMEOUT_S);
    return;
  }
  thread_.join();
  thread_ = Worker();
  log::named<"ha_broker">()->info("Home Assistant MQTT broker stopped");
}

std::optional<pid_t> EmbeddedBroker::child_pid() const {
  std::lock_guard lock(mutex_);
  return child_;
}

void EmbeddedBroker::signal_ready(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  if (ready_) return;
  ready_ = true;
  error_ = std::move(error);
  ready_changed_.notify_all();
}

void EmbeddedBroker::run(std::stop_token stop) {
  double pause = options_.restart_initial_s;
  while (!stop.stop_requested()) {
    if (!run_child(stop)) return;
    if (stop.stop_requested()) return;
    log::named<"ha_broker">()->warn("Home Assistant MQTT broker ended; starting it again in {} s", pause);
    if (!clock_.sleep_for(pause, stop)) return;
    pause = std::min(pause * 2, options_.restart_max_s);
  }
}

// One child from start to end: false when it could not be started or never listened at the
// first start (recorded as the error), true when it ran and ended (or was stopped).
bool EmbeddedBroker::run_child(std::stop_token stop) {
  std::optional<subprocess::Child> child;
  try {
    child.emplace(child_command(options_.program, config_path_));
  } catch (const std::exception& e) {
    signal_ready(e.what());
    return false;
  }
  {
    std::lock_guard lock(mutex_);
    child_ = child->pid();
  }
  bool listening = false;
  while (!stop.stop_requested() && !child->poll()) {
    // Draining the pipes also tells when mosquitto has opened its listener: another program on
    // the port would accept a connection too, but mosquitto says "running" only once it is ours.
    const bool running = child->err_so_far().find(RUNNING_LINE) != std::string::npos;
    if (!listening && running && port_accepts(options_.bind, options_.port)) {
      listening = true;
      signal_ready(std::nullopt);
    }
    clock_.sleep_for(listening ? WATCH_S : POLL_S, stop);
  }
  if (!child->poll()) child->send(SIGTERM);
  subprocess::Result result;
  try {
    result = child->wait(TERM_WAIT_S);
  } catch (const std::exception& e) {
    log::named<"ha_broker">()->debug("broker shutdown raised: {}", e.what());
  }
  {
    std::lock_guard lock(mutex_);
    child_.reset();
  }
  if (stop.stop_requested()) return true;
  const std::string words = ending_words(result);
  bool first = false;
  {
    std::lock_guard lock(mutex_);
    first = !ready_;
  }
  if (first) {
    signal_ready(words);
    return false;
  }
  log::named<"ha_broker">()->warn("Home Assistant MQTT broker stopped: {}", words);
  return true;
}

}  // namespace corvale::ha_broker
