// Services that are there and do nothing, for tests of the routes and the server that need a
// slot filled but not what is behind it: no loop runs, every answer is the neutral one (no
// engines, no program in flight, no update, no certificate, no rain) and the map editor
// refuses. A test that needs one to answer derives from it and overrides what it asks about.
// Safe from any thread.
#pragma once

#include <memory>
#include <mutex>

#include "app/web/services.h"

namespace corvale::testing {

// No engines and no loop; a banner and a notifier without channels of its own.
class IdleAlerts : public services::Alerts {
 public:
  IdleAlerts();
  void start() override {}
  std::shared_ptr<notify::Notifier> rebuild_notifier() override { return notifier_; }
  void on_host_gap(const hostsleep::Gap&) override {}
  void notify(const std::string&, const std::string&, const std::string&) override {}
  void show_on_page(const std::string& title, const std::string& body, const std::string& severity) override;
  void stop() override {}
  Engines engines() override { return {}; }
  Engine engine_for(const std::string&) override { return nullptr; }
  std::vector<std::string> watched_serials() override { return {""}; }
  std::string robot_name(const std::string& serial) override { return serial.empty() ? "the robot" : serial; }
  std::shared_ptr<notify::ScreenChannel> screen() override { return screen_; }
  std::shared_ptr<notify::Notifier> notifier() override { return notifier_; }
  std::vector<Json> channel_notices() override { return {}; }
  int acknowledge_notices(const std::optional<std::string>&) override { return 0; }
  double host_awake_since() override { return 0.0; }
  bool wake_lock_wanted() override { return false; }

 private:
  const std::shared_ptr<notify::ScreenChannel> screen_;
  const std::shared_ptr<notify::Notifier> notifier_;
};

class IdleScheduler : public services::Scheduler {
 public:
  void start() override {}
  void stop() override {}
  void stand_down(const std::string&, const std::string&) override {}
  std::optional<std::string> active_program(const std::string&) override { return std::nullopt; }
};

class IdlePlanVault : public services::PlanVault {
 public:
  void record(const std::string&, const Json&) override {}
};

// Every answer says the keeper is not there.
class IdleMowingDirection : public services::MowingDirection {
 public:
  Json sync(const std::string&, const std::string&) override { return {{"blocked", NOT_HERE}}; }
  Json restore(const std::string&) override { return {{"error", NOT_HERE}}; }
  Json survey(const std::string&) override { return {{"error", NOT_HERE}}; }
  void alert_pass(const std::string&) override {}

  static constexpr std::string_view NOT_HERE = "mowing direction is not available";
};

class IdleMaintenance : public services::Maintenance {
 public:
  void start() override {}
  void wake_retention() override {}
  void sweep_downloads(const std::filesystem::path&) override {}
  void prune_bridge_binaries() override {}
  void stop() override {}
  std::optional<std::string> auto_update_failure() override { return std::nullopt; }
  void owner_pressed_install() override {}
};

class IdleHomeBridge : public services::HomeBridge {
 public:
  void attach(config::LiveSettings&, storage::RecordStore&, const std::filesystem::path&) override {}
  void advertise(int, std::string_view) override {}
  bool follow_settings() override { return false; }
  services::BridgeState state() const override { return {}; }
  void stop() override {}
};

// No release checker and a usage reporter that is off.
class IdleUpdates : public services::Updates {
 public:
  void start(const std::string&, bool) override {}
  void start_usage(services::UsageSource) override {}
  void resume_usage() override {}
  Json usage_preview() override { return Json::object(); }
  Json usage_status() override { return {{"enabled", false}, {"lastSent", nullptr}, {"configured", false}}; }
  void check_if_stale() override {}
  void follow_channel(const std::string&, const std::string&, const std::string&) override {}
  Json status() override {
    return {{"enabled", false}, {"current", nullptr}, {"available", nullptr}, {"checkedAt", 0}};
  }
  std::optional<Json> last_install(const std::filesystem::path&) override { return std::nullopt; }
  updates::UpdateChecker* checker() override { return nullptr; }
  void stop() override {}
};

// An issuer that is there but has issued nothing, and an address endpoint that takes nothing.
class IdleCertificates : public services::Certificates {
 public:
  std::string box_fqdn(std::string_view) override { return ""; }
  bool has_trusted_cert(const std::filesystem::path&) override { return false; }
  bool needs_refresh(const std::filesystem::path&, std::string_view) override { return false; }
  bool fetch(const std::filesystem::path&, std::string_view) override { return false; }
  bool report_ip(std::string_view, std::string_view) override { return false; }
  std::optional<Json> status(const std::filesystem::path&, std::string_view) override { return std::nullopt; }
  bool available() override { return true; }
};

// Leaves the data directory as it is and watches nothing.
class IdleHostWatch : public services::HostWatch {
 public:
  std::pair<bool, std::string> secure_directory(const std::filesystem::path&) override { return {true, ""}; }
  void start(std::function<bool()>, std::function<void(const hostsleep::Gap&)>) override {}
  std::optional<Json> wake_lock_state() override { return std::nullopt; }
  std::vector<std::string> public_networks() override { return {}; }
  void stop() override {}
};

class IdleWeather : public services::Weather {
 public:
  void start(weather_feed::WeatherFeed&, Clock&) override {}
  void stop() override {}
  bool source_on() override { return false; }
  services::RainHistory recent_rain(double, int) override { return {}; }
};

// Refuses every call with MapEditingError NO_EDITOR.
class IdleMapEditing : public services::MapEditing {
 public:
  void reset() override {}
  void call(const std::string& serial, const map_editor::Work& work) override;
  std::mutex& session_lock() override { return lock_; }

  static constexpr std::string_view NO_EDITOR = "no map editor in this test";

 private:
  std::mutex lock_;
};

// Every slot filled with the idle double of its service.
services::Services idle_services();

}  // namespace corvale::testing
