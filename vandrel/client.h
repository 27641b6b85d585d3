// YarboClient: one signed-in account session with the maker's cloud and at most one connection
// to each of its two brokers; it lists robots, subscribes their messages, publishes commands and
// waits for their replies. Safe from any thread; callbacks run on the brokers' network threads.
// Failures raise the package's error kinds; a reply that never comes, corvale::TimeoutError.
// Connections live until close() or the client's end; whoever builds a client closes it.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/base/clock.h"
#include "app/base/http_client.h"
#include "app/base/json.h"
#include "vandrel/auth.h"
#include "vandrel/bound.h"
#include "vandrel/broker_router.h"
#include "vandrel/client_protocol.h"
#include "vandrel/codec.h"
#include "vandrel/config.h"
#include "vandrel/config_provider.h"
#include "vandrel/emqx_migration.h"
#include "vandrel/feedback.h"
#include "vandrel/models.h"
#include "vandrel/modules.h"
#include "vandrel/rest.h"

namespace vandrel {

struct ClientOptions {
  ConfigValues config;                               // what the caller gives; the rest comes from the cloud document
  std::string ca_file;                               // trusted roots for HTTPS and the brokers; empty: the system's
  corvale::Clock* clock = &corvale::system_clock();  // reply waits and reconnections; must outlive the client
  double connect_timeout = config::MQTT_CONNECT_TIMEOUT;
};

class YarboClient final : public ClientProtocol {
 public:
  // Fetches the cloud document unless the caller gave both the RSA key and the lookup URL.
  // YarboSDKError "api_base_url is required", "Failed to fetch cloud config: {cause}" or
  // "rsa_public_key is required: pass via constructor or ensure cloud config provides it".
  // No broker connection is made.
  explicit YarboClient(ClientOptions options = {});
  ~YarboClient() override;
  YarboClient(const YarboClient&) = delete;
  YarboClient& operator=(const YarboClient&) = delete;

  void login(std::string_view username, std::string_view password);
  void restore_session(std::string username, std::string token, std::string refresh_token);
  std::optional<std::string> token() const;
  std::optional<std::string> refresh_token() const;

  // The account's robots in the cloud's order.
  std::vector<Device> get_devices();
  BoundYarboDevice device(const Device& device, std::optional<Json> device_data = std::nullopt);
  // Connections open per robot on first use; kept for callers that call it after login.
  void mqtt_connect() {}

  // Status messages; a "version" of three whole numbers in one is remembered as the robot's
  // firmware (an unreadable one keeps the previous). The token removes the callback again.
  Subscription subscribe_device_message(std::string_view sn, std::string_view type_id,
                                        StatusCallback callback) override;
  Subscription subscribe_heart_beat(std::string_view sn, std::string_view type_id, StatusCallback callback) override;
  // Replies feed the one-time listeners, then the callback when one is given. However often
  // a robot's replies are subscribed, each reply reaches the listeners once; each callback
  // gets it once. The token names the callback (nothing without one).
  Subscription subscribe_data_feedback(std::string_view sn, std::string_view type_id,
                                       DataFeedbackCallback callback) override;

  // Publishes the command and waits for the robot's reply named `reply_name`; the replies
  // must have been subscribed (subscribe_data_feedback) or the wait is in vain. No reply:
  // corvale::TimeoutError "No data_feedback response for '{reply name}' within {timeout}s".
  // A state present and not 0: YarboSDKError "Command '{reply name}' failed with
  // state={state}: {msg}". No listener is left behind in any case.
  Json request_with_feedback(std::string_view sn, std::string_view type_id, std::string_view command,
                             const CommandPayload& payload, std::string_view reply_name,
                             double timeout = QUERY_TIMEOUT);
  Json read_gps_ref(std::string_view sn, std::string_view type_id, double timeout) override;
  Json get_map(std::string_view sn, std::string_view type_id, double timeout) override;
  Json read_all_plan(std::string_view sn, std::string_view type_id, double timeout) override;
  Json get_device_msg(std::string_view sn, std::string_view type_id, double timeout) override;
  Json get_connect_wifi_name(std::string_view sn, std::string_view type_id, double timeout) override;

  // On the robot's broker, on the control topic of that name for the exact type id.
  void mqtt_publish_command(std::string_view sn, std::string_view type_id, std::string_view command,
                            const CommandPayload& payload) override;

  // Disconnects both brokers and clears the migration memory; tokens, registrations and
  // firmware versions stay, and a later call connects again.
  void close();

  // The broker side, for the cloud transport, the control session and the map editor.
  MqttClient& ensure_mqtt_for(std::string_view sn) { return router_.ensure_mqtt_for(sn); }
  void mqtt_disconnect() { router_.mqtt_disconnect(); }

  // The robot's firmware as its status messages told this client, or absent.
  std::optional<codec::Version> firmware_version(std::string_view sn) const;
  // A command's bytes by the firmware rule: zlib for a known 3.9.0 or later, else plain
  // compact JSON.
  std::string encode_command(std::string_view sn, const CommandPayload& payload) const;
  // The one-time reply listeners, for callers that ask robots themselves (PendingReply).
  FeedbackListeners& feedback_listeners() { return listeners_; }
  corvale::Clock& clock() const { return *clock_; }

  // The unbound facades over this client.
  CoreModule core() { return CoreModule(*this); }
  CoreModule snow_bot() { return core(); }
  MowerModule mower() { return MowerModule(*this); }
  SnowBlowerModule snow_blower() { return SnowBlowerModule(*this); }
  BlowerModule blower() { return BlowerModule(*this); }
  TrimmerModule trimmer() { return TrimmerModule(*this); }
  PlowModule plow() { return PlowModule(*this); }
  SmartAssistModule sam() { return SmartAssistModule(*this); }

 private:
  Json fixed_query(std::string_view sn, std::string_view type_id, std::string_view command, double timeout);
  void ensure_reply_dispatch(MqttClient& mqtt, const std::string& topic, std::string_view sn);
  void note_firmware(std::string_view sn, const Json& status);

  corvale::Clock* clock_;
  std::shared_ptr<corvale::http_client::Client> http_;
  ConfigProvider config_;
  AuthManager auth_;
  RestClient rest_;
  EmqxMigrationClient migration_;
  FeedbackListeners listeners_;
  mutable std::mutex firmware_mutex_;  // taken on network threads; nothing is called under it
  std::map<std::string, codec::Version, std::less<>> firmware_versions_;
  std::mutex dispatch_mutex_;  // never taken on a network thread
  // The listener feed of each reply topic, per connection, so it is registered once.
  std::map<std::pair<MqttClient*, std::string>, Subscription> reply_dispatch_;
  // Last: its connections' threads call into the members above, and end first.
  BrokerRouter router_;
};

}  // namespace vandrel
