// The listening half of discovery: telling a robot's broker from any other by its traffic,
// and asking a found robot for its firmware.
#include "app/robot/discovery.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <stop_token>

#include "app/base/json.h"
#include "app/base/json_text.h"
#include "app/base/log.h"
#include "app/base/mqtt.h"
#include "app/base/protocol.h"
#include "app/robot/request.h"
#include "app/transport/messages.h"

namespace corvale::discovery {

namespace {

constexpr double FIRMWARE_POLL = 0.1;  // seconds between looks for a version once heard

// A firmware value as text: a text as it stands, a number as JSON; absent when empty.
std::optional<std::string> firmware_text(const Json& value) {
  if (value.is_null()) return std::nullopt;
  std::string text = value.is_string() ? value.get<std::string>() : json_text::compact(value);
  if (text.empty()) return std::nullopt;
  return text;
}

// `version`, else `BodyVersionMsg.body_fw_version` of a status object.
std::optional<std::string> firmware_in(const Json& status) {
  if (std::optional<std::string> version = firmware_text(member_or_null(status, "version"))) return version;
  return firmware_text(member_or_null(member_or_null(status, "BodyVersionMsg"), "body_fw_version"));
}

// The serial a topic names: parse_topic's, else the second segment of a snowbot/ topic.
std::optional<std::string> serial_of(const std::string& topic) {
  if (std::optional<std::string> serial = transport::parse_topic(topic).serial) return serial;
  std::string_view rest(topic);
  if (!rest.starts_with("snowbot/")) return std::nullopt;
  rest.remove_prefix(8);
  std::string_view segment = rest.substr(0, rest.find('/'));
  if (segment.empty()) return std::nullopt;
  return std::string(segment);
}

// What one listener heard, written on the client's network thread.
class Hearing {
 public:
  void offer(const std::string& topic, const std::string& payload) {
    std::optional<std::string> serial = serial_of(topic);
    if (!serial) return;
    std::lock_guard lock(mutex_);
    robot_.serial = *serial;  // the latest wins
    if (std::find(robot_.topics_seen.begin(), robot_.topics_seen.end(), topic) == robot_.topics_seen.end()) {
      robot_.topics_seen.push_back(topic);
    }
    if (!robot_.firmware) {
      std::optional<Json> body = protocol::decode_payload(payload);
      if (body && body->is_object()) robot_.firmware = firmware_in(*body);
    }
    heard_.request_stop();
  }
  std::stop_token heard() const { return heard_.get_token(); }
  bool has_firmware() const {
    std::lock_guard lock(mutex_);
    return robot_.firmware.has_value();
  }
  FoundRobot robot() const {
    std::lock_guard lock(mutex_);
    return robot_;
  }

 private:
  mutable std::mutex mutex_;
  FoundRobot robot_;
  std::stop_source heard_;
};

}  // namespace

std::string FoundRobot::text() const {
  std::string text = serial + " at " + host + ":" + std::to_string(port);
  if (firmware) text += " firmware " + *firmware;
  return text;
}

std::optional<FoundRobot> identify(const std::string& host, int port, double timeout, Clock& clock) {
  auto hearing = std::make_shared<Hearing>();
  mqtt::Options options;
  options.host = host;
  options.port = port;
  options.client_id = protocol::scan_client_id(clock.wall());
  options.keepalive = protocol::KEEPALIVE_DISCOVERY;
  options.thread_name = "discovery";
  std::shared_ptr<mqtt::Client> client;
  mqtt::Handlers handlers;
  handlers.on_connect = [&client](const mqtt::ConnectResult& result) {
    if (result.accepted) client->subscribe("snowbot/#", protocol::QOS);
  };
  handlers.on_message = [hearing](const std::string& topic, const mqtt::Payload& payload) {
    hearing->offer(topic, *payload);
  };
  client = std::make_shared<mqtt::Client>(std::move(options), std::move(handlers));
  try {
    client->connect(timeout);
  } catch (const mqtt::MqttError&) {
    return std::nullopt;  // unreachable or refused: no robot here
  }
  bool silent = clock.sleep_for(timeout, hearing->heard());
  if (!silent) {
    // A robot says its version on some messages only; listen a little longer for one.
    double until = clock.monotonic() + std::min(FIRMWARE_WAIT, timeout);
    while (!hearing->has_firmware() && clock.monotonic() < until) {
      clock.sleep_for(std::min(FIRMWARE_POLL, until - clock.monotonic()), {});
    }
  }
  client->disconnect();
  if (silent) return std::nullopt;
  FoundRobot robot = hearing->robot();
  robot.host = host;
  robot.port = port;
  return robot;
}

FoundRobot enrich(FoundRobot robot, double timeout) {
  // The periodic push lacks the version fields, so the full status is asked for.
  Json reply;
  try {
    reply = request::request(robot.host, robot.serial, protocol::command::GET_DEVICE_MSG, Json::object(), robot.port,
                             timeout);
  } catch (const std::exception& e) {
    log::named<"discovery">()->debug("could not fetch details from {}: {}", robot.serial, e.what());
    return robot;  // firmware is a nicety, not an error
  }
  const Json& data = member_or_null(reply, "data");
  if (!data.is_object()) return robot;
  if (std::optional<std::string> firmware = firmware_in(data)) robot.firmware = firmware;
  return robot;
}

DiscoveryResult discover(const DiscoverOptions& options, Clock& clock) {
  double started = clock.monotonic();
  DiscoveryResult result;
  for (const std::string& network : options.networks ? *options.networks : candidate_subnets()) {
    result.subnets.push_back(Network::parse(network).text());
  }
  ScanResult scan = scan_for_brokers(result.subnets, options.ports, options.connect_timeout, options.progress);
  for (const Candidate& candidate : scan.open) {
    std::optional<FoundRobot> robot = identify(candidate.host, candidate.port, options.listen_timeout, clock);
    if (!robot) {
      result.silent_brokers.push_back(candidate);
      continue;
    }
    result.robots.push_back(options.fetch_details ? enrich(*robot, options.enrich_timeout) : *robot);
  }
  result.scanned = scan.tried;
  result.seconds = clock.monotonic() - started;
  return result;
}

}  // namespace corvale::discovery
