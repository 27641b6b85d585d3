// Debian's mosquitto broker run for one test: a generated configuration in a temporary
// folder, listeners bound to 127.0.0.1 only on free ports, optionally a TLS listener with
// a freshly made test CA and a password file. The ports stay the same across stop() and
// start(), so clients can see a broker go away and come back. The broker ends with the thread
// that started it, so a test killed at its time limit leaves none running. Not thread-safe:
// drive it from the test's thread.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tests/fakes/loopback_port.h"
#include "tests/fakes/temp_dir.h"
#include "tests/fakes/test_ca.h"

namespace corvale::testing {

struct BrokerUser {
  std::string username;
  std::string password;
};

struct BrokerOptions {
  bool tls = false;                         // add a TLS listener (tls_port()) with a test CA
  bool require_client_certificate = false;  // the TLS listener asks for a certificate of the CA
  std::vector<BrokerUser> users;            // when given, anonymous clients are refused
  // When given (instead of users), every CONNECT is checked against this file, read afresh
  // each time: one "username<TAB>password" line per accepted login. Rewrite it to change
  // who gets in while the broker runs; sessions already in stay.
  std::filesystem::path accounts_file;
  bool start = true;  // start in the constructor
  // Sign the TLS listener's certificate with this CA instead of a fresh one, so several
  // servers of one test share one trusted root. It must outlive the broker.
  const TestCa* ca = nullptr;
};

class MosquittoBroker {
 public:
  explicit MosquittoBroker(BrokerOptions options = {});
  ~MosquittoBroker();
  MosquittoBroker(const MosquittoBroker&) = delete;
  MosquittoBroker& operator=(const MosquittoBroker&) = delete;

  // Starts the broker and waits until it accepts connections; throws with its log when
  // it does not come up within 5 s.
  void start();
  // Stops it (SIGTERM, then SIGKILL after 5 s). Safe when not running.
  void stop();
  void restart();
  bool running() const { return pid_ > 0; }
  // Replaces the accounts (an empty list lets anonymous clients in); takes effect at the
  // next start(), as a broker re-reading its password file would.
  void set_users(std::vector<BrokerUser> users);

  std::string host() const { return "127.0.0.1"; }
  int port() const { return port_; }          // plain listener
  int tls_port() const { return tls_port_; }  // TLS listener, or 0 without one
  // The CA that signed the broker's certificate (TLS only); it can issue client certificates.
  const TestCa& ca() const;
  const std::filesystem::path& folder() const { return folder_.path(); }

  // The broker's log so far, across restarts.
  std::string log() const;
  // MQTT sessions the broker has accepted a CONNECT for (bare TCP probes do not count).
  int connections() const;
  // The filters that clients whose id begins with `client_prefix` hold now, as the broker's
  // log tells it: subscribed and not unsubscribed since, by a client still connected.
  std::set<std::string> subscriptions(std::string_view client_prefix) const;

 private:
  void launch();
  void write_config();
  void write_password_file();
  bool accepts_connections() const;

  BrokerOptions options_;
  TempDir folder_;
  std::unique_ptr<TestCa> own_ca_;
  const TestCa* ca_ = nullptr;
  IssuedCertificate certificate_;
  int port_ = 0;
  int tls_port_ = 0;
  pid_t pid_ = -1;
  bool started_once_ = false;
};

}  // namespace corvale::testing
