/*
 * Joins sign-in, REST calls, broker routing and reply matching behind one client. A command goes
 * to the robot's broker, encoded for the firmware last heard in that robot's status messages. Its
 * reply arrives on the data_feedback topic, is decoded on the network thread and is dispatched to
 * the one-time listener that the waiting request registered. So replies must be subscribed before
 * a request can be answered, and a status message must have come in before commands are
 * compressed. Construction reads the configuration and can throw, while brokers are connected only
 * by calls that need a robot.
 */
#include "vandrel/client.h"

#include "app/base/errors.h"
#include "app/base/json_text.h"
#include "app/base/log.h"
#include "app/base/num_text.h"
#include "app/base/protocol.h"
#include "vandrel/device_helpers.h"
#include "vandrel/endpoints.h"
#include "vandrel/exceptions.h"
#include "vandrel/json_values.h"

namespace vandrel {
namespace {

namespace command = corvale::protocol::command;


std::shared_ptr<corvale::http_client::Client> http_session(const std::string& ca_file) {
  corvale::http_client::Options options;
  options.ca_file = ca_file;
  options.user_agent = std::string(config::USER_AGENT);
  options.timeout = config::REQUEST_TIMEOUT;
  return std::make_shared<corvale::http_client::Client>(options);
}

// Only an absent value gets the default; an empty string from the caller is left as it is.
ConfigValues with_default_base(ConfigValues values) {
  if (!values.api_base_url) values.api_base_url = std::string(config::DEFAULT_API_BASE_URL);
  return values;
}

std::string required_base(ConfigProvider& config) {
  auto base = config.text("api_base_url");
  if (!base || base->empty()) throw YarboSDKError("api_base_url is required");
  return *base;
}

std::string required_key(ConfigProvider& config) {
  auto key = config.text("rsa_public_key");
  if (!key || key->empty()) {
    throw YarboSDKError("rsa_public_key is required: pass via constructor or ensure cloud config provides it");
  }
  return *key;
}

// Absent means the bytes did not decode, which is distinct from a decoded JSON null. The reply
// feed drops such a payload, while decoded_or_raw wraps it for subscribers.
std::optional<Json> decoded(const std::string& payload) {
  try {
    return codec::decode_mqtt_payload(payload);
  } catch (const corvale::ValueError&) {
    return std::nullopt;
  }
}

// A payload that does not decode is handed on as its text, so a subscriber still sees that
// something arrived and nothing fails on the network thread.
Json decoded_or_raw(const std::string& payload) {
  auto value = decoded(payload);
  return value ? *std::move(value) : Json{{"_raw", lossy_utf8(payload)}};
}

MqttClient::Callback decoding(StatusCallback callback) {
  return [callback = std::move(callback)](const std::string& topic, const std::string& payload) {
    callback(topic, decoded_or_raw(payload));
  };
}

// A missing or non-string topic gives the empty name instead of an exception, since this runs on
// the network thread.
std::string reply_name_of(const Json& reply) {
  auto topic = reply.find("topic");
  return topic != reply.end() && topic->is_string() ? topic->get<std::string>() : std::string();
}

}  // namespace

// Members are built in the order the header declares them, and each step needs the earlier ones:
// the HTTP session serves the configuration, whose values build auth_, which in turn serves rest_,
// migration_ and router_. A missing base URL or key throws from this list, so no client comes into
// being. Only options.config is moved from, because ca_file is read again for router_ at the end.
YarboClient::YarboClient(ClientOptions options)
    : clock_(options.clock),
      http_(http_session(options.ca_file)),
      config_(with_default_base(std::move(options.config)), http_),
      auth_(required_base(config_), required_key(config_), http_),
      rest_(auth_, auth_.api_base_url()),
      // The lookup's address has a built-in default, so a failed fetch here is no error.
      migration_(config_.text("emqx_migration_query_url").value_or(std::string(config::EMQX_MIGRATION_QUERY_URL)),
                 auth_),
      router_(config_, auth_, migration_, BrokerSettings{options.ca_file, options.connect_timeout, options.clock}) {}

YarboClient::~YarboClient() = default;

void YarboClient::login(std::string_view username, std::string_view password) { auth_.login(username, password); }

void YarboClient::restore_session(std::string username, std::string token, std::string refresh_token) {
  auth_.restore(std::move(username), std::move(token), std::move(refresh_token));
}

std::optional<std::string> YarboClient::token() const { return auth_.token(); }
std::optional<std::string> YarboClient::refresh_token() const { return auth_.refresh_token(); }

std::vector<Device> YarboClient::get_devices() { return parse_device_list(rest_.get(endpoints::DEVICES_LIST)); }

BoundYarboDevice YarboClient::device(const Device& device, std::optional<Json> device_data) {
  return BoundYarboDevice(*this, device, std::move(device_data));
}

Subscription YarboClient::subscribe_device_message(std::string_view sn, std::string_view type_id,
                                                   StatusCallback callback) {
  // Resolved before the broker is asked for, so an error here comes before any connection is
  // opened.
  std::string topic = resolve_device_msg_topic(sn, type_id);
  MqttClient& mqtt = ensure_mqtt_for(sn);
  // The lambda outlives this call, so it holds its own copy of sn; the string_view could dangle by
  // the time a message arrives.
  return mqtt.subscribe(topic, [this, sn = std::string(sn), callback = std::move(callback)](
                                   const std::string& message_topic, const std::string& payload) {
    Json status = decoded_or_raw(payload);
    // Noted before the callback runs, so a command sent from inside the callback is already
    // encoded for this firmware. It also happens when no callback was given.
    note_firmware(sn, status);
    if (callback) callback(message_topic, status);
  });
}

Subscription YarboClient::subscribe_heart_beat(std::string_view sn, std::string_view type_id, StatusCallback callback) {
  std::string topic = resolve_topic_by_name(sn, type_id, "heart_beat");
  return ensure_mqtt_for(sn).subscribe(topic, decoding(std::move(callback)));
}

Subscription YarboClient::subscribe_data_feedback(std::string_view sn, std::string_view type_id,
                                                  DataFeedbackCallback callback) {
  std::string topic = resolve_topic_by_name(sn, type_id, "data_feedback");
  MqttClient& mqtt = ensure_mqtt_for(sn);
  // Registered before the subscriber's callback, so the listeners hear a reply first.
  ensure_reply_dispatch(mqtt, topic, sn);
  if (!callback) return {};
  return mqtt.subscribe(topic, decoding(std::move(callback)));
}

void YarboClient::ensure_reply_dispatch(MqttClient& mqtt, const std::string& topic, std::string_view sn) {
  // Held across both the check and the subscribe; otherwise two callers could each register a feed
  // and every reply would reach the listeners twice. The key includes the connection, so a robot
  // that moves to the other broker gets a feed there too.
  std::lock_guard lock(dispatch_mutex_);
  auto key = std::make_pair(&mqtt, topic);
  auto found = reply_dispatch_.find(key);
  // Someone may have unsubscribed the whole topic since; then it is fed afresh.
  if (found != reply_dispatch_.end() && mqtt.has_callback(found->second)) return;
  reply_dispatch_[key] =
      mqtt.subscribe(topic, [this, sn = std::string(sn)](const std::string& message_topic, const std::string& payload) {
        auto reply = decoded(payload);
        if (!reply || !reply->is_object()) return;  // answers no request
        listeners_.dispatch(sn, reply_name_of(*reply), message_topic, *reply);
      });
}

void YarboClient::note_firmware(std::string_view sn, const Json& status) {
  if (!status.is_object()) return;
  // The {"_raw": ...} wrapper of an undecodable payload is an object without this member, so it
  // stops here as well.
  auto version = status.find("version");
  if (version == status.end() || !truthy(*version)) return;
  auto parsed = codec::parse_version(plain_text(*version));
  if (!parsed) return;  // "3.9" and the like leave what was known
  std::lock_guard lock(firmware_mutex_);
  // The latest report wins, even when it is lower than the one before, so a robot put back to
  // older firmware gets plain JSON again.
  firmware_versions_.insert_or_assign(std::string(sn), *parsed);
}

std::optional<codec::Version> YarboClient::firmware_version(std::string_view sn) const {
  std::lock_guard lock(firmware_mutex_);
  // The map's transparent std::less<> lets the string_view be looked up without building a
  // std::string.
  auto found = firmware_versions_.find(sn);
  if (found == firmware_versions_.end()) return std::nullopt;
  return found->second;
}

// Until a status message has named a version, the firmware is absent and the command goes out as
// plain JSON.
std::string YarboClient::encode_command(std::string_view sn, const CommandPayload& payload) const {
  return codec::encode_command(firmware_version(sn), payload);
}

void YarboClient::mqtt_publish_command(std::string_view sn, std::string_view type_id, std::string_view command,
                                       const CommandPayload& payload) {
  MqttClient& mqtt = ensure_mqtt_for(sn);
  std::string topic = resolve_control_topic(sn, type_id, command);
  std::string bytes = encode_command(sn, payload);
  // Logs the payload in readable form and tests the finished bytes for compression. An object's
  // plain text starts with '{' (0x7B), so it is not mistaken for zlib's 0x78.
  corvale::log::named<"vandrel.client">()->debug("MQTT publish → topic={} payload={} compressed={}", topic, corvale::json_text::compact(payload),
                  codec::is_zlib_compressed(bytes));
  mqtt.publish(topic, bytes, corvale::protocol::QOS);
}

// Nothing is added to the payload to tie a reply to its request: the match is the robot and
// reply_name alone. Do not call this from a subscriber's callback, because the wait would hold the
// network thread that has to deliver the reply.
Json YarboClient::request_with_feedback(std::string_view sn, std::string_view type_id, std::string_view command,
                                        const CommandPayload& payload, std::string_view reply_name, double timeout) {
  // Registered before the publish, so a reply faster than the publish's return is not missed.
  PendingReply pending(listeners_, std::string(sn), std::string(reply_name));
  mqtt_publish_command(sn, type_id, command, payload);
  pending.wait(*clock_, timeout);
  // This result alone decides between reply and timeout; what wait returns is not used.
  std::optional<Json> reply = pending.finish();
  if (!reply) {
    throw corvale::TimeoutError("No data_feedback response for '" + std::string(reply_name) + "' within " +
                                corvale::num_text::real_to_text(timeout) + "s");
  }
  // A reply counts as failed only when it has a state other than 0, so at("state") below finds its
  // member. Without a msg the text simply ends after the colon, as in "failed with state=2: ".
  if (!corvale::protocol::reply_succeeded(*reply)) {
    auto msg = reply->find("msg");
    throw YarboSDKError("Command '" + std::string(reply_name) +
                        "' failed with state=" + plain_text(reply->at("state")) + ": " +
                        (msg == reply->end() ? std::string() : plain_text(*msg)));
  }
  return *std::move(reply);
}

// The command's name serves as the reply name too, and the payload is an empty object, not null.
Json YarboClient::fixed_query(std::string_view sn, std::string_view type_id, std::string_view command, double timeout) {
  return request_with_feedback(sn, type_id, command, Json::object(), command, timeout);
}

Json YarboClient::read_gps_ref(std::string_view sn, std::string_view type_id, double timeout) {
  return fixed_query(sn, type_id, command::READ_GPS_REF, timeout);
}

Json YarboClient::get_map(std::string_view sn, std::string_view type_id, double timeout) {
  return fixed_query(sn, type_id, command::GET_MAP, timeout);
}

Json YarboClient::read_all_plan(std::string_view sn, std::string_view type_id, double timeout) {
  return fixed_query(sn, type_id, command::READ_ALL_PLAN, timeout);
}

Json YarboClient::get_device_msg(std::string_view sn, std::string_view type_id, double timeout) {
  return fixed_query(sn, type_id, command::GET_DEVICE_MSG, timeout);
}

Json YarboClient::get_connect_wifi_name(std::string_view sn, std::string_view type_id, double timeout) {
  return fixed_query(sn, type_id, command::GET_CONNECT_WIFI_NAME, timeout);
}

// The client objects survive this, so the pointers that key reply_dispatch_ stay valid and the
// feeds need no second registration after a reconnect.
void YarboClient::close() { router_.mqtt_disconnect(); }

}  // namespace vandrel
