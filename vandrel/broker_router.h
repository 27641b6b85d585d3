// The choice of broker per robot (new or legacy, as the migration lookup says), owning at most
// one connection to each, made on first need and kept with its topics for the router's life.
// Safe from any thread. Failures of the lookup, the configuration and the connection reach the
// caller; nothing falls back to the other broker.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "app/base/clock.h"
#include "vandrel/auth.h"
#include "vandrel/config.h"
#include "vandrel/config_provider.h"
#include "vandrel/emqx_migration.h"
#include "vandrel/mqtt_client.h"

namespace vandrel {

struct BrokerSettings {
  std::string ca_file;  // trusted roots for the brokers' TLS; empty: the system's
  double connect_timeout = config::MQTT_CONNECT_TIMEOUT;
  corvale::Clock* clock = &corvale::system_clock();  // paces reconnections; must outlive the router
};

class BrokerRouter {
 public:
  // Every argument must outlive the router.
  BrokerRouter(ConfigProvider& config, AuthManager& auth, EmqxMigrationClient& migration, BrokerSettings settings = {});
  ~BrokerRouter();
  BrokerRouter(const BrokerRouter&) = delete;
  BrokerRouter& operator=(const BrokerRouter&) = delete;

  // The connected client that carries this robot. Not signed in: YarboSDKError
  // "Not authenticated. Call login() first.".
  MqttClient& ensure_mqtt_for(std::string_view sn);
  // The legacy broker from mqtt_host, mqtt_port and mqtt_use_tls of the configuration.
  MqttClient& ensure_legacy_mqtt();
  // The new broker; before each new connection the tokens are refreshed (a failure of the
  // package's kinds is ignored), because that broker rejects an expired token.
  MqttClient& ensure_new_mqtt();
  // Makes every unexpected drop of `mqtt` clear the migration lookup's memory, so the next call
  // for any robot asks again; both brokers' clients are wired so as they are made.
  void wire_disconnect_invalidation(MqttClient& mqtt);
  // Disconnects both brokers and clears the lookup's memory; the clients and their topics stay.
  void mqtt_disconnect();

  // The connection objects made so far, or null.
  MqttClient* legacy() const;
  MqttClient* new_broker() const;

 private:
  MqttClient& legacy_client();
  MqttClient& new_client();
  MqttClientOptions broker_options(std::string name) const;

  ConfigProvider& config_;
  AuthManager& auth_;
  EmqxMigrationClient& migration_;
  const BrokerSettings settings_;
  mutable std::mutex mutex_;  // guards making the two clients, not their use
  std::unique_ptr<MqttClient> legacy_;
  std::unique_ptr<MqttClient> new_;
};

}  // namespace vandrel
