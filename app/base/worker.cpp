/*
 * Runs a body on its own thread and then raises a flag under a mutex, waking those who wait with a
 * limit. Thread and owner share that flag through a shared_ptr, so it stays valid when the Worker
 * is moved.
 */
#include "app/base/worker.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>

namespace corvale {

Worker::Worker(std::string name, std::function<void(std::stop_token)> body) : done_(std::make_shared<Done>()) {
  thread_ = std::jthread([done = done_, name = std::move(name), body = std::move(body)](std::stop_token stop) {
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    body(stop);
    {
      std::lock_guard lock(done->mutex);
      done->done = true;
    }
    done->changed.notify_all();
  });
}

bool Worker::alive() const {
  if (!done_) return false;
  std::lock_guard lock(done_->mutex);
  return !done_->done;
}

bool Worker::wait_done(double seconds) const {
  // A worker that was never started has nothing to wait for and counts as done.
  if (!done_) return true;
  std::unique_lock lock(done_->mutex);
  auto limit = std::chrono::duration<double>(std::max(0.0, seconds));
  return done_->changed.wait_for(lock, limit, [&] { return done_->done; });
}

void Worker::join() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace corvale
