/*
 * Checks how a topic is split into a robot's serial and a message kind, how a message takes both
 * from its topic, and which topics the transport subscribes to. Parsing and subscribing have to
 * agree, so the listed topics are also matched against the discovery wildcard.
 */
#include "app/transport/messages.h"

#include <gtest/gtest.h>

#include "app/base/mqtt.h"

namespace corvale::transport {
namespace {

TEST(ParseTopic, RecognisesOnlyTheDeviceTopicForm) {
  using Parts = TopicParts;
  // An empty expectation means neither serial nor kind. A topic of the right form with an unknown
  // leaf still gives its serial, and leaves are case-sensitive: devicemsg has no kind.
  struct Case {
    const char* topic;
    Parts expected;
  } cases[] = {
      {"snowbot/SIMULATED0001/device/DeviceMSG", {"SIMULATED0001", "device_msg"}},
      {"snowbot/SIMULATED0001/device/heart_beat", {"SIMULATED0001", "heart_beat"}},
      {"snowbot/SIMULATED0001/device/plan_feedback", {"SIMULATED0001", "plan_feedback"}},
      {"snowbot/SIMULATED0001/device/cloud_points_feedback", {"SIMULATED0001", "cloud_points_feedback"}},
      {"snowbot/SIMULATED0001/device/data_feedback", {"SIMULATED0001", std::nullopt}},
      {"snowbot/SIMULATED0001/app/get_map", {}},
      {"snowbot//device/DeviceMSG", {}},
      {"snowbot/SIMULATED0001/device/", {}},
      {"snowbot/SIMULATED0001/device/DeviceMSG/extra", {}},
      {"snowbot/SIMULATED0001/device", {}},
      {"other/SIMULATED0001/device/DeviceMSG", {}},
      {"/snowbot/SIMULATED0001/device/DeviceMSG", {}},
      {"snowbot/SIMULATED0001/device/devicemsg", {"SIMULATED0001", std::nullopt}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_topic(c.topic), c.expected) << c.topic;
}

TEST(Message, TakesSerialAndKindFromTheTopicAndSharesItsBytes) {
  auto raw = std::make_shared<const std::string>("{\"working_state\":1}");
  Message beat("snowbot/SIMULATED0001/device/heart_beat", 12.5, Json{{"working_state", 1}}, raw);
  EXPECT_EQ(beat.serial(), "SIMULATED0001");
  EXPECT_EQ(beat.kind(), "heart_beat");
  EXPECT_EQ(beat.ts(), 12.5);
  // The pointers are compared, not the text, to show that the message shares the wire bytes
  // instead of copying them.
  EXPECT_EQ(beat.raw().get(), raw.get());
  Message copy = beat;
  // Copying a message shares the decoded data as well, so both copies refer to the same object.
  EXPECT_EQ(&copy.data(), &beat.data());

  Message stray("replayed/without/robot", 1.0, Json::object());
  EXPECT_EQ(stray.serial(), std::nullopt);
  EXPECT_EQ(stray.kind(), OTHER_KIND);
  EXPECT_EQ(stray.raw(), nullptr);
  EXPECT_EQ(Message("snowbot/S/device/data_feedback", 1.0, Json::object()).kind(), OTHER_KIND);
}

TEST(DeviceTopics, ListsTheFourLeavesAndTheWildcardMatchesThemAll) {
  // The comparison is of vectors, so the order of the four topics is fixed too.
  EXPECT_EQ(device_topics("A1"),
            (std::vector<std::string>{"snowbot/A1/device/DeviceMSG", "snowbot/A1/device/heart_beat",
                                      "snowbot/A1/device/plan_feedback", "snowbot/A1/device/cloud_points_feedback"}));
  for (const std::string& topic : device_topics("ANY-SERIAL"))
    EXPECT_TRUE(mqtt::topic_matches(discovery_topic(), topic));
  EXPECT_FALSE(mqtt::topic_matches(discovery_topic(), "snowbot/A1/app/get_map"));
}

}  // namespace
}  // namespace corvale::transport
