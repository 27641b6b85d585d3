#include "app/web/worker_pool.h"

#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace corvale::worker_pool {

// Shared by the pool and its threads, which may outlive it.
struct WorkerPool::State {
  // A waiting thread's own place: run() puts the job there and wakes that thread alone, so a
  // hand-over never wakes every waiting thread onto one lock, and the accept loop and the
  // woken thread never meet on the pool's lock.
  // Its own lock and wake, not a semaphore: libstdc++'s spins on sched_yield before it
  // sleeps, which a profile under load showed as a tenth of the idle threads' time.
  struct Waiter {
    std::mutex mutex;  // guards the two below
    std::condition_variable woken;
    bool handed = false;
    std::function<void()> job;  // empty when woken to end

    // Wakes it under the lock: once woken it may end and free this place.
    void hand(std::function<void()> next) {
      std::lock_guard lock(mutex);
      job = std::move(next);
      handed = true;
      woken.notify_one();
    }
    std::function<void()> wait() {
      std::unique_lock lock(mutex);
      woken.wait(lock, [this] { return handed; });
      handed = false;
      return std::move(job);
    }
  };

  State(std::string busy, std::string idle, std::size_t kept_threads)
      : busy_name(std::move(busy).substr(0, 15)), idle_name(std::move(idle).substr(0, 15)), kept(kept_threads) {}

  const std::string busy_name;
  const std::string idle_name;
  const std::size_t kept;
  mutable std::mutex mutex;  // guards everything below
  // The threads waiting, the one that waited last at the back: it is handed the next job
  // while its stack and caches are still warm.
  std::vector<Waiter*> idle;
  std::size_t live = 0;
  bool closed = false;
};

namespace {

using Waiter = WorkerPool::State::Waiter;

void name_this_thread(const std::string& name) { pthread_setname_np(pthread_self(), name.c_str()); }

void run_one(const std::function<void()>& job) {
  try {
    job();
  } catch (...) {
    // The job answers for its own failures; the thread goes on to the next.
  }
}

// The next job handed over, or none when this thread is to end.
std::function<void()> next_job(WorkerPool::State& state, Waiter& waiter) {
  name_this_thread(state.idle_name);
  {
    std::lock_guard lock(state.mutex);
    if (state.closed || state.idle.size() >= state.kept) {
      --state.live;
      return nullptr;
    }
    state.idle.push_back(&waiter);
  }
  std::function<void()> job = waiter.wait();
  waiter.job = nullptr;
  if (!job) {
    std::lock_guard lock(state.mutex);
    --state.live;
  }
  return job;
}

void work(std::shared_ptr<WorkerPool::State> state, std::function<void()> job) {
  Waiter waiter;
  while (job) {
    name_this_thread(state->busy_name);
    run_one(job);
    job = nullptr;  // what it holds goes before the thread waits
    job = next_job(*state, waiter);
  }
}

}  // namespace

WorkerPool::WorkerPool(std::string busy_name, std::string idle_name, std::size_t kept)
    : state_(std::make_shared<State>(std::move(busy_name), std::move(idle_name), kept)) {}

WorkerPool::~WorkerPool() {
  std::vector<Waiter*> waiting;
  {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    waiting.swap(state_->idle);
  }
  // Each wakes with no job and ends; none is waiting once this returns.
  for (Waiter* waiter : waiting) waiter->hand(nullptr);
}

void WorkerPool::run(std::function<void()> job) {
  Waiter* waiter = nullptr;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->idle.empty()) {
      waiter = state_->idle.back();
      state_->idle.pop_back();
    } else {
      ++state_->live;
    }
  }
  if (waiter != nullptr) {
    // The waiter is off the list: nobody else touches its place until it wakes.
    waiter->hand(std::move(job));
    return;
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
  return state_->idle.size();
}

std::size_t WorkerPool::threads() const {
  std::lock_guard lock(state_->mutex);
  return state_->live;
}

}  // namespace corvale::worker_pool
