// The command facades tied to one robot of the account: the same operations without serial
// and type id (an empty type id reads as the default type), head commands checked against
// the robot's device data given at binding (its latest status, used for nothing else), and
// BoundYarboDevice, the whole hierarchy for one robot. Immutable values over the client,
// which must outlive them. Each operation logs its call at debug level.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/base/json.h"
#include "vandrel/models.h"
#include "vandrel/modules.h"

namespace vandrel {

namespace detail {
void log_bound_call(std::string_view module_name, std::string_view operation, std::string_view sn);
}

// Holds a module facade together with one robot and fills in serial and type id on every call.
// Queries and subscriptions log and then forward to the module; commands go through send(), or
// through send_to_head() when they need a certain head. `Module` must offer the methods called on
// it here.
template <typename Module>
class BoundModule {
 public:
  BoundModule(Module module, Device device, std::optional<Json> device_data = std::nullopt)
      : module_(std::move(module)), device_(std::move(device)), device_data_(std::move(device_data)) {}

  // These accessors return references into this object. With a temporary facade, such as the one
  // BoundYarboDevice::core() returns, copy the value if it is needed beyond the expression.
  const Module& module() const { return module_; }
  const Device& device() const { return device_; }
  const std::optional<Json>& device_data() const { return device_data_; }
  const std::string& sn() const { return device_.sn; }
  // The default is put in at each call, so device() still shows the empty type id.
  std::string_view type_id() const { return device_.type_id.empty() ? DEFAULT_TYPE_ID : device_.type_id; }

  Subscription subscribe_device_message(StatusCallback callback) const {
    // Logged before forwarding, so a call that then throws has left its line too.
    note("subscribe_device_message");
    return module_.subscribe_device_message(sn(), std::move(callback), type_id());
  }
  Subscription subscribe_heart_beat(StatusCallback callback) const {
    note("subscribe_heart_beat");
    return module_.subscribe_heart_beat(sn(), std::move(callback), type_id());
  }
  Subscription subscribe_data_feedback(DataFeedbackCallback callback = {}) const {
    note("subscribe_data_feedback");
    return module_.subscribe_data_feedback(sn(), std::move(callback), type_id());
  }
  Json get_device_msg(double timeout = QUERY_TIMEOUT) const {
    note("get_device_msg");
    return module_.get_device_msg(sn(), type_id(), timeout);
  }
  Json read_gps_ref(double timeout = QUERY_TIMEOUT) const {
    note("read_gps_ref");
    return module_.read_gps_ref(sn(), type_id(), timeout);
  }
  // Differs from the other queries in its default, MAP_TIMEOUT instead of QUERY_TIMEOUT.
  Json get_map(double timeout = MAP_TIMEOUT) const {
    note("get_map");
    return module_.get_map(sn(), type_id(), timeout);
  }
  Json read_all_plan(double timeout = QUERY_TIMEOUT) const {
    note("read_all_plan");
    return module_.read_all_plan(sn(), type_id(), timeout);
  }
  Json get_connect_wifi_name(double timeout = QUERY_TIMEOUT) const {
    note("get_connect_wifi_name");
    return module_.get_connect_wifi_name(sn(), type_id(), timeout);
  }
  void set_working_state(int state, std::string_view source = commands::DEFAULT_SOURCE) const {
    send(commands::set_working_state(state, source));
  }
  // Takes the name and payload as given and goes through send(), so the head is not checked,
  // whichever command is named.
  void publish_command(std::string_view command, const CommandPayload& payload) const {
    send(Command{std::string(command), payload});
  }

 protected:
  void note(std::string_view operation) const { detail::log_bound_call(module_.module_name(), operation, sn()); }
  // The common way out for commands. The log shows the command's own name, which need not be that
  // of the method called.
  void send(const Command& command) const {
    note(command.name);
    module_.send(sn(), command, type_id());
  }
  // Head commands: refused before anything is sent when the bound data names another head.
  void send_to_head(const Command& command) const {
    // Comes before send(), which also writes the log line, so a refused command is neither logged
    // nor sent.
    module_.validate_device_data(device_data_);
    send(command);
  }

 private:
  Module module_;
  Device device_;
  // A snapshot from binding time that is never updated; after a change of head, bind again with
  // newer data.
  std::optional<Json> device_data_;
};

using BoundYarboModule = BoundModule<YarboModule>;

// Commands for the robot itself. They all use send(), so they work the same with or without device
// data.
class BoundCoreModule : public BoundModule<CoreModule> {
 public:
  using BoundModule::BoundModule;

  // The plan id is handed on as JSON, so its type stays the caller's choice as far as this facade
  // goes.
  void start_plan(const Json& plan_id, double start_percent = 0) const {
    send(commands::start_plan(plan_id, start_percent));
  }
  void pause() const { send(commands::pause()); }
  void resume() const { send(commands::resume()); }
  void stop() const { send(commands::stop()); }
  void return_to_charge() const { send(commands::return_to_charge()); }
  void song_cmd(std::string_view song_name = commands::DEFAULT_SONG) const { send(commands::song_cmd(song_name)); }
  void set_sound_param(bool enable, double volume, int mode = 0) const {
    send(commands::set_sound_param(enable, volume, mode));
  }
  void set_headlight(bool on) const { send(commands::set_headlight(on)); }
  void set_child_lock(bool enabled) const { send(commands::set_child_lock(enabled)); }
  void set_person_detect(bool enabled) const { send(commands::set_person_detect(enabled)); }
  void set_follow_state(bool enabled) const { send(commands::set_follow_state(enabled)); }
  void save_global_params(bool enable_fence, int id = 1) const { send(commands::save_global_params(enable_fence, id)); }
  void set_map_obstacle_switch(bool enabled) const { send(commands::set_map_obstacle_switch(enabled)); }
  void clear_obstacle_zones() const { send(commands::clear_obstacle_zones()); }
  void wireless_charging_cmd(int cmd = 0) const { send(commands::wireless_charging_cmd(cmd)); }
};

// Both setters go through send_to_head(), so the data given at binding decides whether they are
// sent.
class BoundMowerModule : public BoundModule<MowerModule> {
 public:
  using BoundModule::BoundModule;

  // The command is built before the head is checked, so an error from building it would come
  // first.
  void set_blade_height(const Json& height) const { send_to_head(commands::set_blade_height(height)); }
  void set_blade_speed(const Json& percent) const { send_to_head(commands::set_blade_speed(percent)); }
};

// Its one command is checked against the bound head in the same way as the mower's.
class BoundSnowBlowerModule : public BoundModule<SnowBlowerModule> {
 public:
  using BoundModule::BoundModule;

  void set_chute_angle(const Json& angle) const { send_to_head(commands::set_chute_angle(angle)); }
};

// Every facade for one robot; each property is a new bound facade over a new module facade.
class BoundYarboDevice {
 public:
  // The data given here is copied into each facade made later; a newer status needs a new
  // BoundYarboDevice.
  BoundYarboDevice(ClientProtocol& client, Device device, std::optional<Json> device_data = std::nullopt);

  const Device& device() const { return device_; }
  const std::optional<Json>& device_data() const { return device_data_; }

  BoundCoreModule core() const;
  // Another name for core(), with the same facade type and behaviour.
  BoundCoreModule snow_bot() const { return core(); }
  BoundMowerModule mower() const;
  BoundSnowBlowerModule snow_blower() const;
  // These return the plain base facade: queries, subscriptions, set_working_state() and
  // publish_command(), with no head commands of their own.
  BoundYarboModule blower() const;
  BoundYarboModule trimmer() const;
  BoundYarboModule plow() const;
  BoundYarboModule sam() const;

 private:
  // Set from a reference, so it is not null; being a pointer, it keeps the class assignable, which
  // a reference member would prevent.
  ClientProtocol* client_;
  Device device_;
  std::optional<Json> device_data_;
};

}  // namespace vandrel
