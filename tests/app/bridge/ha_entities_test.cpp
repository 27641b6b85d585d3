// Discovery as Home Assistant reads it: node ids, topics, the configuration text of one sensor
// and one binary sensor compared whole, the device entry as far as the recording knows the
// robot, and every configuration against Home Assistant's discovery rules.
#include "app/bridge/ha_entities.h"

#include <gtest/gtest.h>

#include "app/base/json_text.h"
#include "tests/app/bridge/ha_rules.h"

namespace corvale::homeassistant {
namespace {

TEST(HomeAssistantDiscovery, NodeIdsAndTopics) {
  // Letters go to lower case, and the dash and the dot become underscores: AB-12.cd gives
  // ab_12_cd. An empty serial becomes unknown, which keeps the topics well formed.
  EXPECT_EQ(node_id("AB-12.cd"), "corvale_ab_12_cd");
  EXPECT_EQ(node_id(""), "corvale_unknown");
  EXPECT_EQ(state_topic("AB-12.cd"), "corvale/corvale_ab_12_cd/state");
  EXPECT_EQ(availability_topic(""), "corvale/corvale_unknown/status");
  EXPECT_EQ(robot_availability_topic("AB-12.cd"), "corvale/corvale_ab_12_cd/robot_status");
}

TEST(HomeAssistantDiscovery, OneConfigPerEntityInTableOrder) {
  const auto messages = discovery_messages({.serial = "SN1"}, "1.2");
  // Other tests here pick configurations by position (0 battery, 1 online, 3 activity), so a
  // change of the table order moves those too.
  ASSERT_EQ(messages.size(), 6u);
  std::vector<std::string> topics;
  for (const auto& [topic, config] : messages) topics.push_back(topic);
  EXPECT_EQ(topics, (std::vector<std::string>{
                        "homeassistant/sensor/corvale_sn1/battery/config",
                        "homeassistant/binary_sensor/corvale_sn1/online/config",
                        "homeassistant/binary_sensor/corvale_sn1/charging/config",
                        "homeassistant/sensor/corvale_sn1/activity/config",
                        "homeassistant/sensor/corvale_sn1/rtk/config",
                        "homeassistant/sensor/corvale_sn1/error_code/config",
                    }));
  EXPECT_EQ(messages[0].second["device"]["name"], "Yarbo") << "an unnamed robot";
  EXPECT_FALSE(messages[0].second["device"].contains("configuration_url")) << "no page address known";
}

TEST(HomeAssistantDiscovery, SensorAndBinarySensorConfigText) {
  // The fields are serial, name, what the recording knows (firmware, then head type) and page
  // address. Head type 3 is what gives the model Yarbo Mower below.
  const RobotDevice device{"AB-12.cd", "Back yard", {"3.13.0", 3}, "http://192.168.1.20:8477/"};
  const auto messages = discovery_messages(device, "1.0.12");
  // The expected text is put together from pieces that both configurations share. Comparing text
  // and not parsed values makes the order of the keys count as well.
  const std::string bridge = R"({"topic":"corvale/corvale_ab_12_cd/status",)"
                             R"("payload_available":"online","payload_not_available":"offline"})";
  const std::string robot = R"({"topic":"corvale/corvale_ab_12_cd/robot_status",)"
                            R"("payload_available":"online","payload_not_available":"offline"})";
  // sw_version stands here twice with different meanings: 3.13.0 is the robot's firmware under
  // device, 1.0.12 the program's version under origin.
  const std::string block =
      R"("device":{"identifiers":["corvale_ab_12_cd"],"name":"Back yard","manufacturer":"Corvale",)"
      R"("model":"Yarbo Mower","serial_number":"AB-12.cd","sw_version":"3.13.0",)"
      R"("configuration_url":"http://192.168.1.20:8477/"},)"
      R"("origin":{"name":"Corvale","sw_version":"1.0.12","support_url":"https://corvale.example/support/"})";
  // With availability_mode all, both topics must say online before the battery counts as
  // available. The default(None) covers a state that carries no battery.
  EXPECT_EQ(json_text::compact(messages[0].second),
            R"({"name":"Battery","unique_id":"corvale_ab_12_cd_battery",)"
            R"("default_entity_id":"sensor.corvale_ab_12_cd_battery","state_topic":"corvale/corvale_ab_12_cd/state",)"
            R"("value_template":"{{ value_json.battery | default(None) }}",)"
            R"("availability":[)" +
                bridge + "," + robot + R"(],"availability_mode":"all",)" + block +
                R"(,"device_class":"battery","unit_of_measurement":"%","state_class":"measurement"})");
  // The Online sensor is unavailable only with the bridge: a silent robot reads as disconnected.
  EXPECT_EQ(json_text::compact(messages[1].second),
            R"({"name":"Online","unique_id":"corvale_ab_12_cd_online",)"
            R"("default_entity_id":"binary_sensor.corvale_ab_12_cd_online",)"
            R"("state_topic":"corvale/corvale_ab_12_cd/state",)"
            R"("value_template":"{{ 'ON' if value_json.online else 'OFF' }}",)"
            R"("availability":[)" +
                bridge + R"(],"availability_mode":"all",)" + block +
                R"(,"device_class":"connectivity","payload_on":"ON","payload_off":"OFF"})");
  // Home Assistant accepts an enum sensor's state only if it is among the options, so these words
  // have to match the activity texts in the state messages letter for letter.
  EXPECT_EQ(json_text::compact(messages[3].second["options"]),
            R"(["Charging","Returning to dock","Working","Standby"])");
}

TEST(HomeAssistantDiscovery, TheDeviceEntryNamesWhatTheRecordingKnows) {
  struct Case {
    DeviceFacts facts;
    std::string serial;
    std::string model;
    std::optional<std::string> sw_version;
  };
  // A known head adds its name to Yarbo: 1 gives Yarbo Snow blower, 5 gives Yarbo Mower Pro. No
  // head, 0 and 42 leave plain Yarbo. Missing firmware or an empty serial must leave its key out,
  // not write an empty value.
  const std::vector<Case> cases = {
      {{}, "SN1", "Yarbo", std::nullopt},
      {{"3.9.0", 1}, "SN1", "Yarbo Snow blower", "3.9.0"},
      {{std::nullopt, 5}, "SN1", "Yarbo Mower Pro", std::nullopt},
      {{"3.9.0", 0}, "SN1", "Yarbo", "3.9.0"},   // the chassis alone
      {{"3.9.0", 42}, "SN1", "Yarbo", "3.9.0"},  // a head this program does not know
      {{}, "", "Yarbo", std::nullopt},           // over every robot: no one serial
  };
  for (const Case& c : cases) {
    const Json device = device_block({.serial = c.serial, .facts = c.facts});
    const std::string label = json_text::compact(device);
    EXPECT_EQ(device["model"], c.model) << label;
    EXPECT_EQ(device.contains("serial_number"), !c.serial.empty()) << label;
    // device is const, and operator[] on a const Json must not be given an absent key, so the
    // value is read only when the key is expected.
    if (!c.serial.empty()) {
      EXPECT_EQ(device["serial_number"], c.serial) << label;
    }
    EXPECT_EQ(device.contains("sw_version"), c.sw_version.has_value()) << label;
    if (c.sw_version) {
      EXPECT_EQ(device["sw_version"], *c.sw_version) << label;
    }
  }
}

TEST(HomeAssistantDiscovery, EveryConfigKeepsHomeAssistantsRules) {
  // One robot has nothing but a serial and the other has its fields filled in, so the rules are
  // checked with the optional keys both absent and present.
  for (const RobotDevice& device : {RobotDevice{.serial = "SN1"},
                                    RobotDevice{"AB-12.cd", "Back yard", {"3.13.0", 3}, "http://10.0.0.2:8477/"}}) {
    std::set<std::string> entity_ids;
    for (const auto& [topic, config] : discovery_messages(device, "1.0.12")) {
      EXPECT_EQ(testing::ha_rules::config_problems(topic, config), testing::ha_rules::Problems{});
      // A configuration without the key counts as an empty string, so two of those would fall
      // together in the set and bring it below six.
      entity_ids.insert(config.value("default_entity_id", ""));
    }
    EXPECT_EQ(entity_ids.size(), 6u) << "one entity id each";
  }
  // The checks themselves catch what Home Assistant would warn of or ignore.
  const std::string topic = "homeassistant/sensor/corvale_sn1/battery/config";
  Json config = discovery_messages({.serial = "SN1"}, "1.0.12")[0].second;
  EXPECT_EQ(testing::ha_rules::state_problems(topic, config, {{"online", true}}), testing::ha_rules::Problems{});
  // This configuration passed the rules in the loop above, so the three keys added here must
  // account for the whole count of 3.
  config["object_id"] = "corvale_sn1_battery";
  config["availability_topic"] = "corvale/corvale_sn1/status";
  config["device"]["via_device"] = "corvale_bridge";
  EXPECT_EQ(testing::ha_rules::config_problems(topic, config).size(), 3u);
  // The state still has no battery, so the template now renders the word unknown where a number is
  // due. The three keys added earlier are still in config but do not count here, as this check
  // looks at the rendered state.
  config["value_template"] = "{{ value_json.battery | default('unknown') }}";
  EXPECT_EQ(testing::ha_rules::state_problems(topic, config, {{"online", true}}).size(), 2u)
      << "a word, and not a number";
}

}  // namespace
}  // namespace corvale::homeassistant
