// The command facades over a cloud client: a core one for what every head shares and one per
// exchangeable head, which refuses a command for a head it does not fit before sending it.
// Facades are small values that must not outlive the client; safe from any thread the client
// allows. A head that does not fit raises YarboSDKError; anything else is the client's failure.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/base/json.h"
#include "vandrel/client_protocol.h"
#include "vandrel/commands.h"
#include "vandrel/device_registry.h"

namespace vandrel {

inline constexpr std::string_view DEFAULT_TYPE_ID = DEFAULT_DEVICE_TYPE;

struct ModuleKind {
  std::string_view module_name;
  std::span<const int> compatible_head_types;  // empty: every head
};

namespace module_kinds {
inline constexpr int MOWER_HEADS[] = {3, 5};  // mower, mower pro
inline constexpr int SNOW_BLOWER_HEADS[] = {1};
inline constexpr int BLOWER_HEADS[] = {2};

inline constexpr ModuleKind MODULE{"module", {}};
inline constexpr ModuleKind CORE{"core", {}};
inline constexpr ModuleKind MOWER{"mower", MOWER_HEADS};
inline constexpr ModuleKind SNOW_BLOWER{"snow_blower", SNOW_BLOWER_HEADS};
inline constexpr ModuleKind BLOWER{"blower", BLOWER_HEADS};
inline constexpr ModuleKind TRIMMER{"trimmer", {}};
inline constexpr ModuleKind PLOW{"plow", {}};
inline constexpr ModuleKind SAM{"sam", {}};
}  // namespace module_kinds

inline constexpr double QUERY_TIMEOUT = 10.0;  // seconds
inline constexpr double MAP_TIMEOUT = 30.0;

// What an unbound head command is checked against: a given head type, else the device data.
struct HeadCheck {
  std::optional<Json> head_type;
  std::optional<Json> device_data;
};

class YarboModule {
 public:
  explicit YarboModule(ClientProtocol& client, const ModuleKind& kind = module_kinds::MODULE);

  std::string_view module_name() const { return kind_->module_name; }
  std::span<const int> compatible_head_types() const { return kind_->compatible_head_types; }
  ClientProtocol& client() const { return *client_; }

  Subscription subscribe_device_message(std::string_view sn, StatusCallback callback,
                                        std::string_view type_id = DEFAULT_TYPE_ID) const;
  Subscription subscribe_heart_beat(std::string_view sn, StatusCallback callback,
                                    std::string_view type_id = DEFAULT_TYPE_ID) const;
  Subscription subscribe_data_feedback(std::string_view sn, DataFeedbackCallback callback = {},
                                       std::string_view type_id = DEFAULT_TYPE_ID) const;
  Json get_device_msg(std::string_view sn, std::string_view type_id = DEFAULT_TYPE_ID,
                      double timeout = QUERY_TIMEOUT) const;
  Json read_gps_ref(std::string_view sn, std::string_view type_id = DEFAULT_TYPE_ID,
                    double timeout = QUERY_TIMEOUT) const;
  Json get_map(std::string_view sn, std::string_view type_id = DEFAULT_TYPE_ID, double timeout = MAP_TIMEOUT) const;
  Json read_all_plan(std::string_view sn, std::string_view type_id = DEFAULT_TYPE_ID,
                     double timeout = QUERY_TIMEOUT) const;
  Json get_connect_wifi_name(std::string_view sn, std::string_view type_id = DEFAULT_TYPE_ID,
                             double timeout = QUERY_TIMEOUT) const;
  void set_working_state(std::string_view sn, int state, std::string_view type_id = DEFAULT_TYPE_ID,
                         std::string_view source = commands::DEFAULT_SOURCE) const;
  // Sends the payload unchanged.
  void publish_command(std::string_view sn, std::string_view command, const CommandPayload& payload,
                       std::string_view type_id = DEFAULT_TYPE_ID) const;
  void send(std::string_view sn, const Command& command, std::string_view type_id = DEFAULT_TYPE_ID) const;

  // An empty compatibility list matches every head. Otherwise the head type must read as a
  // whole number in the list: a number loses its fraction, a text must be the digits of a
  // whole number; anything else does not match.
  bool matches_head_type(const Json& head_type) const;
  // YarboSDKError "{module_name} module is unavailable for current Yarbo head_type={head
  // type}; expected one of: {numbers}" when it does not match.
  void validate_head_type(const Json& head_type) const;
  // Checks HeadMsg.head_type of the data, or of its "data" object (a get_device_msg reply
  // passed whole); no data, or no head type in it, checks nothing.
  void validate_device_data(const std::optional<Json>& device_data) const;
  // A given head type, else the device data.
  void validate(const HeadCheck& check) const;

 private:
  ClientProtocol* client_;
  const ModuleKind* kind_;
};

class CoreModule : public YarboModule {
 public:
  explicit CoreModule(ClientProtocol& client) : YarboModule(client, module_kinds::CORE) {}

  void start_plan(std::string_view sn, const Json& plan_id, double start_percent = 0,
                  std::string_view type_id = DEFAULT_TYPE_ID) const;
  void pause(std::string_view sn, std::string_view type_id = DEFAULT_TYPE_ID) const;
  void resume(std::string_view sn, std::string_view type_id = DEFAULT_TYPE_ID) const;
  void stop(std::string_view sn, std::string_view type_id = DEFAULT_TYPE_ID) const;
  void return_to_charge(std::string_view sn, std::string_view type_id = DEFAULT_TYPE_ID) const;
  void song_cmd(std::string_view sn, std::string_view song_name = commands::DEFAULT_SONG,
                std::string_view type_id = DEFAULT_TYPE_ID) const;
  void set_sound_param(std::string_view sn, bool enable, double volume, int mode = 0,
                       std::string_view type_id = DEFAULT_TYPE_ID) const;
  void set_headlight(std::string_view sn, bool on, std::string_view type_id = DEFAULT_TYPE_ID) const;
  void set_child_lock(std::string_view sn, bool enabled, std::string_view type_id = DEFAULT_TYPE_ID) const;
  void set_person_detect(std::string_view sn, bool enabled, std::string_view type_id = DEFAULT_TYPE_ID) const;
  void set_follow_state(std::string_view sn, bool enabled, std::string_view type_id = DEFAULT_TYPE_ID) const;
  void save_global_params(std::string_view sn, bool enable_fence, int id = 1,
                          std::string_view type_id = DEFAULT_TYPE_ID) const;
  void set_map_obstacle_switch(std::string_view sn, bool enabled, std::string_view type_id = DEFAULT_TYPE_ID) const;
  void clear_obstacle_zones(std::string_view sn, std::string_view type_id = DEFAULT_TYPE_ID) const;
  void wireless_charging_cmd(std::string_view sn, int cmd = 0, std::string_view type_id = DEFAULT_TYPE_ID) const;
};

class MowerModule : public YarboModule {
 public:
  explicit MowerModule(ClientProtocol& client) : YarboModule(client, module_kinds::MOWER) {}

  void set_blade_height(std::string_view sn, const Json& height, std::string_view type_id = DEFAULT_TYPE_ID,
                        const HeadCheck& check = {}) const;
  void set_blade_speed(std::string_view sn, const Json& percent, std::string_view type_id = DEFAULT_TYPE_ID,
                       const HeadCheck& check = {}) const;
};

class SnowBlowerModule : public YarboModule {
 public:
  explicit SnowBlowerModule(ClientProtocol& client) : YarboModule(client, module_kinds::SNOW_BLOWER) {}

  void set_chute_angle(std::string_view sn, const Json& angle, std::string_view type_id = DEFAULT_TYPE_ID,
                       const HeadCheck& check = {}) const;
};

class BlowerModule : public YarboModule {
 public:
  explicit BlowerModule(ClientProtocol& client) : YarboModule(client, module_kinds::BLOWER) {}
};

class TrimmerModule : public YarboModule {
 public:
  explicit TrimmerModule(ClientProtocol& client) : YarboModule(client, module_kinds::TRIMMER) {}
};

class PlowModule : public YarboModule {
 public:
  explicit PlowModule(ClientProtocol& client) : YarboModule(client, module_kinds::PLOW) {}
};

class SmartAssistModule : public YarboModule {
 public:
  explicit SmartAssistModule(ClientProtocol& client) : YarboModule(client, module_kinds::SAM) {}
};

}  // namespace vandrel
