// The listen-only transport to the robot's own MQTT broker on the LAN: no account, no
// internet, and it never publishes, so nothing in it can move the machine. Connection
// refusals and losses are logged (quietly: the first three refusals only) and retried in
// the background until stop(); they never reach the caller. Health members may be read
// from any thread while the network thread delivers; stop() may be called from any thread.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/base/clock.h"
#include "app/base/mqtt.h"
#include "app/transport/transport.h"

namespace corvale::transport {

struct LocalOptions {
  std::string host;  // the robot's LAN address
  int port = 1883;
  std::optional<std::string> serial;    // absent: listen for every robot
  std::optional<std::string> username;  // login only when a username is given
  std::optional<std::string> password;  // absent is sent as empty
  bool use_tls = false;                 // TLS against the system's CA bundle
  std::string ca_file;                  // another trust root for TLS (tests)
  int keepalive = 60;
};

class LocalMqttTransport final : public BaseTransport {
 public:
  // `clock` stamps messages and paces reconnection; it must outlive the transport.
  explicit LocalMqttTransport(LocalOptions options, Clock& clock = system_clock());
  ~LocalMqttTransport() override;

  std::string_view name() const override { return "local"; }
  void start(OnMessage on_message) override;
  // Ends the connection; wait() is true from then on (a live broker never runs out).
  void stop() override;

  bool connected() const override { return connected_; }
  std::optional<double> last_message_at() const override { return heard_.at(); }
  std::optional<double> seconds_since_message() const override { return heard_.seconds_since(); }
  std::optional<std::string> host() const override { return options_.host; }

  // What is subscribed: the robot's device topics, or the every-robot filter.
  std::vector<std::string> topics() const;
  int decode_failures() const { return decode_failures_; }
  int connect_attempts() const { return connect_attempts_; }

 private:
  void on_connect(const mqtt::ConnectResult& result);
  void on_disconnect(int code, const std::string& reason);
  void on_message(const std::string& topic, const mqtt::Payload& payload);

  const LocalOptions options_;
  Clock& clock_;
  std::mutex client_mutex_;
  std::unique_ptr<mqtt::Client> client_;
  std::atomic<bool> connected_{false};
  LastHeard heard_{clock_};
  std::atomic<int> decode_failures_{0};
  std::atomic<int> connect_attempts_{0};
};

}  // namespace corvale::transport
