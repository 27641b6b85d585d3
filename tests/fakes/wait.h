// Bounded real-time polling for conditions another thread makes true (a message arriving
// from a broker). Polls every 2 ms; false when `timeout` passes first.
#pragma once

#include <chrono>
#include <thread>

namespace corvale::testing {

template <typename Predicate>
bool eventually(Predicate&& predicate, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace corvale::testing
