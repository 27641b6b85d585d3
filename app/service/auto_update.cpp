/*
 * Carries out one automatic update pass: find a newer release, choose how this install can take
 * it, wait while a robot works, then install. pass_mutex_ covers a whole pass, while mutex_ is
 * held only briefly around the failure text and the version fields, so failure() can answer during
 * a long download. The package road ends later than the pass that began it: install notes the
 * version and time of the request, and a following pass reads the outcome in held. Exceptions from
 * the steps end in pass, which keeps their text for failure().
 */
#include "app/service/auto_update.h"

#include <map>

#include "app/base/log.h"
#include "app/host/download.h"
#include "app/store/reads/job_state.h"

namespace corvale::auto_update {

namespace {

auto logger() { return log::named<"auto-update">(); }

constexpr std::int64_t PLAN_RUNNING = 1;
constexpr std::int64_t PLAN_RESUMING = 3;

}  // namespace

// The order matters: a bridge-managed install gets the bridge restart even on Windows, because
// that test comes before the platform's.
Road road_for(const updates::Install& install) {
  if (!updates::can_install_automatically(install)) return Road::none;
  if (install.bridge_managed) return Road::bridge_restart;
  if (install.platform == config::Platform::Windows) return Road::windows_installer;
  if (updates::is_packaged_linux(install)) return Road::package_request;
  return Road::none;
}

bool robot_is_working(storage::RecordStore& store, double now) {
  try {
    // Each robot's newest reading counts, so one robot parked does not hide another at work.
    std::map<std::string, std::int64_t> newest;
    // Each row overwrites the one before it for the same robot, so the rows must come in rising
    // time order. If one robot reads 1 then 0 and another reads 3, the answer is true because of
    // the second. A null plan_state counts as 0, and a robot with no reading in the window does
    // not hold the update back.
    for (const storage::Row& row : storage::reads::plan_states_since(store, now - WORKING_WINDOW_S)) {
      newest[std::string(row["who"].text().value_or(""))] = row["plan_state"].integer_or(0);
    }
    for (const auto& [serial, state] : newest) {
      if (state == PLAN_RUNNING || state == PLAN_RESUMING) return true;
    }
    return false;
  } catch (const std::exception& failure) {
    logger()->debug("could not tell whether the robot is working, so taking it as working: {}", failure.what());
    return true;
  }
}

AutoUpdate::AutoUpdate(Parts parts) : parts_(std::move(parts)) {}

std::optional<std::string> AutoUpdate::failure() const {
  std::lock_guard lock(mutex_);
  return failure_;
}

void AutoUpdate::owner_pressed_install() {
  std::lock_guard lock(mutex_);
  // Both fields go: clearing only the hold would let held() set it again from the result of the
  // earlier request.
  held_version_.reset();
  requested_version_.reset();
}

// Step 4: a fresh answer replaces the remembered one; a check that could not read the channel
// at all falls back to it, while one that read the channel and found nothing newer ends the pass.
std::optional<host::Release> AutoUpdate::release_to_install(updates::UpdateChecker& checker) {
  // With nothing remembered the pass ends here, without asking the channel.
  std::optional<host::Release> remembered = checker.available();
  if (!remembered) return std::nullopt;
  if (std::optional<host::Release> fresh = checker.check_now()) return fresh;
  if (checker.on_channel()) return std::nullopt;
  return remembered;
}

// A refusal the root-side updater wrote after this process's request holds that version: asking
// again every pass would have root download the same package to refuse it again.
bool AutoUpdate::held(const host::Release& release) {
  // Read before mutex_ is taken, so file access does not delay failure(). If reading fails, result
  // stays empty, and a pending request or an existing hold is left as it is.
  std::optional<pkgrenew::Result> result;
  try {
    result = pkgrenew::read_result(parts_.data_dir);
  } catch (const std::exception& failure) {
    logger()->debug("could not read the last update result: {}", failure.what());
  }
  std::lock_guard lock(mutex_);
  // A result older than the request belongs to an earlier one: for a request at 1000, a result at
  // 990 is ignored and one at 1005 is used. Success just ends the wait.
  if (requested_version_ && result && result->at >= requested_at_) {
    if (!result->ok) {
      held_version_ = requested_version_;
      failure_ = result->message;
    }
    requested_version_.reset();
  }
  // Only a newer release lifts the hold: with 1.4.0 held, an offer of 1.5.0 clears it and another
  // offer of 1.4.0 does not.
  if (held_version_ && updates::is_newer(release.version, *held_version_)) held_version_.reset();
  return held_version_.has_value();
}

void AutoUpdate::pass(const config::Settings& settings) {
  std::lock_guard one_at_a_time(pass_mutex_);
  try {
    if (settings.loaded_from_unreadable) {  // 2
      logger()->warn("auto-update: config.json could not be read, so this pass does not look for an update");
      return;
    }
    if (!settings.auto_update || !settings.check_for_updates) return;
    updates::UpdateChecker* checker = parts_.checker ? parts_.checker() : nullptr;
    if (!checker) return;
    std::optional<host::Release> release = release_to_install(*checker);  // 3, 4
    if (!release) return;
    const Road road = road_for(parts_.install);  // 5
    if (road == Road::none) return;
    if (road == Road::package_request && held(*release)) {
      logger()->debug("auto-update: holding {}, which the update service refused", release->version);
      return;
    }
    // Asked after the channel check, so time spent on the network does not age the answer.
    if (robot_is_working(parts_.store, parts_.clock.wall())) {  // 6
      logger()->debug("auto-update: holding, the robot is working");
      return;
    }
    logger()->info("auto-update: installing {}", release->version);  // 7
    install(*release, road);
  } catch (const std::exception& failure) {  // 8
    logger()->warn("auto-update pass failed: {}", failure.what());
    std::lock_guard lock(mutex_);
    failure_ = failure.what();
  }
}

void AutoUpdate::install(const host::Release& release, Road road) {
  // The owner's install button takes the same lock: never two downloads of one file at once.
  std::lock_guard update(download::update_lock());
  switch (road) {
    case Road::package_request: {
      pkgrenew::request_update(parts_.data_dir);
      std::lock_guard lock(mutex_);
      // Noted only once the request has gone out; if request_update throws, no request is pending
      // and the next pass may try again.
      requested_version_ = release.version;
      requested_at_ = parts_.clock.wall();
      failure_.reset();
      return;
    }
    case Road::bridge_restart: {
      // A missing restart function and one that returns false end alike, in the error that pass
      // records.
      if (!parts_.restart_bridge || !parts_.restart_bridge()) {
        throw host::UpdateError("this install has no restart command, so it cannot take the update by itself");
      }
      std::lock_guard lock(mutex_);
      failure_.reset();
      return;
    }
    case Road::windows_installer: {
      const std::filesystem::path installer = parts_.download(release, parts_.data_dir / "updates");
      parts_.hand_over(installer, parts_.data_dir);
      {
        // The inner scope releases mutex_ before stand_down runs, so that call may use failure()
        // without a deadlock. stand_down comes last: a failed download or hand-over throws first
        // and it is not called.
        std::lock_guard lock(mutex_);
        failure_.reset();
      }
      parts_.stand_down("taking an update");
      return;
    }
    case Road::none:
      return;
  }
}

}  // namespace corvale::auto_update
