// Discovery as Home Assistant reads it: node ids, topics, and the configuration text of one
// sensor and one binary sensor, compared whole.
#include "app/bridge/ha_entities.h"

#include <gtest/gtest.h>

#include "app/base/json_text.h"

namespace corvale::homeassistant {
namespace {

TEST(HomeAssistantDiscovery, NodeIdsAndTopics) {
  EXPECT_EQ(node_id("AB-12.cd"), "corvale_ab_12_cd");
  EXPECT_EQ(node_id(""), "corvale_unknown");
  EXPECT_EQ(state_topic("AB-12.cd"), "corvale/corvale_ab_12_cd/state");
  EXPECT_EQ(availability_topic(""), "corvale/corvale_unknown/status");
}

TEST(HomeAssistantDiscovery, OneConfigPerEntityInTableOrder) {
  const auto messages = discovery_messages("SN1", "", "1.2", std::nullopt);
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
  const auto messages = discovery_messages("AB-12.cd", "Back yard", "1.0.12", "http://192.168.1.20:8477/");
  const std::string device =
      R"("device":{"identifiers":["corvale_ab_12_cd"],"name":"Back yard","manufacturer":"Corvale","model":"Yarbo",)"
      R"("sw_version":"Corvale 1.0.12","configuration_url":"http://192.168.1.20:8477/"},)"
      R"("origin":{"name":"Corvale","sw_version":"1.0.12","support_url":"https://corvale.example/support/"})";
  EXPECT_EQ(json_text::compact(messages[0].second),
            R"({"name":"Battery","unique_id":"corvale_ab_12_cd_battery","object_id":"corvale_ab_12_cd_battery",)"
            R"("state_topic":"corvale/corvale_ab_12_cd/state",)"
            R"("value_template":"{{ value_json.battery | default('unknown') }}",)"
            R"("availability_topic":"corvale/corvale_ab_12_cd/status","payload_available":"online",)"
            R"("payload_not_available":"offline",)" +
                device + R"(,"device_class":"battery","unit_of_measurement":"%","state_class":"measurement"})");
  EXPECT_EQ(json_text::compact(messages[2].second),
            R"({"name":"Charging","unique_id":"corvale_ab_12_cd_charging","object_id":"corvale_ab_12_cd_charging",)"
            R"("state_topic":"corvale/corvale_ab_12_cd/state",)"
            R"("value_template":"{{ 'ON' if value_json.charging else 'OFF' }}",)"
            R"("availability_topic":"corvale/corvale_ab_12_cd/status","payload_available":"online",)"
            R"("payload_not_available":"offline",)" +
                device + R"(,"device_class":"battery_charging","payload_on":"ON","payload_off":"OFF"})");
}

}  // namespace
}  // namespace corvale::homeassistant
