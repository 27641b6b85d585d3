// Named one-shot background jobs of one owner (a page rebuild, a yard-map fetch): each job
// runs once on its own thread, finished threads are joined when the next job starts, and
// the destructor asks every job still running to stop and joins it, so nothing outlives the
// owner. A body gets its thread's stop token and must not throw. start() and running() are
// safe from any thread, but never from inside one of this object's own jobs' stop_all().
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

namespace corvale {

class OneShots {
 public:
  OneShots() = default;
  ~OneShots() { stop_all(); }
  OneShots(const OneShots&) = delete;
  OneShots& operator=(const OneShots&) = delete;

  // Starts `body` at once on a thread named `name` (cut to the 15 characters Linux keeps).
  void start(const std::string& name, std::function<void(std::stop_token)> body);
  // Jobs whose body has not returned yet.
  std::size_t running() const;
  // Asks every job to stop and waits for each.
  void stop_all();

 private:
  struct Job {
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };

  mutable std::mutex mutex_;
  std::list<Job> jobs_;
};

}  // namespace corvale
