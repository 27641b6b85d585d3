// Home Assistant's MQTT discovery rules for the sensors and binary sensors the bridge
// publishes, as Home Assistant documents its discovery schema, and the state Home Assistant
// would take from each value template. Each check answers every broken rule it finds (none: an
// empty list), named with the topic, so one failing test shows them all.
#pragma once

#include <algorithm>
#include <cmath>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "app/base/json.h"
#include "app/base/json_text.h"
#include "app/base/num_text.h"

namespace corvale::testing::ha_rules {

using Problems = std::vector<std::string>;

// Keys of the documented schema. Home Assistant drops any other key without a word, so one
// outside these would be a setting that does nothing.
inline const std::set<std::string> COMMON_KEYS = {
    "availability", "availability_mode", "availability_template", "availability_topic", "default_entity_id",
    "device", "device_class", "enabled_by_default", "encoding", "entity_category", "entity_picture",
    "expire_after", "force_update", "icon", "json_attributes_template", "json_attributes_topic", "name", "origin",
    "payload_available", "payload_not_available", "qos", "state_topic", "unique_id", "value_template"};
// Accepted only beside COMMON_KEYS and only for a sensor: check_keys reports state_class or
// options on a binary sensor as unknown.
inline const std::set<std::string> SENSOR_KEYS = {"last_reset_value_template", "options", "state_class",
                                                  "suggested_display_precision", "unit_of_measurement"};
// The counterpart for a binary sensor; payload_on and payload_off are also required by
// check_classes, while off_delay is optional.
inline const std::set<std::string> BINARY_SENSOR_KEYS = {"off_delay", "payload_off", "payload_on"};
inline const std::set<std::string> DEVICE_KEYS = {"configuration_url", "connections", "hw_version", "identifiers",
                                                  "manufacturer", "model", "model_id", "name", "serial_number",
                                                  "suggested_area", "sw_version", "via_device"};
inline const std::set<std::string> ORIGIN_KEYS = {"name", "sw_version", "support_url"};
inline const std::set<std::string> AVAILABILITY_KEYS = {"topic", "payload_available", "payload_not_available",
                                                        "value_template"};

// A class is looked up only in the set of its own component. Some names, such as battery, moisture
// and power, stand in both sets, so a class that fits one component proves nothing for the other:
// temperature passes for a sensor and is reported for a binary sensor.
inline const std::set<std::string> SENSOR_CLASSES = {
    "apparent_power", "aqi", "area", "atmospheric_pressure", "battery", "blood_glucose_concentration",
    "carbon_dioxide", "carbon_monoxide", "current", "data_rate", "data_size", "date", "distance", "duration",
    "energy", "energy_distance", "energy_storage", "enum", "frequency", "gas", "humidity", "illuminance",
    "irradiance", "moisture", "monetary", "nitrogen_dioxide", "nitrogen_monoxide", "nitrous_oxide", "ozone", "ph",
    "pm1", "pm10", "pm25", "power_factor", "power", "precipitation", "precipitation_intensity", "pressure",
    "reactive_energy", "reactive_power", "signal_strength", "sound_pressure", "speed", "sulphur_dioxide",
    "temperature", "timestamp", "volatile_organic_compounds", "volatile_organic_compounds_parts", "voltage",
    "volume", "volume_flow_rate", "volume_storage", "water", "weight", "wind_direction", "wind_speed"};
inline const std::set<std::string> BINARY_SENSOR_CLASSES = {
    "battery", "battery_charging", "carbon_monoxide", "cold", "connectivity", "door", "garage_door", "gas", "heat",
    "light", "lock", "moisture", "motion", "moving", "occupancy", "opening", "plug", "power", "presence",
    "problem", "running", "safety", "smoke", "sound", "tamper", "update", "vibration", "window"};
// Sensor classes whose state is not a number.
inline const std::set<std::string> TEXT_SENSOR_CLASSES = {"enum", "date", "timestamp"};
inline const std::set<std::string> STATE_CLASSES = {"measurement", "measurement_angle", "total", "total_increasing"};
inline const std::set<std::string> AVAILABILITY_MODES = {"all", "any", "latest"};

// An empty result covers an absent member, one that is not a text, and an empty text alike. A
// caller that must tell an absent key from a bad one asks config.contains first, as check_classes
// does.
inline std::string text_of(const Json& config, const std::string& key) {
  const Json& value = member_or_null(config, key);
  return value.is_string() ? value.get<std::string>() : std::string();
}

// Looks at the scheme only, and case-sensitively; anything that is not a text is refused before it
// is read.
inline bool is_web_address(const Json& value) {
  if (!value.is_string()) return false;
  const std::string text = value.get<std::string>();
  return text.starts_with("http://") || text.starts_with("https://");
}

// homeassistant/<component>/<node>/<object>/config, or an empty component for a topic of another form.
inline std::string component_of(const std::string& topic) {
  // Static, so the pattern is compiled once, at the first call. regex_match needs the whole topic
  // to fit: homeassistant/sensor/SN1/battery/config gives "sensor", while
  // homeassistant/sensor/battery/config, with no node, gives an empty text.
  static const std::regex form(R"(homeassistant/(sensor|binary_sensor)/[A-Za-z0-9_-]+/[A-Za-z0-9_-]+/config)");
  std::smatch match;
  return std::regex_match(topic, match, form) ? match[1].str() : std::string();
}

// A sensor whose state Home Assistant reads as a number: a numeric class, a unit or a state class.
inline bool numeric(const Json& config, const std::string& component) {
  if (component != "sensor") return false;
  const std::string device_class = text_of(config, "device_class");
  // A device class settles the matter before unit and state class are looked at: battery is
  // numeric even without a unit, and timestamp stays a text even with one.
  if (!device_class.empty()) return !TEXT_SENSOR_CLASSES.contains(device_class);
  return config.contains("unit_of_measurement") || config.contains("state_class");
}

// Makes two passes: every key present must be known, then the keys the bridge has to send must be
// there with a text. Problems are only appended, so a fault in one pass does not hide those of the
// other.
inline void check_keys(const Json& config, const std::string& component, Problems& problems) {
  // Any component but "sensor" gets the binary sensor's keys, so the caller must already have
  // refused an empty component, as config_problems does.
  const std::set<std::string>& own = component == "sensor" ? SENSOR_KEYS : BINARY_SENSOR_KEYS;
  for (const auto& [key, value] : config.items()) {
    // Tested before the general lookup because object_id is in none of the key sets; below it the
    // message would only say that the key is unknown.
    if (key == "object_id") {
      problems.push_back("object_id: ignored since Home Assistant 2026.4 (default_entity_id names the entity)");
    } else if (!COMMON_KEYS.contains(key) && !own.contains(key)) {
      problems.push_back(key + ": not a key of a " + component + "'s discovery schema");
    }
  }
  for (const char* key : {"name", "unique_id", "state_topic", "value_template", "default_entity_id"}) {
    // contains comes first because operator[] on a const object must not be asked for a key that
    // is absent.
    if (!config.contains(key) || !config[key].is_string() || config[key].get<std::string>().empty()) {
      problems.push_back(std::string(key) + ": missing or not a text");
    }
  }
  const std::string entity_id = text_of(config, "default_entity_id");
  // The domain is part of the pattern, so sensor.front_battery passes for a sensor, while
  // front_battery, sensor.Front and binary_sensor.front do not. A missing id is read as an empty
  // text and is reported here as well as by the loop above.
  if (!std::regex_match(entity_id, std::regex(component + R"(\.[a-z0-9_]+)"))) {
    problems.push_back("default_entity_id \"" + entity_id + "\": not a whole entity id of the " + component +
                       " domain");
  }
}

inline void check_availability(const Json& config, Problems& problems) {
  // Both keys are in COMMON_KEYS, so check_keys lets the pair through and only this test sees that
  // they exclude each other.
  if (config.contains("availability_topic") && config.contains("availability")) {
    problems.push_back("availability and availability_topic: Home Assistant takes one or the other");
  }
  const Json& list = member_or_null(config, "availability");
  // Stricter than the schema's key list: the bridge has to use the list form, and an empty list
  // counts as none. Without entries there is nothing to walk, so the mode is not judged either.
  if (!list.is_array() || list.empty()) {
    problems.push_back("availability: not a list of topics");
    return;
  }
  for (const Json& entry : list) {
    // is_object guards the two lookups after it, and continue leaves the remaining entries to be
    // checked.
    if (!entry.is_object() || !entry.contains("topic") || !entry["topic"].is_string()) {
      problems.push_back("availability: an entry without a topic");
      continue;
    }
    for (const auto& [key, value] : entry.items()) {
      if (!AVAILABILITY_KEYS.contains(key)) problems.push_back("availability: unknown key " + key);
    }
  }
  // The mode is required: an absent one reads as an empty text, which is not in the set, and so is
  // reported too.
  if (!AVAILABILITY_MODES.contains(text_of(config, "availability_mode"))) {
    problems.push_back("availability_mode: not all, any or latest");
  }
}

inline void check_device_and_origin(const Json& config, Problems& problems) {
  const Json& device = member_or_null(config, "device");
  if (!device.is_object()) {
    problems.push_back("device: missing");
  } else {
    for (const auto& [key, value] : device.items()) {
      if (!DEVICE_KEYS.contains(key)) problems.push_back("device: unknown key " + key);
    }
    const Json& ids = member_or_null(device, "identifiers");
    // all_of is true for an empty range, so emptiness needs its own test; otherwise a device with
    // no identifier at all would pass.
    if (!ids.is_array() || ids.empty() || !std::all_of(ids.begin(), ids.end(), [](const Json& id) {
          return id.is_string();
        })) {
      problems.push_back("device.identifiers: not a list of texts");
    }
    if (device.contains("configuration_url") && !is_web_address(device["configuration_url"])) {
      problems.push_back("device.configuration_url: not an http(s) address");
    }
    // Home Assistant warns of a via_device that names no device it knows; the bridge publishes none.
    if (device.contains("via_device")) problems.push_back("device.via_device: names a device nobody publishes");
  }
  const Json& origin = member_or_null(config, "origin");
  // A failed origin ends the function here, which is why it is checked after the device: items()
  // and the address test below need an object.
  if (!origin.is_object() || text_of(origin, "name").empty()) {
    problems.push_back("origin: missing, or without a name");
    return;
  }
  for (const auto& [key, value] : origin.items()) {
    if (!ORIGIN_KEYS.contains(key)) problems.push_back("origin: unknown key " + key);
  }
  if (origin.contains("support_url") && !is_web_address(origin["support_url"])) {
    problems.push_back("origin.support_url: not an http(s) address");
  }
}

inline void check_classes(const Json& config, const std::string& component, Problems& problems) {
  const std::string device_class = text_of(config, "device_class");
  const std::set<std::string>& classes = component == "sensor" ? SENSOR_CLASSES : BINARY_SENSOR_CLASSES;
  // Asking contains separately keeps a config without a class valid, while a class that is null or
  // a number reads as an empty text and is reported.
  if (config.contains("device_class") && !classes.contains(device_class)) {
    problems.push_back("device_class \"" + device_class + "\": not a " + component + " class");
  }
  if (device_class == "enum") {
    const Json& options = member_or_null(config, "options");
    // state_problems later looks for the rendered state in this list, comparing texts, so an
    // option that is a number could never match.
    if (!options.is_array() || options.empty() ||
        !std::all_of(options.begin(), options.end(), [](const Json& o) { return o.is_string(); })) {
      problems.push_back("options: an enum sensor needs its list of states");
    }
    if (config.contains("unit_of_measurement") || config.contains("state_class")) {
      problems.push_back("an enum sensor has no unit and no state class");
    }
  } else if (config.contains("options")) {
    problems.push_back("options: only an enum sensor has them");
  }
  if (config.contains("state_class") && !STATE_CLASSES.contains(text_of(config, "state_class"))) {
    problems.push_back("state_class: not a state class");
  }
  // The component matters because battery is also a binary sensor class, and that one carries no
  // unit.
  if (device_class == "battery" && component == "sensor" && text_of(config, "unit_of_measurement") != "%") {
    problems.push_back("a battery sensor's unit is %");
  }
  if (config.contains("entity_category") && text_of(config, "entity_category") != "diagnostic" &&
      !(component != "sensor" && text_of(config, "entity_category") == "config")) {
    problems.push_back("entity_category: a sensor may only be diagnostic");
  }
  if (config.contains("icon") && !text_of(config, "icon").starts_with("mdi:")) problems.push_back("icon: not mdi:");
  // text_of turns a payload that is not a text into an empty one, so a JSON true as payload_on is
  // reported just like a missing one.
  if (component == "binary_sensor" && (text_of(config, "payload_on").empty() || text_of(config, "payload_off").empty())) {
    problems.push_back("a binary sensor names its payload_on and payload_off");
  }
}

// The template forms a bridge writes: a member with a default (None, or a quoted text) and
// ON/OFF by a member's truth; any other is a form this check cannot read.
inline const std::regex WITH_DEFAULT(R"(\{\{ value_json\.([a-z_]+) \| default\((None|'[^']*')\) \}\})");
// Group 1 is the member's name here and in WITH_DEFAULT, which state_problems uses as the key into
// the state. Both patterns are used with regex_match, so a different space or an extra filter
// makes a template unreadable to the check.
inline const std::regex ON_OFF(R"(\{\{ 'ON' if value_json\.([a-z_]+) else 'OFF' \}\})");

// Every broken rule of one discovery message.
inline Problems config_problems(const std::string& topic, const Json& config) {
  Problems problems;
  const std::string component = component_of(topic);
  // These two tests come before the rest because the component picks the key and class sets and
  // the other checks walk an object. Both may fail at once and are then reported together.
  if (component.empty()) problems.push_back("not a discovery topic of a sensor or binary sensor");
  if (!config.is_object()) problems.push_back("not a JSON object");
  if (!problems.empty()) {
    for (auto& problem : problems) problem = topic + ": " + problem;
    return problems;
  }
  check_keys(config, component, problems);
  check_availability(config, problems);
  check_device_and_origin(config, problems);
  check_classes(config, component, problems);
  const std::string value_template = text_of(config, "value_template");
  const bool on_off = std::regex_match(value_template, ON_OFF);
  if (!on_off && !std::regex_match(value_template, WITH_DEFAULT)) {
    problems.push_back("value_template " + value_template + ": not a form this check reads");
  } else if (on_off != (component == "binary_sensor")) {
    problems.push_back("value_template: ON/OFF is a binary sensor's form only");
  }
  // The topic is put in front once, at the end, so the single checks need not know it; the early
  // return above does the same for its own problems.
  for (auto& problem : problems) problem = topic + ": " + problem;
  return problems;
}

// Jinja's text of a JSON value: Python's str() of what json.loads gives.
inline std::string python_text(const Json& value) {
  // Null and booleans need their own branches because Python spells them None and True where JSON
  // has null and true. A text is returned bare, since the JSON form would put quotes around it.
  if (value.is_null()) return "None";
  if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
  if (value.is_string()) return value.get<std::string>();
  return json_text::compact(value);
}

// What Home Assistant takes as the entity's state from `state`, by its template; a problem
// when the state would be refused or logged.
inline Problems state_problems(const std::string& topic, const Json& config, const Json& state) {
  Problems problems;
  const std::string value_template = text_of(config, "value_template");
  std::smatch match;
  std::string rendered;
  if (std::regex_match(value_template, match, ON_OFF)) {
    const std::string key = match[1];
    // An absent key makes Home Assistant log an undefined-variable warning at every message.
    if (!state.contains(key)) return {topic + ": the state has no " + key + " for the ON/OFF template"};
    const Json& value = state[key];
    // Follows Python's truth for plain values: null, false, 0 and an empty text render OFF, while
    // 2 and the text "0" render ON.
    const bool truthy = !(value.is_null() || value == false || value == 0 || value == "");
    rendered = truthy ? "ON" : "OFF";
    // Compared letter for letter, so a config that names "on" and "off" as its payloads is
    // reported although the template itself is well formed.
    if (rendered != text_of(config, "payload_on") && rendered != text_of(config, "payload_off")) {
      problems.push_back(topic + ": renders " + rendered + ", neither payload_on nor payload_off");
    }
    return problems;
  }
  if (!std::regex_match(value_template, match, WITH_DEFAULT)) return {topic + ": a template this check cannot read"};
  const std::string key = match[1];
  // The captured default still has its quotes: 'OK' has length 4, so substr(1, 2) leaves OK. None
  // is captured without quotes and is kept as it is.
  const std::string fallback = match[2] == "None" ? "None" : match[2].str().substr(1, match[2].length() - 2);
  // As with Jinja's default filter, the fallback serves only an absent key. A key that is present
  // with null goes through python_text and renders None, even where the template says
  // default('OK').
  rendered = state.contains(key) ? python_text(state[key]) : fallback;
  if (rendered == "None") return problems;  // Home Assistant's "unknown", for every sensor
  // A quoted default of '' ends up here as an empty text, as does an empty text in the state
  // itself.
  if (rendered == "unknown" || rendered == "unavailable" || rendered.empty()) {
    problems.push_back(topic + ": renders the word \"" + rendered + "\" where None means no value");
  }
  // Reached only with a real value, since None has returned above. A battery of 62 renders 62 and
  // passes; true renders True and is reported, as is an infinity or a NaN.
  if (numeric(config, component_of(topic))) {
    const std::optional<double> number = num_text::parse_real(rendered);
    if (!number || !std::isfinite(*number)) problems.push_back(topic + ": renders " + rendered + ", not a number");
  }
  if (text_of(config, "device_class") == "enum") {
    const Json& options = config["options"];
    // The rendered text is wrapped as a JSON text so that it compares with the options by type and
    // by exact spelling.
    if (std::find(options.begin(), options.end(), Json(rendered)) == options.end()) {
      problems.push_back(topic + ": renders " + rendered + ", not one of its options");
    }
  }
  return problems;
}

}  // namespace corvale::testing::ha_rules
