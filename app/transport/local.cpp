/*
 * Connects to an MQTT broker, subscribes to robot topics and turns what arrives into Messages for
 * the callback. start() builds the client and hands it three handlers; on_connect subscribes, and
 * on_message decodes and emits. client_mutex_ orders start() against stop(), while the atomics let
 * the handlers and the health readers share counters without it. Once stop() has marked the
 * transport finished, start() does nothing.
 */
#include "app/transport/local.h"

#include "app/base/codec.h"
#include "app/base/log.h"
#include "app/base/protocol.h"

namespace corvale::transport {
namespace {

// Refusals and undecodable payloads past this many are counted but not logged: a robot
// that is off for the night must not fill the log.
constexpr int QUIET_AFTER = 3;

}  // namespace

LocalMqttTransport::LocalMqttTransport(LocalOptions options, Clock& clock)
    : options_(std::move(options)), clock_(clock) {}

LocalMqttTransport::~LocalMqttTransport() { stop(); }

std::vector<std::string> LocalMqttTransport::topics() const {
  // With a serial this is one full topic per telemetry leaf; without one it is a single wildcard
  // filter.
  if (options_.serial) return device_topics(*options_.serial);
  return {discovery_topic()};
}

void LocalMqttTransport::start(OnMessage on_message) {
  std::lock_guard lock(client_mutex_);
  if (client_ || finished()) return;
  // Set before the client exists, so no message can arrive while the callback slot is still being
  // written.
  set_callback(std::move(on_message));
  mqtt::Options options;
  options.host = options_.host;
  options.port = options_.port;
  options.client_id = protocol::random_client_id(protocol::CLIENT_PREFIX_LOCAL);
  options.keepalive = options_.keepalive;
  // A password given without a username is ignored.
  if (options_.username) options.login = mqtt::Login{*options_.username, options_.password.value_or("")};
  if (options_.use_tls) {
    options.tls.emplace();
    options.tls->ca_file = options_.ca_file;
  }
  options.thread_name = "local-mqtt";
  mqtt::Handlers handlers;
  handlers.on_connect = [this](const mqtt::ConnectResult& result) { this->on_connect(result); };
  handlers.on_disconnect = [this](int code, const std::string& reason) { this->on_disconnect(code, reason); };
  handlers.on_message = [this](const std::string& topic, const mqtt::Payload& payload) {
    this->on_message(topic, payload);
  };
  // Logged before the options are moved into the client, which would leave client_id unspecified.
  log::named<"transport.local">()->info("connecting to {}:{} as {}", options_.host, options_.port, options.client_id);
  // client_ is assigned before start() because on_connect subscribes through it, possibly before
  // start() has returned.
  client_ = std::make_unique<mqtt::Client>(std::move(options), std::move(handlers), clock_);
  client_->start();
}

void LocalMqttTransport::stop() {
  // Marked before taking the lock, so a start() that gets the lock after this one finds the
  // transport finished and opens no connection.
  set_finished();
  std::lock_guard lock(client_mutex_);
  // The client is kept until the transport goes: stop() may run on its own network thread.
  if (client_) client_->disconnect();
  connected_ = false;
}

void LocalMqttTransport::on_connect(const mqtt::ConnectResult& result) {
  if (!result.accepted) {
    connected_ = false;
    int attempts = ++connect_attempts_;
    if (attempts <= QUIET_AFTER) {
      log::named<"transport.local">()->warn("cannot reach {}:{} (rc={}) — retrying in the background", options_.host,
                                            options_.port, result.reason);
    }
    return;
  }
  connected_ = true;
  // Resetting the count also renews the logging allowance. After five refusals, three were logged,
  // this reports 5 attempts, and the next outage can log three again.
  int attempts = connect_attempts_.exchange(0);
  if (attempts > 0) {
    log::named<"transport.local">()->info("reconnected to {}:{} after {} attempt(s)", options_.host, options_.port,
                                          attempts);
  }
  // Runs on every reconnection, so the subscriptions survive a broker restart.
  for (const std::string& topic : topics()) {
    client_->subscribe(topic, protocol::QOS);
    log::named<"transport.local">()->info("subscribed {}", topic);
  }
}

void LocalMqttTransport::on_disconnect(int code, const std::string& reason) {
  connected_ = false;
  // A code of 0 is not reported as a loss.
  if (code != 0)
    log::named<"transport.local">()->warn("lost {}:{} (rc={}), will keep retrying", options_.host, options_.port,
                                          reason);
}

void LocalMqttTransport::on_message(const std::string& topic, const mqtt::Payload& payload) {
  // Noted before decoding: an undecodable message still proves the robot is talking.
  double now = heard_.note();
  Json data;
  try {
    data = codec::decode(*payload);
  } catch (const ValueError&) {
    // Unlike connect_attempts_, this count is not reset, so at most three such warnings appear in
    // the life of the transport.
    if (++decode_failures_ <= QUIET_AFTER) {
      log::named<"transport.local">()->warn("undecodable payload on {} ({} bytes)", topic, payload->size());
    }
    return;
  }
  emit(Message(topic, now, std::move(data), payload));
}

}  // namespace corvale::transport
