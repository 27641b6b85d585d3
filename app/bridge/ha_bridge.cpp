/*
 * Keeps a broker's retained topics in step with snapshots of a robot's readings. The MQTT client's
 * callbacks and the ha-publish thread both end in publish(), which compares each part with
 * published_ under publish_mutex_ and sends the differences. A new session or a birth message
 * first clears published_, so the same comparisons send everything again. Connection state and
 * errors go into health_, under its own mutex.
 */
#include "app/bridge/ha_bridge.h"

#include "app/base/json_text.h"
#include "app/base/log.h"
#include "app/base/unicode.h"
#include "app/bridge/ha_entities.h"

namespace corvale::homeassistant {

Bridge::Bridge(BridgeOptions options, Clock& clock) : options_(std::move(options)), clock_(clock) {}

// The client's callbacks and the publish thread hold `this`, so both must end before the members
// go.
Bridge::~Bridge() { stop(); }

void Bridge::start() {
  mqtt::Options mqtt_options;
  mqtt_options.host = options_.host;
  mqtt_options.port = options_.port;
  mqtt_options.client_id = "corvale-ha-" + node_id(options_.serial);
  mqtt_options.keepalive = KEEPALIVE_S;
  if (!options_.username.empty()) mqtt_options.login = mqtt::Login{options_.username, options_.password};
  // Same topic and retain flag as the "online" in on_connect(), so the will replaces that value.
  mqtt_options.will = mqtt::Will{availability_topic(options_.serial), std::string(NOT_AVAILABLE), 1, true};
  mqtt_options.retry_initial = options_.retry_initial_s;
  mqtt_options.retry_max = options_.retry_max_s;
  mqtt_options.thread_name = "ha-mqtt";
  mqtt::Handlers handlers;
  handlers.on_connect = [this](const mqtt::ConnectResult& result) { on_connect(result); };
  handlers.on_disconnect = [this](int code, const std::string& reason) { on_disconnect(code, reason); };
  handlers.on_message = [this](const std::string& topic, const mqtt::Payload& payload) { on_message(topic, payload); };
  client_ = std::make_unique<mqtt::Client>(std::move(mqtt_options), std::move(handlers), clock_);
  // The client must exist before the publish thread starts, because publish_loop() uses client_
  // without a null check.
  client_->start();
  publisher_ = Worker("ha-publish", [this](std::stop_token stop) { publish_loop(stop); });
  log::named<"homeassistant">()->info("Home Assistant bridge started for {} -> {}:{}",
                                      options_.serial.empty() ? "unknown" : options_.serial, options_.host,
                                      options_.port);
}

void Bridge::stop() {
  publisher_.request_stop();
  // Join before client_ is reset below: a pass still running would use the client.
  if (publisher_.started()) publisher_.join();
  publisher_ = Worker();
  if (!client_) return;
  try {
    // A clean MQTT disconnect makes the broker discard the will, so "offline" has to be sent
    // explicitly.
    if (client_->connected()) client_->publish(availability_topic(options_.serial), NOT_AVAILABLE, 1, true);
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
    // Held for this block only: publish() takes health_mutex_ itself, and locking it twice on one
    // thread would deadlock.
    std::lock_guard lock(health_mutex_);
    health_.connected = result.accepted;
    if (result.accepted) {
      health_.last_error.reset();
    } else {
      health_.last_error = result.reason;
    }
  }
  if (!result.accepted) {
    // A failure with code 0 is kept in health_ without a warning.
    if (result.code != 0) {
      log::named<"homeassistant">()->warn("Home Assistant broker refused the connection ({})", result.reason);
    }
    return;
  }
  try {
    client_->publish(availability_topic(options_.serial), AVAILABLE, 1, true);
    client_->subscribe(BIRTH_TOPIC, 1);
    publish(true);
  } catch (const std::exception& e) {
    log::named<"homeassistant">()->debug("HA publish on connect failed: {}", e.what());
  }
}

void Bridge::on_disconnect(int code, const std::string& reason) {
  std::lock_guard lock(health_mutex_);
  health_.connected = false;
  // Code 0 leaves the earlier last_error in place.
  if (code != 0) health_.last_error = reason;
}

void Bridge::on_message(const std::string& topic, const mqtt::Payload& payload) {
  if (topic != BIRTH_TOPIC || !payload) return;
  // Undecodable bytes read as U+FFFD, white space around the word ignored ("online\n").
  if (unicode::trim(*payload) != AVAILABLE) return;
  log::named<"homeassistant">()->info("Home Assistant came online; re-publishing discovery");
  try {
    publish(true);
  } catch (const std::exception& e) {
    log::named<"homeassistant">()->debug("HA publish after birth failed: {}", e.what());
  }
}

void Bridge::publish(bool everything) {
  std::lock_guard lock(publish_mutex_);
  // Empty optionals differ from every value, so each comparison below then leads to a publication.
  if (everything) published_ = {};
  const std::optional<Snapshot> snapshot = options_.snapshot ? options_.snapshot() : std::nullopt;
  // Each part counts as published only once the client took it, so a failure mid-way is
  // made good by the next pass.
  const DeviceFacts facts = snapshot ? device_facts(snapshot->latest) : DeviceFacts{};
  // Without a snapshot the facts are the defaults, so the discovery entries still go out, while
  // availability and state wait for readings.
  if (published_.facts != facts) {
    const RobotDevice device{options_.serial, options_.name, facts, options_.config_url};
    for (const auto& [topic, config] : discovery_messages(device, options_.version)) {
      client_->publish(topic, json_text::compact(config), 1, true);
    }
    published_.facts = facts;
  }
  if (!snapshot) return;
  if (published_.robot_online != snapshot->online) {
    client_->publish(robot_availability_topic(options_.serial), snapshot->online ? AVAILABLE : NOT_AVAILABLE, 1, true);
    published_.robot_online = snapshot->online;
  }
  Json state = state_payload(snapshot->latest, snapshot->online);
  const double now = clock_.monotonic();
  // A changed state goes out at once, an unchanged one when the interval has passed. With 10 s and
  // a last send at 100.0, a pass at 109.0 returns here and one at 110.0 publishes.
  if (published_.state == state && now - published_.state_at < options_.interval_s) return;
  client_->publish(state_topic(options_.serial), json_text::compact(state), 1, true);
  published_.state = std::move(state);
  published_.state_at = now;
  // Lock order is publish_mutex_, then health_mutex_; taking them the other way round elsewhere
  // could deadlock.
  std::lock_guard health_lock(health_mutex_);
  health_.last_publish = clock_.wall();
}

void Bridge::publish_loop(std::stop_token stop) {
  while (clock_.sleep_for(options_.watch_s, stop)) {
    // Nothing is lost by skipping: an accepted connection publishes everything from on_connect().
    if (!client_->connected()) continue;
    try {
      publish(false);
    } catch (const std::exception& e) {
      log::named<"homeassistant">()->debug("HA state publish failed: {}", e.what());
    }
  }
}

}  // namespace corvale::homeassistant
