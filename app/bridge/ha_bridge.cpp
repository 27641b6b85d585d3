#include "app/bridge/ha_bridge.h"

#include "app/base/json_text.h"
#include "app/base/log.h"
#include "app/base/unicode.h"
#include "app/bridge/ha_entities.h"

namespace corvale::homeassistant {

Bridge::Bridge(BridgeOptions options, Clock& clock) : options_(std::move(options)), clock_(clock) {}

Bridge::~Bridge() { stop(); }

void Bridge::start() {
  const std::string serial = options_.serial.empty() ? "unknown" : options_.serial;
  mqtt::Options mqtt_options;
  mqtt_options.host = options_.host;
  mqtt_options.port = options_.port;
  mqtt_options.client_id = "corvale-ha-" + node_id(serial);
  mqtt_options.keepalive = KEEPALIVE_S;
  if (!options_.username.empty()) mqtt_options.login = mqtt::Login{options_.username, options_.password};
  mqtt_options.will = mqtt::Will{availability_topic(serial), std::string(NOT_AVAILABLE), 1, true};
  mqtt_options.retry_initial = options_.retry_initial_s;
  mqtt_options.retry_max = options_.retry_max_s;
  mqtt_options.thread_name = "ha-mqtt";
  mqtt::Handlers handlers;
  handlers.on_connect = [this](const mqtt::ConnectResult& result) { on_connect(result); };
  handlers.on_disconnect = [this](int code, const std::string& reason) { on_disconnect(code, reason); };
  handlers.on_message = [this](const std::string& topic, const mqtt::Payload& payload) { on_message(topic, payload); };
  client_ = std::make_unique<mqtt::Client>(std::move(mqtt_options), std::move(handlers), clock_);
  client_->start();
  publisher_ = Worker("ha-publish", [this](std::stop_token stop) { publish_loop(stop); });
  log::named<"homeassistant">()->info("Home Assistant bridge started for {} -> {}:{}", serial, options_.host,
                                      options_.port);
}

void Bridge::stop() {
  publisher_.request_stop();
  if (publisher_.started()) publisher_.join();
  publisher_ = Worker();
  if (!client_) return;
  try {
    const std::string serial = options_.serial.empty() ? "unknown" : options_.serial;
    if (client_->connected()) client_->publish(availability_topic(serial), NOT_AVAILABLE, 1, true);
  } catch (const std::exception& e) {
    log::named<"homeassistant">()->debug("error stopping HA bridge: {}", e.what());
  }
  client_->disconnect();
  client_.reset();
}

Health Bridge::health() const {
  std::lock_guard lock(health_mutex_);
  return health_;
}

void Bridge::on_connect(const mqtt::ConnectResult& result) {
  {
    std::lock_guard lock(health_mutex_);
    health_.connected = result.accepted;
    if (result.accepted) {
      health_.last_error.reset();
    } else {
      health_.last_error = result.reason;
    }
  }
  if (!result.accepted) {
    if (result.code != 0) {
      log::named<"homeassistant">()->warn("Home Assistant broker refused the connection ({})", result.reason);
    }
    return;
  }
  const std::string serial = options_.serial.empty() ? "unknown" : options_.serial;
  try {
    client_->publish(availability_topic(serial), AVAILABLE, 1, true);
    client_->subscribe(BIRTH_TOPIC, 1);
    publish_discovery();
    publish_state();
  } catch (const std::exception& e) {
    log::named<"homeassistant">()->debug("HA publish on connect failed: {}", e.what());
  }
}

void Bridge::on_disconnect(int code, const std::string& reason) {
  std::lock_guard lock(health_mutex_);
  health_.connected = false;
  if (code != 0) health_.last_error = reason;
}

void Bridge::on_message(const std::string& topic, const mqtt::Payload& payload) {
  if (topic != BIRTH_TOPIC || !payload) return;
  // Undecodable bytes read as U+FFFD, white space around the word ignored ("online\n").
  if (unicode::trim(*payload) != AVAILABLE) return;
  log::named<"homeassistant">()->info("Home Assistant came online; re-publishing discovery");
  try {
    publish_discovery();
    publish_state();
  } catch (const std::exception& e) {
    log::named<"homeassistant">()->debug("HA publish after birth failed: {}", e.what());
  }
}

void Bridge::publish_discovery() {
  for (const auto& [topic, config] :
       discovery_messages(options_.serial, options_.name, options_.version, options_.config_url)) {
    client_->publish(topic, json_text::compact(config), 1, true);
  }
}

void Bridge::publish_state() {
  const std::optional<Snapshot> snapshot = options_.snapshot ? options_.snapshot() : std::nullopt;
  if (!snapshot) return;
  client_->publish(state_topic(options_.serial), json_text::compact(state_payload(snapshot->latest, snapshot->online)),
                   1, true);
  std::lock_guard lock(health_mutex_);
  health_.last_publish = clock_.wall();
}

void Bridge::publish_loop(std::stop_token stop) {
  while (clock_.sleep_for(options_.interval_s, stop)) {
    try {
      publish_state();
    } catch (const std::exception& e) {
      log::named<"homeassistant">()->debug("HA state publish failed: {}", e.what());
    }
  }
}

}  // namespace corvale::homeassistant
