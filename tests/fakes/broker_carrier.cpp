/*
 * Adapts mqtt::Client to the carrier interface: connect() builds a client whose handlers forward
 * to the hooks, and the other calls reach it through a pointer guarded by the mutex. The closed_
 * flag is set once by disconnect() and never cleared, so a carrier serves for a single connection
 * life. MQTT errors from connecting and publishing leave as TransportError.
 */
#include "tests/fakes/broker_carrier.h"

#include <utility>

#include "app/base/protocol.h"
#include "app/transport/transport.h"

namespace corvale::testing {

namespace {
constexpr double BROKER_CARRIER_CONNECT_LIMIT = 5.0;  // seconds
}

BrokerCarrier::BrokerCarrier(std::string client_id)
    : client_id_(client_id.empty() ? protocol::random_client_id("corvale_ctl_") : std::move(client_id)) {}

BrokerCarrier::~BrokerCarrier() { disconnect(); }

void BrokerCarrier::set_hooks(transport::CarrierHooks hooks) { hooks_ = std::move(hooks); }

void BrokerCarrier::connect(const std::string& host, int port, int keepalive) {
  mqtt::Options options;
  options.host = host;
  options.port = port;
  options.client_id = client_id_;
  options.keepalive = keepalive;
  // Short retry pauses, at most 0.2 s, keep tests that restart a broker quick.
  options.retry_initial = 0.05;
  options.retry_max = 0.2;
  options.thread_name = "broker-carrier";
  mqtt::Handlers handlers;
  // The hooks run on the client's network thread, which disconnect() joins: once it has
  // returned, none runs any more.
  handlers.on_connect = [this](const mqtt::ConnectResult& result) {
    if (!closed_ && result.accepted && hooks_.on_connect) hooks_.on_connect(*this, 0);
  };
  handlers.on_disconnect = [this](int code, const std::string&) {
    if (!closed_ && hooks_.on_disconnect) hooks_.on_disconnect(*this, code);
  };
  handlers.on_message = [this](const std::string& topic, const mqtt::Payload& payload) {
    if (!closed_ && hooks_.on_message) hooks_.on_message(*this, {topic, *payload});
  };
  auto client = std::make_shared<mqtt::Client>(std::move(options), std::move(handlers));
  {
    std::lock_guard lock(mutex_);
    // Stored before connecting, because on_connect may already subscribe or publish from the
    // network thread while connect() is still waiting.
    client_ = client;
  }
  try {
    client->connect(BROKER_CARRIER_CONNECT_LIMIT);
  } catch (const mqtt::MqttError& e) {
    throw transport::TransportError(e.what());
  }
}

std::shared_ptr<mqtt::Client> BrokerCarrier::client() const {
  // The caller gets its own shared pointer, so the client outlives a call in progress even when
  // disconnect() empties the member meanwhile.
  std::lock_guard lock(mutex_);
  return client_;
}

void BrokerCarrier::subscribe(const std::string& topic, int qos) {
  // Without a client or after closing this does nothing, whereas publish() throws.
  if (auto client = this->client(); client && !closed_) client->subscribe(topic, qos);
}

void BrokerCarrier::publish(const std::string& topic, std::string_view payload, int qos) {
  auto client = this->client();
  if (!client || closed_) throw transport::TransportError("The control link to the robot is closed.");
  try {
    client->publish(topic, payload, qos);
  } catch (const mqtt::MqttError& e) {
    throw transport::TransportError(e.what());
  }
}

void BrokerCarrier::disconnect() {
  // Only the first call gets past this line, so the destructor does nothing after an explicit
  // disconnect().
  if (closed_.exchange(true)) return;
  std::shared_ptr<mqtt::Client> client;
  {
    std::lock_guard lock(mutex_);
    client = std::move(client_);
  }
  // Called without the lock: it joins the network thread, and a hook running there may need the
  // mutex in client().
  if (client) client->disconnect();
  // The client's own disconnect event is muted by closed_, so the hook is called here, once and on
  // the caller's thread.
  if (hooks_.on_disconnect) hooks_.on_disconnect(*this, 0);
}

transport::CarrierFactory BrokerCarrier::factory() {
  return [] { return std::make_unique<BrokerCarrier>(); };
}

}  // namespace corvale::testing
