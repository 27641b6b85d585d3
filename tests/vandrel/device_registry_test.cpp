/*
 * Checks how device type definitions are read from JSON and turned into MQTT topics for one
 * serial. Most cases build small definition files in memory with file(), load them into a registry
 * of their own and compare the types, topics or error text that come out. Cases that hand no
 * registry to the helpers run against the built-in definitions, whose one type is yarbo_Y. Lookups
 * for listening and lookups for commanding follow different rules for an unknown type, and both
 * are pinned here.
 */
#include "vandrel/device_registry.h"

#include <fstream>

#include <gtest/gtest.h>

#include "tests/fakes/log_capture.h"
#include "tests/fakes/temp_dir.h"
#include "vandrel/device_helpers.h"
#include "vandrel/exceptions.h"

namespace vandrel {
namespace {

// A minimal valid file for `type_id`, with `extra` members spliced in.
DeviceFile file(const std::string& name, const std::string& type_id, const std::string& extra = "") {
  // With no extra, type "t" gives {"type_id":"t","name":"Type t"}. Since `extra` lands right after
  // the closing quote of the name, it has to start with a comma. Nothing is escaped, so a quote in
  // `type_id` would break the JSON.
  return {name, R"({"type_id":")" + type_id + R"(","name":"Type )" + type_id + "\"" + extra + "}"};
}

// Returns the error text of a failed load, or "loaded" when nothing was thrown. Only
// DeviceRegistryError is caught, so a parser or type error that escapes load() unwrapped fails the
// test instead of passing as text.
std::string load_failure(std::vector<DeviceFile> files) {
  try {
    DeviceRegistry::load(std::move(files));
  } catch (const DeviceRegistryError& e) {
    return e.what();
  }
  return "loaded";
}

TEST(DeviceRegistry, TheBuiltInTypeHasEveryTopicTheClientResolves) {
  const DeviceType* type = get_device_type("yarbo_Y");
  ASSERT_NE(type, nullptr);
  // The serial fills the second level of the topic. What the robot reports sits under device/,
  // while the commands below go to app/.
  EXPECT_EQ(resolve_device_msg_topic("SN1", "yarbo_Y"), "snowbot/SN1/device/DeviceMSG");
  EXPECT_EQ(resolve_topic_by_name("SN1", "yarbo_Y", "heart_beat"), "snowbot/SN1/device/heart_beat");
  EXPECT_EQ(resolve_topic_by_name("SN1", "yarbo_Y", "data_feedback"), "snowbot/SN1/device/data_feedback");
  for (const char* command :
       {"get_map", "get_device_msg", "read_gps_ref", "read_all_plan", "get_connect_wifi_name", "set_working_state",
        "start_plan", "cmd_recharge", "mower_target_cmd", "cmd_set_chute_angle"}) {
    EXPECT_EQ(resolve_control_topic("SN1", "yarbo_Y", command), std::string("snowbot/SN1/app/") + command);
  }
  // Every control field names a control topic of its own type.
  for (const ControlFieldDefinition& field : get_control_field_definitions("yarbo_Y")) {
    // A control field whose command_topic has no matching control topic would load without
    // complaint and only throw once someone used it, so each pair is resolved here.
    EXPECT_NO_THROW(resolve_control_topic("SN1", "yarbo_Y", field.command_topic)) << field.name;
  }
  EXPECT_FALSE(get_field_definitions("yarbo_Y").empty());
  // Adding a second built-in type means changing this count.
  EXPECT_EQ(list_device_types().size(), 1u);
}

TEST(DeviceRegistry, AnUnknownTypeIsHeardThroughTheDefaultButNotCommanded) {
  // The capture has to exist before the lookup, since the fallback warning is logged during the
  // call.
  corvale::testing::LogCapture log;
  EXPECT_EQ(get_device_type("mower_M")->type_id, "yarbo_Y");
  EXPECT_TRUE(log.contains("Unknown device type 'mower_M', falling back to 'yarbo_Y'"));
  EXPECT_EQ(resolve_device_msg_topic("SN1", "mower_M"), "snowbot/SN1/device/DeviceMSG");
  try {
    // Commands get no fallback: sending a yarbo_Y command to a robot of another type could make it
    // act on something it was not meant to receive, so the lookup throws.
    resolve_control_topic("SN1", "mower_M", "get_map");
    FAIL();
  } catch (const YarboSDKError& e) {
    EXPECT_STREQ(e.what(), "Unknown device type: mower_M");
  }
  // Field definitions do not fall back either; an unknown type has none.
  EXPECT_TRUE(get_field_definitions("mower_M").empty());
  // An empty type id is the default type, both ways.
  EXPECT_EQ(resolve_control_topic("SN1", "", "get_map"), "snowbot/SN1/app/get_map");
  EXPECT_EQ(get_device_type("")->type_id, "yarbo_Y");
}

TEST(DeviceRegistry, MissingTopicsAreNamedInTheFailure) {
  // The file holds just type_id and name, so the type is known but has no topics. That separates
  // "no such topic" from "no such type".
  DeviceRegistry bare = DeviceRegistry::load({file("bare.json", "yarbo_Y")});
  struct Case {
    std::function<void()> call;
    const char* error;
  };
  // The last case uses an empty registry. There is no default type to fall back to there, so even
  // the listening topic fails with "Unknown device type".
  const Case cases[] = {
      {[&] { resolve_device_msg_topic("S", "yarbo_Y", bare); }, "No device_msg topic defined for device type: yarbo_Y"},
      {[&] { resolve_topic_by_name("S", "yarbo_Y", "heart_beat", bare); },
       "No topic 'heart_beat' defined for device type: yarbo_Y"},
      {[&] { bare.resolve_control_topic("S", "yarbo_Y", "stop"); },
       "No control topic 'stop' defined for device type: yarbo_Y"},
      {[&] { resolve_device_msg_topic("S", "other", DeviceRegistry()); }, "Unknown device type: other"},
  };
  for (const Case& c : cases) {
    try {
      c.call();
      // ADD_FAILURE records the miss and lets the remaining cases run, where FAIL would leave the
      // test.
      ADD_FAILURE() << c.error;
    } catch (const YarboSDKError& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

TEST(DeviceRegistry, LoadsFilesInNameOrderAndALaterFileWins) {
  // The files are passed as b, a on purpose. Taken in the order given, a.json would come last and
  // the topic would be "a"; sorted by name, b.json comes last and its template wins, with both
  // {sn} marks filled.
  auto registry =
      DeviceRegistry::load({file("b.json", "t", R"(,"topics":[{"name":"device_msg","template":"from/{sn}/b/{sn}"}])"),
                            file("a.json", "t", R"(,"topics":[{"name":"device_msg","template":"a"}])")});
  EXPECT_EQ(resolve_device_msg_topic("S9", "t", registry), "from/S9/b/S9");
  // The second definition of "t" replaces the first instead of adding another type.
  EXPECT_EQ(registry.list_device_types().size(), 1u);
}

TEST(DeviceRegistry, ReadsEveryKindOfDefinition) {
  auto registry = DeviceRegistry::load({file("full.json", "full", R"(,
    "apis":[{"name":"devices","method":"GET","path_template":"/devices"}],
    "fields":[{"path":"BatteryMSG.capacity","name":"Battery","entity_type":"sensor","unit":"%",
               "value_map":{"1":"one"},"enabled_by_default":false}],
    "control_commands":["stop"],
    "control_topics":[{"name":"stop","template":"snowbot/{sn}/app/stop","description":"Stop"}],
    "control_fields":[{"path":"HeadMsg.x","name":"Height","entity_type":"number","command_topic":"stop",
                       "min":0,"max":100,"step":0.5,"options":["a"],"compatible_head_types":[3,5]}])")});
  const DeviceType* type = registry.find("full");
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(type->apis.at(0).path_template, "/devices");
  EXPECT_EQ(type->status_fields.at(0).unit, "%");
  // The field switches the flag off explicitly; the control field leaves it out and gets true, as
  // checked further down.
  EXPECT_FALSE(type->status_fields.at(0).enabled_by_default);
  EXPECT_EQ(type->status_fields.at(0).value_map["1"], "one");
  EXPECT_EQ(type->control_commands, std::vector<std::string>{"stop"});
  const ControlFieldDefinition& control = type->control_fields.at(0);
  // The file writes 100 without a decimal point, and it still reads as a floating-point limit.
  EXPECT_EQ(control.max_value, 100.0);
  EXPECT_EQ(control.step, 0.5);
  EXPECT_EQ(control.compatible_head_types, (std::vector<int>{3, 5}));
  EXPECT_TRUE(control.enabled_by_default);
  EXPECT_EQ(type->control_topics.at(0).description, "Stop");
}

TEST(DeviceRegistry, ABadFileStopsTheLoadWithItsReason) {
  // Expected texts that end in ": " are only the fixed start of the message, because what follows
  // describes the underlying error. Missing or invalid values that the loader checks itself get a
  // specific text; a wrong JSON type, such as a unit of 5 or a list at the top level, ends in the
  // general "Unexpected error" one.
  const std::pair<DeviceFile, const char*> cases[] = {
      {{"x.json", "{oops"}, "Invalid JSON in x.json: "},
      {{"x.json", R"({"name":"n"})"}, "Missing 'type_id' in x.json"},
      {{"x.json", R"({"type_id":"t"})"}, "Missing 'name' in x.json"},
      {file("x.json", "t", R"(,"fields":[{"path":"p","entity_type":"sensor"}])"),
       "Missing required field 'name' in field definition in x.json"},
      {file("x.json", "t", R"(,"fields":[{"path":"p","name":"n","entity_type":"gauge"}])"),
       "Invalid entity_type 'gauge' in x.json. Must be one of {'binary_sensor', 'device_tracker', 'sensor'}"},
      {file("x.json", "t", R"(,"control_fields":[{"path":"p","name":"n","entity_type":"button"}])"),
       "Missing required field 'command_topic' in control_field definition in x.json"},
      {file("x.json", "t", R"(,"control_fields":[{"path":"p","name":"n","entity_type":"sensor","command_topic":"c"}])"),
       "Invalid entity_type 'sensor' in control_fields in x.json. Must be one of {'button', 'number', 'select', "
       "'switch'}"},
      {file("x.json", "t", R"(,"topics":[{"name":"device_msg"}])"), "Unexpected error loading x.json: "},
      {file("x.json", "t", R"(,"fields":[{"path":"p","name":"n","entity_type":"sensor","unit":5}])"),
       "Unexpected error loading x.json: "},
      {{"x.json", "[1]"}, "Unexpected error loading x.json: "},
  };
  for (const auto& [bad, error] : cases) {
    // The good file sorts before x.json, so the failure shows that one bad file stops the load
    // even when a valid one precedes it.
    std::string text = load_failure({file("a.json", "good"), bad});
    EXPECT_TRUE(text.starts_with(error)) << text;
  }
}

TEST(DeviceRegistry, ReadsAFolderAndOnlyWarnsWhenItIsMissing) {
  corvale::testing::TempDir folder;
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before the folder is read.
  std::ofstream(folder.path() / "one.json") << file("", "one").text;
  std::ofstream(folder.path() / "notes.txt") << "not a device";
  // notes.txt is not valid JSON, so the load gets through only if files with other extensions are
  // skipped. The temporary registry lives to the end of the statement, long enough for the pointer
  // to be compared.
  EXPECT_NE(DeviceRegistry::load_folder(folder.path()).find("one"), nullptr);

  corvale::testing::LogCapture log;
  auto missing = folder.path() / "absent";
  // A missing folder gives an empty registry and a warning, not an exception.
  EXPECT_TRUE(DeviceRegistry::load_folder(missing).list_device_types().empty());
  EXPECT_TRUE(log.contains("Devices directory not found: " + missing.string()));
}

TEST(DeviceRegistry, FillsEverySerialMark) {
  // Every mark is replaced, not just the first. Text without a mark passes through unchanged, and
  // an empty serial is not refused: it simply leaves nothing in place of the mark.
  EXPECT_EQ(fill_template("a/{sn}/b/{sn}", "S1"), "a/S1/b/S1");
  EXPECT_EQ(fill_template("no mark", "S1"), "no mark");
  EXPECT_EQ(fill_template("{sn}", ""), "");
}

}  // namespace
}  // namespace vandrel
