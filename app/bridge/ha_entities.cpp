#include "app/bridge/ha_entities.h"

#include "app/robot/heads.h"
#include "app/settings/config_vendor.h"

namespace corvale::homeassistant {

namespace {

// A number, an enum or a text has no value in a state without its key: `None` is Home
// Assistant's "unknown" for each, where a word would be a state (and no number at all).
std::string value_template(const Entity& entity) {
  const std::string key(entity.key);
  if (entity.on_off) return "{{ 'ON' if value_json." + key + " else 'OFF' }}";
  return "{{ value_json." + key + " | default(None) }}";
}

void add_if_set(Json& config, const char* key, std::string_view value) {
  if (!value.empty()) config[key] = std::string(value);
}

Json availability_entry(const std::string& topic) {
  return {{"topic", topic}, {"payload_available", std::string(AVAILABLE)},
          {"payload_not_available", std::string(NOT_AVAILABLE)}};
}

// The bridge's topic always; the robot's too for every entity that follows it, so that with
// mode "all" a silent robot's last readings do not pass for current ones.
Json availability(const Entity& entity, std::string_view serial) {
  Json list = Json::array({availability_entry(availability_topic(serial))});
  if (entity.follows_robot) list.push_back(availability_entry(robot_availability_topic(serial)));
  return list;
}

Json entity_config(const Entity& entity, std::string_view serial, const Json& device, const Json& origin) {
  const std::string id = node_id(serial) + "_" + std::string(entity.key);
  Json config = {{"name", std::string(entity.name)},
                 {"unique_id", id},
                 {"default_entity_id", std::string(entity.component) + "." + id},
                 {"state_topic", state_topic(serial)},
                 {"value_template", value_template(entity)},
                 {"availability", availability(entity, serial)},
                 {"availability_mode", "all"},
                 {"device", device},
                 {"origin", origin}};
  add_if_set(config, "device_class", entity.device_class);
  add_if_set(config, "unit_of_measurement", entity.unit);
  add_if_set(config, "state_class", entity.state_class);
  if (!entity.options.empty()) {
    Json options = Json::array();
    for (const std::string_view option : entity.options) options.push_back(std::string(option));
    config["options"] = options;
  }
  add_if_set(config, "entity_category", entity.entity_category);
  add_if_set(config, "icon", entity.icon);
  if (entity.on_off) {
    config["payload_on"] = "ON";
    config["payload_off"] = "OFF";
  }
  return config;
}

// "Yarbo Mower" for a head it names; the bare chassis, or a head it does not know, is "Yarbo".
std::string model(const std::optional<std::int64_t>& head_type) {
  if (!head_type || *head_type == 0) return "Yarbo";
  for (const auto& [type, name] : heads::NAMES) {
    if (type == *head_type) return "Yarbo " + std::string(name);
  }
  return "Yarbo";
}

}  // namespace

std::string node_id(std::string_view serial) {
  if (serial.empty()) serial = "unknown";
  std::string node = "corvale_";
  for (const char c : serial) {
    const auto byte = static_cast<unsigned char>(c);
    // ASCII only: a byte of a multi-byte character is not a letter here.
    const bool kept = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9');
    node += kept ? static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte - 'A' + 'a' : byte) : '_';
  }
  return node;
}

std::string state_topic(std::string_view serial) { return "corvale/" + node_id(serial) + "/state"; }

std::string availability_topic(std::string_view serial) { return "corvale/" + node_id(serial) + "/status"; }

std::string robot_availability_topic(std::string_view serial) {
  return "corvale/" + node_id(serial) + "/robot_status";
}

Json device_block(const RobotDevice& device) {
  Json block = {{"identifiers", Json::array({node_id(device.serial)})},
                {"name", device.name.empty() ? std::string("Yarbo") : device.name},
                {"manufacturer", "Corvale"},
                {"model", model(device.facts.head_type)}};
  if (!device.serial.empty()) block["serial_number"] = device.serial;
  if (device.facts.firmware) block["sw_version"] = *device.facts.firmware;
  if (device.config_url) block["configuration_url"] = *device.config_url;
  return block;
}

Json origin_block(std::string_view version) {
  return {{"name", std::string(ORIGIN_NAME)},
          {"sw_version", std::string(version)},
          {"support_url", std::string(config::WEB_URL) + "/support/"}};
}

std::vector<std::pair<std::string, Json>> discovery_messages(const RobotDevice& device, std::string_view version) {
  const Json block = device_block(device);
  const Json origin = origin_block(version);
  std::vector<std::pair<std::string, Json>> messages;
  for (const Entity& entity : ENTITIES) {
    messages.emplace_back(std::string(DISCOVERY_PREFIX) + "/" + std::string(entity.component) + "/" +
                              node_id(device.serial) + "/" + std::string(entity.key) + "/config",
                          entity_config(entity, device.serial, block, origin));
  }
  return messages;
}

}  // namespace corvale::homeassistant
