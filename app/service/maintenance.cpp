/*
 * Runs two background threads, one sweeping old records and one making update passes, each loading
 * the settings afresh per round. wake_retention() cuts the retention wait short through woken_ and
 * waiting_, which wake_mutex_ guards; threads_mutex_ covers starting and joining. The remaining
 * calls go straight to the update pass object or to file clean-ups whose failures are only logged.
 */
#include "app/service/maintenance.h"

#include "app/base/log.h"
#include "app/host/download.h"
#include "app/host/source_update.h"
#include "app/host/updates.h"
#include "app/settings/config_file.h"

namespace corvale::maintenance {

namespace {

auto logger() { return log::named<"maintenance">(); }

}  // namespace

MaintenanceService::MaintenanceService(Parts parts) : parts_(std::move(parts)), updates_(parts_.updates) {}

MaintenanceService::~MaintenanceService() { stop(); }

config::Settings MaintenanceService::load() const {
  return parts_.load_settings ? parts_.load_settings() : config::load();
}

void MaintenanceService::start() {
  std::lock_guard lock(threads_mutex_);
  // The retention thread stands for both, as the two are started together under this lock.
  if (retention_.started()) return;
  retention_ = Worker("retention", [this](std::stop_token stop) { retention_loop(stop); });
  auto_update_ = Worker("auto-update", [this](std::stop_token stop) { auto_update_loop(stop); });
}

void MaintenanceService::stop() {
  std::lock_guard lock(threads_mutex_);
  // Both are asked to stop before either is joined, so they wind down side by side. The loops
  // never take threads_mutex_, so joining under it cannot deadlock.
  retention_.request_stop();
  auto_update_.request_stop();
  if (retention_.started()) retention_.join();
  if (auto_update_.started()) auto_update_.join();
}

void MaintenanceService::wake_retention() {
  std::lock_guard lock(wake_mutex_);
  // The flag keeps a wake that arrives during a sweep, when there is no wait to end; several such
  // wakes merge into one further sweep.
  woken_ = true;
  if (waiting_) waiting_->request_stop();
}

void MaintenanceService::sweep_downloads(const std::filesystem::path& updates_folder) {
  try {
    download::sweep_downloads(updates_folder);
  } catch (const std::exception& failure) {
    logger()->debug("could not sweep old downloads: {}", failure.what());
  }
}

void MaintenanceService::prune_bridge_binaries() {
  try {
    source_update::prune_bridge_binaries(source_update::BRIDGE_KEEP, std::nullopt,
                                         updates::this_install().bridge_managed);
  } catch (const std::exception& failure) {
    logger()->debug("could not tidy old bridge binaries: {}", failure.what());
  }
}

std::optional<std::string> MaintenanceService::auto_update_failure() { return updates_.failure(); }

void MaintenanceService::owner_pressed_install() { updates_.owner_pressed_install(); }

void MaintenanceService::wait_for_wake(double seconds, std::stop_token stop) {
  std::stop_source wake;
  {
    std::lock_guard lock(wake_mutex_);
    if (woken_) {
      woken_ = false;
      return;
    }
    // Copies of a stop_source share one state, so a request through waiting_ also ends the sleep
    // on wake's token.
    waiting_ = wake;
  }
  {
    // If stop was already requested, the callback runs at once during construction, so the sleep
    // begins with its token already stopped.
    std::stop_callback ending(stop, [&wake] { wake.request_stop(); });
    parts_.sweep.clock.sleep_for(seconds, wake.get_token());
  }
  std::lock_guard lock(wake_mutex_);
  waiting_.reset();
  // The sweep that follows serves any wake from this wait; left set, the flag would cause a second
  // one straight after.
  woken_ = false;
}

void MaintenanceService::retention_loop(std::stop_token stop) {
  while (!stop.stop_requested()) {
    try {
      retention_sweep::sweep(load(), parts_.sweep, memo_, stop);
    } catch (const std::exception& failure) {
      logger()->error("retention sweep failed: {}", failure.what());
    }
    // Counts failed sweeps too, since the exception is caught above.
    ++sweeps_;
    wait_for_wake(RETENTION_EVERY_S, stop);
  }
}

// Sleeps before the first pass, so that pass comes 900 seconds after the start, while the first
// sweep runs at once.
void MaintenanceService::auto_update_loop(std::stop_token stop) {
  while (parts_.updates.clock.sleep_for(auto_update::PASS_INTERVAL_S, stop)) updates_.pass(load());
}

}  // namespace corvale::maintenance
