// What a test's subscriber received, and publishing from a fake robot until it arrives: a
// subscription that was just sent may not be in place at the broker yet, nor the robot
// back after a broker restart. Safe from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/base/json.h"
#include "app/base/mqtt.h"
#include "tests/fakes/fake_robot.h"
#include "tests/fakes/wait.h"
#include "vandrel/codec.h"
#include "vandrel/public_types.h"

namespace vandrel::testing {

struct Inbox {
  std::mutex mutex;
  std::vector<std::pair<std::string, Json>> messages;

  // For a client callback that hands over the decoded payload.
  StatusCallback callback() {
    return [this](const std::string& topic, const Json& data) {
      std::lock_guard lock(mutex);
      messages.emplace_back(topic, data);
    };
  }
  // For a raw subscriber on a broker connection: decodes the bytes itself.
  RawMqttCallback raw_callback() {
    auto decoded = callback();
    return [decoded](const std::string& topic, const std::string& payload) {
      decoded(topic, codec::decode_mqtt_payload(payload));
    };
  }
  std::size_t size() {
    std::lock_guard lock(mutex);
    return messages.size();
  }
  std::pair<std::string, Json> last() {
    std::lock_guard lock(mutex);
    return messages.back();
  }
};

// Calls `publish` until `inbox` holds one more message.
inline bool deliver(Inbox& inbox, const std::function<void()>& publish) {
  std::size_t before = inbox.size();
  return corvale::testing::eventually([&] {
    try {
      publish();
    } catch (const corvale::mqtt::MqttError&) {
      // not reconnected yet
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return inbox.size() > before;
  });
}

inline bool deliver(corvale::testing::FakeRobot& robot, Inbox& inbox, const Json& status,
                    const std::string& leaf = "DeviceMSG") {
  return deliver(inbox, [&] { robot.publish(leaf, status); });
}

}  // namespace vandrel::testing
