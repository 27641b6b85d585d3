/*
 * Tests the saving of the piece cut from a zone as a zone of its own, with the settings of each
 * robot head copied from the original. The fake yard starts with stored settings for two heads,
 * and each test runs apply on the piece, sometimes with one command answered differently. The
 * result says which id the new zone got, which heads were copied and why others were not. Settings
 * move only after the new zone has been identified beyond doubt; later trouble with one head is
 * reported in the result, while a refused outline or a lost link is raised.
 */
#include "app/yard/areasplit.h"

#include <gtest/gtest.h>

#include "app/base/protocol.h"
#include "terrasculpt/session.h"
#include "tests/fakes/failure.h"
#include "tests/fakes/yard_cloud.h"
#include "vandrel/exceptions.h"

namespace corvale::areasplit {
namespace {

using testing::FakeYard;
using testing::PublishedCommand;
using testing::YardCloud;

// The half the page cut from area 1, as the page sends it.
Json half(const std::string& name = "Front lawn 2") {
  // The piece still has its source's id and a cv_from field. Sent unchanged, it would address zone
  // 1 itself, so apply has to replace the id and remove the field.
  return Json{{"id", 1},
              {"name", name},
              {"cv_from", 1},
              {"labels", Json::array({3})},
              {"range", Json::parse(R"([{"x": -6.0, "y": 0.0, "phi": 0.0}, {"x": -12.0, "y": 0.0, "phi": 0.0},
                                       {"x": -12.0, "y": 8.0, "phi": 0.0}, {"x": -6.0, "y": 8.0, "phi": 0.0}])")}};
}

// The two heads have different fields, one of them nested, so the copy has to carry over whatever
// is stored. The id inside names the source and has to become the new zone's.
const Json MOWER = Json::parse(R"({"id": 1, "blade_height": 55, "first_clean_params": {"route_angle": 30}})");
const Json BLOWER = Json::parse(R"({"id": 1, "speed": 2, "edge_passes": 1})");

class SplitOnTheYard : public ::testing::Test {
 protected:
  SplitOnTheYard() {
    // The settings are put straight into the yard for two heads; the snow and sam heads have none
    // on purpose.
    cloud_.yard().handle("save_mower_area_params", MOWER);
    cloud_.yard().handle("save_blower_area_params", BLOWER);
    editor_ = cloud_.editor();
  }

  // Answers as the yard would, except for `command`.
  void answer(const std::string& command, std::function<std::vector<Json>(const PublishedCommand&)> reply) {
    cloud_.respond([this, command, reply](const PublishedCommand& c) {
      return c.name == command ? reply(c) : cloud_.yard_answer(c);
    });
  }
  std::vector<PublishedCommand> sent(const std::string& name) const {
    std::vector<PublishedCommand> found;
    for (const PublishedCommand& c : cloud_.published()) {
      if (c.name == name) found.push_back(c);
    }
    return found;
  }
  int params_traffic() const {
    int count = 0;
    // The names of both reads and saves of settings end in _params, so a count of zero means that
    // neither took place.
    for (const std::string& name : cloud_.published_names()) count += name.ends_with("_params");
    return count;
  }

  YardCloud cloud_;
  std::unique_ptr<terrasculpt::Terrasculptor> editor_;
};

TEST_F(SplitOnTheYard, SavesTheHalfAsNewAndCopiesOnlyStoredHeads) {
  const Json result = apply(*editor_, half(), 1);
  const auto saves = sent("save_clean_area");
  ASSERT_EQ(saves.size(), 1u);
  // An id of 0 asks the robot for a new zone. The seeded map has two, so the new one gets id 3.
  EXPECT_EQ(saves[0].payload["id"], 0);
  EXPECT_FALSE(saves[0].payload.contains("cv_from"));
  EXPECT_EQ(saves[0].payload["labels"], Json::array({3}));

  EXPECT_EQ(result["id"], 3);
  EXPECT_TRUE(result["saved"].get<bool>());
  EXPECT_EQ(result["copied"], Json::parse(R"(["mower", "blower"])"));
  // A head without stored settings is reported as skipped with its reason, and the split still
  // counts as saved.
  EXPECT_EQ(result["skipped"], Json::parse(R"([{"head": "snow", "why": "the original has no saved settings for it"},
                                               {"head": "sam", "why": "the original has no saved settings for it"}])"));
  EXPECT_FALSE(result.contains("why"));
  EXPECT_EQ(cloud_.yard().settings("mower_area_params", 3)["blade_height"], 55);
  EXPECT_EQ(cloud_.yard().settings("mower_area_params", 1), MOWER) << "the source is never written";
  EXPECT_TRUE(cloud_.yard().settings("area_params", 3).is_null()) << "no default pinned for the snow head";
}

TEST_F(SplitOnTheYard, CopiesNothingWhenTheNewAreaIsNotCertain) {
  struct Case {
    const char* what;
    // An empty function here means the yard answers the save in its normal way.
    std::function<std::vector<Json>(const PublishedCommand&)> save;
    Json area;
    std::int64_t source;
    Json id;
    std::string why;
  };
  // The payload is stored once directly and once through the normal answer, so two new ids appear
  // and neither can be tied to this save.
  auto twice = [this](const PublishedCommand& c) {
    cloud_.yard().handle("save_clean_area", c.payload);  // another app saved a zone meanwhile
    return cloud_.yard_answer(c);
  };
  auto renamed = [this](const PublishedCommand& c) {
    PublishedCommand other = c;
    other.payload["name"] = "Area 3";
    return cloud_.yard_answer(other);
  };
  // In the first two cases the new zone cannot be identified, so the id is null. In the last two
  // it is known to be 3, but there is no source to copy from.
  const std::vector<Case> cases = {
      {"two new ids", twice, half(), 1, nullptr,
       "the robot reports 2 new zones after the save, so the new half could not be told apart; its settings were "
       "left at the robot's defaults"},
      {"renamed", renamed, half(), 1, nullptr,
       "the new zone on the robot is named \"Area 3\", not \"Front lawn 2\"; settings were not copied"},
      {"source 0", nullptr, half(), 0, 3,
       "the zone it was cut from is not on the robot, so there were no settings to copy"},
      {"source gone", nullptr, half(), 7, 3,
       "the zone it was cut from is not on the robot, so there were no settings to copy"},
  };
  for (const Case& c : cases) {
    // The map and the command log are reset for each case, or zones and settings commands from the
    // case before would be counted again.
    cloud_.yard().set_map(FakeYard::seeded_map());
    cloud_.clear_published();
    // The handler stays in place until it is replaced, so a case without its own save has to clear
    // it.
    if (c.save)
      answer("save_clean_area", c.save);
    else
      cloud_.respond(nullptr);
    const Json result = apply(*editor_, c.area, c.source);
    EXPECT_EQ(result["id"], c.id) << c.what;
    EXPECT_EQ(result.value("why", ""), c.why) << c.what;
    EXPECT_TRUE(result["copied"].empty()) << c.what;
    EXPECT_EQ(params_traffic(), 0) << c.what << ": no settings read or written";
  }
}

TEST_F(SplitOnTheYard, AnEmptyNameSkipsTheNameCheck) {
  // The robot answers with another name, as in the renamed case above, but here the id is accepted
  // and the settings are copied.
  answer("save_clean_area", [this](const PublishedCommand& c) {
    PublishedCommand other = c;
    other.payload["name"] = "Area 3";
    return cloud_.yard_answer(other);
  });
  const Json result = apply(*editor_, half(""), 1);
  EXPECT_EQ(result["id"], 3);
  EXPECT_EQ(result["copied"], Json::parse(R"(["mower", "blower"])"));
}

TEST_F(SplitOnTheYard, AReadBackCountsOnlyWhenEqualInAnyOrder) {
  answer("save_mower_area_params", [this](const PublishedCommand& c) {
    PublishedCommand reordered = c;
    reordered.payload = Json::object();
    for (auto it = c.payload.rbegin(); it != c.payload.rend(); ++it) reordered.payload[it.key()] = it.value();
    return cloud_.yard_answer(reordered);
  });
  EXPECT_EQ(apply(*editor_, half(), 1)["copied"], Json::parse(R"(["mower", "blower"])"));

  // The map is put back so that the second split again finds two zones and adds a third. The new
  // handler replaces the one for the mower.
  cloud_.yard().set_map(FakeYard::seeded_map());
  answer("save_blower_area_params", [this](const PublishedCommand& c) {
    PublishedCommand changed = c;
    // The speed is stored as 3 although 2 was sent, so reading it back exposes a write that the
    // robot changed.
    changed.payload["speed"] = 3;
    return cloud_.yard_answer(changed);
  });
  const Json result = apply(*editor_, half(), 1);
  EXPECT_EQ(result["copied"], Json::parse(R"(["mower"])"));
  // The snow head's entry comes first in the list, so the blower is at index 1. The mower was
  // copied all the same: one bad head does not stop the others.
  EXPECT_EQ(result["skipped"][1], Json::parse(R"({"head": "blower",
                                                  "why": "written, but the robot read back something different"})"));
}

TEST_F(SplitOnTheYard, CopyFailuresAreReportedCutNeverRaised) {
  const std::string long_msg(300, 'x');
  answer("read_blower_area_params", [long_msg](const PublishedCommand& c) {
    return std::vector<Json>{protocol::reply_envelope(c.name, Json::object(), 1, long_msg)};
  });
  const Json result = apply(*editor_, half(), 1);
  EXPECT_EQ(result["copied"], Json::parse(R"(["mower"])"));
  const std::string why = result["skipped"][1]["why"];
  // The cut applies to the robot's text and not to the words before it. "read_blower_area_params
  // failed: " has 32 characters, so 88 of the 300 x's remain within the 120.
  EXPECT_EQ(
      why, "could not read the original: " + std::string("read_blower_area_params failed: " + long_msg).substr(0, 120));
}

TEST_F(SplitOnTheYard, NoOutlineIsRefusedBeforeAnything) {
  Json flat = half();
  flat["range"].erase(2);
  // The first erase moves the fourth point down to index 2, so the same index removes it too. Two
  // points are left, which enclose no area.
  flat["range"].erase(2);
  EXPECT_EQ(testing::failure_text<SplitRefused>([&] { apply(*editor_, flat, 1); }),
            "that zone has no outline, so it was not saved.");
  EXPECT_EQ(cloud_.map_reads(), 0);
  EXPECT_TRUE(cloud_.published_names().empty());
}

TEST_F(SplitOnTheYard, ALinkFailureOnTheSecondMapReadLeavesOneNewArea) {
  terrasculpt::Session session(
      [this](const std::string&, const std::string&, const std::string&) { return cloud_.editor(); });
  // The first read comes before the save and the second after it, so the link breaks when the new
  // zone already exists.
  cloud_.on_map_read([](int read) {
    if (read == 2) throw corvale::TimeoutError("No data_feedback response for 'get_map' within 30s");
  });
  EXPECT_EQ(testing::failure_text<corvale::TimeoutError>([&] {
              session.call("owner@example.com", "pw", "", [](terrasculpt::Editor& e) { return apply(e, half(), 1); });
            }),
            "No data_feedback response for 'get_map' within 30s");
  // Two seeded zones and one new half make three. Running the split again would have saved the
  // half twice and left four.
  EXPECT_EQ(cloud_.yard().shapes("areas").size(), 3u) << "the half was saved once";
}

}  // namespace
}  // namespace corvale::areasplit
