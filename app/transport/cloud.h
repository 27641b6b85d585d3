// The transport that records robots through the maker's cloud with the owner's account, and
// answers the questions the system asks of a recorded robot. Started once, stopped once; start,
// set_stream and stop are serialised, and every other member is safe from any thread while the
// client's network threads deliver. Messages carry decoded payloads, never wire bytes.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/json.h"
#include "app/transport/capabilities.h"
#include "app/transport/transport.h"
#include "vandrel/client.h"

namespace corvale::transport {

// The leaves of the running stream; heart_beat and the replies are always subscribed.
inline constexpr std::string_view STREAM_LEAVES[] = {protocol::LEAF_DEVICE_MSG, protocol::LEAF_PLAN_FEEDBACK,
                                                     protocol::LEAF_CLOUD_POINTS_FEEDBACK};

class CloudTransport final : public BaseTransport, public StreamSwitch, public RobotQuestions {
 public:
  // `serial` absent records every robot on the account. `client` says where the cloud is
  // (the maker's own by default); its clock stamps messages and paces the questions.
  CloudTransport(std::string username, std::string password, std::optional<std::string> serial,
                 vandrel::ClientOptions client = {});
  ~CloudTransport() override;

  std::string_view name() const override { return "cloud"; }
  // Signs in, finds the robots and subscribes them before it returns. Raises on failure (the
  // cloud client's sign-in errors unchanged, so a refused password is told apart by its kind);
  // a failed start leaves no client, no broker connection and no network thread behind.
  void start(OnMessage on_message) override;
  // Closes the client (a failure is logged) and forgets the robots; wait() is true from then on.
  void stop() override;

  // False until the first message after start; then whether every robot's broker link is up.
  // The broker is up whether or not the robot is, so a connection alone proves nothing.
  bool connected() const override;
  std::optional<double> last_message_at() const override { return heard_.at(); }
  std::optional<double> seconds_since_message() const override { return heard_.seconds_since(); }

  bool stream() const override { return stream_.load(); }
  bool streaming() const override;
  void set_stream(bool on) override;

  std::vector<std::string> serials() const override;
  // A robot that is not recorded: TransportError "not recording <serial>". No reply in time:
  // the cloud client's TimeoutError (map, status) or TimeoutError "no <what> reply from
  // <serial> within <n>s" (plans, progress). A failing state: the client's error (map,
  // status) or TransportError "<command> failed for <serial>: <msg>". An empty answer:
  // TransportError "no yard map / device message / progress in the reply for <serial>".
  Json fetch_map(std::string_view serial, double timeout = protocol::limit::CLOUD_MAP) override;
  Json fetch_device_msg(std::string_view serial, double timeout = protocol::limit::CLOUD_STATUS) override;
  Json fetch_plans(std::string_view serial, double timeout = protocol::limit::CLOUD_PLANS) override;
  Json fetch_plan_feedback(std::string_view serial, double timeout = protocol::limit::CLOUD_PROGRESS) override;
  // Questions to the robot that wait for its reply now (none is left behind by one that ended).
  std::size_t waiting_replies(std::string_view serial) const;

 private:
  struct Robot {
    vandrel::BoundYarboDevice device;
    vandrel::MqttClient* link;  // owned by the client
  };
  // What the questions need, copied under the lock so that stop() cannot pull it away.
  struct Asked {
    std::shared_ptr<vandrel::YarboClient> client;
    std::optional<Robot> robot;
  };

  void sign_in_and_subscribe(vandrel::YarboClient& client);
  void subscribe_robot(vandrel::YarboClient& client, const vandrel::Device& device);
  void subscribe_stream(const std::string& serial, const Robot& robot);
  void unsubscribe_stream(const std::string& serial, const Robot& robot);
  vandrel::StatusCallback handler(std::string serial, std::string_view leaf);
  Asked asked(std::string_view serial) const;
  // The reply envelope of a command the client has no typed request for.
  Json ask(std::string_view serial, std::string_view command, std::string_view what, double timeout);

  const std::string username_;
  const std::string password_;  // held in memory only
  const std::optional<std::string> serial_;
  const vandrel::ClientOptions options_;
  Clock& clock_;
  std::atomic<bool> stream_{true};
  LastHeard heard_{clock_};

  std::mutex operation_mutex_;  // one start, set_stream or stop at a time
  mutable std::mutex state_mutex_;
  std::shared_ptr<vandrel::YarboClient> client_;  // set once start has finished
  std::map<std::string, Robot> robots_;
  std::set<std::string> streaming_;
};

// The plan list out of a read_all_plan reply's data: a list gives its objects; an object is
// looked into (its "data" when a list or object, else a non-empty "plans", else "plan") at
// most three times; anything else gives an empty list. Always a JSON list.
Json unwrap_plans(const Json& data);

}  // namespace corvale::transport
