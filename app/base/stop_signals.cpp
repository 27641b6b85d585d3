#include "app/base/stop_signals.h"

#include <unistd.h>

#include <atomic>

namespace corvale::stop_signals {
namespace {

// A lock-free atomic is safe to set from a signal handler.
std::atomic<bool> signalled{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void on_signal(int) { signalled.store(true, std::memory_order_relaxed); }

}  // namespace

bool on_main_thread() { return gettid() == getpid(); }

StopSignals::StopSignals(std::initializer_list<int> signals) {
  if (!on_main_thread()) return;
  signalled.store(false);
  struct sigaction action = {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  // Other threads' reads and writes go on rather than fail with EINTR.
  action.sa_flags = SA_RESTART;
  for (int signal : signals) {
    struct sigaction previous = {};
    if (sigaction(signal, &action, &previous) == 0) previous_.emplace_back(signal, previous);
  }
}

StopSignals::~StopSignals() {
  for (auto it = previous_.rbegin(); it != previous_.rend(); ++it) sigaction(it->first, &it->second, nullptr);
}

bool StopSignals::requested() const { return installed() && signalled.load(std::memory_order_relaxed); }

}  // namespace corvale::stop_signals
