/*
 * Checks which command each settings call sends, with what bytes, and what the caller gets back.
 * The editor talks to a fake cloud that records published commands and answers from a simulated
 * yard unless a test installs its own responder. A fake clock drives the timeouts.
 */
#include "terrasculpt/area_params.h"

#include <gtest/gtest.h>

#include "app/base/errors.h"
#include "app/base/protocol.h"
#include "tests/terrasculpt/editor_fixture.h"

namespace terrasculpt {
namespace {

using corvale::protocol::reply_envelope;
using testing::failure_after;
using testing::silence;

class AreaParams : public ::testing::Test {
 protected:
  // Joins name and raw bytes, so the comparisons also catch a change in member order or spacing.
  std::vector<std::string> sent() const {
    std::vector<std::string> lines;
    for (const auto& command : cloud.published()) lines.push_back(command.name + " " + command.bytes);
    return lines;
  }

  // The clock and cloud come before the editor, which is built from them and, as the last member,
  // is destroyed first.
  corvale::testing::FakeClock clock;
  corvale::testing::YardCloud cloud;
  std::unique_ptr<Terrasculptor> editor = cloud.editor("", clock);
};

// Matching is case-sensitive, and a head that is not known falls back to the mower command: "Snow"
// and "" do so for areas, "trimmer" for pathways. The area commands for "snow" and "generic" carry
// no head in their name.
TEST_F(AreaParams, TheHeadChoosesTheCommandByExactName) {
  struct Case {
    std::function<void()> read;
    const char* sent;
  };
  const std::vector<Case> cases = {
      {[&] { editor->read_area_params(7, "snow"); }, R"(read_area_params {"id":7})"},
      {[&] { editor->read_area_params(7, "generic"); }, R"(read_area_params {"id":7})"},
      {[&] { editor->read_area_params(7, "Snow"); }, R"(read_mower_area_params {"id":7})"},
      {[&] { editor->read_area_params(7, ""); }, R"(read_mower_area_params {"id":7})"},
      {[&] { editor->read_area_params(7, "sam"); }, R"(read_sam_area_params {"id":7})"},
      {[&] { editor->read_pathway_params(3); }, R"(read_mower_pathway_params {"id":3})"},
      {[&] { editor->read_pathway_params(3, "blower"); }, R"(read_blower_pathway_params {"id":3})"},
      {[&] { editor->read_pathway_params(3, "trimmer"); }, R"(read_mower_pathway_params {"id":3})"},
      {[&] { editor->read_sidewalk_params(3); }, R"(read_sidewalk_params {"id":3})"},
  };
  for (const Case& c : cases) {
    // Without this, commands from earlier cases would add to the list compared below.
    cloud.clear_published();
    c.read();
    EXPECT_EQ(sent(), std::vector<std::string>{c.sent});
  }
}

TEST_F(AreaParams, AReadWithNothingInItGivesAnEmptyRecord) {
  for (const Json& data : {Json(), Json::object(), Json::array(), Json(false), Json(0), Json("")}) {
    // The responder holds data by reference, so it must be replaced once the loop has ended.
    cloud.respond([&](const corvale::testing::PublishedCommand& command) {
      return std::vector<Json>{reply_envelope(command.name, data)};
    });
    EXPECT_EQ(editor->read_area_params(4), Json::object()) << data;
  }
  // An empty responder hands answering back to the simulated yard.
  cloud.respond({});
  Json fallback = editor->read_area_params(4);
  EXPECT_EQ(fallback["id"], 0) << "no stored settings: the robot's default record";
  EXPECT_TRUE(fallback.contains("first_clean_params"));
}

// The target id overrides the record's own. An existing id is changed in place, between speed and
// first_clean_params, while a missing one is added at the end.
TEST_F(AreaParams, ASaveSendsTheRecordWholeOntoTheTargetId) {
  const Json record = Json::parse(R"({"speed": 0.4, "id": 5, "first_clean_params": {"blade_height": 30}, "z": [1]})");
  Json reply = editor->save_area_params(record, 9, "sam");
  EXPECT_EQ(reply["topic"], "save_sam_area_params") << "the whole reply, not its data";
  EXPECT_TRUE(reply.contains("state"));
  editor->save_sidewalk_params(Json::object(), 9);
  editor->save_pathway_params({{"blade_height", 20}}, 2, "snow");
  EXPECT_EQ(sent(), (std::vector<std::string>{
                        R"(save_sam_area_params {"speed":0.4,"id":9,"first_clean_params":{"blade_height":30},"z":[1]})",
                        R"(save_sidewalk_params {"id":9})", R"(save_pathway_params {"blade_height":20,"id":2})"}));
  EXPECT_EQ(cloud.yard().settings("sam_area_params", 9)["speed"], 0.4);
}

TEST_F(AreaParams, SettingsThatAreNoRecordSendNothing) {
  EXPECT_THROW(editor->save_area_params(Json::array({1}), 9), corvale::TypeError);
  // The type is checked before publishing, so a bad argument never reaches the robot.
  EXPECT_TRUE(cloud.published().empty());
}

TEST_F(AreaParams, EveryOperationWaitsTwentyFiveSeconds) {
  cloud.respond(silence());
  const std::vector<std::pair<std::function<void()>, std::string>> cases = {
      {[&] { editor->read_area_params(1); }, "read_mower_area_params"},
      {[&] { editor->save_area_params(Json::object(), 1, "blower"); }, "save_blower_area_params"},
      {[&] { editor->read_pathway_params(1); }, "read_mower_pathway_params"},
      {[&] { editor->save_pathway_params(Json::object(), 1); }, "save_mower_pathway_params"},
      {[&] { editor->read_sidewalk_params(1); }, "read_sidewalk_params"},
      {[&] { editor->save_sidewalk_params(Json::object(), 1); }, "save_sidewalk_params"},
  };
  // The message names the command, so each case also confirms which one was waiting.
  for (const auto& [call, command] : cases) {
    EXPECT_EQ(failure_after(clock, 25.0, call), "No reply to " + command + " within 25s.");
  }
}

}  // namespace
}  // namespace terrasculpt
