/*
 * Each job shares a done flag with its thread, which sets it once the body has returned; start()
 * uses the flag to pick out finished jobs and running() to count the others. The mutex guards the
 * list alone, and threads are joined outside it.
 */
#include "app/base/one_shots.h"

#include <pthread.h>

namespace corvale {

void OneShots::start(const std::string& name, std::function<void(std::stop_token)> body) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  // Declared before the lock, so it is destroyed after the mutex is released and its joins hold up
  // no other caller.
  std::list<Job> finished;
  std::lock_guard lock(mutex_);
  for (auto it = jobs_.begin(); it != jobs_.end();) {
    auto next = std::next(it);
    if (it->done->load()) finished.splice(finished.end(), jobs_, it);
    it = next;
  }
  std::string thread_name = name.substr(0, 15);
  jobs_.push_back(Job{done, std::jthread([done, thread_name, body = std::move(body)](std::stop_token stop) {
                        pthread_setname_np(pthread_self(), thread_name.c_str());
                        body(stop);
                        done->store(true);
                      })});
  // `finished` joins its threads here; each has returned from its body already.
}

std::size_t OneShots::running() const {
  std::lock_guard lock(mutex_);
  std::size_t count = 0;
  for (const Job& job : jobs_) count += job.done->load() ? 0 : 1;
  return count;
}

void OneShots::stop_all() {
  std::list<Job> jobs;
  {
    std::lock_guard lock(mutex_);
    jobs.swap(jobs_);
  }
  // All jobs are asked before the first join, so they wind down side by side.
  for (Job& job : jobs) job.thread.request_stop();
  // The list's destructor joins each thread.
}

}  // namespace corvale
