/*
 * Keeps one Home Assistant bridge in step with the live settings and announces the web port on the
 * network. follow_settings() compares the settings the running bridge was started on with the
 * current ones and leaves it, stops it or replaces it. The service, the settings it runs on and
 * the last start failure change together under mutex_, and state() reads them under the same lock.
 * attach() has to come before follow_settings().
 */
#include "app/service/home_bridge.h"

#include "app/base/log.h"
#include "app/base/version.h"

namespace corvale::home_bridge {

// Serial and name are picked separately and may come from different robots: a first robot named
// "Front" without a serial and a second with serial "B2" give {"B2", "Front"}.
std::pair<std::string, std::string> bridged_robot(const config::Settings& settings) {
  std::string serial, name;
  for (const auto& robot : settings.active_robots()) {
    if (serial.empty()) serial = robot.serial;
    if (name.empty()) name = robot.name;
  }
  return {serial, name.empty() ? std::string("Yarbo") : name};
}

// An empty bind is not loopback, which agrees with start_locked() turning it into 0.0.0.0.
bool is_loopback_only(std::string_view bind) {
  return bind == "localhost" || bind == "::1" || bind.starts_with("127.");
}

// The order has to match BrokerChoice: host, username and password are all strings, so a swap
// would still compile. ha_enabled is left out because follow_settings() tests it first.
BrokerChoice broker_choice(const config::Settings& settings) {
  return {settings.ha_run_broker, settings.ha_host, settings.ha_port, settings.ha_username, settings.ha_password};
}

HomeBridge::HomeBridge(Clock& clock, ha_discovery::AdvertiserOptions advertiser, homeassistant::ServiceOptions service)
    : clock_(clock), advertiser_options_(std::move(advertiser)), service_options_(std::move(service)) {}

HomeBridge::~HomeBridge() { stop(); }

// Only the addresses of the settings and the store are kept, so both must outlive their use by the
// bridge.
void HomeBridge::attach(config::LiveSettings& settings, storage::RecordStore& store,
                        const std::filesystem::path& data_dir) {
  settings_ = &settings;
  store_ = &store;
  data_dir_ = data_dir;
}

void HomeBridge::advertise(int port, std::string_view version) {
  if (advertiser_) return;
  // A service kept to this computer has nothing to announce on the network.
  const std::string bind = settings_ != nullptr ? settings_->copy().bind : std::string("0.0.0.0");
  if (is_loopback_only(bind)) {
    log::named<"ha_discovery">()->info("serving on {} only; not advertising on the network", bind);
    return;
  }
  advertiser_ = std::make_unique<ha_discovery::Advertiser>(port, std::string(version), advertiser_options_);
  advertiser_->start();
}

bool HomeBridge::follow_settings() {
  std::lock_guard lock(mutex_);
  if (settings_ == nullptr || store_ == nullptr) {
    throw homeassistant::ServiceError("the Home Assistant bridge was started before the recording was open");
  }
  const config::Settings settings = settings_->copy();
  if (!settings.ha_enabled) {
    // Switching off also clears the last failure, so state() does not go on showing an error for a
    // bridge nobody wants.
    stop_bridge_locked();
    start_error_.reset();
    port_taken_ = false;
    return false;
  }
  // A failed start leaves service_ null, so the next call tries again even when no setting has
  // changed.
  if (service_ && running_on_ == broker_choice(settings)) return true;
  // The old bridge goes first, since its broker could still hold the port the new one needs.
  stop_bridge_locked();
  start_locked();
  return service_ != nullptr;
}

void HomeBridge::start_locked() {
  port_taken_ = false;
  homeassistant::ServiceOptions options = service_options_;
  const config::Settings settings = settings_->copy();
  std::tie(options.serial, options.robot_name) = bridged_robot(settings);
  // The broker listens where the web service does: on every interface by default, so Home
  // Assistant on another machine reaches it, and on loopback alone when the service is kept there.
  options.broker.bind = settings.bind.empty() ? "0.0.0.0" : settings.bind;
  options.version = std::string(VERSION);
  options.passwd_path = data_dir_ / "ha-passwd";
  try {
    // If this throws, service_ stays null, because follow_settings() has already stopped and
    // dropped the earlier one.
    service_ = homeassistant::start_service(*settings_, *store_, options, clock_);
  } catch (const ha_broker::PortTaken& e) {
    start_error_ = e.what();
    port_taken_ = true;
    log::named<"homeassistant">()->error("Home Assistant bridge failed to start: {}", e.what());
    log::named<"homeassistant">()->warn(
        "Port {0} is taken by another program, which is left running: it may be the MQTT broker your Home Assistant "
        "already uses. To use it, choose \"A broker I already run\" in the Home Assistant section of the settings page, with "
        "host 127.0.0.1, port {0} and a login of that broker; or give Corvale's broker a free port there.",
        settings.ha_port > 0 ? settings.ha_port : ha_broker::DEFAULT_PORT);
    return;
  } catch (const std::exception& e) {
    start_error_ = e.what();
    log::named<"homeassistant">()->error("Home Assistant bridge failed to start: {}", e.what());
    return;
  }
  start_error_.reset();
  // Starting may have made the broker's login, which must outlive this run.
  const config::Settings started = settings_->copy();
  // Recorded from the copy taken after the start. With the earlier copy, a login made during the
  // start would look like a change and the next follow_settings() would restart the bridge.
  running_on_ = broker_choice(started);
  log::named<"homeassistant">()->info("Home Assistant bridge running on port {}", started.ha_port);
  // Equal choices mean the start altered none of these settings, so nothing needs saving. If the
  // username was empty before and filled afterwards, they differ and the settings are saved.
  if (*running_on_ == broker_choice(settings)) return;
  try {
    settings_->save();
  } catch (const std::exception& e) {
    // A failed save is only logged; the bridge keeps running on the login held in the live
    // settings.
    log::named<"homeassistant">()->error("could not save the Home Assistant broker's login: {}", e.what());
  }
}

void HomeBridge::stop_bridge_locked() {
  if (service_) service_->stop();
  service_.reset();
  running_on_.reset();
}

services::BridgeState HomeBridge::state() const {
  std::lock_guard lock(mutex_);
  services::BridgeState state;
  state.running = service_ != nullptr;
  state.last_error = start_error_;
  state.port_taken = port_taken_;
  if (const homeassistant::Bridge* bridge = service_ ? service_->bridge() : nullptr) {
    const homeassistant::Health health = bridge->health();
    state.broker_reachable = health.connected;
    state.last_publish = health.last_publish;
    // The running bridge's own error replaces the start error; without a bridge, the start error
    // stands.
    if (health.last_error) state.last_error = health.last_error;
  }
  return state;
}

void HomeBridge::stop() {
  {
    std::lock_guard lock(mutex_);
    stop_bridge_locked();
  }
  if (advertiser_) advertiser_->stop();
  advertiser_.reset();
}

}  // namespace corvale::home_bridge
