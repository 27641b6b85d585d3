// The registry of device types, one JSON file per type naming the robot's topics, its control
// topics, and the status fields and settings a home-automation consumer may show; the cloud client
// resolves every topic through it. The built-in registry is compiled in, made once on first use,
// never changes and is read without locking. A bad file fails the loading with
// DeviceRegistryError, and then the package cannot be used.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/json.h"

namespace vandrel {

using corvale::Json;

inline constexpr std::string_view DEFAULT_DEVICE_TYPE = "yarbo_Y";

// A topic text in which every "{sn}" stands for the robot's serial.
struct TopicDefinition {
  std::string name;
  std::string topic_template;
  std::string description;
};
using ControlTopicDefinition = TopicDefinition;

struct ApiDefinition {
  std::string name;
  std::string method;
  std::string path_template;
  std::string description;
};

struct FieldDefinition {
  std::string path;  // dotted path into the status payload, e.g. BatteryMSG.capacity
  std::string name;
  std::string entity_type;  // "sensor", "binary_sensor" or "device_tracker"
  std::optional<std::string> device_class;
  std::optional<std::string> unit;
  std::optional<std::string> icon;
  Json value_map;  // raw value as text -> display text, or null
  bool enabled_by_default = true;
  std::optional<std::string> category;
  std::optional<std::string> custom_extractor;  // a special extraction such as network_priority
};

struct ControlFieldDefinition {
  std::string path;
  std::string name;
  std::string entity_type;    // "button", "number", "select" or "switch"
  std::string command_topic;  // a control topic of the same type
  std::optional<std::string> command_key;
  std::optional<std::vector<std::string>> options;
  Json value_map;        // option -> raw command value, or null
  Json state_value_map;  // raw state value as text -> option, or null
  Json extra_payload;    // members merged into the command payload, or null
  std::optional<std::string> command_builder;
  std::optional<double> min_value;
  std::optional<double> max_value;
  std::optional<double> step;
  std::optional<std::string> unit;
  std::optional<std::string> icon;
  std::optional<std::string> category;
  bool enabled_by_default = true;
  std::optional<std::vector<int>> compatible_head_types;
};

struct DeviceType {
  std::string type_id;
  std::string name;
  std::vector<TopicDefinition> topics;  // robot to app
  std::vector<ApiDefinition> apis;
  std::vector<FieldDefinition> status_fields;
  std::vector<std::string> control_commands;
  std::vector<ControlTopicDefinition> control_topics;  // app to robot
  std::vector<ControlFieldDefinition> control_fields;
};

// One device-type file: its name (without folder) and its text.
struct DeviceFile {
  std::string name;
  std::string text;
};

class DeviceRegistry {
 public:
  DeviceRegistry() = default;
  // The files in name order; a later file with the same type id replaces an earlier one.
  static DeviceRegistry load(std::vector<DeviceFile> files);
  // Every *.json file in `folder`. A missing folder logs a warning and gives an empty registry.
  static DeviceRegistry load_folder(const std::filesystem::path& folder);

  // The exact type, else (with a debug line) the default type; null when neither exists.
  // An empty id reads as the default type.
  const DeviceType* get_device_type(std::string_view type_id) const;
  // The exact type only, or null.
  const DeviceType* find(std::string_view type_id) const;
  std::vector<const DeviceType*> list_device_types() const;
  // Exact id only; empty for an id without a file.
  std::vector<FieldDefinition> get_field_definitions(std::string_view type_id) const;
  std::vector<ControlFieldDefinition> get_control_field_definitions(std::string_view type_id) const;
  // The control topic `topic_name` of the exact type, "{sn}" filled in. An unknown type
  // (no fallback: a type without its own file can be listened to but not commanded) or
  // topic raises YarboSDKError.
  std::string resolve_control_topic(std::string_view sn, std::string_view type_id, std::string_view topic_name) const;

 private:
  std::map<std::string, DeviceType, std::less<>> types_;
};

// The built-in registry (DEVICE_REGISTRY), loaded on first use. Throws DeviceRegistryError
// when a built-in file is bad.
const DeviceRegistry& device_registry();

// The files of vandrel/devices/, as compiled in.
std::vector<DeviceFile> builtin_device_files();

// `topic_template` with every "{sn}" replaced by `sn`.
std::string fill_template(std::string_view topic_template, std::string_view sn);

// The registry operations on the built-in registry.
const DeviceType* get_device_type(std::string_view type_id);
std::vector<const DeviceType*> list_device_types();
std::vector<FieldDefinition> get_field_definitions(std::string_view type_id);
std::vector<ControlFieldDefinition> get_control_field_definitions(std::string_view type_id);
std::string resolve_control_topic(std::string_view sn, std::string_view type_id, std::string_view topic_name);

}  // namespace vandrel
