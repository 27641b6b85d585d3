/*
 * Owns the sleep watcher and the wake lock, both made by start() and guarded by mutex_. The
 * directory and network checks touch no member and so take no lock.
 */
#include "app/service/host_watch.h"

#include "app/host/hardening.h"
#include "app/host/netprofile.h"

namespace corvale::host_watch {

HostWatch::HostWatch(Clock& clock) : clock_(clock) {}

HostWatch::~HostWatch() { stop(); }

std::pair<bool, std::string> HostWatch::secure_directory(const std::filesystem::path& directory) {
  return hardening::secure_directory(directory, hardening::this_machine());
}

void HostWatch::start(std::function<bool()> wake_lock_wanted, std::function<void(const hostsleep::Gap&)> on_gap) {
  std::lock_guard lock(mutex_);
  // Each part is made only when its pointer is null. stop() leaves the pointers set, so a start()
  // after stop() does not run them again.
  if (!sleep_watcher_) {
    sleep_watcher_ = std::make_unique<hostsleep::SleepWatcher>(std::move(on_gap), clock_);
    sleep_watcher_->start();
  }
  if (!wake_lock_) {
    wake_lock_ = std::make_unique<wakelock::WakeLock>(
        std::move(wake_lock_wanted), wakelock::make_backend(), [] { return wakelock::on_mains(); }, clock_);
    wake_lock_->start();
  }
}

std::optional<Json> HostWatch::wake_lock_state() {
  std::lock_guard lock(mutex_);
  // Empty until start() has made the wake lock; after stop() the stopped lock is still asked for
  // its state.
  if (!wake_lock_) return std::nullopt;
  return wake_lock_->state();
}

std::vector<std::string> HostWatch::public_networks() { return netprofile::public_networks(); }

void HostWatch::stop() {
  std::lock_guard lock(mutex_);
  if (wake_lock_) wake_lock_->stop();
  if (sleep_watcher_) sleep_watcher_->stop();
}

}  // namespace corvale::host_watch
