#include "app/web/worker_pool.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace corvale::worker_pool {

// Shared by the pool and its threads, which may outlive it.
struct WorkerPool::State {
  State(std::string busy, std::string idle, std::size_t kept_threads)
      : busy_name(std::move(busy).substr(0, 15)), idle_name(std::move(idle).substr(0, 15)), kept(kept_threads) {}

  const std::string busy_name;
  const std::string idle_name;
  const std::size_t kept;
  mutable std::mutex mutex;  // guards everything below
  std::condition_variable handed;
  std::condition_variable quiet;
  std::deque<std::function<void()>> jobs;  // handed over, not yet taken by a waiting thread
  std::size_t idle = 0;
  std::size_t live = 0;
  bool closed = false;
};

namespace {

void name_this_thread(const std::string& name) { pthread_setname_np(pthread_self(), name.c_str()); }

void run_one(const std::function<void()>& job) {
  try {
    job();
  } catch (...) {
    // The job answers for its own failures; the thread goes on to the next.
  }
}

// The next job handed over, or none when this thread is to end.
std::function<void()> next_job(WorkerPool::State& state) {
  name_this_thread(state.idle_name);
  std::unique_lock lock(state.mutex);
  if (state.closed || state.idle >= state.kept) {
    --state.live;
    return nullptr;
  }
  ++state.idle;
  state.handed.wait(lock, [&state] { return state.closed || !state.jobs.empty(); });
  --state.idle;
  if (state.idle == 0) state.quiet.notify_all();
  if (state.jobs.empty()) {
    --state.live;
    return nullptr;
  }
  std::function<void()> job = std::move(state.jobs.front());
  state.jobs.pop_front();
  return job;
}

void work(std::shared_ptr<WorkerPool::State> state, std::function<void()> job) {
  while (job) {
    name_this_thread(state->busy_name);
    run_one(job);
    job = nullptr;  // what it holds goes before the thread waits
    job = next_job(*state);
  }
}

}  // namespace

WorkerPool::WorkerPool(std::string busy_name, std::string idle_name, std::size_t kept)
    : state_(std::make_shared<State>(std::move(busy_name), std::move(idle_name), kept)) {}

WorkerPool::~WorkerPool() {
  std::unique_lock lock(state_->mutex);
  state_->closed = true;
  state_->handed.notify_all();
  state_->quiet.wait(lock, [this] { return state_->idle == 0; });
}

void WorkerPool::run(std::function<void()> job) {
  {
    std::lock_guard lock(state_->mutex);
    // Each job already waiting in the queue has a waiting thread of its own coming for it.
    if (state_->idle > state_->jobs.size()) {
      state_->jobs.push_back(std::move(job));
      state_->handed.notify_one();
      return;
    }
    ++state_->live;
  }
  try {
    std::thread(work, state_, std::move(job)).detach();
  } catch (...) {
    std::lock_guard lock(state_->mutex);
    --state_->live;
    throw;
  }
}

std::size_t WorkerPool::waiting() const {
  std::lock_guard lock(state_->mutex);
  return state_->idle;
}

std::size_t WorkerPool::threads() const {
  std::lock_guard lock(state_->mutex);
  return state_->live;
}

}  // namespace corvale::worker_pool
