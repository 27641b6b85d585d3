/*
 * Fixes the table of shape kinds and shows how the editor uses it. A kind's key selects the
 * commands that save and delete it, its geometry and whether it links areas, and the same table is
 * handed to the browser as JSON. The fixture tests then follow shapes through an editor to the
 * fake yard and back, checking that documents, shapes and ids pass through unaltered.
 */
#include "terrasculpt/shape_types.h"

#include <gtest/gtest.h>

#include "app/base/json_text.h"
#include "app/base/protocol.h"
#include "tests/fakes/failure.h"
#include "tests/terrasculpt/editor_fixture.h"

namespace terrasculpt {
namespace {

using corvale::testing::failure_text;

TEST(ShapeTypes, TheEightKindsInTheRobotsOrder) {
  // Each row is flattened into one string, so a mismatch prints the whole row. The links flag
  // appears as a suffix just where it is set, as in the rows for pathways and sidewalks.
  std::vector<std::string> rows;
  for (const ShapeType& type : SHAPE_TYPES) {
    rows.push_back(std::string(type.key) + "|" + std::string(type.label) + "|" + std::string(type.save) + "|" +
                   std::string(type.delete_command) + "|" + std::string(type.geometry) +
                   (type.links_areas ? "|links" : ""));
  }
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "areas|Work area|save_clean_area|del_clean_area|polygon",
                      "nogozones|No-go zone|save_nogozone|del_nogozone|polygon",
                      "novisionzones|No-vision zone|save_novisionzone|del_novisionzone|polygon",
                      "elec_fence|Geofence|save_elec_fence|del_elec_fence|polygon",
                      "pathways|Pathway|save_pathway|del_pathway|line|links",
                      "sidewalks|Patrol line|save_sidewalk|del_sidewalk|line|links",
                      "deadends|Dead end|save_deadend|del_deadend|line",
                      "allchargingData|Charging point|save_charging_point|del_charging_point|point",
                  }));
}

TEST(ShapeTypes, TheBrowsersTableKeepsTheOrder) {
  // The compact text is compared because it exposes the order of the keys: the first and the last
  // kind must stand at its two ends.
  std::string text = corvale::json_text::compact(shape_types_json());
  EXPECT_TRUE(text.starts_with(R"({"areas":{"label":"Work area","geometry":"polygon","linksAreas":false},)")) << text;
  EXPECT_TRUE(text.ends_with(R"("allchargingData":{"label":"Charging point","geometry":"point","linksAreas":false}})"))
      << text;
  EXPECT_EQ(shape_types_json()["sidewalks"]["linksAreas"], true);
  EXPECT_EQ(shape_types_json().size(), 8u);
}

TEST(ShapeTypes, AKeyOfNoKindIsALookupFailureOfItsOwn) {
  // Lookup is exact: a shortened key and one with a different capital are both refused.
  for (const char* key : {"chargingData", "Areas", ""}) {
    EXPECT_THROW(shape_type(key), UnknownShapeKind) << key;
    // The TerrasculptError handler stands first on purpose. If UnknownShapeKind were ever derived
    // from it, the exception would land there and fail the test, whereas with the handlers swapped
    // the change would go unnoticed.
    try {
      shape_type(key);
    } catch (const TerrasculptError&) {
      ADD_FAILURE() << "a caller's wrong key is no TerrasculptError";
    } catch (const UnknownShapeKind& e) {
      // The message must quote the offending key, so that a caller can see which one was wrong.
      EXPECT_NE(std::string(e.what()).find(std::string("'") + key + "'"), std::string::npos);
    }
  }
}

class MapDocument : public ::testing::Test {
 protected:
  // The editor uses the cloud's clients, so the cloud has to be built first and destroyed last.
  corvale::testing::YardCloud cloud;
  std::unique_ptr<Terrasculptor> editor = cloud.editor();
};

TEST_F(MapDocument, TheDocumentIsTheRepliesDataOrTheReplyItself) {
  // Each pair is a reply and the document expected from it. A data member is unwrapped, even when
  // it is an empty object. An object without one, an array or a bare string is itself the
  // document.
  const std::vector<std::pair<Json, Json>> cases = {
      {{{"topic", "get_map"}, {"state", 0}, {"data", {{"areas", Json::array()}, {"extra", 1}}}},
       {{"areas", Json::array()}, {"extra", 1}}},
      {{{"topic", "get_map"}, {"data", Json::object()}}, Json::object()},
      {{{"areas", Json::array()}}, {{"areas", Json::array()}}},
      {Json::array({1, 2}), Json::array({1, 2})},
      {"text", "text"},
  };
  for (const auto& [reply, document] : cases) {
    cloud.answer_map_with(reply);
    EXPECT_EQ(editor->get_map(), document) << reply;
  }
}

TEST_F(MapDocument, ASaveSendsTheShapeExactlyAsGiven) {
  // The name stands before the id, and futureMember is unknown to the editor. Comparing bytes
  // shows that a save neither reorders members nor drops those it does not know.
  const Json area = Json::parse(R"({"name": "Orchard", "id": 0, "range": [{"x": -1.5, "y": 2, "phi": 0},
      {"x": -4, "y": 2, "phi": 0}, {"x": -4, "y": 6, "phi": 0}], "futureMember": {"kept": true}})");
  editor->save("areas", area);
  ASSERT_EQ(cloud.published_names(), std::vector<std::string>{"save_clean_area"});
  EXPECT_EQ(cloud.published()[0].bytes, corvale::json_text::compact(area));
  // The seeded map holds two areas, so the saved one comes third, and its id 0 has been replaced
  // by 3.
  Json areas = editor->get_map()["areas"];
  ASSERT_EQ(areas.size(), 3u);
  EXPECT_EQ(areas[2]["id"], 3) << "the robot gave the new area the next id";
  EXPECT_EQ(areas[2]["futureMember"], area["futureMember"]);
}

TEST_F(MapDocument, DeletesSendTheKindsCommandWithTheIdAsGiven) {
  // Every command is answered with success, so the deletes do not depend on these ids existing in
  // the yard.
  cloud.respond([](const corvale::testing::PublishedCommand& command) {
    return std::vector<Json>{corvale::protocol::reply_envelope(command.name, Json::object())};
  });
  // An integer, a string and a fraction go out as 1, "7" and 4.5. Converting them would turn an id
  // into one of another type, which the robot may not recognise.
  editor->delete_shape("allchargingData", 1);
  editor->delete_shape("sidewalks", "7");
  editor->delete_geometry("del_nogozone", 4.5);
  std::vector<std::pair<std::string, std::string>> sent;
  for (const auto& command : cloud.published()) sent.emplace_back(command.name, command.bytes);
  EXPECT_EQ(sent, (std::vector<std::pair<std::string, std::string>>{{"del_charging_point", R"({"id":1})"},
                                                                    {"del_sidewalk", R"({"id":"7"})"},
                                                                    {"del_nogozone", R"({"id":4.5})"}}));
}

TEST_F(MapDocument, AnUnknownKindSendsNothing) {
  // The kind is looked up before anything is published, so a wrong key costs no command.
  EXPECT_THROW(editor->save("chargingData", Json::object()), UnknownShapeKind);
  EXPECT_THROW(editor->delete_shape("gardens", 1), UnknownShapeKind);
  EXPECT_TRUE(cloud.published().empty());
}

TEST_F(MapDocument, DeletingAnAreaLeavesZeroInTheLinesThatNamedIt) {
  // The pathway survives the loss of its area: the end that named area 2 becomes 0, while the end
  // at area 1 is untouched.
  editor->delete_shape("areas", 2);
  Json map = editor->get_map();
  EXPECT_EQ(map["areas"].size(), 1u);
  EXPECT_EQ(map["pathways"][0]["start_id"], 1);
  EXPECT_EQ(map["pathways"][0]["end_id"], 0);
}

}  // namespace
}  // namespace terrasculpt
