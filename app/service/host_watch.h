// The service's watch over the machine it runs on: the data directory kept to the service
// account, the sleep watcher that reports gaps in recording, the wake lock held while
// recording on mains power, and the Windows network-category check. Built before the store
// opens; start() hands it what it needs then. Safe from any thread.
#pragma once

#include <memory>
#include <mutex>

#include "app/base/clock.h"
#include "app/host/sleep_watcher.h"
#include "app/host/wakelock.h"
#include "app/web/services.h"

namespace corvale::host_watch {

class HostWatch final : public services::HostWatch {
 public:
  explicit HostWatch(Clock& clock = system_clock());
  ~HostWatch() override;
  HostWatch(const HostWatch&) = delete;
  HostWatch& operator=(const HostWatch&) = delete;

  std::pair<bool, std::string> secure_directory(const std::filesystem::path& directory) override;
  // Starts the watcher and the wake lock once; later calls do nothing.
  void start(std::function<bool()> wake_lock_wanted, std::function<void(const hostsleep::Gap&)> on_gap) override;
  std::optional<Json> wake_lock_state() override;
  std::vector<std::string> public_networks() override;
  void stop() override;

 private:
  Clock& clock_;
  std::mutex mutex_;
  std::unique_ptr<hostsleep::SleepWatcher> sleep_watcher_;
  std::unique_ptr<wakelock::WakeLock> wake_lock_;
};

}  // namespace corvale::host_watch
