/*
 * Lets several control links share one signed-in cloud client. CloudSession counts holders,
 * signing in for the first and closing after the last; a CloudControlClient takes at most one hold
 * in connect and returns it in close, so connect must come before subscribe and publish.
 * Deliveries pass from the network thread through deliver to the on_message hook under the Gate's
 * lock. That lock is not taken while the carrier's mutex_ is held, because a running hook may
 * itself call subscribe.
 */
#include "app/transport/cloud_session.h"

#include <exception>

#include "app/base/log.h"
#include "app/base/protocol.h"
#include "app/transport/transport.h"

namespace corvale::transport {

void SessionSubscription::remove() {
  // The subscription is removed and dropped while the client is still held, since releasing
  // client_ may destroy the client.
  subscription_.remove();
  subscription_ = {};
  client_.reset();
}

CloudSession::CloudSession(std::string username, std::string password, vandrel::ClientOptions client)
    : username_(std::move(username)), password_(std::move(password)), options_(std::move(client)) {}

CloudSession::~CloudSession() {
  if (!client_) return;
  try {
    client_->close();
  } catch (const std::exception& error) {
    log::named<"control.cloud">()->warn("control: could not close the Yarbo session cleanly: {}", error.what());
  }
}

std::shared_ptr<vandrel::YarboClient> CloudSession::ensure() {
  // Held through the sign-in, so two links connecting at once share one login; the second waits
  // and finds the client ready.
  std::lock_guard lock(mutex_);
  if (!client_) {
    auto client = std::make_shared<vandrel::YarboClient>(options_);
    client->login(username_, password_);  // no broker connection yet, so nothing to close on failure
    client_ = std::move(client);
    log::named<"control.cloud">()->info("control: signed in to Yarbo for robot control");
  }
  // Reached only after a successful sign-in, so a failed one leaves the count as it was.
  ++holders_;
  return client_;
}

void CloudSession::release() {
  std::shared_ptr<vandrel::YarboClient> closing;
  {
    std::lock_guard lock(mutex_);
    // With two holders the first release goes from 2 to 1 and returns, the second reaches 0 and
    // closes. An extra release stays at 0.
    if (holders_ > 0) --holders_;
    if (holders_ > 0 || !client_) return;
    closing = std::exchange(client_, nullptr);
  }
  // Outside the lock: closing joins the network threads, whose deliveries may need it.
  try {
    closing->close();
  } catch (const std::exception& error) {
    log::named<"control.cloud">()->warn("control: could not close the Yarbo session cleanly: {}", error.what());
  }
}

// Adds no holder: the returned pointer keeps the object alive for one call, but a release
// elsewhere may still close the connection.
std::shared_ptr<vandrel::YarboClient> CloudSession::signed_in_client() const {
  std::lock_guard lock(mutex_);
  if (!client_) throw TransportError("Not signed in to Yarbo.");
  return client_;
}

SessionSubscription CloudSession::subscribe(std::string_view serial, const std::string& topic,
                                            vandrel::MqttClient::Callback callback) {
  auto client = signed_in_client();
  vandrel::Subscription subscription = client->ensure_mqtt_for(serial).subscribe(topic, std::move(callback));
  return SessionSubscription(std::move(client), std::move(subscription));
}

void CloudSession::publish(std::string_view serial, const std::string& topic, std::string_view payload) {
  // Never encoded here: the control link has encoded the bytes, and a second pass would
  // wrap them twice.
  signed_in_client()->ensure_mqtt_for(serial).publish(topic, payload, protocol::QOS);
}

bool CloudSession::signed_in() const {
  std::lock_guard lock(mutex_);
  return client_ != nullptr;
}

int CloudSession::holders() const {
  std::lock_guard lock(mutex_);
  return holders_;
}

CloudControlClient::CloudControlClient(std::shared_ptr<CloudSession> session, std::string serial)
    : session_(std::move(session)), serial_(std::move(serial)) {
  // A plain pointer back to this object; deliver uses it only after seeing closed unset under the
  // gate's lock, and the destructor closes first.
  gate_->carrier = this;
}

CloudControlClient::~CloudControlClient() { close(); }

void CloudControlClient::set_hooks(CarrierHooks hooks) {
  std::lock_guard lock(gate_->mutex);
  gate_->hooks = std::move(hooks);
}

void CloudControlClient::connect(const std::string&, int, int) {
  {
    std::lock_guard lock(mutex_);
    if (gate_->closed) throw TransportError("The control link to the robot is closed.");
    // A repeated connect keeps the one hold but calls on_connect again. If signing in throws,
    // holding_ stays false and close gives nothing back.
    if (!holding_) {
      session_->ensure();
      holding_ = true;
    }
  }
  CarrierHooks hooks;
  {
    std::lock_guard lock(gate_->mutex);
    // Copied so that on_connect runs without a lock and can subscribe or publish on this carrier.
    hooks = gate_->hooks;
  }
  if (hooks.on_connect) hooks.on_connect(*this, 0);
}

void CloudControlClient::subscribe(const std::string& topic, int) {
  std::lock_guard lock(mutex_);
  // Checked under mutex_, which close takes after setting the flag: a subscription is either
  // refused here or already in topics_ when close clears it.
  if (gate_->closed || topics_.contains(topic)) return;
  // The gate, not this carrier, is captured: a delivery may outlive the carrier.
  topics_.emplace(
      topic,
      session_->subscribe(serial_, topic, [gate = gate_, topic](const std::string& arrived, const std::string& bytes) {
        deliver(*gate, topic, arrived, bytes);
      }));
}

void CloudControlClient::deliver(Gate& gate, const std::string& subscribed, const std::string& topic,
                                 const std::string& payload) {
  // Held while the hook runs, so hooks of one carrier see one message at a time.
  std::lock_guard lock(gate.mutex);
  if (gate.closed || !gate.hooks.on_message) return;
  // A delivery that names no topic is reported under the one subscribed to.
  CarrierMessage message{topic.empty() ? subscribed : topic, payload};
  try {
    gate.hooks.on_message(*gate.carrier, message);
  } catch (const std::exception& error) {
    log::named<"control.cloud">()->error("control: failed handling {}: {}", message.topic, error.what());
  }
}

void CloudControlClient::publish(const std::string& topic, std::string_view payload, int) {
  // Takes no carrier lock, so a hook may publish and several threads can do so at once.
  if (gate_->closed) throw TransportError("The control link to the robot is closed.");
  session_->publish(serial_, topic, payload);
}

void CloudControlClient::disconnect() {
  std::optional<CarrierHooks> hooks = close();
  // A second call gets no hooks from close and ends here, so on_disconnect runs at most once.
  if (!hooks || !hooks->on_disconnect) return;
  try {
    hooks->on_disconnect(*this, 0);
  } catch (const std::exception& error) {
    log::named<"control.cloud">()->debug("control: on_disconnect raised: {}", error.what());
  }
}

std::optional<CarrierHooks> CloudControlClient::close() {
  // The exchange lets exactly one caller do the teardown, be it disconnect or the destructor.
  if (gate_->closed.exchange(true)) return std::nullopt;
  // A delivery that passed the closed check before it was set finishes before we go on,
  // so no hook runs once this returns.
  CarrierHooks hooks;
  {
    // A hook that disconnected its own carrier would wait here for itself, which is why hooks must
    // not.
    std::lock_guard wait(gate_->mutex);
    hooks = gate_->hooks;
  }
  bool held = false;
  {
    std::lock_guard lock(mutex_);
    for (auto& entry : topics_) entry.second.remove();
    topics_.clear();
    held = std::exchange(holding_, false);
  }
  // Only a hold this carrier took is given back: another link's must stay.
  if (held) session_->release();
  return hooks;
}

bool CloudControlClient::closed() const { return gate_->closed; }

CarrierFactory factory_for(std::shared_ptr<CloudSession> session, std::string serial) {
  // Each call builds a new carrier on the same session; nothing is signed in until that carrier
  // connects.
  return [session = std::move(session), serial = std::move(serial)]() -> std::unique_ptr<Carrier> {
    return std::make_unique<CloudControlClient>(session, serial);
  };
}

}  // namespace corvale::transport
