#include "tests/fakes/fake_robot.h"

#include <pthread.h>

#include "app/base/base64.h"
#include "app/base/codec.h"
#include "app/base/json_text.h"
#include "app/base/protocol.h"

namespace corvale::testing {
namespace {

constexpr double CONNECT_LIMIT = 5.0;

std::string last_segment(const std::string& topic) { return topic.substr(topic.rfind('/') + 1); }

Json or_default(const Json& value, Json fallback) { return value.is_null() ? std::move(fallback) : value; }

}  // namespace

FakeRobot::FakeRobot(FakeRobotOptions options, Clock& clock) : options_(std::move(options)), clock_(clock) {
  options_.status = or_default(options_.status, default_status(options_.firmware));
  options_.map = or_default(options_.map, default_map());
  options_.plans = or_default(options_.plans, default_plans());
  options_.plan_feedback = or_default(options_.plan_feedback, default_plan_feedback());
  install_default_handlers();
}

FakeRobot::~FakeRobot() { stop(); }

void FakeRobot::install_default_handlers() {
  namespace command = protocol::command;
  Json map = options_.map;
  if (options_.map_as_text) map = base64::encode(codec::deflate(json_text::compact(map)));
  handlers_[std::string(command::GET_CONTROLLER)] = answer(Json::object());
  handlers_[std::string(command::GET_DEVICE_MSG)] = answer(options_.status);
  handlers_[std::string(command::GET_MAP)] = answer(map);
  handlers_[std::string(command::READ_ALL_PLAN)] = answer(options_.plans);
  handlers_[std::string(command::GET_PLAN_FEEDBACK)] = answer(options_.plan_feedback);
}

void FakeRobot::start() {
  mqtt::Options options;
  options.host = options_.host;
  options.port = options_.port;
  options.client_id = "fake_robot_" + options_.serial;
  options.login = options_.login;
  options.tls = options_.tls;
  options.thread_name = "fake-robot";
  // Back quickly after a broker restart, in real time: the robot is not what a test paces.
  options.retry_initial = 0.05;
  options.retry_max = 0.2;
  mqtt::Handlers handlers;
  handlers.on_message = [this](const std::string& topic, const mqtt::Payload& payload) { handle(topic, payload); };
  // Subscriptions end with the session; the first one is made below and waited for.
  handlers.on_connect = [this](const mqtt::ConnectResult& result) {
    if (result.accepted && reconnecting_.exchange(true)) {
      client_->subscribe(protocol::command_topic(options_.serial, "+"), protocol::QOS);
    }
  };
  client_ = std::make_unique<mqtt::Client>(std::move(options), std::move(handlers));
  client_->connect(CONNECT_LIMIT);
  client_->subscribe_and_wait(protocol::command_topic(options_.serial, "+"), CONNECT_LIMIT);
}

void FakeRobot::stop() {
  stop_streams();
  if (client_) client_->disconnect();
}

void FakeRobot::on(const std::string& command, Handler handler) {
  std::lock_guard lock(mutex_);
  if (handler) {
    handlers_[command] = std::move(handler);
  } else {
    handlers_.erase(command);
  }
}

void FakeRobot::set_asleep(bool asleep) {
  std::lock_guard lock(mutex_);
  asleep_ = asleep;
}

std::vector<ReceivedCommand> FakeRobot::commands() const {
  std::lock_guard lock(mutex_);
  return commands_;
}

std::vector<std::string> FakeRobot::command_names() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  for (const ReceivedCommand& command : commands_) names.push_back(command.name);
  return names;
}

bool FakeRobot::wait_for_commands(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return commands_changed_.wait_for(lock, timeout, [&] { return commands_.size() >= count; });
}

void FakeRobot::clear_commands() {
  std::lock_guard lock(mutex_);
  commands_.clear();
}

void FakeRobot::publish(const std::string& leaf, const Json& data) { publish_bytes(leaf, encode(data)); }

void FakeRobot::publish_bytes(const std::string& leaf, const std::string& bytes) {
  client_->publish(protocol::device_topic(options_.serial, leaf), bytes, protocol::QOS);
}

void FakeRobot::stream(const std::string& leaf, Json data, double rate_hz) {
  std::lock_guard lock(mutex_);
  streams_.emplace_back([this, leaf, data = std::move(data), period = 1.0 / rate_hz](std::stop_token stop) {
    pthread_setname_np(pthread_self(), "fake-stream");
    do {
      try {
        publish(leaf, data);
      } catch (const mqtt::MqttError&) {
        // The broker is away (a restart test): the stream goes on when it is back.
      }
    } while (clock_.sleep_for(period, stop));
  });
}

void FakeRobot::stop_streams() {
  std::vector<std::jthread> streams;
  {
    std::lock_guard lock(mutex_);
    streams.swap(streams_);
  }
  streams.clear();  // jthread asks each to stop and joins it
}

bool FakeRobot::compresses() const {
  auto firmware = protocol::parse_firmware(options_.firmware);
  return firmware && *firmware >= protocol::FIRST_COMPRESSED_FIRMWARE;
}

std::string FakeRobot::encode(const Json& value) const {
  return compresses() ? codec::compress(value) : json_text::compact(value);
}

void FakeRobot::handle(const std::string& topic, const mqtt::Payload& payload) {
  ReceivedCommand command;
  command.name = last_segment(topic);
  command.raw = *payload;
  command.compressed = codec::inflate(*payload).has_value();
  command.payload = protocol::decode_payload(*payload).value_or(Json());
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    commands_.push_back(command);
    auto found = handlers_.find(command.name);
    if (!asleep_ && found != handlers_.end()) handler = found->second;
  }
  commands_changed_.notify_all();
  if (!handler) return;
  for (const Json& envelope : handler(command)) {
    client_->publish(protocol::reply_topic(options_.serial), encode(envelope), protocol::QOS);
  }
}

FakeRobot::Handler FakeRobot::answer(Json data) {
  return [data = std::move(data)](const ReceivedCommand& command) {
    return std::vector<Json>{protocol::reply_envelope(command.name, data)};
  };
}

Json FakeRobot::default_status(const std::string& firmware) {
  Json status = Json::parse(R"({
    "StateMSG": {"working_state": 0, "charging_status": 2, "error_code": 0,
                 "on_going_planning": 0, "planning_paused": 0},
    "BatteryMSG": {"capacity": 87},
    "BodyMsg": {"body_stop_button_state": false},
    "HeadMsg": {"head_type": 1},
    "WheelSpeedMSG": {"left": 0, "right": 0},
    "RTKMSG": {"status": 4, "sat_num": 28},
    "mower_head_info01": {"lift_motor_place": 40}
  })");
  status["version"] = firmware;
  status["BodyVersionMsg"] = {{"body_fw_version", firmware}};
  return status;
}

Json FakeRobot::default_map() {
  return Json::parse(R"({
    "areas": [{"id": 1, "name": "Front lawn",
               "range": [{"x": 0.0, "y": 0.0, "phi": 0.0}, {"x": -12.5, "y": 0.0, "phi": 0.0},
                         {"x": -12.5, "y": 8.0, "phi": 0.0}, {"x": 0.0, "y": 8.0, "phi": 0.0}]}],
    "nogozones": [], "novisionzones": [], "elec_fence": [], "pathways": [], "sidewalks": [],
    "deadends": [],
    "allchargingData": [{"id": 9, "name": "Dock", "range": [{"x": 0.5, "y": -1.0, "phi": 1.57}]}]
  })");
}

Json FakeRobot::default_plans() {
  return Json::parse(R"({"data": [{"id": 1, "name": "Front lawn", "areaIds": [1], "enable_self_order": false}]})");
}

Json FakeRobot::default_plan_feedback() {
  return Json::parse(R"({"planId": 1, "state": 0, "areaDone": 0.0, "areaTotal": 100.0, "leftTime": 0,
                         "cleanPathProgress": []})");
}

}  // namespace corvale::testing
