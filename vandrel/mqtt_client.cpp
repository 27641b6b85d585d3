/*
 * Keeps one broker connection and a table of topic filters that outlives it. connect() builds a
 * fresh client and its handlers; once the broker accepts, on_connect() subscribes the filters in
 * the table, and on_message() hands each message to the callbacks whose filter matches. Two
 * mutexes split the work: connect_mutex_ serialises connecting and disconnecting and may be held
 * for long, while state_mutex_ guards the connection pointer, table and listeners and is held only
 * briefly. When both are needed, connect_mutex_ is taken first. Calls into the MQTT client and
 * into callbacks are made without state_mutex_.
 */
#include "vandrel/mqtt_client.h"

#include <algorithm>

#include "app/base/log.h"
#include "vandrel/exceptions.h"

namespace vandrel {
namespace {

namespace mqtt = corvale::mqtt;


// Runs while options_ is being initialised, because that member is const and can't be filled in
// later. From then on the provider is never null, which credentials() and connect_locked() rely
// on.
MqttClientOptions with_default_provider(MqttClientOptions options) {
  if (!options.credentials) options.credentials = std::make_shared<LegacyCredentialsProvider>();
  return options;
}

}  // namespace

// The table starts empty but not null, so readers can dereference it without a check.
MqttClient::MqttClient(AuthManager& auth, MqttClientOptions options, corvale::Clock& clock)
    : auth_(auth),
      options_(with_default_provider(std::move(options))),
      clock_(clock),
      callbacks_(std::make_shared<const Table>()) {}

// The handlers capture this, so the connection has to be ended before the members they use are
// destroyed.
MqttClient::~MqttClient() { disconnect(); }

void MqttClient::connect() {
  std::lock_guard lock(connect_mutex_);
  connect_locked();
}

// The connected test comes after taking the lock, so a thread that waited for another's successful
// attempt returns without connecting again. before_connect runs with connect_mutex_ held and must
// not call connect(), ensure_connected() or disconnect() on this client, which would deadlock; if
// it throws, no attempt is made.
void MqttClient::ensure_connected(const std::function<void()>& before_connect) {
  std::lock_guard lock(connect_mutex_);
  if (is_connected()) return;
  if (before_connect) before_connect();
  connect_locked();
}

// The caller must hold connect_mutex_.
void MqttClient::connect_locked() {
  if (!auth_.is_authenticated()) throw MqttConnectionError("Not authenticated. Call login() first.");
  stop_connection();
  std::string client_id = options_.credentials->client_id(auth_, options_.client_id_prefix, clock_);
  Credentials credentials = options_.credentials->initial_credentials(auth_);
  corvale::log::named<"vandrel.mqtt">()->info("MQTT[{}] connecting → {}:{} (tls={}) client_id={}", options_.name, options_.host, options_.port,
                 options_.use_tls, client_id);
  // exchange() returns the previous value, so the warning appears on the first connection without
  // TLS and not again for this client object, even when several attempts follow.
  if (!options_.use_tls && !cleartext_warned_.exchange(true)) {
    corvale::log::named<"vandrel.mqtt">()->warn(
        "MQTT[{}] the client configuration turns TLS off for {}:{}: the account's access token crosses the network "
        "unencrypted",
        options_.name, options_.host, options_.port);
  }

  mqtt::Options settings;
  settings.host = options_.host;
  settings.port = options_.port;
  settings.client_id = client_id;
  settings.keepalive = options_.keepalive;
  settings.login = mqtt::Login{credentials.username, credentials.password};
  // With TLS off, settings.tls stays unset.
  if (options_.use_tls) settings.tls = mqtt::Tls{options_.ca_file, "", "", false};
  settings.retry_initial = options_.retry_initial;
  settings.retry_max = options_.retry_max;
  settings.connect_timeout = options_.connect_timeout;
  settings.thread_name = "cloud-" + options_.name;

  // The Connection object exists before its client because the handlers need its address. They get
  // a raw pointer: a shared one would form a cycle, as the connection owns the client that holds
  // the handlers.
  auto connection = std::make_shared<Connection>();
  connection->client = std::make_unique<mqtt::Client>(std::move(settings), handlers_for(connection.get()), clock_);
  {
    // Stored before connecting, so that a handler or another thread calling subscribe() during the
    // attempt finds a connection and can register its filter.
    std::lock_guard lock(state_mutex_);
    connection_ = connection;
  }
  try {
    // One second more than settings.connect_timeout: a limit of 10 there makes 11 here.
    connection->client->connect(options_.connect_timeout + 1.0);
  } catch (const mqtt::MqttError& e) {
    // Clearing the member does not destroy the client under the lock, since the local pointer
    // still holds it. The client goes when this function unwinds, after state_mutex_ is released.
    std::lock_guard lock(state_mutex_);
    if (connection_ == connection) connection_.reset();
    throw MqttConnectionError(std::string("MQTT connection failed: ") + e.what());
  }
}

mqtt::Handlers MqttClient::handlers_for(Connection* connection) {
  mqtt::Handlers handlers;
  handlers.on_connect = [this, connection](const mqtt::ConnectResult& result) { on_connect(connection, result); };
  handlers.on_disconnect = [this](int code, const std::string&) { on_disconnect(code); };
  handlers.on_message = [this](const std::string& topic, const mqtt::Payload& payload) { on_message(topic, *payload); };
  // Every automatic reconnection signs in with the token held now, refreshed or not.
  handlers.refresh_login = [this]() -> std::optional<mqtt::Login> {
    Credentials credentials = options_.credentials->credentials_after_refresh(auth_);
    return mqtt::Login{credentials.username, credentials.password};
  };
  return handlers;
}

// The pointer is detached first, so from that moment current() returns null and new publish() or
// subscribe() calls throw while the old session closes. The caller holds connect_mutex_.
void MqttClient::stop_connection() {
  std::shared_ptr<Connection> old;
  {
    std::lock_guard lock(state_mutex_);
    old = std::exchange(connection_, nullptr);
  }
  // Outside the lock: the network thread's handlers take it while the thread winds down.
  if (old) old->client->disconnect();
}

// Waits for a connection attempt in progress on another thread to finish before ending it.
void MqttClient::disconnect() {
  std::lock_guard lock(connect_mutex_);
  stop_connection();
}

// The returned copy keeps the connection object alive after the lock is released, even if
// stop_connection() detaches it meanwhile.
std::shared_ptr<MqttClient::Connection> MqttClient::current() const {
  std::lock_guard lock(state_mutex_);
  return connection_;
}

std::shared_ptr<const MqttClient::Table> MqttClient::table() const {
  std::lock_guard lock(state_mutex_);
  return callbacks_;
}

// Returns a copy so that listeners run without state_mutex_; one that adds another listener would
// otherwise deadlock.
std::vector<MqttClient::DisconnectListener> MqttClient::listeners() const {
  std::lock_guard lock(state_mutex_);
  return disconnect_listeners_;
}

// False also while a connection exists but has not been accepted, so it is stricter than the null
// check in subscribe() and publish().
bool MqttClient::is_connected() const {
  auto connection = current();
  return connection && connection->client->connected();
}

std::vector<std::string> MqttClient::topic_filters() const {
  std::vector<std::string> filters;
  for (const auto& entry : *table()) filters.push_back(entry.first);
  return filters;
}

void MqttClient::add_disconnect_listener(DisconnectListener listener) {
  std::lock_guard lock(state_mutex_);
  disconnect_listeners_.push_back(std::move(listener));
}

Subscription MqttClient::subscribe(const std::string& topic, Callback callback) {
  auto connection = current();
  if (!connection) throw MqttConnectionError("MQTT not connected. Call mqtt_connect() first.");
  bool added = false;
  Subscription subscription{this, topic, 0};
  {
    std::lock_guard lock(state_mutex_);
    // The shared table is never changed in place: a copy is edited and swapped in under the lock,
    // so a delivery walking the old one is undisturbed.
    auto table = std::make_shared<Table>(*callbacks_);
    auto entry = std::find_if(table->begin(), table->end(), [&](const auto& e) { return e.first == topic; });
    if (entry == table->end()) {
      entry = table->insert(table->end(), {topic, {}});
      added = true;
    }
    // Ids are not reused within a client. The first callback for a filter might get id 1 and lead
    // to a broker subscription; a second for the same filter gets id 2 and only joins the table.
    subscription.id = next_callback_id_++;
    entry->second.push_back({subscription.id, std::move(callback)});
    callbacks_ = std::move(table);
  }
  if (!added) return subscription;
  corvale::log::named<"vandrel.mqtt">()->info("MQTT[{}] subscribe → {}", options_.name, topic);
  // Not yet accepted: the filter is in the table, and the accepted connection subscribes it.
  if (!connection->client->connected()) return subscription;
  try {
    // A failure here is not passed on, because the filter is already in the table and on_connect()
    // will subscribe it again.
    connection->client->subscribe(topic, 0);
  } catch (const mqtt::MqttError& e) {
    corvale::log::named<"vandrel.mqtt">()->debug("MQTT[{}] subscribe of {} waits for the next connection: {}", options_.name, topic, e.what());
  }
  return subscription;
}

bool MqttClient::remove_callback(const Subscription& subscription) {
  // Each client counts its ids from 1, so a token from another client could otherwise match a
  // callback here.
  if (subscription.connection != this) return false;
  bool last = false;
  {
    std::lock_guard lock(state_mutex_);
    auto table = std::make_shared<Table>(*callbacks_);
    auto entry =
        std::find_if(table->begin(), table->end(), [&](const auto& e) { return e.first == subscription.topic; });
    // The early returns leave the current table as it was, since only the copy has been touched.
    // Removing the same token twice therefore gives true, then false.
    if (entry == table->end()) return false;
    auto& callbacks = entry->second;
    auto count = std::erase_if(callbacks, [&](const Registered& r) { return r.id == subscription.id; });
    if (count == 0) return false;
    last = callbacks.empty();
    if (last) table->erase(entry);
    callbacks_ = std::move(table);
  }
  if (!last) return true;
  // The broker would go on sending what nobody reads; a failure only costs that traffic
  // until the next connection, which no longer subscribes the filter.
  auto connection = current();
  if (connection && connection->client->connected()) {
    try {
      connection->client->unsubscribe(subscription.topic);
    } catch (const mqtt::MqttError& e) {
      corvale::log::named<"vandrel.mqtt">()->debug("MQTT[{}] unsubscribe of {} failed: {}", options_.name, subscription.topic, e.what());
    }
  }
  corvale::log::named<"vandrel.mqtt">()->info("MQTT[{}] unsubscribe → {} (its last callback was removed)", options_.name, subscription.topic);
  return true;
}

bool MqttClient::has_callback(const Subscription& subscription) const {
  if (subscription.connection != this) return false;
  for (const auto& [filter, callbacks] : *table()) {
    if (filter != subscription.topic) continue;
    return std::any_of(callbacks.begin(), callbacks.end(),
                       [&](const Registered& r) { return r.id == subscription.id; });
  }
  return false;
}

// The null test comes first, so a default token returns false without touching a client.
bool Subscription::remove() const { return connection != nullptr && connection->remove_callback(*this); }

void MqttClient::publish(const std::string& topic, std::string_view payload, int qos) {
  // Holding the pointer locally keeps the client alive through the call. A connection not yet
  // accepted passes this check, and an MqttError from the client is then rethrown as
  // MqttConnectionError.
  auto connection = current();
  if (!connection) throw MqttConnectionError("MQTT not connected. Call mqtt_connect() first.");
  try {
    connection->client->publish(topic, payload, qos, false);
  } catch (const mqtt::MqttError& e) {
    throw MqttConnectionError(std::string("MQTT publish failed: ") + e.what());
  }
}

void MqttClient::unsubscribe(const std::string& topic) {
  auto connection = current();
  if (!connection) throw MqttConnectionError("MQTT not connected.");
  // The broker is told first: if that fails, the exception leaves the filter and its callbacks
  // registered. While a connection is still waiting for acceptance only the table changes, and
  // on_connect() then no longer finds the filter. Tokens issued for it return false from remove()
  // afterwards.
  if (connection->client->connected()) {
    try {
      connection->client->unsubscribe(topic);
    } catch (const mqtt::MqttError& e) {
      throw MqttConnectionError(std::string("MQTT unsubscribe failed: ") + e.what());
    }
  }
  std::lock_guard lock(state_mutex_);
  auto table = std::make_shared<Table>(*callbacks_);
  std::erase_if(*table, [&](const auto& entry) { return entry.first == topic; });
  callbacks_ = std::move(table);
}

void MqttClient::on_connect(Connection* connection, const mqtt::ConnectResult& result) {
  if (!result.accepted) {
    corvale::log::named<"vandrel.mqtt">()->warn("MQTT[{}] connect failed to {}:{} (rc={}: {})", options_.name, options_.host, options_.port,
                   result.code, result.reason);
    return;
  }
  auto filters = table();
  corvale::log::named<"vandrel.mqtt">()->info("MQTT[{}] connected to {}:{} (rc={}); re-subscribing {} topic(s)", options_.name, options_.host,
                 options_.port, result.code, filters->size());
  // Each filter is subscribed once however many callbacks it has, and a failure on one does not
  // stop the others.
  for (const auto& entry : *filters) {
    try {
      connection->client->subscribe(entry.first, 0);
    } catch (const mqtt::MqttError& e) {
      corvale::log::named<"vandrel.mqtt">()->warn("MQTT[{}] could not subscribe {}: {}", options_.name, entry.first, e.what());
    }
  }
}

void MqttClient::on_disconnect(int reason) {
  // A disconnect asked for is no warning; a lost connection is.
  corvale::log::named<"vandrel.mqtt">()->log(reason == 0 ? spdlog::level::info : spdlog::level::warn, "MQTT[{}] disconnected from {}:{} (rc={})",
                options_.name, options_.host, options_.port, reason);
  // Code 0 means an intended end, which needs no new token. A failed refresh is only logged, so
  // the listeners are still told of the loss.
  if (reason != 0) {
    // The broker may have dropped us for an expired token; the reconnection takes the new one.
    try {
      auth_.refresh();
    } catch (const std::exception& e) {
      corvale::log::named<"vandrel.mqtt">()->debug("MQTT[{}] token refresh after the drop failed: {}", options_.name, e.what());
    }
  }
  // Each listener has its own try, so one that throws does not keep the later ones from hearing
  // the reason.
  for (const DisconnectListener& listener : listeners()) {
    try {
      listener(reason);
    } catch (const std::exception& e) {
      corvale::log::named<"vandrel.mqtt">()->warn("MQTT[{}] a disconnect listener failed: {}", options_.name, e.what());
    }
  }
}

void MqttClient::on_message(const std::string& topic, const std::string& payload) {
  // The snapshot stays alive for the whole delivery, so callbacks may subscribe or remove
  // themselves. Such changes take effect from the next message.
  auto snapshot = table();
  for (const auto& [filter, callbacks] : *snapshot) {
    // Matching does not stop at the first hit: with filters a/+ and a/b registered, a message on
    // a/b reaches the callbacks of both.
    if (!mqtt::topic_matches(filter, topic)) continue;
    for (const Registered& registered : callbacks) {
      try {
        registered.callback(topic, payload);
      } catch (const std::exception& e) {
        corvale::log::named<"vandrel.mqtt">()->error("MQTT[{}] a subscriber of {} failed: {}", options_.name, filter, e.what());
      }
    }
  }
}

}  // namespace vandrel
