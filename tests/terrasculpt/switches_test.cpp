/*
 * Covers switching schedules and no-go zones on and off. The editor first reads the present state,
 * then sends a command just for what has to change, so asking for a state that already holds
 * publishes no change. Schedules are switched by a small command with id and flag, whereas a zone
 * has to be saved whole. The fake yard applies these commands, which lets a test run the same
 * request again or read the result back.
 */
#include <gtest/gtest.h>

#include "app/base/protocol.h"
#include "tests/fakes/failure.h"
#include "tests/terrasculpt/editor_fixture.h"

namespace terrasculpt {
namespace {

using corvale::protocol::reply_envelope;
using corvale::testing::failure_text;

class Switches : public ::testing::Test {
 protected:
  // Joins each command's name and raw bytes, so one comparison checks the order, the count and the
  // exact payloads.
  std::vector<std::string> sent() const {
    std::vector<std::string> lines;
    for (const auto& command : cloud.published()) lines.push_back(command.name + " " + command.bytes);
    return lines;
  }

  corvale::testing::YardCloud cloud;
  std::unique_ptr<Terrasculptor> editor = cloud.editor();
};

TEST_F(Switches, EverySchedulesThatIsOnIsSwitchedOffInListOrder) {
  // The flag is judged by its truth: true and 1 are on, 0 and a missing flag are off. Of four
  // schedules two are switched, and total still counts all four.
  cloud.yard().set_schedules(Json::parse(R"([{"id": "a", "enable": true, "days": [1]}, {"id": 7, "enable": 0},
                                             {"id": "b", "enable": 1}, {"id": 9}])"));
  EXPECT_EQ(editor->disable_all_schedules(), Json::parse(R"({"turnedOff": ["a", "b"], "total": 4})"));
  EXPECT_EQ(sent(), (std::vector<std::string>{R"(read_schedules {})", R"(enable_schedule {"id":"a","enable":false})",
                                              R"(enable_schedule {"id":"b","enable":false})"}));
  // The yard kept the first run's changes, so the second run finds nothing switched on and sends
  // the read alone.
  cloud.clear_published();
  EXPECT_EQ(editor->disable_all_schedules(), Json::parse(R"({"turnedOff": [], "total": 4})"));
  EXPECT_EQ(sent(), std::vector<std::string>{R"(read_schedules {})"});
}

TEST_F(Switches, NoSchedulesListed) {
  cloud.respond([](const corvale::testing::PublishedCommand& command) {
    // A reply whose data is null is taken as an empty list, so the switch-off succeeds with a
    // total of 0.
    return std::vector<Json>{reply_envelope(command.name, nullptr)};
  });
  EXPECT_EQ(editor->read_schedules(), Json::array());
  EXPECT_EQ(editor->disable_all_schedules(), Json::parse(R"({"turnedOff": [], "total": 0})"));
}

TEST_F(Switches, AZoneIsSavedWholeOnlyWhenItsFlagChanges) {
  Json map = cloud.yard().map();
  // Zone 5 has no enable member but does have a range and a ref, which a save must carry along.
  map["nogozones"] = Json::parse(R"([
      {"id": 5, "name": "Pond", "range": [{"x": 1, "y": 1, "phi": 0}, {"x": 2, "y": 1, "phi": 0},
       {"x": 2, "y": 2, "phi": 0}], "ref": {"latitude": 52, "longitude": 4}},
      {"id": 6, "name": "Beds", "enable": true, "range": []}])");
  cloud.yard().set_map(map);

  // Both requests ask for the state the zone already has. Each is called without zones and so
  // reads the map itself, which makes two reads and no save.
  EXPECT_EQ(editor->set_nogozone_enabled(6, true), Json::parse(R"({"id": 6, "enable": true, "changed": false})"));
  EXPECT_EQ(editor->set_nogozone_enabled(5, false), Json::parse(R"({"id": 5, "enable": false, "changed": false})"))
      << "a zone without enable counts as off";
  EXPECT_TRUE(cloud.published().empty()) << "nothing saved";
  EXPECT_EQ(cloud.map_reads(), 2);

  // This is the third read, and handing its result on spares a fourth. The flag given as 1 is
  // stored and reported as true.
  Json zones = editor->read_nogozones();
  EXPECT_EQ(editor->set_nogozone_enabled(5, 1, zones), Json::parse(R"({"id": 5, "enable": true, "changed": true})"));
  EXPECT_EQ(cloud.map_reads(), 3) << "the given zones were used, not read again";
  // The expected save is the zone as read plus the flag. Sending id and flag alone would fail
  // here, as the range and ref would be missing.
  Json expected = zones[0];
  expected["enable"] = true;
  ASSERT_EQ(cloud.published().size(), 1u);
  EXPECT_EQ(cloud.published()[0].name, "save_nogozone");
  EXPECT_EQ(cloud.published()[0].payload, expected);
  EXPECT_EQ(cloud.yard().shapes("nogozones")[0], expected);
}

TEST_F(Switches, AZoneIsFoundByValueAndType) {
  Json map = cloud.yard().map();
  map["nogozones"] = Json::parse(R"([{"id": 5, "name": "Pond", "range": []}])");
  cloud.yard().set_map(map);
  // The zone's id is the number 5, so the string "5" does not find it. The message prints both
  // alike, without quotes.
  EXPECT_EQ(failure_text<TerrasculptError>([&] { editor->set_nogozone_enabled("5", true); }),
            "No no-go zone with id 5.");
  // A map with no nogozones member reads as an empty list, so the caller gets the same message as
  // for a wrong id and not a lookup error.
  map.erase("nogozones");
  cloud.yard().set_map(map);
  EXPECT_EQ(editor->read_nogozones(), Json::array());
  EXPECT_EQ(failure_text<TerrasculptError>([&] { editor->set_nogozone_enabled(5, true); }), "No no-go zone with id 5.");
}

}  // namespace
}  // namespace terrasculpt
