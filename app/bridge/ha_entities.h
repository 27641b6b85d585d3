// What Home Assistant's MQTT discovery is told about one robot: its node id and topics, the six
// entities it shows, and the retained discovery configuration of each, keys in the order Home
// Assistant documents them. Pure functions and constants, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/base/json.h"

namespace corvale::homeassistant {

inline constexpr std::string_view DISCOVERY_PREFIX = "homeassistant";
inline constexpr std::string_view BIRTH_TOPIC = "homeassistant/status";
inline constexpr std::string_view AVAILABLE = "online";
inline constexpr std::string_view NOT_AVAILABLE = "offline";
inline constexpr std::string_view ORIGIN_NAME = "Corvale";

// One thing that shows up in Home Assistant; `key` is both the suffix of its unique id and the
// member of the state document it reads. Empty texts are left out of its configuration.
struct Entity {
  std::string_view component;  // "sensor" or "binary_sensor"
  std::string_view key;
  std::string_view name;
  std::string_view device_class;
  std::string_view unit;
  std::string_view icon;
  std::string_view state_class;
  bool on_off = false;  // a binary sensor whose template renders ON or OFF
};

inline constexpr Entity ENTITIES[] = {
    {"sensor", "battery", "Battery", "battery", "%", "", "measurement", false},
    {"binary_sensor", "online", "Online", "connectivity", "", "", "", true},
    {"binary_sensor", "charging", "Charging", "battery_charging", "", "", "", true},
    {"sensor", "activity", "Activity", "", "", "mdi:robot-mower", "", false},
    {"sensor", "rtk", "RTK signal", "", "", "mdi:crosshairs-gps", "", false},
    {"sensor", "error_code", "Fault code", "", "", "mdi:alert-circle-outline", "", false},
};

// "corvale_" + the serial lower-cased with every character but letters and digits as "_";
// an empty serial counts as "unknown".
std::string node_id(std::string_view serial);
// corvale/<node>/state: the retained state document all six entities read.
std::string state_topic(std::string_view serial);
// corvale/<node>/status: the retained "online" or "offline".
std::string availability_topic(std::string_view serial);

// identifiers, name ("Yarbo" when empty), manufacturer, model, sw_version, and
// configuration_url only when given.
Json device_block(std::string_view serial, std::string_view name, std::string_view version,
                  const std::optional<std::string>& config_url);
// name, sw_version, support_url.
Json origin_block(std::string_view version);

// One (topic, configuration) per entity in ENTITIES order; publish each as JSON, retained.
std::vector<std::pair<std::string, Json>> discovery_messages(std::string_view serial, std::string_view name,
                                                             std::string_view version,
                                                             const std::optional<std::string>& config_url);

}  // namespace corvale::homeassistant
