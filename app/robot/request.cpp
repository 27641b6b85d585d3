/*
 * Asks a robot one question over its own MQTT broker and blocks until a matching reply, a failure
 * or a timeout. request() checks the command, builds topics and body, then connects; from there
 * callbacks drive the exchange: connecting subscribes, the acknowledgement publishes, and an
 * incoming message goes into a ReplySlot on which the caller waits. fetch_map() asks for the map
 * this way and hands the envelope to decode_map_reply(), which undoes base64 and zlib and parses
 * the JSON.
 */
#include "app/robot/request.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "app/base/base64.h"
#include "app/base/codec.h"
#include "app/base/json_text.h"
#include "app/base/log.h"
#include "app/base/mqtt.h"
#include "app/base/num_text.h"
#include "app/base/protocol.h"

namespace corvale::request {
namespace {


// Throws NotAllowed unless the command equals a list entry exactly, case included. The names are
// sorted in a copy, as the array is constexpr, so the message lists get_connect_wifi_name,
// get_device_msg, get_map and so on.
void check_allowed(std::string_view command) {
  if (std::find(READ_ONLY_COMMANDS.begin(), READ_ONLY_COMMANDS.end(), command) != READ_ONLY_COMMANDS.end()) return;
  std::vector<std::string_view> allowed(READ_ONLY_COMMANDS.begin(), READ_ONLY_COMMANDS.end());
  std::sort(allowed.begin(), allowed.end());
  std::string list;
  for (std::string_view name : allowed) list += (list.empty() ? "" : ", ") + std::string(name);
  throw NotAllowed("'" + std::string(command) + "' is not a read-only command. This tool will only send: " + list);
}

// A reply value as the owner reads it: text as it stands, anything else as JSON.
std::string as_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "";
  return json_text::compact(value);
}

// The first reply to one command, handed from the network thread to the caller.
class ReplySlot {
 public:
  explicit ReplySlot(std::string_view command) : command_(command) {}

  // Drops text that does not decode and replies to other commands. Once a reply is held, later
  // ones change nothing, so a second answer after a reconnection is ignored.
  void offer(std::string_view payload) {
    auto reply = protocol::decode_payload(payload);
    if (!reply || !protocol::is_reply_to(*reply, command_)) return;
    {
      std::lock_guard lock(mutex_);
      if (!reply_) reply_ = std::move(*reply);
    }
    changed_.notify_all();
  }

  std::optional<Json> wait(double timeout) {
    std::unique_lock lock(mutex_);
    // The predicate is tested before sleeping and at each wake-up, so a reply that came before
    // this call returns at once and a spurious wake-up does not end the wait. On a timeout the
    // caller gets nullopt.
    changed_.wait_for(lock, std::chrono::duration<double>(timeout), [&] { return reply_.has_value(); });
    return reply_;
  }

 private:
  const std::string command_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Json> reply_;
};

}  // namespace

Json request(std::string_view host, std::string_view serial, std::string_view command, const Json& payload, int port,
             double timeout) {
  check_allowed(command);
  const std::string reply_topic = protocol::reply_topic(serial);
  const std::string command_topic = protocol::command_topic(serial, command);
  const std::string body = protocol::encode_command(payload, protocol::compresses(protocol::Sender::lan_request, {}));
  const std::string where = std::string(host) + ":" + std::to_string(port);
  // The callbacks refer to slot, reply_mid, client, the topics and the body. All are declared
  // before the connection, so they are destroyed after it, also when an exception leaves this
  // function.
  ReplySlot slot(command);
  std::atomic<int> reply_mid{-1};
  mqtt::Client* client = nullptr;

  mqtt::Handlers handlers;
  // Subscribe first and publish on the acknowledgement: the reply can come faster than a
  // late subscription. A reconnection repeats both.
  handlers.on_connect = [&](const mqtt::ConnectResult& result) {
    if (result.accepted) reply_mid = client->subscribe(reply_topic, protocol::QOS);
  };
  handlers.on_subscribe = [&](int mid, bool granted) {
    // Only the acknowledgement of the latest subscribe leads to a publish. After a refused
    // subscription nothing is sent, and the wait below runs out unless a reconnection succeeds.
    if (mid != reply_mid || !granted) return;
    client->publish(command_topic, body, protocol::QOS);
    log::named<"request">()->info("requested {} from {}", command, serial);
  };
  handlers.on_message = [&](const std::string&, const mqtt::Payload& bytes) { slot.offer(*bytes); };

  mqtt::Options options;
  options.host = std::string(host);
  options.port = port;
  options.client_id = protocol::random_client_id(protocol::CLIENT_PREFIX_REQUEST);
  options.keepalive = protocol::KEEPALIVE_REQUEST;
  options.connect_timeout = timeout;
  options.thread_name = "request";
  mqtt::Client connection(std::move(options), std::move(handlers));
  // Must be set before connect(), since on_connect and on_subscribe go through this pointer.
  client = &connection;
  try {
    connection.connect(timeout);
  } catch (const mqtt::MqttError& e) {
    throw RequestError("could not reach the robot at " + where + ": " + e.what());
  }
  // The wait gets the whole timeout again: with 30 s, a connection made after 10 s can still be
  // followed by 30 s of waiting.
  std::optional<Json> reply = slot.wait(timeout);
  connection.disconnect();
  if (!reply) {
    throw RequestError("no reply to '" + std::string(command) + "' within " + num_text::general(timeout) +
                       "s. The robot answers only while it is awake.");
  }
  if (!protocol::reply_succeeded(*reply)) {
    // A missing state or msg is read as null, which as_text turns into empty text.
    throw RequestError(std::string(command) + " failed with state=" + as_text((*reply)["state"]) + ": " +
                       as_text(reply->value("msg", Json())));
  }
  return *reply;
}

Json fetch_map(std::string_view host, std::string_view serial, int port, double timeout) {
  return decode_map_reply(request(host, serial, protocol::command::GET_MAP, Json::object(), port, timeout));
}

Json decode_map_reply(const Json& reply) {
  // A reply that is no object, or has no data, gives null here and fails below as an unexpected
  // type "null".
  Json data = reply.is_object() ? reply.value("data", Json()) : Json();
  // A firmware that sends the map plainly keeps working.
  if (data.is_object()) return data;
  if (!data.is_string()) throw RequestError(std::string("unexpected get_map data type: ") + data.type_name());
  auto compressed = base64::decode(data.get_ref<const std::string&>());
  if (!compressed) throw RequestError("could not decode the map payload: the text is not base64");
  // The same cap as for payloads: a small crafted stream must not exhaust memory.
  auto text = codec::inflate(*compressed, codec::MAX_INFLATED_BYTES);
  if (!text) {
    throw RequestError("could not decode the map payload: not a complete zlib stream, or larger than " +
                       std::to_string(codec::MAX_INFLATED_BYTES >> 20) + " MiB inflated");
  }
  try {
    return json_text::parse(*text);
  } catch (const ValueError& e) {
    throw RequestError(std::string("map payload was not JSON: ") + e.what());
  }
}

}  // namespace corvale::request
