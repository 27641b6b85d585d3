// A scripted fake of the robot on a test broker: it listens on its command topics,
// logs every command it receives (name, decoded payload, whether it came compressed), and
// answers the questions a robot answers on data_feedback in the robot's reply envelope,
// compressed or plain by its firmware (3.9.0 and later compress). It can also publish
// telemetry, once or at a steady rate. Commands without a handler are logged and left
// unanswered, as the robot does for drive and control commands. Its yard map and plans are a
// FakeYard it edits on the map editor's commands; a script per command makes it refuse, stay
// silent, answer late, answer another command first, drop its link or store other than sent.
// Handlers run on the fake's MQTT thread; everything else is safe from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/base/clock.h"
#include "app/base/json.h"
#include "app/base/mqtt.h"
#include "tests/fakes/fake_yard.h"

namespace corvale::testing {

struct ReceivedCommand {
  std::string name;
  std::string topic;
  Json payload;             // null when the bytes did not decode
  bool compressed = false;  // the bytes were a zlib stream
  std::string raw;
};

struct FakeRobotOptions {
  std::string host = "127.0.0.1";
  int port = 1883;
  std::string serial = "TESTROBOT0001";
  std::string firmware = "3.9.51";
  std::optional<mqtt::Login> login;
  std::optional<mqtt::Tls> tls;
  Json status;         // get_device_msg; default_status(firmware) when null
  Json map;            // the yard's map (get_map); default_map() when null
  Json plans;          // the yard's plans (read_all_plan), {"data": [...]} or a list; default_plans() when null
  Json plan_feedback;  // get_plan_feedback; default_plan_feedback() when null
  // The LAN robot sends the map as base64 of a zlib stream; the cloud hands over the object.
  bool map_as_text = true;
};

// How the robot treats the next commands of one name, instead of answering as it would.
struct CommandScript {
  int times = 0;                           // the next n such commands; 0: every one
  std::optional<std::string> refuse;       // state 1 with this msg; nothing stored
  bool silent = false;                     // no answer, nothing stored
  bool late = false;                       // done, but the answer waits for release_late()
  std::optional<std::string> other_first;  // a reply to that command goes out first
  bool drop_link = false;                  // the robot goes offline unanswered, until reconnect()
  std::function<Json(const Json&)> store;  // what the robot keeps instead of the payload

  static CommandScript refusing(std::string msg, int times = 0);
  static CommandScript silent_for(int times = 0);
  static CommandScript late_for(int times = 0);
  static CommandScript answering_first(std::string other, int times = 0);
  static CommandScript dropping_link(int times = 0);
  static CommandScript storing(std::function<Json(const Json&)> store, int times = 0);
};

class FakeRobot {
 public:
  // The envelopes to publish on data_feedback, in order (none: stay silent).
  using Handler = std::function<std::vector<Json>(const ReceivedCommand&)>;

  explicit FakeRobot(FakeRobotOptions options, Clock& clock = system_clock());
  ~FakeRobot();
  FakeRobot(const FakeRobot&) = delete;
  FakeRobot& operator=(const FakeRobot&) = delete;

  // Connects and subscribes to its command topics; throws when the broker is not there.
  void start();
  void stop();

  // Replaces the handler of one command (an empty handler removes it).
  void on(const std::string& command, Handler handler);
  // A sleeping robot: commands are still logged, nothing is answered.
  void set_asleep(bool asleep);
  // Replaces the script of one command (an empty script, the default, removes it).
  void script(const std::string& command, CommandScript script);
  // Publishes the answers held back by `late` scripts, in order.
  void release_late();
  // Back online after a dropped link; waits until it listens again.
  void reconnect();

  FakeYard& yard() { return yard_; }

  std::vector<ReceivedCommand> commands() const;
  std::vector<std::string> command_names() const;
  // Waits in real time until at least `count` commands arrived.
  bool wait_for_commands(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  // Waits in real time until at least `count` commands were acted on: their handler ran and
  // its answers went out (or their script dropped them). A command counts as arrived before
  // its handler runs, so what it changes may not have happened when wait_for_commands returns.
  bool wait_for_handled(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  void clear_commands();

  // Telemetry on snowbot/<serial>/device/<leaf>, encoded by the firmware rule.
  void publish(const std::string& leaf, const Json& data);
  void publish_bytes(const std::string& leaf, const std::string& bytes);
  // Publishes `data` on `leaf` every 1/rate_hz seconds of `clock` until stop_streams().
  void stream(const std::string& leaf, Json data, double rate_hz);
  void stop_streams();

  // The robot's bytes for a JSON value: zlib when its firmware compresses, else plain.
  std::string encode(const Json& value) const;
  bool compresses() const;
  const FakeRobotOptions& options() const { return options_; }

  static Json default_status(const std::string& firmware);
  static Json default_map();
  static Json default_plans();
  static Json default_plan_feedback();
  // A handler answering every request with `data` (state 0).
  static Handler answer(Json data);

 private:
  void install_default_handlers();
  void handle(const std::string& topic, const mqtt::Payload& payload);
  std::optional<CommandScript> take_script_locked(const std::string& command);
  void send(const std::vector<Json>& envelopes);

  FakeRobotOptions options_;
  Clock& clock_;
  FakeYard yard_;
  std::unique_ptr<mqtt::Client> client_;
  mutable std::mutex mutex_;
  mutable std::condition_variable commands_changed_;
  std::map<std::string, Handler> handlers_;
  std::map<std::string, CommandScript> scripts_;
  std::vector<Json> late_;
  std::vector<ReceivedCommand> commands_;
  std::size_t handled_ = 0;  // of commands_, which are handled one at a time in order
  bool asleep_ = false;
  std::atomic<bool> reconnecting_{false};  // set by the first accepted session
  std::vector<std::jthread> streams_;
};

}  // namespace corvale::testing
