// What a transport delivered to its callback, in order, for tests that start one and look
// at its messages from the test's thread. Safe from any thread.
#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

#include "app/transport/transport.h"

namespace corvale::testing {

struct Received {
  mutable std::mutex mutex;
  std::vector<transport::Message> messages;

  // The callback to start the transport with; it must not outlive this record.
  transport::OnMessage callback() {
    return [this](const transport::Message& message) {
      std::lock_guard lock(mutex);
      messages.push_back(message);
    };
  }
  std::vector<transport::Message> all() const {
    std::lock_guard lock(mutex);
    return messages;
  }
  std::size_t size() const {
    std::lock_guard lock(mutex);
    return messages.size();
  }
  // The newest message; there must be one.
  transport::Message last() const {
    std::lock_guard lock(mutex);
    return messages.back();
  }
};

}  // namespace corvale::testing
