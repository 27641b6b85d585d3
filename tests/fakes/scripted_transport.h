// A transport whose every wait is one step of a script, on a fake clock: a test lays out
// what arrives at each wait (messages, a signal, a stop) and the recorder or probe under
// test runs through it in milliseconds. Each wait() runs the next step on the waiting
// thread, then advances the clock by the wait's timeout and answers whether finish() was
// called. Counters are safe to read from any thread; the script runs on the waiting one.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "app/transport/transport.h"
#include "tests/fakes/fake_clock.h"

namespace corvale::testing {

class ScriptedTransport final : public transport::Transport {
 public:
  using Step = std::function<void(ScriptedTransport&)>;

  explicit ScriptedTransport(FakeClock& clock, std::string name = "local") : clock_(clock), name_(std::move(name)) {}
  ScriptedTransport(const ScriptedTransport&) = delete;
  ScriptedTransport& operator=(const ScriptedTransport&) = delete;

  // Appends a step run by one wait(); waits past the script only advance the clock.
  ScriptedTransport& then(Step step);
  // Hands the message to the callback now, on this thread; nothing without a callback.
  void deliver(const transport::Message& message);
  // wait() answers true from now on, as a replay that ran out.
  void finish() { finished_ = true; }
  // The next start() throws TransportError with this text.
  void fail_start(std::string what) { start_failure_ = std::move(what); }

  std::string_view name() const override { return name_; }
  void start(transport::OnMessage on_message) override;
  void stop() override { ++stops_; }
  bool wait(std::optional<double> timeout) override;

  int starts() const { return starts_; }
  int stops() const { return stops_; }
  int waits() const { return waits_; }

 private:
  FakeClock& clock_;
  const std::string name_;
  std::mutex mutex_;  // guards the script and the callback
  std::deque<Step> script_;
  transport::OnMessage on_message_;
  std::optional<std::string> start_failure_;
  std::atomic<bool> finished_{false};
  std::atomic<int> starts_{0};
  std::atomic<int> stops_{0};
  std::atomic<int> waits_{0};
};

}  // namespace corvale::testing
