// The services the routes and the server's loops reach beyond the store, as small interfaces
// gathered in Services. Where the program runs every slot holds the real one: serve's
// build_services() and build_maintenance() make most, the Server makes the alerts, scheduler,
// plan vault and mowing-direction keeper over its own parts. Tests fill the slots with the
// doubles of tests/fakes/. Every member must be safe from any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "app/alerts/alerts_engine.h"
#include "app/alerts/notify.h"
#include "app/alerts/notify_channels.h"
#include "app/base/clock.h"
#include "app/base/errors.h"
#include "app/base/json.h"
#include "app/insight/hostsleep.h"
#include "app/settings/config_live.h"
#include "app/store/record_store.h"
#include "app/yard/map_editor.h"

namespace corvale::updates {
class UpdateChecker;  // app/host/update_checker.h
}

namespace corvale::weather_feed {
class WeatherFeed;  // app/yard/weather_feed.h
}

namespace corvale::services {

inline constexpr std::string_view NOT_SIGNED_IN = "Not signed in to a Yarbo account.";

// A map-editing session call that failed; what() is the reason.
class MapEditingError : public Error {
 public:
  using Error::Error;
  std::string_view kind() const noexcept override { return "map_editing_error"; }
};

// The yard's own (the fault-code memo, the aerial frames and photos) are in
// app/yard/pending_services.h; its map and plan reads are yard_map::RobotAsk.

// The alert loop, host-gap accounting, the notifier, and what the alert routes read and change:
// the engine of each watched robot, the owner's channels and the pages' banner.
class Alerts {
 public:
  using Engine = std::shared_ptr<alerts::AlertEngine>;
  // (serial, engine) in serial order.
  using Engines = std::vector<std::pair<std::string, Engine>>;

  virtual ~Alerts() = default;
  // Starts the "alerts" thread.
  virtual void start() = 0;
  // Replaces the shared notifier with one built from the settings now and answers it; what
  // the old one still had waiting moves over.
  virtual std::shared_ptr<notify::Notifier> rebuild_notifier() = 0;
  // Accounts for a stretch this computer was not recording (called on the sleep watcher's
  // thread; must not block for long).
  virtual void on_host_gap(const hostsleep::Gap& gap) = 0;
  // Sends one notice through the owner's notification channels; never throws.
  virtual void notify(const std::string& title, const std::string& body, const std::string& severity) = 0;
  // Puts one notice on the pages' banner; never throws.
  virtual void show_on_page(const std::string& title, const std::string& body, const std::string& severity) = 0;
  virtual void stop() = 0;

  // A copy of the engine table.
  virtual Engines engines() = 0;
  // The serial's engine, made on first use from the settings; null stands for no alerts.
  virtual Engine engine_for(const std::string& serial) = 0;
  // The robots alerts are about ({""} when none is known).
  virtual std::vector<std::string> watched_serials() = 0;
  // What an alert calls the machine.
  virtual std::string robot_name(const std::string& serial) = 0;
  // The pages' banner channel.
  virtual std::shared_ptr<notify::ScreenChannel> screen() = 0;
  // The owner's channels as they are now.
  virtual std::shared_ptr<notify::Notifier> notifier() = 0;
  // A channel announced broken, as an alert of no robot (to_dict), shown beside the robots'
  // alerts until the channel delivers again; once per breakage.
  virtual std::vector<Json> channel_notices() = 0;
  // Acknowledges the notice of `key` (every notice when absent); the number acknowledged.
  virtual int acknowledge_notices(const std::optional<std::string>& key) = 0;
  // The end of the last host sleep that lost time, else the service's start.
  virtual double host_awake_since() = 0;
  // Whether the host should be kept awake now.
  virtual bool wake_lock_wanted() = 0;
};

// The scheduler loop, the seasonal fall-cleanup loop, stand-down of a chain.
class Scheduler {
 public:
  virtual ~Scheduler() = default;
  // Loads the state file and starts the "scheduler" and "fall-cleanup" threads.
  virtual void start() = 0;
  virtual void stop() = 0;
  // Before an owner's release, dock or pause (`why`, the action's name): drops the serial's run
  // parked waiting to resume, tells the owner and saves the state; a run in progress is left
  // alone. Never throws.
  virtual void stand_down(const std::string& serial, const std::string& why) = 0;
  // The name of the program of the serial's run in flight ("" when the program is gone or
  // unnamed); absent when no run is in flight.
  virtual std::optional<std::string> active_program(const std::string& serial) = 0;
};

// The local copies of the robot's plan lists.
class PlanVault {
 public:
  virtual ~PlanVault() = default;
  // Keeps a snapshot of the serial's freshly read plan list when it changed; never throws.
  virtual void record(const std::string& serial, const Json& plans) = 0;
};

// The mowing-direction keeper: brings the robot's stripe directions up to date before a plan
// starts, so the robot mows the direction due next, and answers the scheduler page's card.
// Nothing here throws: failures come back inside the answers.
class MowingDirection {
 public:
  virtual ~MowingDirection() = default;
  // `reason` goes to the log ("manual start of plan 7"). {"blocked": why}, {"error"} or the
  // pass report; a plan starts with the directions the robot has whatever this answers.
  virtual Json sync(const std::string& serial, const std::string& reason) = 0;
  // The recorded angles written back: {"skipped"}, {"error"} or {"areas", "restored",
  // "failed", "ok"}.
  virtual Json restore(const std::string& serial) = 0;
  // Every zone's stripe direction as the robot holds it, or {"error"}.
  virtual Json survey(const std::string& serial) = 0;
  // The robot's steps of each alert pass: the withdrawal restore, the master-zone completion
  // check and the shadow establish.
  virtual void alert_pass(const std::string& serial) = 0;
};

// The retention and auto-update loops, the download sweep, the bridge-binary tidy.
class Maintenance {
 public:
  virtual ~Maintenance() = default;
  // Starts "retention" and "auto-update"; `wake` is the retention loop's early wake.
  virtual void start() = 0;
  virtual void wake_retention() = 0;
  virtual void sweep_downloads(const std::filesystem::path& updates_folder) = 0;
  virtual void prune_bridge_binaries() = 0;
  virtual void stop() = 0;
  // The newest failure of an unattended update (the usage report's `update_blocked`), or absent.
  virtual std::optional<std::string> auto_update_failure() = 0;
  // The owner pressed install: a release the root-side updater refused may be taken unattended
  // again. The owner's install routes call it.
  virtual void owner_pressed_install() = 0;
};

// What the Home Assistant bridge is doing: whether it runs, whether its connection to the broker
// is up, when it last published the robot's state (wall time) and the last failure, such as a
// start that failed ("Address already in use") or a broker that refused the login.
struct BridgeState {
  bool running = false;
  bool broker_reachable = false;
  std::optional<double> last_publish;
  std::optional<std::string> last_error;
};

// The Home Assistant bridge and the LAN advertisement.
class HomeBridge {
 public:
  virtual ~HomeBridge() = default;
  // What the bridge is started from, handed over once the store is open (the services are
  // built before it): the live settings, the store and the data directory; all outlive it.
  virtual void attach(config::LiveSettings& settings, storage::RecordStore& store,
                      const std::filesystem::path& data_dir) = 0;
  // The LAN advertisement of the configured web port.
  virtual void advertise(int port, std::string_view version) = 0;
  // Brings the bridge in line with the live settings, at start-up and after every settings
  // save: started when `ha_enabled` is on and it is not running, stopped when it is off, started
  // again when the broker it runs on changed. A failed start is logged and kept for state(),
  // and leaves the bridge off. True while the bridge runs.
  virtual bool follow_settings() = 0;
  virtual BridgeState state() const = 0;
  // Stops the bridge and the advertisement.
  virtual void stop() = 0;
};

// What the usage reporter reads from the service.
struct UsageSource {
  std::function<Json()> payload;     // the report as it would go now
  std::function<bool()> consent;     // whether a report may go now
  std::function<std::string()> url;  // where it goes (the setting, else the default)
};

// The release checker, the usage reporter and the package-install result.
class Updates {
 public:
  virtual ~Updates() = default;
  // Starts the "updates" thread.
  virtual void start(const std::string& manifest_url, bool enabled) = 0;
  // Starts the "usage" thread: a report two minutes after start, then daily.
  virtual void start_usage(UsageSource usage) = 0;
  // After a settings save: the reporter switched on, pointed at its URL again and started
  // when it is not running.
  virtual void resume_usage() = 0;
  // Exactly what the usage reporter would send now.
  virtual Json usage_preview() = 0;
  // {enabled, lastSent, configured} of the usage reporter.
  virtual Json usage_status() = 0;
  virtual void check_if_stale() = 0;
  // After a settings save: when the channel's manifest address moved, checks there at once
  // (without waiting). `channel` names it in the log, with " after <why>" when a reason is given.
  virtual void follow_channel(const std::string& manifest_url, const std::string& channel,
                              const std::string& why = "") = 0;
  // The `update` record of /api/status.
  virtual Json status() = 0;
  // The last root-side package install result, or absent.
  virtual std::optional<Json> last_install(const std::filesystem::path& data_dir) = 0;
  // The release checker once it was made, else null (the update actions check and install
  // through it).
  virtual updates::UpdateChecker* checker() = 0;
  virtual void stop() = 0;
};

// The per-box trusted certificate, its status and the address report.
class Certificates {
 public:
  virtual ~Certificates() = default;
  // The box's permanent secure name.
  virtual std::string box_fqdn(std::string_view install_id) = 0;
  // Whether the per-box trusted pair is in the folder and loads.
  virtual bool has_trusted_cert(const std::filesystem::path& tls_dir) = 0;
  // Whether the trusted certificate must be issued again.
  virtual bool needs_refresh(const std::filesystem::path& tls_dir, std::string_view install_id) = 0;
  // Fetches a fresh trusted pair into the folder; true on success. Never throws.
  virtual bool fetch(const std::filesystem::path& tls_dir, std::string_view install_id) = 0;
  // Reports the box's address; true when the endpoint took it. Never throws.
  virtual bool report_ip(std::string_view install_id, std::string_view ip) = 0;
  // The `secure` record of /api/status, or absent.
  virtual std::optional<Json> status(const std::filesystem::path& tls_dir, std::string_view install_id) = 0;
  // Whether this build has the issuer and the address endpoint at all; without them the
  // trusted certificate's loops never start.
  virtual bool available() = 0;
};

// Host sleep watch, wake lock, data-directory lock-down, network profile.
class HostWatch {
 public:
  virtual ~HostWatch() = default;
  // Restricts the data directory to the service account: (ok, how).
  virtual std::pair<bool, std::string> secure_directory(const std::filesystem::path& directory) = 0;
  // Starts the "sleepwatch" and "wakelock" threads; `wake_lock_wanted` says whether to hold
  // the lock, `on_gap` hears of each gap the watcher finds (on its thread).
  virtual void start(std::function<bool()> wake_lock_wanted, std::function<void(const hostsleep::Gap&)> on_gap) = 0;
  // The wake lock's state record, or absent.
  virtual std::optional<Json> wake_lock_state() = 0;
  // The connected networks Windows marks Public, never waiting; empty: nothing to say.
  virtual std::vector<std::string> public_networks() = 0;
  virtual void stop() = 0;
};

// Rain per local day ("YYYY-MM-DD" to inches), and whether weather data is available at all.
struct RainHistory {
  std::map<std::string, double> by_day;
  bool available = false;
};

// The weather loop and what the scheduler reads of the weather.
class Weather {
 public:
  virtual ~Weather() = default;
  // Starts the "weather" thread, which passes `feed` once at once and then every minute on
  // `clock`; both must outlive stop().
  virtual void start(weather_feed::WeatherFeed& feed, Clock& clock) = 0;
  virtual void stop() = 0;
  // Whether the settings switch a weather source on.
  virtual bool source_on() = 0;
  // The rain of the last `days_back` days before `now` (epoch seconds) from the source on;
  // not available without a source or when it cannot be read. Never throws.
  virtual RainHistory recent_rain(double now, int days_back) = 0;
};

// The one way to the robot's map: the process's map-editor session, signed in with the maker's
// account as the settings hold it at each call. Every route and loop that reads or changes the
// robot's map goes through here, so none of them reads the account itself.
class MapEditing {
 public:
  virtual ~MapEditing() = default;
  // Drops the map-editor connection (sign-in and sign-out).
  virtual void reset() = 0;
  // Runs `work` on the session's editor for `serial` (empty: the account's first robot) under
  // the session's lock. Without a whole stored account MapEditingError NOT_SIGNED_IN, before
  // the lock; the editor's own failures pass through. The session may run the work a second
  // time on a fresh link when the first failed on the link before any write.
  virtual void call(const std::string& serial, const map_editor::Work& work) = 0;
  // The session's lock: every robot-map write holds it; the stand-down takes it so none is
  // cut in half.
  virtual std::mutex& session_lock() = 0;

  // call() for work with an answer: what its last run returned.
  template <typename Fn>
  std::invoke_result_t<Fn&, terrasculpt::Editor&> ask(const std::string& serial, Fn&& fn) {
    using Answer = std::invoke_result_t<Fn&, terrasculpt::Editor&>;
    if constexpr (std::is_void_v<Answer>) {
      call(serial, [&fn](terrasculpt::Editor& editor) { fn(editor); });
    } else {
      std::optional<Answer> answer;
      call(serial, [&](terrasculpt::Editor& editor) { answer.emplace(fn(editor)); });
      if (!answer) throw MapEditingError("The map editor ran nothing.");
      return *std::move(answer);
    }
  }
};

// Owns one of each; see the top of this file for who fills which slot.
struct Services {
  std::unique_ptr<Alerts> alerts;
  std::unique_ptr<Scheduler> scheduler;
  std::unique_ptr<MowingDirection> mowing_direction;
  std::unique_ptr<Maintenance> maintenance;
  std::unique_ptr<HomeBridge> home_bridge;
  std::unique_ptr<Updates> updates;
  std::unique_ptr<Certificates> certificates;
  std::unique_ptr<HostWatch> host_watch;
  std::unique_ptr<Weather> weather;
  std::unique_ptr<PlanVault> plan_vault;
  std::unique_ptr<MapEditing> map_editing;
};

}  // namespace corvale::services
