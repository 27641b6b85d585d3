/*
 * Fetches the release on the channel, compares it with the running version and keeps the answer
 * for status(), available() and on_channel(). check_now() does the work for direct callers, for
 * the polling thread of start() and for the one-off thread of check_if_stale(). mutex_ guards the
 * URL and results; threads_mutex_ guards the two thread handles. Neither thread's own code takes
 * threads_mutex_, so stop() can join them while holding it.
 */
#include "app/host/update_checker.h"

#include <pthread.h>

#include <random>

#include "app/base/log.h"
#include "app/settings/config_vendor.h"

namespace corvale::updates {
using host::Release;

namespace {

void name_this_thread(const char* name) { ::pthread_setname_np(::pthread_self(), name); }

// A factor from 0.8 to 1.2 spreads the checks of many installs over time. Each thread has its own
// generator, so no lock is needed.
double random_jitter() {
  static thread_local std::mt19937 generator{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.8, 1.2)(generator);
}

Json version_or_null(const std::optional<Release>& release) { return release ? Json(release->version) : Json(nullptr); }

}  // namespace

// clock_ is chosen from options_, so options_ must be declared before it in the class: members
// initialise in declaration order. A clock passed in must outlive the checker.
UpdateChecker::UpdateChecker(std::string manifest_url, std::string current_version, bool enabled,
                             CheckerOptions options)
    : current_version_(std::move(current_version)),
      enabled_(enabled),
      options_(std::move(options)),
      clock_(options_.clock != nullptr ? *options_.clock : system_clock()),
      manifest_url_(std::move(manifest_url)) {}

UpdateChecker::~UpdateChecker() { stop(); }

std::string UpdateChecker::manifest_url() const {
  std::lock_guard lock(mutex_);
  return manifest_url_;
}

void UpdateChecker::set_manifest_url(std::string url) {
  std::lock_guard lock(mutex_);
  manifest_url_ = std::move(url);
}

std::optional<Release> UpdateChecker::available() const {
  std::lock_guard lock(mutex_);
  return newer_;
}

std::optional<Release> UpdateChecker::on_channel() const {
  std::lock_guard lock(mutex_);
  return channel_;
}

std::optional<Release> UpdateChecker::check_now() {
  if (!enabled_) return std::nullopt;
  const std::string url = manifest_url();
  std::optional<Release> fetched = options_.fetch ? options_.fetch(url) : fetch(url, {.clock = &clock_});
  std::optional<Release> newer;
  // When the fetch returns nothing, both stored releases are cleared and the check still counts as
  // done. A fetch that throws leaves the earlier results as they were.
  if (fetched && is_newer(fetched->version, current_version_)) newer = fetched;
  {
    // All four fields change under one lock, so a reader never pairs a new channel release with an
    // old verdict.
    std::lock_guard lock(mutex_);
    channel_ = fetched;
    newer_ = newer;
    checked_at_ = clock_.wall();
    checked_ = true;
  }
  if (newer) log::named<"updates">()->info("version {} is available", newer->version);
  return newer;
}

void UpdateChecker::check_if_stale(double max_age_s) {
  {
    std::lock_guard lock(mutex_);
    // With a maximum age of 3600 and a check at 1000, a call at 2800 returns here, while one at
    // 4600 goes on.
    if (checked_ && clock_.wall() - checked_at_ < max_age_s) return;
  }
  // The exchange lets one caller through while a check runs. Enabled is tested first, because a
  // disabled checker would set the flag with no thread to clear it.
  if (!enabled_ || one_off_running_.exchange(true)) return;
  std::lock_guard threads(threads_mutex_);
  if (one_off_.joinable()) one_off_.join();  // the last one-off has ended: the flag said so
  one_off_ = std::jthread([this](std::stop_token) {
    name_this_thread("update-check");
    try {
      check_now();
    } catch (const std::exception& failure) {
      log::named<"updates">()->debug("update check failed: {}", failure.what());
    }
    // Reached after a failure too; a flag left set would block every later one-off.
    one_off_running_ = false;
  });
}

void UpdateChecker::start() {
  if (!enabled_) return;
  std::lock_guard threads(threads_mutex_);
  if (poll_.joinable()) return;
  poll_ = std::jthread([this](std::stop_token stop) { poll(stop); });
}

void UpdateChecker::poll(std::stop_token stop) {
  name_this_thread("updates");
  if (!clock_.sleep_for(FIRST_CHECK_DELAY_S, stop)) return;
  while (!stop.stop_requested()) {
    try {
      check_now();
    } catch (const std::exception& failure) {
      log::named<"updates">()->debug("update check failed: {}", failure.what());
    }
    const double factor = options_.jitter ? options_.jitter() : random_jitter();
    if (!clock_.sleep_for(CHECK_INTERVAL_S * factor, stop)) return;
  }
}

void UpdateChecker::stop() {
  std::lock_guard threads(threads_mutex_);
  // Harmless on a thread that was never started. The one-off ignores stop requests, so its join
  // waits for the check to finish.
  poll_.request_stop();
  if (poll_.joinable()) poll_.join();
  if (one_off_.joinable()) one_off_.join();
}

Json UpdateChecker::status() const {
  std::optional<Release> newer;
  std::optional<Release> channel;
  double checked_at = 0.0;
  {
    // Copies are taken and the lock released, because manifest_url() below locks the same mutex.
    std::lock_guard lock(mutex_);
    newer = newer_;
    channel = channel_;
    checked_at = checked_at_;
  }
  const Install& install = options_.install;
  const bool packaged_linux = is_packaged_linux(install);
  bool can_package_install = false;
  if (newer) {
    // A bridge-managed install needs no package link. Otherwise packaged Linux needs a deb URL,
    // and other packaged installs need both a pkg URL and its SHA-256.
    can_package_install =
        install.bridge_managed ||
        (is_packaged(install) &&
         (packaged_linux ? !newer->deb_url.empty() : !newer->pkg_url.empty() && !newer->pkg_sha256.empty()));
  }
  Json status = Json::object();
  status["enabled"] = enabled_;
  status["current"] = current_version_;
  status["available"] = version_or_null(newer);
  status["url"] = newer ? Json(newer->notes_url.empty() ? newer->url : newer->notes_url) : Json(nullptr);
  status["signed"] = newer ? Json(newer->is_signed) : Json(nullptr);
  status["channelVersion"] = version_or_null(channel);
  status["checkedAt"] = checked_at;
  status["aheadOfChannel"] = channel.has_value() && is_newer(current_version_, channel->version);
  status["channelSchema"] = channel ? channel->schema : 0;
  status["canInstall"] = install.platform == config::Platform::Windows;
  status["isPackaged"] = is_packaged(install);
  status["canPackageInstall"] = can_package_install;
  status["bridgeManaged"] = install.bridge_managed;
  status["platformBuildPublished"] = platform_build_published(newer, install);
  status["debUrl"] = packaged_linux && newer && !newer->deb_url.empty() ? Json(newer->deb_url) : Json(nullptr);
  // A build without a release service of its own says so, rather than that a check failed (a
  // reader given in the options, as a test's fake vendor, is a release service).
  status["notInThisBuild"] = !options_.fetch && config::is_placeholder(manifest_url());
  return status;
}

}  // namespace corvale::updates
