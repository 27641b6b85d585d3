// The service's services::Maintenance: the "retention" thread (a sweep at once, then one every
// 6 h, or sooner when a settings save changing a retention window wakes it) and the
// "auto-update" thread (a pass every 900 s). Both read a fresh load of config.json each pass,
// never the live record, so a switch turned off takes effect without a restart. Everything it
// is given must outlive stop(); safe from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "app/base/worker.h"
#include "app/service/auto_update.h"
#include "app/service/retention_sweep.h"
#include "app/settings/config.h"
#include "app/web/services.h"

namespace corvale::maintenance {

inline constexpr double RETENTION_EVERY_S = 21600.0;

struct Parts {
  retention_sweep::Parts sweep;
  auto_update::Parts updates;
  // A fresh load of the settings file; default config::load().
  std::function<config::Settings()> load_settings = nullptr;
};

class MaintenanceService final : public services::Maintenance {
 public:
  explicit MaintenanceService(Parts parts);
  ~MaintenanceService() override;
  MaintenanceService(const MaintenanceService&) = delete;
  MaintenanceService& operator=(const MaintenanceService&) = delete;

  // Starts both threads; a second call does nothing.
  void start() override;
  // The retention thread sweeps again as soon as it is free; a wake during a sweep is kept.
  void wake_retention() override;
  // Ends and joins both threads; a sweep under way finishes its current store call first.
  void stop() override;
  // Deletes the package and part files left in the updates folder; a failure is logged.
  void sweep_downloads(const std::filesystem::path& updates_folder) override;
  // Deletes the bridge's superseded builds; a failure is logged.
  void prune_bridge_binaries() override;
  std::optional<std::string> auto_update_failure() override;
  void owner_pressed_install() override;

  // Sweeps finished since start (tests wait on it).
  std::uint64_t sweeps() const { return sweeps_.load(); }

 private:
  void retention_loop(std::stop_token stop);
  void auto_update_loop(std::stop_token stop);
  // Waits up to `seconds` or until woken or stopped; clears the wake.
  void wait_for_wake(double seconds, std::stop_token stop);
  config::Settings load() const;

  Parts parts_;
  auto_update::AutoUpdate updates_;
  retention_sweep::CompactionMemo memo_;
  std::atomic<std::uint64_t> sweeps_{0};
  std::mutex wake_mutex_;
  bool woken_ = false;
  std::optional<std::stop_source> waiting_;  // the wait in progress, when one is
  std::mutex threads_mutex_;
  Worker retention_;
  Worker auto_update_;
};

}  // namespace corvale::maintenance
