/*
 * Builds and tears down the pair of an MQTT broker and the bridge that reports through it.
 * start_service settles the port and login first, starts an embedded broker if the settings ask
 * for one, then starts a bridge whose snapshots come from one cached reader of the store. The
 * resulting Service owns both and takes them down in the reverse order, so the bridge does not
 * lose its embedded broker while it is still stopping.
 */
#include "app/bridge/ha_service.h"

#include "app/base/log.h"
#include "app/bridge/ha_discovery.h"
#include "app/bridge/latest_readings.h"

namespace corvale::homeassistant {

Service::Service(std::unique_ptr<ha_broker::EmbeddedBroker> broker, std::unique_ptr<Bridge> bridge)
    : broker_(std::move(broker)), bridge_(std::move(bridge)) {}

Service::~Service() { stop(); }

// Each part has its own try block, so a bridge that fails to stop does not keep the broker
// running. The resets leave null pointers, which a second call or the destructor skips.
void Service::stop() {
  try {
    if (bridge_) bridge_->stop();
  } catch (const std::exception& e) {
    log::named<"homeassistant">()->debug("error stopping HA bridge: {}", e.what());
  }
  bridge_.reset();
  try {
    if (broker_) broker_->stop();
  } catch (const std::exception& e) {
    log::named<"homeassistant">()->debug("error stopping the HA broker: {}", e.what());
  }
  broker_.reset();
}

std::unique_ptr<Service> start_service(config::LiveSettings& settings, storage::RecordStore& store,
                                       const ServiceOptions& options, Clock& clock) {
  const config::Settings current = settings.copy();
  // Zero or a negative port means the default, for the embedded broker and the owner's alike.
  const int port = current.ha_port > 0 ? static_cast<int>(current.ha_port) : ha_broker::DEFAULT_PORT;
  BridgeOptions bridge;
  bridge.port = port;
  std::unique_ptr<ha_broker::EmbeddedBroker> broker;
  if (current.ha_run_broker) {
    // 1. the embedded broker, with the generated login
    const auto [username, password] =
        settings.change([](config::Settings& s) { return ha_broker::ensure_credentials(s); });
    // Starts from the caller's broker options, so whatever is not overwritten below, such as a
    // test's child program, stays in force.
    ha_broker::BrokerOptions broker_options = options.broker;
    broker_options.port = port;
    broker_options.username = username;
    broker_options.password = password;
    broker_options.passwd_path = options.passwd_path;
    broker = std::make_unique<ha_broker::EmbeddedBroker>(std::move(broker_options), clock);
    broker->start();
    bridge.host = "127.0.0.1";
    bridge.username = username;
    bridge.password = password;
  } else {
    // 2. the owner's broker
    if (current.ha_host.empty()) throw ServiceError("external broker selected but no ha_host is set");
    bridge.host = current.ha_host;
    bridge.username = current.ha_username;
    bridge.password = current.ha_password;
  }
  // 3. the bridge of the robot
  bridge.serial = options.serial;
  bridge.name = options.robot_name;
  bridge.version = options.version;
  bridge.interval_s = options.interval_s;
  // Shared ownership keeps the reader alive as long as the callback, and copies of the callback
  // use the same cache.
  auto readings = std::make_shared<LatestReadings>(store, options.serial, clock);
  bridge.snapshot = [readings]() -> std::optional<Snapshot> { return readings->read(); };
  // Without a LAN address the page link is left unset; with one, a port setting of 0 gives a link
  // to port 8477.
  if (const auto address = ha_discovery::lan_address(options.probe_target)) {
    const std::int64_t web_port = current.port > 0 ? current.port : 8477;
    bridge.config_url = "http://" + *address + ":" + std::to_string(web_port) + "/";
  }
  auto running = std::make_unique<Bridge>(std::move(bridge), clock);
  // 4.
  running->start();
  return std::make_unique<Service>(std::move(broker), std::move(running));
}

}  // namespace corvale::homeassistant
