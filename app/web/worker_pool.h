// Threads that run jobs one at a time each and wait between jobs, so a listener does not start
// and end a thread for every connection. A job handed to run() starts at once, on a waiting
// thread or else on a new one, so a slow job never holds up another; up to `kept` threads wait
// for the next job, and a thread whose job ends past that ends with it. A thread carries
// `busy_name` while it runs a job and `idle_name` while it waits. Safe from any thread. The
// pool may go while jobs run: they finish on their threads, which then end.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace corvale::worker_pool {

class WorkerPool {
 public:
  WorkerPool(std::string busy_name, std::string idle_name, std::size_t kept);
  // The waiting threads end (a job already handed over still runs first); returns once none waits.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs `job` on a thread now; std::system_error when no thread was waiting and none could
  // start. A job that throws has its exception dropped.
  void run(std::function<void()> job);
  // Threads waiting for a job now.
  std::size_t waiting() const;
  // Threads alive now, running a job or waiting.
  std::size_t threads() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace corvale::worker_pool
