// A named background thread whose end can be awaited with a time limit, so an owner can
// give up waiting for a thread that is stuck and still join it later. The body gets the
// thread's stop token and must not throw. Destroying the worker asks it to stop and joins
// it. Members are called by the owner's thread; alive() and wait_done() from any thread.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

namespace corvale {

class Worker {
 public:
  Worker() = default;
  // Starts the thread at once; `name` is cut to the 15 characters Linux keeps.
  Worker(std::string name, std::function<void(std::stop_token)> body);
  Worker(Worker&&) noexcept = default;
  Worker& operator=(Worker&&) noexcept = default;
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  ~Worker() = default;  // the jthread asks for a stop and joins

  // True while the body runs.
  bool alive() const;
  // Waits up to `seconds` of real time for the body to end; true when it has.
  bool wait_done(double seconds) const;
  void request_stop() { thread_.request_stop(); }
  // Waits for the end without a limit.
  void join();
  bool started() const { return done_ != nullptr; }

 private:
  struct Done {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    bool done = false;
  };

  std::shared_ptr<Done> done_;
  std::jthread thread_;
};

}  // namespace corvale
