// The alert loop of a running server: one AlertEngine per watched robot (made on first use, its
// state file in the data directory's alerts/ folder), the thread "alerts" that builds each
// robot's alert state every 20 s and hands what just started to the pages' banner and the
// owner's channels, the stop of a robot that left its map, firmware notices, the notice of a
// channel that stopped delivering (an alert of no robot, listed beside the robots' own until
// the channel delivers again), the bookkeeping of deliveries that waited for the internet, and
// the reaction to a host sleep. What Parts names must outlive the loop; the destructor stops
// the thread. Safe from any thread; the waiting table and the firmware counter belong to the
// alert thread alone.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/alerts/boundary.h"
#include "app/alerts/notify.h"
#include "app/alerts/notify_channels.h"
#include "app/base/clock.h"
#include "app/base/json.h"
#include "app/base/worker.h"
#include "app/insight/firmware.h"
#include "app/robot/control_fleet.h"
#include "app/settings/config_live.h"
#include "app/store/storage.h"
#include "app/web/services.h"

namespace corvale::alert_loop {

inline constexpr double FIRST_PASS_S = 45.0;
inline constexpr double PASS_S = 20.0;
inline constexpr int FIRMWARE_EVERY = 15;
inline constexpr double ZONES_KEEP_S = 300.0;
inline constexpr std::string_view ALERTS_FOLDER = "alerts";
inline constexpr std::string_view TITLE_JOIN = " \u2014 ";
inline constexpr std::string_view STOPPED_TITLE = "Robot stopped automatically";
inline constexpr std::string_view STOPPED_TEXT =
    "It went past the edge of its map, so Corvale stopped it. It will stay put until somebody starts it again.";
inline constexpr std::string_view STOP_SENT_TITLE = "Stop sent to the robot";
inline constexpr std::string_view STOP_SENT_TEXT =
    "It went past the edge of its map. Corvale sent a stop, but it may not have taken: check on the robot now.";
// A broken channel's notice is an alert keyed by this and the channel's name ("undelivered_email").
inline constexpr std::string_view NOTICE_KEY = "undelivered_";

// The state file's name for a serial: letters and digits kept, anything else "-", "default"
// for the empty serial, then ".json".
std::string state_file_name(const std::string& serial);
// "{label}: now {new} (first time this module has been attached)" or "{label}: {old} → {new}",
// joined by "; ", with the advice for a first attachment; empty when nothing changed.
std::string firmware_detail(const std::vector<firmware::Change>& changes);

// What the loop reaches beyond the store, the settings and the fleet; each may be called from
// the alert thread and request threads alike, and each may be left empty.
struct Hooks {
  std::function<std::vector<std::string>()> watched_serials;
  std::function<std::string(const std::string& serial)> robot_name;
  // "missing", "refused" or absent (the serial's recorder stopped on the maker's refusal).
  std::function<std::optional<std::string>(const std::string& serial)> sign_in_problem;
  // The program of the serial's run in flight ("" when gone), absent without one.
  std::function<std::optional<std::string>(const std::string& serial)> active_program;
  // Whether any recorder runs now.
  std::function<bool()> recording;
  // The session id of the first running recorder, or absent.
  std::function<std::optional<std::int64_t>()> recording_session;
  // Gives the coverage grids in memory the host's lost time, read afresh from the store.
  std::function<void()> coverage_gap;
  // The mowing-direction steps of one robot's pass (skipped after a handover).
  std::function<void(const std::string& serial)> mowing_direction;
  // Whether this host reaches the internet (null: a DNS lookup); for the notifier.
  notify::Notifier::OnlineCheck online;
  // Hands one alert mail to the owner's SMTP server (null: smtp_client::send).
  notify::EmailChannel::Sender mail;
};

struct Parts {
  config::LiveSettings& settings;
  storage::Storage& store;
  std::filesystem::path data_dir;
  Clock& clock;
  // The control fleet's links; null: an off-map robot cannot be stopped.
  control::Links* fleet = nullptr;
  Hooks hooks;
};

class AlertLoop final : public services::Alerts {
 public:
  explicit AlertLoop(Parts parts);
  ~AlertLoop() override;
  AlertLoop(const AlertLoop&) = delete;
  AlertLoop& operator=(const AlertLoop&) = delete;

  void start() override;
  void stop() override;
  std::shared_ptr<notify::Notifier> rebuild_notifier() override;
  void on_host_gap(const hostsleep::Gap& gap) override;
  void notify(const std::string& title, const std::string& body, const std::string& severity) override;
  void show_on_page(const std::string& title, const std::string& body, const std::string& severity) override;
  Engines engines() override;
  Engine engine_for(const std::string& serial) override;
  std::vector<std::string> watched_serials() override;
  std::string robot_name(const std::string& serial) override;
  std::shared_ptr<notify::ScreenChannel> screen() override { return screen_; }
  std::shared_ptr<notify::Notifier> notifier() override;
  std::vector<Json> channel_notices() override;
  int acknowledge_notices(const std::optional<std::string>& key) override;
  double host_awake_since() override;
  bool wake_lock_wanted() override;

  // One pass of the loop; never throws.
  void pass();
  // The serial's alert state now.
  alerts::State alert_state(const std::string& serial);
  // The yard's boundary rings from the newest stored yard map, kept ZONES_KEEP_S.
  std::vector<boundary::Ring> map_zones();
  // A new notifier from the settings now (not installed).
  std::shared_ptr<notify::Notifier> build_notifier();
  // The references of deliveries still waiting for the internet.
  std::size_t waiting() const { return waiting_.size(); }

 private:
  using Ref = notify::Ref;

  void run(std::stop_token stop);
  void evaluate(const std::vector<std::string>& serials, const config::Settings& settings);
  void deliver(const std::string& serial, const alerts::Alert& alert, bool several);
  void stop_for_safety(const std::string& serial);
  void post_stop_banners();
  void firmware_notices(const std::vector<std::string>& serials, bool several);
  void settle_retries();
  // Puts each channel the notifier newly calls broken on the pages, the banner list included.
  void announce_broken_channels();
  // Forgets the notices of channels no longer broken; notices_mutex_ held.
  void forget_mended_locked(const std::vector<notify::Broken>& broken);

  Parts parts_;
  std::shared_ptr<notify::ScreenChannel> screen_;
  std::mutex notifier_mutex_;  // guards the pointer only
  std::shared_ptr<notify::Notifier> notifier_;
  std::mutex alert_mutex_;  // guards the engine table only
  std::map<std::string, Engine> engines_;
  std::mutex zones_mutex_;
  std::optional<std::pair<double, std::vector<boundary::Ring>>> zones_;
  std::mutex notices_mutex_;
  std::map<std::string, alerts::Alert> notices_;  // channel -> its notice
  std::mutex awake_mutex_;
  double awake_since_;
  // The alert thread's own.
  int firmware_count_ = 0;
  std::vector<std::pair<Ref, Json>> waiting_;  // insertion order, at most RETRY_KEEP
  std::map<std::string, double> stopped_at_;   // serial -> when a stop went out, banner still due
  Worker thread_;
};

}  // namespace corvale::alert_loop
