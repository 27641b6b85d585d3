/*
 * Checks how the cloud's robot list becomes Device values. Entries keep their order, unknown keys
 * are skipped with a log line, and one missing or unreadable field rejects the whole list with a
 * message giving the entry's position.
 */
#include "vandrel/models.h"

#include <gtest/gtest.h>

#include "app/base/errors.h"
#include "tests/fakes/log_capture.h"

namespace vandrel {
namespace {

TEST(DeviceList, ReadsEachEntryInOrder) {
  Json result = Json::parse(R"({"devices":[
    {"sn":"A1","type_id":"yarbo_Y","name":"Front","model":"Y","online":true,"user_type":"owner"},
    {"sn":"B2","type_id":"","name":"Back","model":"Y","online":false}]})");
  auto devices = parse_device_list(result);
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0], (Device{"A1", "yarbo_Y", "Front", "Y", true, "owner"}));
  // The second entry has no user_type, which reads as empty text; an empty type_id is accepted as
  // well.
  EXPECT_EQ(devices[1], (Device{"B2", "", "Back", "Y", false, ""}));
}

TEST(DeviceList, ANewFieldFromTheCloudIsIgnoredAndLoggedOncePerKey) {
  corvale::testing::LogCapture log;
  Json result = Json::parse(R"({"devices":[
    {"sn":"A1","type_id":"yarbo_Y","name":"Front","model":"Y","online":true,"firmware_channel":"beta"},
    {"sn":"B2","type_id":"yarbo_Y","name":"Back","model":"Y","online":1,"firmware_channel":"stable"}]})");
  auto devices = parse_device_list(result);
  ASSERT_EQ(devices.size(), 2u);
  // A number is accepted for `online`, so 1 reads as true. Text such as "yes" is refused, as the
  // failure cases below show.
  EXPECT_TRUE(devices[1].online);
  // The key is met four times, in two entries over two parses, yet logged once, so the memory of
  // logged keys outlives a single call.
  parse_device_list(result);
  EXPECT_EQ(log.count("ignoring the unknown key 'firmware_channel'"), 1u) << log.text();
}

TEST(DeviceList, AMissingOrUnreadableFieldFailsTheWholeList) {
  // Positions count from 0. In the second case entry 0 is valid, and the list still fails because
  // of entry 1: no partial result is returned.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"devices":[{"sn":"A1","type_id":"t","name":"n","model":"m"}]})", "device entry 0 has no 'online'"},
      {R"({"devices":[{"sn":"A1","type_id":"t","name":"n","model":"m","online":true},
                      {"type_id":"t","name":"n","model":"m","online":true}]})",
       "device entry 1 has no 'sn'"},
      {R"({"devices":[{"sn":"","type_id":"t","name":"n","model":"m","online":true}]})",
       "device entry 0 has an empty 'sn'"},
      {R"({"devices":[{"sn":"A1","type_id":"t","name":["n"],"model":"m","online":true}]})",
       "device entry 0: 'name' is not a text"},
      {R"({"devices":[{"sn":"A1","type_id":"t","name":"n","model":"m","online":"yes"}]})",
       "device entry 0: 'online' is not a boolean"},
      {R"({"devices":["A1"]})", "device entry 0 is not an object"},
      {R"({"robots":[]})", "the robot list has no 'devices'"},
      {R"({"devices":{}})", "the robot list's 'devices' is not a list"},
  };
  // The texts are compared in full, so rewording a message in the parser means changing it here
  // too.
  for (const auto& [reply, error] : cases) {
    try {
      parse_device_list(Json::parse(reply));
      ADD_FAILURE() << reply;
    } catch (const corvale::ValueError& e) {
      EXPECT_STREQ(e.what(), error);
    }
  }
}

}  // namespace
}  // namespace vandrel
