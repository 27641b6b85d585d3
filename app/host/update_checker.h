// The running service's release checker: polls the channel's manifest in the background about
// once a day, remembers what the last check found, and answers the `update` block of
// /api/status. At most one one-off check runs at a time, so status polls during a slow or
// unreachable release server wait for the running check instead of piling up. Safe from any
// thread; stop() (or the destructor) ends and joins its threads.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/base/clock.h"
#include "app/base/json.h"
#include "app/host/release.h"
#include "app/host/updates.h"

namespace corvale::updates {

inline constexpr double CHECK_INTERVAL_S = 86400.0;
inline constexpr double FIRST_CHECK_DELAY_S = 20.0;

struct CheckerOptions {
  // Reads one manifest; default: fetch() with its defaults.
  std::function<std::optional<host::Release>(const std::string& url)> fetch = nullptr;
  Clock* clock = nullptr;                    // default: the system clock
  Install install = this_install();          // what the status block reports
  std::function<double()> jitter = nullptr;  // a factor in [0.8, 1.2]; default: uniform random
};

class UpdateChecker {
 public:
  UpdateChecker(std::string manifest_url, std::string current_version, bool enabled = true,
                CheckerOptions options = {});
  ~UpdateChecker();
  UpdateChecker(const UpdateChecker&) = delete;
  UpdateChecker& operator=(const UpdateChecker&) = delete;

  // The address the next check reads; the server moves it when the channel in force changes.
  std::string manifest_url() const;
  void set_manifest_url(std::string url);
  const std::string& current_version() const { return current_version_; }
  bool enabled() const { return enabled_; }
  // The kind of install the status block reports.
  const Install& install() const { return options_.install; }

  // The release the last check found newer than the running version.
  std::optional<host::Release> available() const;
  // Whatever the channel offered at the last check, newer or older.
  std::optional<host::Release> on_channel() const;

  // Reads the manifest now; the newer release or none. A failed read clears both releases and
  // still counts as a check. Disabled: none, nothing changes.
  std::optional<host::Release> check_now();
  // Starts a one-off check ("update-check") when the last is older than `max_age_s` (or none
  // happened) and no one-off check is running; returns at once.
  void check_if_stale(double max_age_s = CHECK_INTERVAL_S);
  // The daily poll ("updates"): 20 s after start, then every 19.2 to 28.8 hours.
  void start();
  void stop();

  Json status() const;

 private:
  void poll(std::stop_token stop);

  std::string current_version_;
  bool enabled_;
  CheckerOptions options_;
  Clock& clock_;
  mutable std::mutex mutex_;
  std::string manifest_url_;
  std::optional<host::Release> newer_;
  std::optional<host::Release> channel_;
  double checked_at_ = 0.0;
  bool checked_ = false;
  std::atomic<bool> one_off_running_ = false;
  std::mutex threads_mutex_;
  std::jthread one_off_;
  std::jthread poll_;
};

}  // namespace corvale::updates
