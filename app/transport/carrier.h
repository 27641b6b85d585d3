// The small MQTT-client surface a robot control link runs over, so its command sequences are the
// same whatever carries them. The link owns its carrier, connects it once and disconnects it once;
// publish() is safe from several threads at once. Hooks must neither block nor disconnect the
// carrier; disconnect() returns only once no hook runs, so the link must not hold a lock its hooks
// take while it disconnects.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace corvale::transport {

class Carrier;

// One delivery: the topic and the payload bytes exactly as they arrived.
struct CarrierMessage {
  std::string topic;
  std::string payload;
};

struct CarrierHooks {
  std::function<void(Carrier& carrier, int reason)> on_connect;  // reason 0: connected
  std::function<void(Carrier& carrier, int reason)> on_disconnect;
  std::function<void(Carrier& carrier, const CarrierMessage& message)> on_message;
};

class Carrier {
 public:
  virtual ~Carrier() = default;

  // Set before connect(). They run on the carrier's delivery thread, on_connect on the thread
  // calling connect.
  virtual void set_hooks(CarrierHooks hooks) = 0;
  virtual void connect(const std::string& host, int port, int keepalive) = 0;
  virtual void loop_start() = 0;
  virtual void subscribe(const std::string& topic, int qos = 0) = 0;
  // Sends the bytes as given: the link has encoded them already.
  virtual void publish(const std::string& topic, std::string_view payload, int qos = 0) = 0;
  virtual void loop_stop() = 0;
  virtual void disconnect() = 0;
};

// Builds a fresh, unconnected carrier for one robot.
using CarrierFactory = std::function<std::unique_ptr<Carrier>()>;

}  // namespace corvale::transport
