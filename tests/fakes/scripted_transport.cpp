/*
 * Plays a queue of steps, one per wait, against the fake clock. A step runs on the waiting thread
 * and may deliver messages, append steps or finish the transport.
 */
#include "tests/fakes/scripted_transport.h"

namespace corvale::testing {

ScriptedTransport& ScriptedTransport::then(Step step) {
  std::lock_guard lock(mutex_);
  script_.push_back(std::move(step));
  return *this;
}

void ScriptedTransport::deliver(const transport::Message& message) {
  transport::OnMessage callback;
  {
    std::lock_guard lock(mutex_);
    // Called on a copy outside the lock, so the callback can itself use then or deliver without
    // deadlock.
    callback = on_message_;
  }
  if (callback) callback(message);
}

void ScriptedTransport::start(transport::OnMessage on_message) {
  ++starts_;
  if (start_failure_) throw transport::TransportError(*start_failure_);
  std::lock_guard lock(mutex_);
  on_message_ = std::move(on_message);
}

bool ScriptedTransport::wait(std::optional<double> timeout) {
  ++waits_;
  Step step;
  {
    std::lock_guard lock(mutex_);
    if (!script_.empty()) {
      step = std::move(script_.front());
      script_.pop_front();
    }
  }
  if (step) step(*this);
  // A step that finishes the transport leaves the clock where it was.
  if (finished_) return true;
  if (timeout) clock_.advance(*timeout);
  return finished_;
}

}  // namespace corvale::testing
