// What Home Assistant's MQTT discovery is told about one robot: its node id and topics, the six
// entities it shows, and the retained discovery configuration of each, in the form Home
// Assistant documents (a whole `default_entity_id`, an availability list, an enum's options).
// Pure functions and constants, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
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

// Every word the activity sensor reports; Home Assistant refuses an enum state outside them.
inline constexpr std::string_view CHARGING = "Charging";
inline constexpr std::string_view RETURNING = "Returning to dock";
inline constexpr std::string_view WORKING = "Working";
inline constexpr std::string_view STANDBY = "Standby";
inline constexpr std::string_view ACTIVITIES[] = {CHARGING, RETURNING, WORKING, STANDBY};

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
  std::string_view entity_category;
  std::span<const std::string_view> options;  // the states of an enum sensor
  bool on_off = false;                        // a binary sensor whose template renders ON or OFF
  // Unavailable while the robot is not heard. The Online sensor is not: it is what says so.
  bool follows_robot = true;
};

inline constexpr Entity ENTITIES[] = {
    {"sensor", "battery", "Battery", "battery", "%", "", "measurement", "", {}, false, true},
    {"binary_sensor", "online", "Online", "connectivity", "", "", "", "", {}, true, false},
    {"binary_sensor", "charging", "Charging", "battery_charging", "", "", "", "", {}, true, true},
    {"sensor", "activity", "Activity", "enum", "", "mdi:robot-mower", "", "", ACTIVITIES, false, true},
    {"sensor", "rtk", "RTK signal", "", "", "mdi:crosshairs-gps", "", "diagnostic", {}, false, true},
    {"sensor", "error_code", "Fault code", "", "", "mdi:alert-circle-outline", "", "diagnostic", {}, false, true},
};

// "corvale_" + the serial lower-cased with every character but letters and digits as "_";
// an empty serial counts as "unknown".
std::string node_id(std::string_view serial);
// corvale/<node>/state: the retained state document all six entities read.
std::string state_topic(std::string_view serial);
// corvale/<node>/status: the bridge's retained "online" or "offline" (its last will).
std::string availability_topic(std::string_view serial);
// corvale/<node>/robot_status: the robot's own retained "online" or "offline", as the recording
// last heard it.
std::string robot_availability_topic(std::string_view serial);

// What the recording knows of the robot itself, for its device entry; absent while unknown.
struct DeviceFacts {
  std::optional<std::string> firmware = {};   // the robot's system firmware
  std::optional<std::int64_t> head_type = {};  // the attachment it carries
  bool operator==(const DeviceFacts&) const = default;
};

// The robot as one Home Assistant device.
struct RobotDevice {
  std::string serial = {};  // empty: the bridge reports over every robot, and names no serial
  std::string name = {};    // "Yarbo" when empty
  DeviceFacts facts = {};
  std::optional<std::string> config_url = {};  // the service's page, when its address is known
};

// identifiers, name, manufacturer, model ("Yarbo" and the head, when one is known),
// serial_number, sw_version (the robot's firmware), and configuration_url, each only when known.
Json device_block(const RobotDevice& device);
// The bridge itself: name, sw_version (the service's version), support_url.
Json origin_block(std::string_view version);

// One (topic, configuration) per entity in ENTITIES order; publish each as JSON, retained.
std::vector<std::pair<std::string, Json>> discovery_messages(const RobotDevice& device, std::string_view version);

}  // namespace corvale::homeassistant
