// The command facades over a client that only records what it is asked: the head checks of
// every kind, head commands refused before anything is sent, and the forwarding of the
// queries with their default time limits.
#include "vandrel/modules.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fakes/failure.h"
#include "vandrel/bound.h"
#include "vandrel/exceptions.h"

namespace vandrel {
namespace {

// One call the facades made: the operation, serial, type id, and the command with its
// payload or the time limit.
struct Call {
  // The field order matters, because the expectations below fill a Call by position. Fields left
  // out keep their defaults, so a publish has timeout 0 and a subscription has no command or
  // payload.
  std::string operation;
  std::string sn;
  std::string type_id;
  std::string command = {};
  Json payload = {};
  double timeout = 0;

  // Compares every field, so an unexpected payload or time limit fails a comparison just as a
  // wrong serial does.
  bool operator==(const Call&) const = default;
};

// Stands in for the real client and appends each call to `calls` in order. Nothing is sent, and
// the callbacks passed to the subscribe methods are dropped, so no message ever arrives.
class RecordingClient final : public ClientProtocol {
 public:
  std::vector<Call> calls;

  Subscription subscribe_device_message(std::string_view sn, std::string_view type_id, StatusCallback) override {
    return record("subscribe_device_message", sn, type_id);
  }
  Subscription subscribe_heart_beat(std::string_view sn, std::string_view type_id, StatusCallback) override {
    return record("subscribe_heart_beat", sn, type_id);
  }
  Subscription subscribe_data_feedback(std::string_view sn, std::string_view type_id, DataFeedbackCallback) override {
    return record("subscribe_data_feedback", sn, type_id);
  }
  void mqtt_publish_command(std::string_view sn, std::string_view type_id, std::string_view command,
                            const CommandPayload& payload) override {
    calls.push_back({"publish", std::string(sn), std::string(type_id), std::string(command), payload});
  }
  Json get_device_msg(std::string_view sn, std::string_view type_id, double timeout) override {
    return query("get_device_msg", sn, type_id, timeout);
  }
  Json read_gps_ref(std::string_view sn, std::string_view type_id, double timeout) override {
    return query("read_gps_ref", sn, type_id, timeout);
  }
  Json get_map(std::string_view sn, std::string_view type_id, double timeout) override {
    return query("get_map", sn, type_id, timeout);
  }
  Json read_all_plan(std::string_view sn, std::string_view type_id, double timeout) override {
    return query("read_all_plan", sn, type_id, timeout);
  }
  Json get_connect_wifi_name(std::string_view sn, std::string_view type_id, double timeout) override {
    return query("get_connect_wifi_name", sn, type_id, timeout);
  }

 private:
  // Returns an empty Subscription, as there is nothing to cancel.
  Subscription record(const char* operation, std::string_view sn, std::string_view type_id) {
    calls.push_back({operation, std::string(sn), std::string(type_id)});
    return {};
  }
  // Stores the time limit the facade passed, which is how its defaults become visible, and answers
  // with a small reply naming the operation.
  Json query(const char* operation, std::string_view sn, std::string_view type_id, double timeout) {
    calls.push_back({operation, std::string(sn), std::string(type_id), "", nullptr, timeout});
    return {{"topic", operation}};
  }
};

// Builds the expected record of a command for SN1, to compare with what the recording client
// stored.
Call publish(const std::string& command, Json payload, const std::string& type_id = "yarbo_Y") {
  return {"publish", "SN1", type_id, command, std::move(payload)};
}

// Gives the text of the YarboSDKError that `call` throws, or NO_FAILURE if it goes through.
std::string refusal(const std::function<void()>& call) { return corvale::testing::failure_text<YarboSDKError>(call); }

// Builds the smallest status that carries a head: head(5) is {"HeadMsg":{"head_type":5}}.
Json head(const Json& head_type) { return {{"HeadMsg", {{"head_type", head_type}}}}; }

TEST(ModuleFacades, EachKindFitsItsHeadsAndReadsTheHeadTypeAsAWholeNumber) {
  RecordingClient client;
  struct Case {
    // Held by value as the base type, so each facade is cut down to its YarboModule part. The name
    // and the list of fitting heads must therefore live in the base; an override in a derived
    // class would be lost here.
    YarboModule module;
    std::string_view name;
    Json head_type;
    bool fits;
  };
  // Numbers are cut to whole ones, so 3.7 counts as 3 and fits the mower. Text must be the digits
  // of a whole number, with blanks around it allowed: " 5 " fits and "3.0" does not. Null and true
  // are no head type at all. Modules without a list of heads accept even those, as the plow does
  // with null.
  const Case cases[] = {
      {MowerModule(client), "mower", 3, true},
      {MowerModule(client), "mower", 5, true},
      {MowerModule(client), "mower", 1, false},
      {MowerModule(client), "mower", "3", true},  // the digits of a whole number
      {MowerModule(client), "mower", " 5 ", true},
      {MowerModule(client), "mower", 3.7, true},  // a number loses its fraction
      {MowerModule(client), "mower", "3.0", false},
      {MowerModule(client), "mower", "mower", false},
      {MowerModule(client), "mower", nullptr, false},
      {MowerModule(client), "mower", true, false},
      {SnowBlowerModule(client), "snow_blower", 1, true},
      {SnowBlowerModule(client), "snow_blower", 2, false},
      {BlowerModule(client), "blower", 2, true},
      {BlowerModule(client), "blower", 3, false},
      {CoreModule(client), "core", "mower", true},  // an empty list fits every head
      {TrimmerModule(client), "trimmer", 9, true},
      {PlowModule(client), "plow", nullptr, true},
      {SmartAssistModule(client), "sam", 0, true},
      {YarboModule(client), "module", 4, true},
  };
  for (const Case& c : cases) {
    // Adds the module and head to any failure message, since all the cases share the same
    // assertions.
    SCOPED_TRACE(std::string(c.name) + " " + c.head_type.dump());
    EXPECT_EQ(c.module.module_name(), c.name);
    EXPECT_EQ(c.module.matches_head_type(c.head_type), c.fits);
    // The yes-or-no check and the throwing check have to agree for each head.
    if (c.fits) {
      EXPECT_NO_THROW(c.module.validate_head_type(c.head_type));
    } else {
      EXPECT_THROW(c.module.validate_head_type(c.head_type), YarboSDKError);
    }
  }
}

TEST(ModuleFacades, ARefusalNamesTheModuleTheHeadAsGivenAndTheHeadsThatFit) {
  RecordingClient client;
  MowerModule mower(client);
  SnowBlowerModule snow_blower(client);
  EXPECT_EQ(refusal([&] { mower.validate_head_type(1); }),
            "mower module is unavailable for current Yarbo head_type=1; expected one of: 3, 5");
  // Text appears in quotes and numbers bare, so a reader can tell "3" from 3.
  EXPECT_EQ(refusal([&] { mower.validate_head_type("mower"); }),
            "mower module is unavailable for current Yarbo head_type='mower'; expected one of: 3, 5");
  // 2.5 is compared as 2, which does not fit, but the message shows the value as it was given.
  EXPECT_EQ(refusal([&] { snow_blower.validate_head_type(2.5); }),
            "snow_blower module is unavailable for current Yarbo head_type=2.5; expected one of: 1");

  // Device data: the status itself, or a get_device_msg reply passed whole.
  EXPECT_EQ(refusal([&] { mower.validate_device_data(head(1)); }),
            "mower module is unavailable for current Yarbo head_type=1; expected one of: 3, 5");
  // The head sits one level down, under "data", so the reply has to be unwrapped before the check.
  // The same reply with head 2 is refused next, which proves that the inner head is really read.
  EXPECT_EQ(refusal([&] {
              mower.validate_device_data(Json{{"topic", "get_device_msg"}, {"data", head(5)}});
            }),
            corvale::testing::NO_FAILURE);
  EXPECT_NE(refusal([&] {
              mower.validate_device_data(Json{{"topic", "get_device_msg"}, {"data", head(2)}});
            }),
            corvale::testing::NO_FAILURE);
  // Data without a readable head passes, since there is nothing to compare. This differs from
  // validate_head_type, where the mower refuses an explicit null.
  for (const Json& nothing_to_check : {Json::object(), Json{{"HeadMsg", 5}}, Json(nullptr)}) {
    EXPECT_EQ(refusal([&] { mower.validate_device_data(nothing_to_check); }), corvale::testing::NO_FAILURE)
        << nothing_to_check;
  }
  EXPECT_EQ(refusal([&] { mower.validate_device_data(std::nullopt); }), corvale::testing::NO_FAILURE);
  EXPECT_EQ(refusal([&] { CoreModule(client).validate_device_data(head(1)); }), corvale::testing::NO_FAILURE);
}

TEST(ModuleFacades, AHeadCommandIsCheckedBeforeAnythingIsSent) {
  RecordingClient client;
  MowerModule mower(client);
  // The last argument pairs an explicit head type with device data, and either may be left out.
  // Here the head is the text "3", which fits.
  mower.set_blade_height("SN1", 50, "yarbo_Y", {Json("3"), std::nullopt});
  EXPECT_EQ(refusal([&] {
              mower.set_blade_speed("SN1", 80, "yarbo_Y", {Json("mower"), std::nullopt});
            }),
            "mower module is unavailable for current Yarbo head_type='mower'; expected one of: 3, 5");
  // With no explicit head type, the one in the device data decides, and head 1 does not fit the
  // mower.
  EXPECT_NE(refusal([&] {
              mower.set_blade_speed("SN1", 80, "yarbo_Y", {std::nullopt, head(1)});
            }),
            corvale::testing::NO_FAILURE);
  // A given head type is what counts, whatever the data says.
  mower.set_blade_speed("SN1", 80, "yarbo_Y", {Json(5), head(1)});
  SnowBlowerModule(client).set_chute_angle("SN1", -30, "yarbo_Y", {std::nullopt, head(1)});
  // Five commands were tried and three recorded. The two refused ones left no trace, so the check
  // ran before the client was called.
  EXPECT_EQ(client.calls, (std::vector<Call>{publish("mower_target_cmd", {{"target", 50}}),
                                             publish("mower_speed_cmd", {{"state", 80}}),
                                             publish("cmd_set_chute_angle", {{"cmd", -30}})}));

  // Bound: the data given at binding decides; data without a head sends.
  client.calls.clear();
  // The type id is empty, yet the commands recorded below carry "yarbo_Y": binding fills in the
  // default type.
  Device robot{"SN1", "", "Front", "Y", true, ""};
  BoundYarboDevice on_snow_head(client, robot, head(1));
  EXPECT_EQ(refusal([&] { on_snow_head.mower().set_blade_height(40); }),
            "mower module is unavailable for current Yarbo head_type=1; expected one of: 3, 5");
  // The same device data that refused the mower lets the snow blower through, because head 1 is
  // the one it needs.
  on_snow_head.snow_blower().set_chute_angle(15);
  // This status has a battery but no HeadMsg, so the head is unknown and the mower command is
  // sent.
  BoundYarboDevice unknown_head(client, robot, Json{{"BatteryMSG", {{"capacity", 50}}}});
  unknown_head.mower().set_blade_height(40);
  BoundYarboDevice no_data(client, robot);
  no_data.mower().set_blade_speed(0);
  // Core commands and the rest never look at the head.
  on_snow_head.core().pause();
  // The blower's own head is 2, but this command goes out with head 1 attached. The facade also
  // adds the "source" entry to the payload.
  on_snow_head.blower().set_working_state(1);
  // The refused set_blade_height(40) is absent, so the single mower_target_cmd comes from the
  // device with an unknown head.
  EXPECT_EQ(
      client.calls,
      (std::vector<Call>{publish("cmd_set_chute_angle", {{"cmd", 15}}), publish("mower_target_cmd", {{"target", 40}}),
                         publish("mower_speed_cmd", {{"state", 0}}), publish("pause", Json::object()),
                         publish("set_working_state", {{"state", 1}, {"source", "smart_home"}})}));
}

TEST(ModuleFacades, QueriesAndSubscriptionsForwardWithTheirDefaultTimeLimits) {
  RecordingClient client;
  CoreModule core(client);
  // Without a type id the facade passes on "yarbo_Y".
  core.get_device_msg("SN1");
  core.read_gps_ref("SN1");
  core.get_map("SN1");
  // An explicit type id and time limit replace both defaults.
  core.read_all_plan("SN1", "yarbo_M", 4.0);
  core.get_connect_wifi_name("SN1");
  core.subscribe_data_feedback("SN1");
  // A bound device supplies its own serial and type id, so the calls below name neither.
  BoundYarboDevice bound(client, Device{"SN2", "yarbo_M", "Back", "M", false, ""});
  bound.sam().get_map();
  bound.snow_bot().subscribe_heart_beat({});
  bound.trimmer().subscribe_device_message({});
  // get_map waits up to 30.0 by default and the other queries 10.0. The limit is the same through
  // a bound module as through CoreModule. Subscriptions carry no limit, so theirs stays at 0.
  EXPECT_EQ(client.calls, (std::vector<Call>{
                              {"get_device_msg", "SN1", "yarbo_Y", "", nullptr, 10.0},
                              {"read_gps_ref", "SN1", "yarbo_Y", "", nullptr, 10.0},
                              {"get_map", "SN1", "yarbo_Y", "", nullptr, 30.0},
                              {"read_all_plan", "SN1", "yarbo_M", "", nullptr, 4.0},
                              {"get_connect_wifi_name", "SN1", "yarbo_Y", "", nullptr, 10.0},
                              {"subscribe_data_feedback", "SN1", "yarbo_Y"},
                              {"get_map", "SN2", "yarbo_M", "", nullptr, 30.0},
                              {"subscribe_heart_beat", "SN2", "yarbo_M"},
                              {"subscribe_device_message", "SN2", "yarbo_M"},
                          }));
}

}  // namespace
}  // namespace vandrel
