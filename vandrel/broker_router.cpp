/*
 * Sends each robot's traffic to the broker that the migration lookup names. A call asks the
 * lookup, builds that broker's client under the mutex if there is none yet, and connects it once
 * the mutex is free again, so a slow connection does not block callers who only need the other
 * client. Each client reports back to the lookup: a drop with a non-zero reason empties it, and
 * the next call may then choose differently.
 */
#include "vandrel/broker_router.h"

#include "app/base/log.h"
#include "vandrel/exceptions.h"

namespace vandrel {

BrokerRouter::BrokerRouter(ConfigProvider& config, AuthManager& auth, EmqxMigrationClient& migration,
                           BrokerSettings settings)
    : config_(config), auth_(auth), migration_(migration), settings_(std::move(settings)) {}

BrokerRouter::~BrokerRouter() {
  // The clients' threads end here, before the lookup they clear goes away; outside the
  // lock, so a callback finishing on one of them cannot wait on it.
  std::unique_ptr<MqttClient> legacy, fresh;
  {
    std::lock_guard lock(mutex_);
    legacy = std::move(legacy_);
    fresh = std::move(new_);
  }
}

MqttClient& BrokerRouter::ensure_mqtt_for(std::string_view sn) {
  if (!auth_.is_authenticated()) throw YarboSDKError("Not authenticated. Call login() first.");
  bool migrated = migration_.query(sn);
  corvale::log::get("vandrel.mqtt")->info("MQTT route sn={} -> {} broker", sn, migrated ? "new" : "legacy");
  return migrated ? ensure_new_mqtt() : ensure_legacy_mqtt();
}

MqttClientOptions BrokerRouter::broker_options(std::string name) const {
  MqttClientOptions options;
  options.name = std::move(name);
  options.ca_file = settings_.ca_file;
  options.connect_timeout = settings_.connect_timeout;
  return options;
}

MqttClient& BrokerRouter::legacy_client() {
  std::lock_guard lock(mutex_);
  if (legacy_) return *legacy_;
  auto host = config_.text("mqtt_host");
  auto port = config_.integer("mqtt_port");
  // Throws before legacy_ is set, so nothing half-made is kept and a later call reads the
  // configuration again.
  if (!host || host->empty() || !port) {
    throw YarboSDKError(
        "legacy broker config missing: mqtt_host/mqtt_port not provided via constructor or /sdk/config");
  }
  MqttClientOptions options = broker_options("legacy");
  options.host = *host;
  options.port = *port;
  // An absent flag means TLS; only an explicit false turns it off.
  options.use_tls = config_.flag("mqtt_use_tls").value_or(true);
  options.credentials = std::make_shared<LegacyCredentialsProvider>();
  legacy_ = std::make_unique<MqttClient>(auth_, std::move(options), *settings_.clock);
  // Runs only on the call that made the client, still under the lock, so router-made clients get
  // this listener once.
  wire_disconnect_invalidation(*legacy_);
  return *legacy_;
}

MqttClient& BrokerRouter::new_client() {
  std::lock_guard lock(mutex_);
  if (new_) return *new_;
  MqttClientOptions options = broker_options("new");
  // Each setting falls back on its own: a configuration that names only the host still gets the
  // built-in port and TLS choice. That is why this path, unlike the legacy one, has no error for
  // missing values.
  options.host = config_.text("new_mqtt_host").value_or(std::string(config::NEW_MQTT_HOST));
  options.port = config_.integer("new_mqtt_port").value_or(config::NEW_MQTT_PORT);
  options.use_tls = config_.flag("new_mqtt_use_tls").value_or(config::NEW_MQTT_USE_TLS);
  options.credentials = std::make_shared<NewBrokerCredentialsProvider>();
  new_ = std::make_unique<MqttClient>(auth_, std::move(options), *settings_.clock);
  wire_disconnect_invalidation(*new_);
  return *new_;
}

MqttClient& BrokerRouter::ensure_legacy_mqtt() {
  MqttClient& client = legacy_client();
  client.ensure_connected();
  return client;
}

MqttClient& BrokerRouter::ensure_new_mqtt() {
  MqttClient& client = new_client();
  client.ensure_connected([this] {
    try {
      // A YarboSDKError is logged and dropped, so the connection is still tried with the token at
      // hand; other exception types leave the hook.
      auth_.refresh();
    } catch (const YarboSDKError& e) {
      corvale::log::get("vandrel.mqtt")->debug("MQTT[new] token refresh before connecting failed: {}", e.what());
    }
  });
  return client;
}

void BrokerRouter::wire_disconnect_invalidation(MqttClient& mqtt) {
  mqtt.add_disconnect_listener([this](int reason) {
    // Reason 0 counts as an ordinary end and keeps the lookup's memory. Any other value clears it
    // for all robots, not just those on this connection.
    if (reason != 0) migration_.invalidate_all();
  });
}

void BrokerRouter::mqtt_disconnect() {
  // The pointer is read under the lock but used outside it, which works because a client, once
  // made, is not replaced before the destructor runs.
  if (MqttClient* client = legacy()) client->disconnect();
  if (MqttClient* client = new_broker()) client->disconnect();
  // Cleared directly because the listeners skip reason 0 and do not exist before a client is made.
  migration_.invalidate_all();
}

MqttClient* BrokerRouter::legacy() const {
  std::lock_guard lock(mutex_);
  return legacy_.get();
}

MqttClient* BrokerRouter::new_broker() const {
  std::lock_guard lock(mutex_);
  return new_.get();
}

}  // namespace vandrel
