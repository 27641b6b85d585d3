/*
 * Plays the robot's side of the MQTT protocol. Commands arrive in handle(), which records them,
 * applies a script if one is set for that name, runs the handler and publishes its envelopes on
 * the reply topic; publish() and stream() send device topics unasked. Handlers, scripts, late
 * replies and the command log share one mutex, which is released before a handler runs or a reply
 * is sent. start() must come before anything that publishes, since it creates the client.
 */
#include "tests/fakes/fake_robot.h"

#include <pthread.h>

#include <algorithm>

#include "app/base/base64.h"
#include "app/base/codec.h"
#include "app/base/json_text.h"
#include "app/base/protocol.h"

namespace corvale::testing {
namespace {

constexpr double CONNECT_LIMIT = 5.0;

std::string last_segment(const std::string& topic) { return topic.substr(topic.rfind('/') + 1); }

// Only null counts as not given; an empty object or array from the test is kept.
Json or_default(const Json& value, Json fallback) { return value.is_null() ? std::move(fallback) : value; }

FakeRobotOptions with_defaults(FakeRobotOptions options) {
  // The default status repeats the firmware of the options, so the version a client reads agrees
  // with the one that decides compression.
  options.status = or_default(options.status, FakeRobot::default_status(options.firmware));
  options.map = or_default(options.map, FakeRobot::default_map());
  options.plans = or_default(options.plans, FakeRobot::default_plans());
  options.plan_feedback = or_default(options.plan_feedback, FakeRobot::default_plan_feedback());
  return options;
}

}  // namespace

// In each of these scripts, times is how many commands of that name it applies to; zero or less
// means it never runs out.
CommandScript CommandScript::refusing(std::string msg, int times) {
  CommandScript script;
  script.times = times;
  script.refuse = std::move(msg);
  return script;
}

CommandScript CommandScript::silent_for(int times) {
  CommandScript script;
  script.times = times;
  script.silent = true;
  return script;
}

CommandScript CommandScript::late_for(int times) {
  CommandScript script;
  script.times = times;
  script.late = true;
  return script;
}

// The reply under the other name goes out first, then the handler's usual one, so a client has to
// match replies by command name.
CommandScript CommandScript::answering_first(std::string other, int times) {
  CommandScript script;
  script.times = times;
  script.other_first = std::move(other);
  return script;
}

CommandScript CommandScript::dropping_link(int times) {
  CommandScript script;
  script.times = times;
  script.drop_link = true;
  return script;
}

CommandScript CommandScript::storing(std::function<Json(const Json&)> store, int times) {
  CommandScript script;
  script.times = times;
  script.store = std::move(store);
  return script;
}

FakeRobot::FakeRobot(FakeRobotOptions options, Clock& clock)
    : options_(with_defaults(std::move(options))), clock_(clock), yard_(options_.map, options_.plans) {
  install_default_handlers();
}

FakeRobot::~FakeRobot() { stop(); }

void FakeRobot::install_default_handlers() {
  namespace command = protocol::command;
  handlers_[std::string(command::GET_CONTROLLER)] = answer(Json::object());
  handlers_[std::string(command::GET_DEVICE_MSG)] = answer(options_.status);
  handlers_[std::string(command::GET_PLAN_FEEDBACK)] = answer(options_.plan_feedback);
  Handler from_yard = [this](const ReceivedCommand& received) {
    std::optional<FakeYard::Answer> answer = yard_.handle(received.name, received.payload);
    // No answer from the yard becomes an empty list, and the robot stays silent.
    if (!answer) return std::vector<Json>{};
    Json data = std::move(answer->data);
    if (received.name == command::GET_MAP && options_.map_as_text) {
      // Here the map travels as a string: compact JSON, deflated, then base64. encode() still
      // treats the whole envelope in its own way afterwards.
      data = base64::encode(codec::deflate(json_text::compact(data)));
    }
    return std::vector<Json>{protocol::reply_envelope(received.name, data, answer->state, answer->msg)};
  };
  // This comes last, so for a name set above that the yard also lists, the yard answers.
  for (const std::string& name : FakeYard::commands()) handlers_[name] = from_yard;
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
    // exchange() returns the old flag: false on the first connection, which only sets it, and true
    // on later ones, which subscribe again.
    if (result.accepted && reconnecting_.exchange(true)) {
      client_->subscribe(protocol::command_topic(options_.serial, "+"), protocol::QOS);
    }
  };
  // client_ is set before connecting because both callbacks may use it as soon as the session is
  // up.
  client_ = std::make_unique<mqtt::Client>(std::move(options), std::move(handlers));
  client_->connect(CONNECT_LIMIT);
  // Waiting for the subscription means that a command sent after start() returns finds the robot
  // listening.
  client_->subscribe_and_wait(protocol::command_topic(options_.serial, "+"), CONNECT_LIMIT);
}

void FakeRobot::stop() {
  // Streams publish through the client, so they are joined before it disconnects.
  stop_streams();
  if (client_) client_->disconnect();
}

void FakeRobot::on(const std::string& command, Handler handler) {
  std::lock_guard lock(mutex_);
  if (handler) {
    handlers_[command] = std::move(handler);
  } else {
    // Without a handler a command is still recorded but gets no reply. A script set for it stays
    // in place.
    handlers_.erase(command);
  }
}

void FakeRobot::set_asleep(bool asleep) {
  std::lock_guard lock(mutex_);
  asleep_ = asleep;
}

void FakeRobot::script(const std::string& command, CommandScript script) {
  std::lock_guard lock(mutex_);
  scripts_.insert_or_assign(command, std::move(script));
}

// The caller holds mutex_. With times 2, the first call leaves 1 and the second reaches 0 and
// erases the entry; with times 0 the entry stays. The copy is made first because erasing ends the
// stored script.
std::optional<CommandScript> FakeRobot::take_script_locked(const std::string& command) {
  auto found = scripts_.find(command);
  if (found == scripts_.end()) return std::nullopt;
  CommandScript script = found->second;
  if (found->second.times > 0 && --found->second.times == 0) scripts_.erase(found);
  return script;
}

void FakeRobot::release_late() {
  std::vector<Json> late;
  {
    std::lock_guard lock(mutex_);
    // Swapping empties the store, so each held reply is sent once, and publishing happens without
    // the lock.
    late.swap(late_);
  }
  send(late);
}

void FakeRobot::reconnect() {
  if (client_) client_->disconnect();
  client_.reset();
  // The new client's first connection must count as a first one again, or on_connect would
  // subscribe in addition to start().
  reconnecting_ = false;
  start();
}

void FakeRobot::send(const std::vector<Json>& envelopes) {
  for (const Json& envelope : envelopes) {
    client_->publish(protocol::reply_topic(options_.serial), encode(envelope), protocol::QOS);
  }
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
  // Counts from the last clear_commands(). A command is counted on arrival, so its reply may not
  // have been sent yet; wait_for_handled() waits for that.
  return commands_changed_.wait_for(lock, timeout, [&] { return commands_.size() >= count; });
}

bool FakeRobot::wait_for_handled(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return commands_changed_.wait_for(lock, timeout, [&] { return handled_ >= count; });
}

void FakeRobot::clear_commands() {
  std::lock_guard lock(mutex_);
  commands_.clear();
  // Both counts restart together, so handled_ never exceeds the commands on record.
  handled_ = 0;
}

void FakeRobot::publish(const std::string& leaf, const Json& data) { publish_bytes(leaf, encode(data)); }

void FakeRobot::publish_bytes(const std::string& leaf, const std::string& bytes) {
  client_->publish(protocol::device_topic(options_.serial, leaf), bytes, protocol::QOS);
}

void FakeRobot::stream(const std::string& leaf, Json data, double rate_hz) {
  std::lock_guard lock(mutex_);
  // The first message goes out at once, then one per period: 10 Hz gives 0.1 s, measured on the
  // given clock. The loop ends when sleep_for() returns false.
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
    // The threads are moved out under the lock and joined after it, so other calls are not held up
    // while a stream ends.
    streams.swap(streams_);
  }
  streams.clear();  // jthread asks each to stop and joins it
}

bool FakeRobot::compresses() const {
  auto firmware = protocol::parse_firmware(options_.firmware);
  // A firmware text that cannot be parsed counts as one that sends plain JSON.
  return firmware && *firmware >= protocol::FIRST_COMPRESSED_FIRMWARE;
}

std::string FakeRobot::encode(const Json& value) const {
  return compresses() ? codec::compress(value) : json_text::compact(value);
}

void FakeRobot::handle(const std::string& topic, const mqtt::Payload& payload) {
  // Counted on every way out, once the handler and its answers are done.
  struct Handled {
    FakeRobot& robot;
    ~Handled() {
      {
        std::lock_guard lock(robot.mutex_);
        // The cap matters when clear_commands() runs while a command is being handled: commands_
        // is then empty, and min(0 + 1, 0) keeps handled_ at 0 instead of counting a command no
        // longer on record.
        robot.handled_ = std::min(robot.handled_ + 1, robot.commands_.size());
      }
      robot.commands_changed_.notify_all();
    }
  } handled{*this};
  ReceivedCommand command;
  command.name = last_segment(topic);
  command.topic = topic;
  command.raw = *payload;
  // Whether the sender compressed is found by trying to inflate. A payload that cannot be decoded
  // is recorded as null.
  command.compressed = codec::inflate(*payload).has_value();
  command.payload = protocol::decode_payload(*payload).value_or(Json());
  Handler handler;
  std::optional<CommandScript> script;
  {
    std::lock_guard lock(mutex_);
    commands_.push_back(command);
    // A sleeping robot records the command but uses up no script, so the script still applies
    // after it wakes.
    if (asleep_) {
      commands_changed_.notify_all();
      return;
    }
    auto found = handlers_.find(command.name);
    if (found != handlers_.end()) handler = found->second;
    script = take_script_locked(command.name);
  }
  // Waiters for arrival wake before the handler runs.
  commands_changed_.notify_all();
  // The first case that fits wins: a dropped link, then silence, then a refusal, and none of these
  // reaches the handler.
  if (script) {
    if (script->drop_link) {
      client_->disconnect();  // from the network thread this only asks it to end
      return;
    }
    if (script->silent) return;
    if (script->refuse) {
      send({protocol::reply_envelope(command.name, Json::object(), 1, *script->refuse)});
      return;
    }
    if (script->other_first) send({protocol::reply_envelope(*script->other_first, Json::object())});
    // Only the handler sees the changed payload; commands() keeps what was received.
    if (script->store) command.payload = script->store(command.payload);
  }
  if (!handler) return;
  // The handler runs unlocked, so it may call on(), script() or commands().
  std::vector<Json> envelopes = handler(command);
  // The handler has already run, so its effects stand and only the replies wait for
  // release_late().
  if (script && script->late) {
    std::lock_guard lock(mutex_);
    late_.insert(late_.end(), envelopes.begin(), envelopes.end());
    return;
  }
  send(envelopes);
}

FakeRobot::Handler FakeRobot::answer(Json data) {
  return [data = std::move(data)](const ReceivedCommand& command) {
    return std::vector<Json>{protocol::reply_envelope(command.name, data)};
  };
}

// Parsed afresh on each call, so a caller may change its copy freely.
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

// The lawn is a rectangle of 12.5 by 8.0, which gives the 100.0 of areaTotal in the default
// progress. Its id 1 is the area the default plan names, so the three defaults have to change
// together.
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
