/*
 * Records robots through the cloud client and turns what arrives into Messages. start signs in and
 * subscribes each kept robot, and stores client_ only when all of that succeeded; from then on the
 * client's threads call the callbacks built by handler, which emit. operation_mutex_ is held
 * through a whole start, set_stream or stop, network calls included, while state_mutex_ guards
 * client_, robots_ and streaming_ for short moments; where both are needed, operation_mutex_ comes
 * first. The questions copy what they need under state_mutex_ and then wait without a lock.
 */
#include "app/transport/cloud.h"

#include <algorithm>
#include <exception>

#include "app/base/errors.h"
#include "app/base/log.h"
#include "app/base/num_text.h"
#include "vandrel/codec.h"
#include "vandrel/feedback.h"
#include "vandrel/json_values.h"

namespace corvale::transport {
namespace {

// Compares the whole leaf, so unsubscribe_stream leaves the heart beat and reply filters in place.
bool is_stream_leaf(std::string_view leaf) {
  return std::find(std::begin(STREAM_LEAVES), std::end(STREAM_LEAVES), leaf) != std::end(STREAM_LEAVES);
}

// "a/b/c" gives "c", a filter without a slash comes back whole, and a trailing slash gives an
// empty view. The result points into the argument, which must outlive it.
std::string_view last_segment(std::string_view filter) {
  auto slash = filter.rfind('/');
  return slash == std::string_view::npos ? filter : filter.substr(slash + 1);
}

std::string joined(const std::vector<vandrel::Device>& devices) {
  std::string text;
  for (const vandrel::Device& device : devices) {
    if (!text.empty()) text += ", ";
    text += device.sn;
  }
  return text;
}

// The robots to record: all of them, or the one serial asked for.
std::vector<vandrel::Device> kept_devices(const std::vector<vandrel::Device>& devices,
                                          const std::optional<std::string>& serial) {
  // Checked before the serial is looked for, so an empty account gets its own message rather than
  // a "not on this account" with nothing found.
  if (devices.empty()) throw TransportError("no devices on this Yarbo account");
  if (!serial) return devices;
  std::vector<vandrel::Device> kept;
  std::copy_if(devices.begin(), devices.end(), std::back_inserter(kept),
               [&](const vandrel::Device& device) { return device.sn == *serial; });
  if (kept.empty()) throw TransportError("serial " + *serial + " not on this account (found: " + joined(devices) + ")");
  return kept;
}

// Swallows the failure so that start can call it while another exception is being handled and
// still rethrow that one, and so that stop can run from the destructor.
void close_client(vandrel::YarboClient& client) {
  try {
    client.close();
  } catch (const std::exception& error) {
    log::named<"transport.cloud">()->debug("cloud client close failed: {}", error.what());
  }
}

// The reply's data (the whole reply when it has none), which must be a non-empty object.
Json answer_of(const Json& reply, const std::string& missing) {
  // {"data": {"a": 1}} gives {"a": 1} and {"a": 1} gives itself, but {"data": {}} throws: data
  // that is present but empty does not fall back to the whole reply.
  auto data = reply.find("data");
  const Json& answer = data != reply.end() ? *data : reply;
  if (!answer.is_object() || answer.empty()) throw TransportError(missing);
  return answer;
}

}  // namespace

// clock_ is bound through options_, not through the parameter, which has been moved from by then.
// This relies on options_ being declared before clock_, and clock_ before heard_.
CloudTransport::CloudTransport(std::string username, std::string password, std::optional<std::string> serial,
                               vandrel::ClientOptions client)
    : username_(std::move(username)),
      password_(std::move(password)),
      serial_(std::move(serial)),
      options_(std::move(client)),
      clock_(*options_.clock) {}

// The callbacks from handler capture this, so the client is closed before the members they use are
// destroyed.
CloudTransport::~CloudTransport() { stop(); }

void CloudTransport::start(OnMessage on_message) {
  std::lock_guard operation(operation_mutex_);
  // After stop a start does nothing and raises nothing; while already recording, a second start
  // also returns and the first callback stays.
  if (finished()) return;
  {
    std::lock_guard state(state_mutex_);
    if (client_) return;
  }
  // Set before any subscription, because messages can arrive while later robots are still being
  // subscribed.
  set_callback(std::move(on_message));
  // Building the client opens no broker connection, so a failure here leaves nothing behind.
  auto client = std::make_shared<vandrel::YarboClient>(options_);
  try {
    sign_in_and_subscribe(*client);
  } catch (...) {
    // Robots subscribed before the failure are already in robots_ with raw links into this client,
    // so the entries are cleared here, while the local pointer still keeps it alive.
    close_client(*client);
    std::lock_guard state(state_mutex_);
    robots_.clear();
    streaming_.clear();
    throw;
  }
  // Until this point the questions raise "not recording" and connected() is false, even though
  // robots_ has been filling up.
  std::lock_guard state(state_mutex_);
  client_ = std::move(client);
}

void CloudTransport::sign_in_and_subscribe(vandrel::YarboClient& client) {
  // Sign-in errors pass through as the client raised them.
  client.login(username_, password_);
  // An error from one robot ends the whole start; there is no recording of just the others.
  for (const vandrel::Device& device : kept_devices(client.get_devices(), serial_)) subscribe_robot(client, device);
}

void CloudTransport::subscribe_robot(vandrel::YarboClient& client, const vandrel::Device& device) {
  Robot robot{client.device(device), nullptr};
  auto core = robot.device.core();
  // Replies feed the one-time listeners of the questions; no message is made of them.
  core.subscribe_data_feedback();
  core.subscribe_heart_beat(handler(device.sn, protocol::LEAF_HEART_BEAT));
  // Filled in before the robot goes into robots_, since connected() and the stream functions use
  // the link without a null check.
  robot.link = &client.ensure_mqtt_for(device.sn);
  {
    // Released before subscribe_stream, which locks the same non-recursive mutex itself.
    std::lock_guard state(state_mutex_);
    robots_.insert_or_assign(device.sn, robot);
  }
  // start holds operation_mutex_ here, so set_stream cannot flip the flag between this check and
  // the subscription.
  if (stream_) {
    subscribe_stream(device.sn, robot);
  } else {
    log::named<"transport.cloud">()->info("cloud: 4G data saver on; not subscribing the running stream for {}",
                                          device.sn);
  }
  log::named<"transport.cloud">()->info("subscribed cloud telemetry for {} ({})", device.sn, device.name);
}

void CloudTransport::subscribe_stream(const std::string& serial, const Robot& robot) {
  // The client also learns the robot's firmware from these, for the questions' encoding.
  robot.device.core().subscribe_device_message(handler(serial, protocol::LEAF_DEVICE_MSG));
  // A failure on one of these two leaves is logged and the other is still tried, whereas a failure
  // to subscribe the device message above passes to the caller.
  for (std::string_view leaf : {protocol::LEAF_PLAN_FEEDBACK, protocol::LEAF_CLOUD_POINTS_FEEDBACK}) {
    auto deliver = handler(serial, leaf);
    try {
      robot.link->subscribe(protocol::device_topic(serial, leaf),
                            [deliver](const std::string& topic, const std::string& payload) {
                              Json data;
                              try {
                                data = vandrel::codec::decode_mqtt_payload(payload);
                              } catch (const ValueError&) {
                                return;  // undecodable progress is no message
                              }
                              deliver(topic, data);
                            });
      log::named<"transport.cloud">()->info("cloud: subscribed {} for {}", leaf, serial);
    } catch (const std::exception& error) {
      log::named<"transport.cloud">()->warn("cloud: could not subscribe {} for {}: {}", leaf, serial, error.what());
    }
  }
  std::lock_guard state(state_mutex_);
  streaming_.insert(serial);
}

void CloudTransport::unsubscribe_stream(const std::string& serial, const Robot& robot) {
  // The slashes on both sides keep serials apart: "/SN1/" does not occur in "a/SN10/b", so a robot
  // whose serial merely begins the same keeps its stream.
  std::string marker = "/" + serial + "/";
  // Works from the filters the link holds now, so no separate record of the stream's subscriptions
  // is needed.
  for (const std::string& filter : robot.link->topic_filters()) {
    if (filter.find(marker) == std::string::npos || !is_stream_leaf(last_segment(filter))) continue;
    try {
      robot.link->unsubscribe(filter);
    } catch (const std::exception& error) {
      log::named<"transport.cloud">()->warn("cloud: could not unsubscribe {}: {}", filter, error.what());
    }
  }
  std::lock_guard state(state_mutex_);
  // From here set_stream(true) sees this robot as off and subscribes it again.
  streaming_.erase(serial);
}

// The returned callback runs on the client's threads and owns its fallback topic, but holds this
// as a plain pointer, so it must not run after the transport is gone.
vandrel::StatusCallback CloudTransport::handler(std::string serial, std::string_view leaf) {
  // A topic that names no robot is replaced, so the serial is always recoverable downstream.
  std::string fallback = protocol::device_topic(serial, leaf);
  return [this, fallback](const std::string& topic, const Json& data) {
    // One reading of the clock both stamps the message and marks the transport as heard, which
    // connected() waits for.
    double now = heard_.note();
    emit(Message(parse_topic(topic).serial ? topic : fallback, now, data));
  };
}

void CloudTransport::stop() {
  // Set before waiting for the lock, so a start queued behind this stop gives up instead of
  // signing in. A start already under way is waited for and then undone.
  set_finished();
  std::lock_guard operation(operation_mutex_);
  std::shared_ptr<vandrel::YarboClient> client;
  {
    std::lock_guard state(state_mutex_);
    // Taken out under the lock and closed after it, so status calls need not wait for the network.
    // A second stop finds null and closes nothing.
    client = std::exchange(client_, nullptr);
    robots_.clear();
    streaming_.clear();
  }
  // A question still running holds the client until it returns; the connections end now.
  if (client) close_client(*client);
}

bool CloudTransport::connected() const {
  std::lock_guard state(state_mutex_);
  // client_ being set also means robots_ is not empty, because start fails without a robot;
  // otherwise the check below would be true for no robots at all.
  if (!client_ || !heard_.at()) return false;
  return std::all_of(robots_.begin(), robots_.end(),
                     [](const auto& entry) { return entry.second.link->is_connected(); });
}

bool CloudTransport::streaming() const {
  std::lock_guard state(state_mutex_);
  // all_of over an empty map is true, so without this line a transport that records nothing would
  // claim to be streaming.
  if (robots_.empty()) return false;
  return std::all_of(robots_.begin(), robots_.end(),
                     [&](const auto& entry) { return streaming_.contains(entry.first); });
}

void CloudTransport::set_stream(bool on) {
  std::lock_guard operation(operation_mutex_);
  // Stored before the client is looked at, so a call made before start still counts.
  stream_ = on;
  std::map<std::string, Robot> robots;
  std::set<std::string> streaming;
  {
    std::lock_guard state(state_mutex_);
    if (!client_) return;  // start reads the flag when it subscribes
    // Works on copies because the stream functions lock state_mutex_ themselves. The copied links
    // stay valid, since stop cannot close the client while operation_mutex_ is held.
    robots = robots_;
    streaming = streaming_;
  }
  for (const auto& [serial, robot] : robots) {
    // Only robots whose state differs from the wish are touched, so repeating a call subscribes
    // nothing twice.
    bool is_streaming = streaming.contains(serial);
    if (on && !is_streaming) {
      subscribe_stream(serial, robot);
      log::named<"transport.cloud">()->info("cloud: running stream on for {}", serial);
    } else if (!on && is_streaming) {
      unsubscribe_stream(serial, robot);
      log::named<"transport.cloud">()->info("cloud: running stream off for {} (4G data saver)", serial);
    }
  }
}

// While start is still running this can list just the robots subscribed so far.
std::vector<std::string> CloudTransport::serials() const {
  std::lock_guard state(state_mutex_);
  std::vector<std::string> serials;
  for (const auto& entry : robots_) serials.push_back(entry.first);
  return serials;  // a std::map keeps them sorted
}

std::size_t CloudTransport::waiting_replies(std::string_view serial) const {
  std::lock_guard state(state_mutex_);
  return client_ ? client_->feedback_listeners().count(serial) : 0;
}

CloudTransport::Asked CloudTransport::asked(std::string_view serial) const {
  std::lock_guard state(state_mutex_);
  auto found = robots_.find(std::string(serial));
  // Both are checked because start fills robots_ before it sets client_.
  if (!client_ || found == robots_.end()) throw TransportError("not recording " + std::string(serial));
  return {client_, found->second};
}

Json CloudTransport::fetch_map(std::string_view serial, double timeout) {
  // Keeps the client, and with it the robot's link, alive until the reply is in, even when stop
  // runs meanwhile.
  Asked robot = asked(serial);
  Json reply = robot.robot->device.core().get_map(timeout);
  return answer_of(reply, "no yard map in the reply for " + std::string(serial));
}

Json CloudTransport::fetch_device_msg(std::string_view serial, double timeout) {
  Asked robot = asked(serial);
  Json reply = robot.robot->device.core().get_device_msg(timeout);
  return answer_of(reply, "no device message in the reply for " + std::string(serial));
}

Json CloudTransport::fetch_plans(std::string_view serial, double timeout) {
  Json reply = ask(serial, protocol::command::READ_ALL_PLAN, "plan list", timeout);
  auto data = reply.find("data");
  // A reply without data becomes a null value, which unwrap_plans turns into an empty list: having
  // no plans is not an error.
  return unwrap_plans(data != reply.end() ? *data : Json());
}

Json CloudTransport::fetch_plan_feedback(std::string_view serial, double timeout) {
  Json reply = ask(serial, protocol::command::GET_PLAN_FEEDBACK, "progress", timeout);
  auto data = reply.find("data");
  // Stricter than answer_of: a reply without data is refused rather than taken whole.
  if (data == reply.end() || !data->is_object() || data->empty()) {
    throw TransportError("no progress in the reply for " + std::string(serial));
  }
  return *data;
}

Json CloudTransport::ask(std::string_view serial, std::string_view command, std::string_view what, double timeout) {
  Asked robot = asked(serial);
  vandrel::YarboClient& client = *robot.client;
  std::string sn(serial);
  // Registered before the publish, and removed again however the wait ends.
  vandrel::PendingReply pending(client.feedback_listeners(), sn, std::string(command));
  // On the link start noted: looking it up afresh would connect again after a stop.
  robot.robot->link->publish(protocol::command_topic(sn, command), client.encode_command(sn, Json::object()),
                             protocol::QOS);
  pending.wait(client.clock(), timeout);
  // finish decides the outcome, not wait: no value here means that no reply came in time.
  std::optional<Json> reply = pending.finish();
  if (!reply) {
    throw TimeoutError("no " + std::string(what) + " reply from " + sn + " within " + num_text::fixed(timeout, 0) +
                       "s");
  }
  if (!protocol::reply_succeeded(*reply)) {
    auto msg = reply->find("msg");
    // The robot's own msg is preferred; when it is absent or empty, the state stands in so that
    // the error still says something.
    std::string words = msg != reply->end() ? vandrel::plain_text(*msg) : std::string();
    if (words.empty()) words = vandrel::plain_text(reply->at("state"));
    throw TransportError(std::string(command) + " failed for " + sn + ": " + words);
  }
  return *std::move(reply);
}

Json unwrap_plans(const Json& data) {
  const Json* look = &data;
  // Three looks allow two steps inwards. {"data": {"plans": [{"id": 1}, 3]}} goes to data, then to
  // plans, and the third look returns [{"id": 1}]; a list one level deeper gives an empty result.
  for (int looks = 0; looks < 3; ++looks) {
    if (look->is_array()) {
      Json plans = Json::array();
      for (const Json& item : *look) {
        if (item.is_object()) plans.push_back(item);
      }
      return plans;
    }
    if (!look->is_object()) return Json::array();
    auto inner = look->find("data");
    auto plans = look->find("plans");
    auto plan = look->find("plan");
    // Static because look may still point to it in the next round, where null is neither list nor
    // object and ends the search.
    static const Json absent;
    // A "data" that is null or plain text is passed over, so "plans" and "plan" beside it still
    // get their turn.
    if (inner != look->end() && (inner->is_array() || inner->is_object())) {
      look = &*inner;
    } else if (plans != look->end() && vandrel::truthy(*plans)) {
      look = &*plans;
    } else {
      look = plan != look->end() ? &*plan : &absent;
    }
  }
  return Json::array();
}

}  // namespace corvale::transport
