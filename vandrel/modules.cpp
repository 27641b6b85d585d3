/*
 * Turns typed calls into client queries, subscriptions and published commands for the robot named
 * in each call. Queries and subscriptions go straight to the client; commands are built by the
 * commands functions and leave through send(). Commands tied to one head run validate() first,
 * which throws before anything is published. Head types arrive as loose JSON, so the helpers at
 * the top read them once as a number to compare and once as text for the error. Nothing is
 * remembered between calls, so a head type checked for one command does not carry over to the
 * next.
 */
#include "vandrel/modules.h"

#include <algorithm>
#include <cstdint>

#include "app/base/num_text.h"
#include "vandrel/device_helpers.h"
#include "vandrel/exceptions.h"
#include "vandrel/json_values.h"

namespace vandrel {
namespace {

namespace num_text = corvale::num_text;

// Booleans, null, arrays and objects give no number, so true is not taken for head 1. Callers must
// treat an empty result as no match, not as zero.
std::optional<std::int64_t> whole_number(const Json& head_type) {
  if (head_type.is_number_integer()) return head_type.get<std::int64_t>();
  if (head_type.is_number_float()) return num_text::truncate_to_integer(head_type.get<double>());
  if (head_type.is_string()) return num_text::parse_integer(head_type.get_ref<const std::string&>());
  return std::nullopt;
}

// The head type as the caller gave it: a text in single quotes, a number as written.
std::string as_given(const Json& head_type) {
  // The quotes let the error tell the text '3' from the number 3.
  if (head_type.is_string()) return "'" + head_type.get<std::string>() + "'";
  if (head_type.is_boolean()) return head_type.get<bool>() ? "True" : "False";
  if (head_type.is_number_float()) return num_text::real_to_text(head_type.get<double>());
  return plain_text(head_type);
}

// The separator is chosen while text still lacks the current number, so the first gets none: {3,
// 5} becomes "3, 5" and an empty span an empty string.
std::string joined(std::span<const int> numbers) {
  std::string text;
  for (int n : numbers) text += (text.empty() ? "" : ", ") + std::to_string(n);
  return text;
}

}  // namespace

// Keeps addresses, not copies, so kind must outlive the facade as well as the client. The
// constants in module_kinds do, having static storage; a temporary ModuleKind would not.
YarboModule::YarboModule(ClientProtocol& client, const ModuleKind& kind) : client_(&client), kind_(&kind) {}

// The callback comes before type_id here so that type_id can have a default; the client takes them
// the other way round. The same swap applies to the two subscriptions below.
Subscription YarboModule::subscribe_device_message(std::string_view sn, StatusCallback callback,
                                                   std::string_view type_id) const {
  return client_->subscribe_device_message(sn, type_id, std::move(callback));
}

Subscription YarboModule::subscribe_heart_beat(std::string_view sn, StatusCallback callback,
                                               std::string_view type_id) const {
  return client_->subscribe_heart_beat(sn, type_id, std::move(callback));
}

Subscription YarboModule::subscribe_data_feedback(std::string_view sn, DataFeedbackCallback callback,
                                                  std::string_view type_id) const {
  return client_->subscribe_data_feedback(sn, type_id, std::move(callback));
}

Json YarboModule::get_device_msg(std::string_view sn, std::string_view type_id, double timeout) const {
  return client_->get_device_msg(sn, type_id, timeout);
}

Json YarboModule::read_gps_ref(std::string_view sn, std::string_view type_id, double timeout) const {
  return client_->read_gps_ref(sn, type_id, timeout);
}

Json YarboModule::get_map(std::string_view sn, std::string_view type_id, double timeout) const {
  return client_->get_map(sn, type_id, timeout);
}

Json YarboModule::read_all_plan(std::string_view sn, std::string_view type_id, double timeout) const {
  return client_->read_all_plan(sn, type_id, timeout);
}

Json YarboModule::get_connect_wifi_name(std::string_view sn, std::string_view type_id, double timeout) const {
  return client_->get_connect_wifi_name(sn, type_id, timeout);
}

// Available on every facade and sent without a head check, whatever the module's compatibility
// list says.
void YarboModule::set_working_state(std::string_view sn, int state, std::string_view type_id,
                                    std::string_view source) const {
  send(sn, commands::set_working_state(state, source), type_id);
}

// For commands that have no builder: name and payload come from the caller, and no head check is
// made.
void YarboModule::publish_command(std::string_view sn, std::string_view command, const CommandPayload& payload,
                                  std::string_view type_id) const {
  client_->mqtt_publish_command(sn, type_id, command, payload);
}

// The common exit for built commands. It does not check the head, so a new command that depends on
// one must call validate() before it.
void YarboModule::send(std::string_view sn, const Command& command, std::string_view type_id) const {
  client_->mqtt_publish_command(sn, type_id, command.name, command.payload);
}

bool YarboModule::matches_head_type(const Json& head_type) const {
  auto heads = compatible_head_types();
  if (heads.empty()) return true;
  // With the mower list {3, 5}, the number 3.7 reads as 3 and matches, the text "5" matches, and
  // the number 1 or a null does not.
  auto number = whole_number(head_type);
  return number && std::find(heads.begin(), heads.end(), *number) != heads.end();
}

void YarboModule::validate_head_type(const Json& head_type) const {
  if (matches_head_type(head_type)) return;
  // A mower given the text 1 reports: mower module is unavailable for current Yarbo head_type='1';
  // expected one of: 3, 5. The list is never empty here, because an empty one has already matched.
  throw YarboSDKError(std::string(module_name()) + " module is unavailable for current Yarbo head_type=" +
                      as_given(head_type) + "; expected one of: " + joined(compatible_head_types()));
}

void YarboModule::validate_device_data(const std::optional<Json>& device_data) const {
  // The optional may be absent or may hold a JSON null; both count as no data. Modules that fit
  // every head stop here without reading the data.
  if (compatible_head_types().empty() || !device_data || device_data->is_null()) return;
  auto head_type = extract_field(*device_data, "HeadMsg.head_type");
  // The wrapped form is tried only when the direct path found nothing, so a head type at the top
  // level wins. The contains() test has to come first, since indexing a const JSON object with a
  // missing key is undefined.
  if (!head_type && device_data->is_object() && device_data->contains("data")) {
    head_type = extract_field((*device_data)["data"], "HeadMsg.head_type");
  }
  if (head_type) validate_head_type(*head_type);
}

void YarboModule::validate(const HeadCheck& check) const {
  // Presence of the optional decides, not its content: a head type given as JSON null is still
  // checked, and fails for a module with a list, without falling back to the device data. With
  // neither given, the check passes.
  if (check.head_type) {
    validate_head_type(*check.head_type);
  } else {
    validate_device_data(check.device_data);
  }
}

// CoreModule's list is empty, so its commands go out without a check and take no HeadCheck.
void CoreModule::start_plan(std::string_view sn, const Json& plan_id, double start_percent,
                            std::string_view type_id) const {
  send(sn, commands::start_plan(plan_id, start_percent), type_id);
}

void CoreModule::pause(std::string_view sn, std::string_view type_id) const { send(sn, commands::pause(), type_id); }
void CoreModule::resume(std::string_view sn, std::string_view type_id) const { send(sn, commands::resume(), type_id); }
void CoreModule::stop(std::string_view sn, std::string_view type_id) const { send(sn, commands::stop(), type_id); }

void CoreModule::return_to_charge(std::string_view sn, std::string_view type_id) const {
  send(sn, commands::return_to_charge(), type_id);
}

void CoreModule::song_cmd(std::string_view sn, std::string_view song_name, std::string_view type_id) const {
  send(sn, commands::song_cmd(song_name), type_id);
}

void CoreModule::set_sound_param(std::string_view sn, bool enable, double volume, int mode,
                                 std::string_view type_id) const {
  send(sn, commands::set_sound_param(enable, volume, mode), type_id);
}

void CoreModule::set_headlight(std::string_view sn, bool on, std::string_view type_id) const {
  send(sn, commands::set_headlight(on), type_id);
}

void CoreModule::set_child_lock(std::string_view sn, bool enabled, std::string_view type_id) const {
  send(sn, commands::set_child_lock(enabled), type_id);
}

void CoreModule::set_person_detect(std::string_view sn, bool enabled, std::string_view type_id) const {
  send(sn, commands::set_person_detect(enabled), type_id);
}

void CoreModule::set_follow_state(std::string_view sn, bool enabled, std::string_view type_id) const {
  send(sn, commands::set_follow_state(enabled), type_id);
}

void CoreModule::save_global_params(std::string_view sn, bool enable_fence, int id, std::string_view type_id) const {
  send(sn, commands::save_global_params(enable_fence, id), type_id);
}

void CoreModule::set_map_obstacle_switch(std::string_view sn, bool enabled, std::string_view type_id) const {
  send(sn, commands::set_map_obstacle_switch(enabled), type_id);
}

void CoreModule::clear_obstacle_zones(std::string_view sn, std::string_view type_id) const {
  send(sn, commands::clear_obstacle_zones(), type_id);
}

void CoreModule::wireless_charging_cmd(std::string_view sn, int cmd, std::string_view type_id) const {
  send(sn, commands::wireless_charging_cmd(cmd), type_id);
}

void MowerModule::set_blade_height(std::string_view sn, const Json& height, std::string_view type_id,
                                   const HeadCheck& check) const {
  // Must stay ahead of send(): the exception is what keeps the command from being published to a
  // robot with another head.
  validate(check);
  send(sn, commands::set_blade_height(height), type_id);
}

void MowerModule::set_blade_speed(std::string_view sn, const Json& percent, std::string_view type_id,
                                  const HeadCheck& check) const {
  validate(check);
  send(sn, commands::set_blade_speed(percent), type_id);
}

void SnowBlowerModule::set_chute_angle(std::string_view sn, const Json& angle, std::string_view type_id,
                                       const HeadCheck& check) const {
  // Only head 1 fits here, so device data reporting HeadMsg.head_type 3 throws and the chute
  // command is not sent.
  validate(check);
  send(sn, commands::set_chute_angle(angle), type_id);
}

}  // namespace vandrel
