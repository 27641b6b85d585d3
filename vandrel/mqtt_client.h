// One connection to one of the maker's brokers, signed in with the account's token. Filters and
// their callbacks survive reconnections; after an unexpected drop the tokens are refreshed and
// each reconnection signs in with the newest. Every member is safe from any thread; callbacks run
// on the network thread one at a time and may subscribe or publish but must not connect,
// disconnect or destroy the client. Failures raise MqttConnectionError.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/base/clock.h"
#include "app/base/mqtt.h"
#include "vandrel/auth.h"
#include "vandrel/config.h"
#include "vandrel/credentials.h"

namespace vandrel {

struct MqttClientOptions {
  std::string name = "mqtt";  // "legacy" or "new" in logs and the thread name
  std::string host;
  int port = 0;
  // Off only when the client configuration plainly says so for this broker: the token is
  // the broker password, so without TLS it crosses the network readable.
  bool use_tls = true;
  int keepalive = config::MQTT_KEEPALIVE;
  std::string client_id_prefix{config::DEFAULT_CLIENTID_PREFIX};
  std::shared_ptr<const CredentialsProvider> credentials;  // the legacy provider when absent
  std::string ca_file;                                     // trusted roots for TLS; empty: the system's
  double connect_timeout = config::MQTT_CONNECT_TIMEOUT;
  double retry_initial = 1.0;  // reconnection delay, doubling per failed attempt
  double retry_max = 60.0;
};

class MqttClient;

// Names one callback registered with subscribe(), so links that come and go on one shared
// connection each take their own callback off again. A default token names nothing. Valid as
// long as the client that issued it.
struct Subscription {
  MqttClient* connection = nullptr;
  std::string topic;
  std::uint64_t id = 0;

  // Takes the callback off its client (MqttClient::remove_callback); false when it was
  // already gone or the token names nothing.
  bool remove() const;
  explicit operator bool() const { return connection != nullptr; }
};

class MqttClient {
 public:
  using Callback = std::function<void(const std::string& topic, const std::string& payload)>;
  // Called after the client's own handling of an ended session: reason 0 when disconnect()
  // ended it, else the loss's code.
  using DisconnectListener = std::function<void(int reason)>;

  // `auth` must outlive the client; `clock` paces the reconnection delays.
  MqttClient(AuthManager& auth, MqttClientOptions options, corvale::Clock& clock = corvale::system_clock());
  ~MqttClient();
  MqttClient(const MqttClient&) = delete;
  MqttClient& operator=(const MqttClient&) = delete;

  // Drops any existing connection and opens a new one with a fresh client id; returns once
  // the broker accepted it. Not signed in, unreachable or refused: MqttConnectionError
  // ("MQTT connection failed: {cause}"), and no connection is left.
  void connect();
  // connect() unless connected. A call made while another thread is connecting waits for
  // that attempt instead of starting over; `before_connect` runs only when this call does
  // connect.
  void ensure_connected(const std::function<void()>& before_connect = {});

  // Registers `callback` for `topic` (a filter with + and #). A new filter is subscribed at
  // QoS 0, and again whenever the broker accepts a connection; one registered again only
  // gains a callback. Without a connection: MqttConnectionError "MQTT not connected. Call
  // mqtt_connect() first.".
  Subscription subscribe(const std::string& topic, Callback callback);
  // Drops the one callback the token names; the filter's last callback going also drops
  // the filter and unsubscribes it at the broker. A delivery already under way on the
  // network thread may still call the callback once, so a subscriber that frees what its
  // callback uses keeps that alive in the callback itself (a shared_ptr capture) or checks
  // a flag there. Never fails: without a connection only the table changes.
  bool remove_callback(const Subscription& subscription);
  // True while the callback the token names is registered.
  bool has_callback(const Subscription& subscription) const;
  void publish(const std::string& topic, std::string_view payload, int qos = 0);
  // Unsubscribes and drops the filter with all its callbacks.
  void unsubscribe(const std::string& topic);
  // Ends the connection; the registered filters stay for the next connect().
  void disconnect();

  bool is_connected() const;
  std::vector<std::string> topic_filters() const;
  void add_disconnect_listener(DisconnectListener listener);

  const MqttClientOptions& options() const { return options_; }
  const CredentialsProvider& credentials() const { return *options_.credentials; }

 private:
  struct Connection {
    std::unique_ptr<corvale::mqtt::Client> client;
  };
  struct Registered {
    std::uint64_t id;
    Callback callback;
  };
  using Table = std::vector<std::pair<std::string, std::vector<Registered>>>;

  void connect_locked();
  void stop_connection();
  std::shared_ptr<Connection> current() const;
  std::shared_ptr<const Table> table() const;
  std::vector<DisconnectListener> listeners() const;
  corvale::mqtt::Handlers handlers_for(Connection* connection);

  void on_connect(Connection* connection, const corvale::mqtt::ConnectResult& result);
  void on_disconnect(int reason);
  void on_message(const std::string& topic, const std::string& payload);

  AuthManager& auth_;
  const MqttClientOptions options_;
  corvale::Clock& clock_;

  std::mutex connect_mutex_;  // one connect or disconnect at a time
  mutable std::mutex state_mutex_;
  std::shared_ptr<Connection> connection_;
  std::shared_ptr<const Table> callbacks_;  // replaced whole, so readers walk a snapshot
  std::vector<DisconnectListener> disconnect_listeners_;
  std::uint64_t next_callback_id_ = 1;
  std::atomic<bool> cleartext_warned_{false};
};

}  // namespace vandrel
