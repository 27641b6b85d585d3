// Where robot messages come from: the local broker, the maker's cloud or a captured file,
// behind one interface so the recorder neither knows nor cares which feeds it. Messages
// reach the callback on the transport's own thread, in arrival order; the callback's
// failures are the caller's. A transport is started once and stopped once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/base/clock.h"
#include "app/base/errors.h"
#include "app/transport/messages.h"

namespace corvale::transport {

// A transport could not do what it was asked; what() is written for the owner to read.
class TransportError : public Error {
 public:
  using Error::Error;
  std::string_view kind() const noexcept override { return "transport_error"; }
};

using OnMessage = std::function<void(const Message&)>;

class Transport {
 public:
  virtual ~Transport() = default;

  // "local", "cloud" or "replay": stored as the session's transport.
  virtual std::string_view name() const = 0;
  // Begins delivering and returns at once.
  virtual void start(OnMessage on_message) = 0;
  // Stops delivering and releases the connection or thread; safe to call twice.
  virtual void stop() = 0;
  // Blocks until the source is exhausted or `timeout` seconds pass (no limit when absent);
  // true when it finished. Live sources finish only when stopped.
  virtual bool wait(std::optional<double> timeout) = 0;

  // Health, for sources that have it; the defaults are what a caller assumes without.
  virtual bool connected() const { return false; }
  // Epoch seconds of the last message heard, decodable or not; absent when never.
  virtual std::optional<double> last_message_at() const { return std::nullopt; }
  virtual std::optional<double> seconds_since_message() const { return std::nullopt; }
  virtual std::optional<std::string> host() const { return std::nullopt; }
};

// When a live transport last heard its robot, decodable or not: noted on the delivering
// thread, read from any.
class LastHeard {
 public:
  explicit LastHeard(Clock& clock) : clock_(clock) {}

  // Notes the clock's time now and gives it.
  double note();
  void note_at(double at) { at_ = at; }
  // Epoch seconds of the last note; absent when never.
  std::optional<double> at() const;
  std::optional<double> seconds_since() const;

 private:
  Clock& clock_;
  std::atomic<double> at_{-1.0};  // below 0: never heard
};

// What the three transports share: the callback slot and the one-shot finished event.
// They live in a shared core, so that a delivering thread which may outlive its transport
// holds the core and not the transport.
class BaseTransport : public Transport {
 public:
  class Core {
   public:
    // Hands the message to the callback, or drops it when none is set. The callback is
    // set by start() before any delivery and not changed afterwards.
    void emit(const Message& message) const;
    void set_callback(OnMessage on_message) { on_message_ = std::move(on_message); }
    void set_finished();
    bool finished() const;
    bool wait(std::optional<double> timeout) const;

   private:
    OnMessage on_message_;
    mutable std::mutex mutex_;
    mutable std::condition_variable finished_changed_;
    bool finished_ = false;
  };

  BaseTransport() = default;
  BaseTransport(const BaseTransport&) = delete;
  BaseTransport& operator=(const BaseTransport&) = delete;

  bool wait(std::optional<double> timeout) override { return core_->wait(timeout); }
  bool finished() const { return core_->finished(); }

 protected:
  const std::shared_ptr<Core>& core() const { return core_; }
  void set_callback(OnMessage on_message) { core_->set_callback(std::move(on_message)); }
  void emit(const Message& message) const { core_->emit(message); }
  void set_finished() { core_->set_finished(); }

 private:
  std::shared_ptr<Core> core_ = std::make_shared<Core>();
};

}  // namespace corvale::transport
