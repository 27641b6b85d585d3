/*
 * Pins down the robot protocol's text forms and decisions: topics, firmware versions, payload
 * encoding, replies and client ids. The parsed firmware version feeds the choice of whether a
 * sender compresses, and that choice is the flag encode_command takes. decode_payload then reads
 * either form back without being told which it was. Malformed versions and payloads come back as
 * nullopt.
 */
#include "app/base/protocol.h"

#include <set>

#include <gtest/gtest.h>

#include "app/base/codec.h"

namespace corvale::protocol {
namespace {

TEST(Topics, FollowTheRobotsForms) {
  EXPECT_EQ(command_topic("A1", "get_map"), "snowbot/A1/app/get_map");
  EXPECT_EQ(device_topic("A1", LEAF_HEART_BEAT), "snowbot/A1/device/heart_beat");
  EXPECT_EQ(reply_topic("A1"), "snowbot/A1/device/data_feedback");
}

// The entire text has to fit the form, so a leading v, a sign, an empty part or a trailing space
// each rejects it.
TEST(Firmware, ParsesOnlyThreeWholeNumbers) {
  struct Case {
    const char* text;
    std::optional<Firmware> expected;
  } cases[] = {
      {"3.9.51", Firmware{3, 9, 51}}, {"3.10.0", Firmware{3, 10, 0}},
      {"0.0.0", Firmware{0, 0, 0}},   {"3.9", std::nullopt},
      {"3.9.0.1", std::nullopt},      {"v3.9.0", std::nullopt},
      {"3..0", std::nullopt},         {"", std::nullopt},
      {"3.9.x", std::nullopt},        {"-3.9.0", std::nullopt},
      {"3.9.0 ", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_firmware(c.text), c.expected) << c.text;
}

// The top-level version wins when both are present. A number in its place, or a message that is
// not an object, yields nullopt instead of an exception.
TEST(Firmware, ComesFromVersionElseTheBodyVersion) {
  EXPECT_EQ(firmware_of(Json{{"version", "3.9.1"}, {"BodyVersionMsg", {{"body_fw_version", "3.8.0"}}}}),
            (Firmware{3, 9, 1}));
  EXPECT_EQ(firmware_of(Json{{"BodyVersionMsg", {{"body_fw_version", "3.8.0"}}}}), (Firmware{3, 8, 0}));
  EXPECT_EQ(firmware_of(Json{{"version", 39}}), std::nullopt);
  EXPECT_EQ(firmware_of(Json::array()), std::nullopt);
}

TEST(Encoding, EachSenderFollowsItsRule) {
  struct Case {
    Sender sender;
    std::optional<Firmware> firmware;
    bool compressed;
  } cases[] = {
      {Sender::control_link, std::nullopt, true},      {Sender::lan_request, Firmware{3, 0, 0}, true},
      {Sender::cloud_ask, Firmware{3, 9, 0}, true},    {Sender::cloud_ask, Firmware{3, 10, 0}, true},
      {Sender::cloud_ask, Firmware{3, 8, 99}, false},  {Sender::cloud_ask, parse_firmware("3.9"), false},
      {Sender::cloud_client, Firmware{4, 0, 0}, true}, {Sender::cloud_client, std::nullopt, false},
  };
  for (const Case& c : cases) EXPECT_EQ(compresses(c.sender, c.firmware), c.compressed);

  EXPECT_EQ(encode_command(Json::object(), false), "{}");
  // A null value is sent as an empty object, not as the text null.
  EXPECT_EQ(codec::inflate(encode_command(Json(), true)), "{}");
  EXPECT_EQ(decode_payload(encode_command(Json::object(), true)), Json::object());
  EXPECT_EQ(decode_payload("{}"), Json::object());
  EXPECT_EQ(decode_payload("not json"), std::nullopt);
  // Keys keep insertion order; sorted keys would put rev first.
  EXPECT_EQ(encode_command(Json{{"vel", 0.5}, {"rev", -1}}, false), R"({"vel":0.5,"rev":-1})");
}

// Success means a state that is absent, null or numerically zero, 0.0 included. The boolean false
// is not a zero and counts as failure.
TEST(Replies, MatchByCommandAndSucceedOnStateZeroOrNone) {
  EXPECT_TRUE(is_reply_to(Json{{"topic", "get_map"}}, "get_map"));
  EXPECT_FALSE(is_reply_to(Json{{"topic", "get_map"}}, "read_all_plan"));
  EXPECT_FALSE(is_reply_to(Json{{"state", 0}}, "get_map"));
  EXPECT_FALSE(is_reply_to(Json::array({"get_map"}), "get_map"));

  struct Case {
    Json reply;
    bool ok;
  } cases[] = {
      {Json{{"state", 0}}, true},      {Json::object(), true},      {Json{{"state", nullptr}}, true},
      {Json{{"state", 0.0}}, true},    {Json{{"state", 1}}, false}, {Json{{"state", "busy"}}, false},
      {Json{{"state", false}}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(reply_succeeded(c.reply), c.ok) << c.reply.dump();
  EXPECT_EQ(reply_envelope("get_map", Json::object()).dump(), R"({"topic":"get_map","state":0,"msg":"","data":{}})");
}

TEST(ClientIds, CarryTheRolePrefixAndFreshDigits) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string id = random_client_id(CLIENT_PREFIX_REQUEST);
    ASSERT_EQ(id.size(), CLIENT_PREFIX_REQUEST.size() + 8);
    EXPECT_EQ(id.rfind("corvale_req_", 0), 0u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef", CLIENT_PREFIX_REQUEST.size()), std::string::npos) << id;
    seen.insert(id);
  }
  // The ids are random, so a few repeats among the 50 are tolerated rather than making the test
  // flaky.
  EXPECT_GT(seen.size(), 45u);
  // The fraction is cut off, not rounded: 1700012345.9 ends in 12345, not 12346.
  EXPECT_EQ(scan_client_id(1'700'012'345.9), "corvale_scan_12345");
}

}  // namespace
}  // namespace corvale::protocol
