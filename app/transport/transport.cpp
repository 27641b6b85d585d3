/*
 * Implements the last-heard clock and the finished event that transports share. set_finished()
 * changes the flag under the mutex and wakes those blocked in wait(); the flag is not cleared
 * again.
 */
#include "app/transport/transport.h"

#include <chrono>

namespace corvale::transport {

double LastHeard::note() {
  double now = clock_.wall();
  at_ = now;
  return now;
}

std::optional<double> LastHeard::at() const {
  // Read once, so the value tested is the value returned even if note() runs in between.
  double at = at_;
  if (at < 0) return std::nullopt;
  return at;
}

std::optional<double> LastHeard::seconds_since() const {
  auto heard = at();
  if (!heard) return std::nullopt;
  return clock_.wall() - *heard;
}

bool BaseTransport::Core::wait(std::optional<double> timeout) const {
  std::unique_lock lock(mutex_);
  if (!timeout) {
    finished_changed_.wait(lock, [&] { return finished_; });
    return true;
  }
  // A negative timeout becomes 0, which just checks the flag.
  auto limit = std::chrono::duration<double>(std::max(0.0, *timeout));
  return finished_changed_.wait_for(lock, limit, [&] { return finished_; });
}

bool BaseTransport::Core::finished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

void BaseTransport::Core::emit(const Message& message) const {
  if (on_message_) on_message_(message);
}

void BaseTransport::Core::set_finished() {
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
  }
  finished_changed_.notify_all();
}

}  // namespace corvale::transport
