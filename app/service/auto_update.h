// The unattended update: every pass (the "auto-update" loop, every 900 s) installs the newer
// release the checker holds when the owner switched automatic installs on, this install can
// take one without the owner, and the robot is not working. Each install kind keeps the road of
// the owner's button: a Debian package asks the root-side updater through its request marker,
// a bridge install restarts, Windows downloads, hands the installer over and stands down; a
// source checkout never updates unattended. A release the root-side updater refused is not
// asked for again until a newer one appears or the owner presses install. Safe from any thread;
// passes run one at a time.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "app/base/clock.h"
#include "app/host/release.h"
#include "app/host/update_checker.h"
#include "app/host/updates.h"
#include "app/settings/config.h"
#include "app/store/record_store.h"
#include "pkgrenew/request_files.h"

namespace corvale::auto_update {

inline constexpr double PASS_INTERVAL_S = 900.0;
// A plan_state reading this recent tells whether a job runs.
inline constexpr double WORKING_WINDOW_S = 180.0;

// How this install takes a release unattended.
enum class Road { none, windows_installer, package_request, bridge_restart };
Road road_for(const updates::Install& install);

// The newest non-null plan_state of any robot within WORKING_WINDOW_S before `now` is 1 or 3
// (running or resuming). No reading means not working; a failing query counts as working.
bool robot_is_working(storage::RecordStore& store, double now);

// What a pass reaches; each is a seam tests replace.
struct Parts {
  storage::RecordStore& store;
  std::filesystem::path data_dir;
  Clock& clock;
  // The service's release checker; null before it is made (the pass then does nothing).
  std::function<updates::UpdateChecker*()> checker = nullptr;
  updates::Install install = updates::this_install();
  // The Windows road: the verified installer in the folder, its hand-off, the stand-down.
  std::function<std::filesystem::path(const host::Release&, const std::filesystem::path&)> download = nullptr;
  std::function<void(const std::filesystem::path& installer, const std::filesystem::path& data_dir)> hand_over = nullptr;
  std::function<void(const std::string& reason)> stand_down = nullptr;
  // The bridge road: a delayed restart; false when there is no restart command.
  std::function<bool()> restart_bridge = nullptr;
};

class AutoUpdate {
 public:
  explicit AutoUpdate(Parts parts);
  AutoUpdate(const AutoUpdate&) = delete;
  AutoUpdate& operator=(const AutoUpdate&) = delete;

  // One pass over a fresh load of the settings; never throws (a failure is logged and kept).
  void pass(const config::Settings& settings);
  // The newest failure of a pass, emptied by a pass that installs.
  std::optional<std::string> failure() const;
  // The owner pressed install: a held release may be asked for again.
  void owner_pressed_install();

 private:
  void install(const host::Release& release, Road road);
  std::optional<host::Release> release_to_install(updates::UpdateChecker& checker);
  bool held(const host::Release& release);

  Parts parts_;
  mutable std::mutex mutex_;
  std::mutex pass_mutex_;
  std::optional<std::string> failure_;
  // The version whose request marker this process wrote last, and when.
  std::optional<std::string> requested_version_;
  double requested_at_ = 0.0;
  // The version the root-side updater refused after that request.
  std::optional<std::string> held_version_;
};

}  // namespace corvale::auto_update
