// A client on the Home Assistant bridge's broker subscribed to everything the bridge
// publishes (homeassistant/# and corvale/#), keeping what arrives in order, retained messages
// first; with a login or without. Safe from any thread.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/base/mqtt.h"
#include "tests/fakes/wait.h"

namespace corvale::testing {

class HaWatcher {
 public:
  using Message = std::pair<std::string, std::string>;

  explicit HaWatcher(int port, const std::string& username = "", const std::string& password = "") {
    mqtt::Options options;
    options.host = "127.0.0.1";
    options.port = port;
    options.client_id = "watcher-" + std::to_string(++count_);
    if (!username.empty()) options.login = mqtt::Login{username, password};
    mqtt::Handlers handlers;
    handlers.on_message = [this](const std::string& topic, const mqtt::Payload& payload) {
      std::lock_guard lock(mutex_);
      seen_.emplace_back(topic, *payload);
    };
    client_ = std::make_unique<mqtt::Client>(options, handlers);
    client_->connect(5.0);
    client_->subscribe_and_wait("homeassistant/#", 5.0, 1);
    client_->subscribe_and_wait("corvale/#", 5.0, 1);
  }
  std::vector<Message> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  std::size_t count(std::string_view prefix) const {
    std::size_t n = 0;
    for (const auto& [topic, payload] : seen()) n += topic.starts_with(prefix) && topic.ends_with("/config");
    return n;
  }
  std::size_t count_on(const std::string& topic) const {
    std::size_t n = 0;
    for (const auto& [t, payload] : seen()) n += t == topic;
    return n;
  }
  // The last payload seen on `topic`, or "".
  std::string last(const std::string& topic) const {
    std::string found;
    for (const auto& [t, payload] : seen()) {
      if (t == topic) found = payload;
    }
    return found;
  }
  bool wait_for(const std::string& topic, const std::string& payload, double seconds = 10) const {
    return eventually([&] { return last(topic) == payload; }, std::chrono::milliseconds(static_cast<long>(seconds * 1000)));
  }
  bool wait_configs(std::size_t n, double seconds = 10) const {
    return eventually([&] { return count("homeassistant/") >= n; }, std::chrono::milliseconds(static_cast<long>(seconds * 1000)));
  }
  void publish(const std::string& topic, const std::string& payload) { client_->publish(topic, payload, 1); }

 private:
  static inline int count_ = 0;
  // Declared last so it is destroyed first: its loop thread may still deliver a message
  // into seen_ until it stops.
  mutable std::mutex mutex_;
  std::vector<Message> seen_;
  std::unique_ptr<mqtt::Client> client_;
};


}  // namespace corvale::testing
