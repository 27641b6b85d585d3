// A control-link carrier over a real MQTT connection to a broker (a test's MosquittoBroker),
// so a RobotControl can drive a FakeRobot end to end. It keeps the cloud carrier's promises:
// hooks are set before connect(), on_connect comes once the broker accepted the session (on
// the client's network thread, as each reconnection does), publish() is safe from several
// threads and fails with TransportError once disconnected, and no hook runs after
// disconnect() has returned. The host and port of connect() name the broker.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "app/base/mqtt.h"
#include "app/transport/carrier.h"

namespace corvale::testing {

class BrokerCarrier final : public transport::Carrier {
 public:
  // `client_id` empty: a random one with the "corvale_ctl_" prefix.
  explicit BrokerCarrier(std::string client_id = "");
  ~BrokerCarrier() override;
  BrokerCarrier(const BrokerCarrier&) = delete;
  BrokerCarrier& operator=(const BrokerCarrier&) = delete;

  void set_hooks(transport::CarrierHooks hooks) override;
  // Blocks up to 5 s for the broker's answer; a refusal raises TransportError with its reason.
  void connect(const std::string& host, int port, int keepalive) override;
  void loop_start() override {}  // the client runs its own network thread
  void subscribe(const std::string& topic, int qos = 0) override;
  void publish(const std::string& topic, std::string_view payload, int qos = 0) override;
  void loop_stop() override {}
  void disconnect() override;

  // A carrier factory making BrokerCarriers.
  static transport::CarrierFactory factory();

 private:
  std::shared_ptr<mqtt::Client> client() const;

  std::string client_id_;
  transport::CarrierHooks hooks_;
  mutable std::mutex mutex_;
  std::shared_ptr<mqtt::Client> client_;
  std::atomic<bool> closed_{false};
};

}  // namespace corvale::testing
