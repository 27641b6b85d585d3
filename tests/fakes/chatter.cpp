/*
 * Connects in the constructor and then publishes from its own thread until the destructor stops
 * it. Both use one client, so the connection is made before the thread starts and closed after it
 * has ended.
 */
#include "tests/fakes/chatter.h"

#include <chrono>

#include "app/base/protocol.h"

namespace corvale::testing {
namespace {

mqtt::Options chatter_options(int port) {
  mqtt::Options options;
  options.host = "127.0.0.1";
  options.port = port;
  options.client_id = "chatter";
  return options;
}

}  // namespace

Chatter::Chatter(int port, std::string topic, Json first, Json later, int switch_after)
    : client_(chatter_options(port), {}) {
  client_.connect(5.0);
  thread_ = std::jthread([=, this](std::stop_token stop) {
    for (int sent = 0; !stop.stop_requested(); ++sent) {
      // With switch_after 3, sends 0, 1 and 2 carry first and the rest carry later. A null later
      // keeps first for good.
      const Json& body = later.is_null() || sent < switch_after ? first : later;
      try {
        client_.publish(topic, protocol::encode_command(body, false));
      } catch (const mqtt::MqttError&) {
        // the test stopped the broker; keep quiet until it is destroyed
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
}

Chatter::~Chatter() {
  thread_.request_stop();
  // Joined before disconnecting, so no publish runs on a closed client.
  thread_.join();
  client_.disconnect();
}

}  // namespace corvale::testing
