// One MQTT connection over libmosquitto, with its own named network thread that connects,
// reconnects after a loss and calls the owner's handlers; every MQTT user in the program goes
// through it. Every public member is safe from any thread, but the waiting ones (connect,
// subscribe_and_wait, wait_connected) must not be called from a handler, nor the client destroyed
// from one. Handlers run on the network thread one at a time and must not throw. Throws MqttError.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "app/base/clock.h"
#include "app/base/errors.h"

struct mosquitto;
struct mosquitto_message;

namespace corvale::mqtt {

class MqttError : public Error {
 public:
  using Error::Error;
  std::string_view kind() const noexcept override { return "mqtt_error"; }
};

struct Login {
  std::string username;
  std::string password;  // sent as given; empty is allowed
};

struct Tls {
  std::string ca_file;    // PEM file of trusted roots; empty: the system's CA bundle
  std::string cert_file;  // client certificate (PEM), with key_file; empty: none
  std::string key_file;
  bool insecure = false;  // skip the host-name check; for tests against a certificate of another name
};

// The message the broker publishes for us when our connection ends without a DISCONNECT.
struct Will {
  std::string topic;
  std::string payload;
  int qos = 0;
  bool retain = false;
};

struct Options {
  std::string host;
  int port = 1883;
  std::string client_id;  // the broker drops an older session presenting the same id
  int keepalive = 60;     // seconds
  std::optional<Login> login;
  std::optional<Tls> tls;
  std::optional<Will> will;          // set anew on every connection attempt
  double retry_initial = 1.0;        // seconds before the first retry; doubles per failed attempt
  double retry_max = 60.0;           // ceiling of the retry delay
  double connect_timeout = 10.0;     // an attempt the broker has not accepted by then is abandoned
  std::string thread_name = "mqtt";  // cut to the 15 characters Linux keeps
};

// Outcome of one connection attempt: accepted by the broker, refused by it (code is the
// CONNACK code), or failed on the network or in TLS (reason is the system's or TLS text).
struct ConnectResult {
  bool accepted = false;
  int code = 0;
  std::string reason;
};

using Payload = std::shared_ptr<const std::string>;

struct Handlers {
  // Every attempt's outcome; after an accepted one is the place to (re)subscribe.
  std::function<void(const ConnectResult&)> on_connect;
  // An accepted session ended: code 0 when disconnect() ended it, else the loss's code.
  std::function<void(int code, const std::string& reason)> on_disconnect;
  // One message; the payload is shared, not copied, with whoever keeps it.
  std::function<void(const std::string& topic, const Payload& payload)> on_message;
  // The broker's answer to subscribe(): granted false when it refused the filter.
  std::function<void(int mid, bool granted)> on_subscribe;
  // Called before every reconnection attempt (not the first): the login to use from now
  // on, or nullopt to keep the current one. Lets an owner put in a refreshed token.
  std::function<std::optional<Login>()> refresh_login;
};

class Client {
 public:
  // `clock` paces the retry delays (a fake clock lets tests step through them); it must
  // outlive the client.
  Client(Options options, Handlers handlers, Clock& clock = system_clock());
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Starts the network thread, which connects and keeps retrying in the background, the delay
  // doubling from retry_initial to retry_max; a handler's throw is logged and dropped.
  // Returns at once. A client is started once.
  void start();

  // start(), then waits up to `timeout` seconds for the first attempt's outcome. When it
  // is not accepted, stops the client and throws MqttError with the reason ("Connection
  // refused", "Connection Refused: not authorised.", "timed out after 5 s" ...).
  void connect(double timeout);

  // True while a session is accepted and not lost since.
  bool connected() const { return connected_; }
  // Waits up to `timeout` seconds for connected(); false when it did not come.
  bool wait_connected(double timeout) const;

  // Sends SUBSCRIBE and returns its message id (matched by on_subscribe). Subscriptions
  // do not survive a reconnection: subscribe again in on_connect.
  int subscribe(std::string_view filter, int qos = 0);
  // subscribe() and wait for the broker's acknowledgement; throws MqttError when it does
  // not come within `timeout` seconds or the broker refuses the filter.
  void subscribe_and_wait(std::string_view filter, double timeout, int qos = 0);
  void unsubscribe(std::string_view filter);
  // Hands the message to the network thread; throws MqttError when no session is up.
  void publish(std::string_view topic, std::string_view payload, int qos = 0, bool retain = false);

  // Sends DISCONNECT when a session is up, ends the network thread and joins it (from a
  // handler it only asks the thread to end). Safe to call twice, or without start().
  void disconnect();

  const Options& options() const { return options_; }

 private:
  struct Attempt {
    bool accepted = false;
    bool refused = false;
    std::string library_error;  // the library's last error line (TLS detail)
  };

  void run(std::stop_token stop);
  bool run_attempt(std::stop_token stop);
  mosquitto* new_handle();
  void install(mosquitto* handle);
  void close_session(mosquitto* handle);
  void fail_attempt(int code, const std::string& reason);
  void set_connected(bool up);
  void record_first_outcome(const ConnectResult& result);
  bool on_network_thread() const;

  void handle_connack(int code);
  void handle_subscribed(int mid, bool granted);
  void handle_message(const mosquitto_message* message);
  void handle_log(int level, const char* text);
  template <typename Call>
  void call_handler(const char* what, Call&& call);

  static void connect_trampoline(mosquitto*, void* self, int code);
  static void subscribe_trampoline(mosquitto*, void* self, int mid, int count, const int* granted);
  static void message_trampoline(mosquitto*, void* self, const mosquitto_message* message);
  static void log_trampoline(mosquitto*, void* self, int level, const char* text);

  const Options options_;
  const Handlers handlers_;
  Clock& clock_;

  // The library handle of the current attempt: replaced (exclusive lock) only by the
  // network thread between attempts, used (shared lock) by callers' threads.
  mutable std::shared_mutex handle_mutex_;
  mosquitto* handle_ = nullptr;
  unsigned generation_ = 0;  // attempts made; message ids are per handle

  std::atomic<bool> connected_{false};
  std::atomic<bool> started_{false};
  mutable std::mutex state_mutex_;
  mutable std::condition_variable state_changed_;
  std::optional<ConnectResult> first_outcome_;

  // Subscriptions waited for: (generation, mid) -> granted once acknowledged.
  std::mutex acks_mutex_;
  std::condition_variable acks_changed_;
  std::map<std::pair<unsigned, int>, std::optional<bool>> awaited_;

  // Network thread only.
  Attempt attempt_;
  std::optional<Login> login_;

  std::jthread thread_;
  std::atomic<std::thread::id> thread_id_{};
};

// Whether `topic` matches the subscription `filter` by MQTT rules ("+" one level, "#" the rest).
bool topic_matches(std::string_view filter, std::string_view topic);

}  // namespace corvale::mqtt
