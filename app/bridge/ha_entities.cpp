#include "app/bridge/ha_entities.h"

#include "app/settings/config_vendor.h"

namespace corvale::homeassistant {

namespace {

std::string value_template(const Entity& entity) {
  const std::string key(entity.key);
  if (entity.on_off) return "{{ 'ON' if value_json." + key + " else 'OFF' }}";
  return "{{ value_json." + key + " | default('unknown') }}";
}

void add_if_set(Json& config, const char* key, std::string_view value) {
  if (!value.empty()) config[key] = std::string(value);
}

Json entity_config(const Entity& entity, std::string_view serial, const Json& device, const Json& origin) {
  const std::string id = node_id(serial) + "_" + std::string(entity.key);
  Json config = {{"name", std::string(entity.name)},
                 {"unique_id", id},
                 {"object_id", id},
                 {"state_topic", state_topic(serial)},
                 {"value_template", value_template(entity)},
                 {"availability_topic", availability_topic(serial)},
                 {"payload_available", std::string(AVAILABLE)},
                 {"payload_not_available", std::string(NOT_AVAILABLE)},
                 {"device", device},
                 {"origin", origin}};
  add_if_set(config, "device_class", entity.device_class);
  add_if_set(config, "unit_of_measurement", entity.unit);
  add_if_set(config, "state_class", entity.state_class);
  add_if_set(config, "icon", entity.icon);
  if (entity.on_off) {
    config["payload_on"] = "ON";
    config["payload_off"] = "OFF";
  }
  return config;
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

Json device_block(std::string_view serial, std::string_view name, std::string_view version,
                  const std::optional<std::string>& config_url) {
  Json device = {{"identifiers", Json::array({node_id(serial)})},
                 {"name", name.empty() ? std::string("Yarbo") : std::string(name)},
                 {"manufacturer", "Corvale"},
                 {"model", "Yarbo"},
                 {"sw_version", "Corvale " + std::string(version)}};
  if (config_url) device["configuration_url"] = *config_url;
  return device;
}

Json origin_block(std::string_view version) {
  return {{"name", std::string(ORIGIN_NAME)},
          {"sw_version", std::string(version)},
          {"support_url", std::string(config::WEB_URL) + "/support/"}};
}

std::vector<std::pair<std::string, Json>> discovery_messages(std::string_view serial, std::string_view name,
                                                             std::string_view version,
                                                             const std::optional<std::string>& config_url) {
  const Json device = device_block(serial, name, version, config_url);
  const Json origin = origin_block(version);
  std::vector<std::pair<std::string, Json>> messages;
  for (const Entity& entity : ENTITIES) {
    messages.emplace_back(std::string(DISCOVERY_PREFIX) + "/" + std::string(entity.component) + "/" + node_id(serial) +
                              "/" + std::string(entity.key) + "/config",
                          entity_config(entity, serial, device, origin));
  }
  return messages;
}

}  // namespace corvale::homeassistant
