// The Home Assistant summary from a real recording: newest non-null values per column, the
// online window, and the words each reading becomes.
#include "app/bridge/homeassistant.h"

#include <gtest/gtest.h>

#include "app/store/storage.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/sample_writer.h"
#include "tests/fakes/temp_dir.h"

namespace corvale::homeassistant {
namespace {

// Compares whole documents, so a member too many fails as surely as a wrong one. Without a battery
// or rtk reading the expected document has no such key at all, whereas activity and error_code
// always appear, as Standby and OK when nothing says otherwise.
TEST(HomeAssistantState, ReadingsBecomeTheDocumentsWords) {
  struct Case {
    Json latest;
    Json expected;
  };
  // Halves go to the even neighbour: 62.5 becomes 62 and 63.5 becomes 64. A robot that is both
  // charging and working is shown as Charging, and an abnormal_error_code of 8 wins over an
  // error_code of 3.
  const std::vector<Case> cases = {
      {Json::object(), {{"online", false}, {"charging", false}, {"activity", "Standby"}, {"error_code", "OK"}}},
      {{{"battery_capacity", 62.5}, {"charge_state", 2}, {"rtk_status", 4}, {"abnormal_error_code", 0}},
       {{"online", true},
        {"battery", 62},
        {"charging", true},
        {"activity", "Charging"},
        {"rtk", "Fixed"},
        {"error_code", "OK"}}},
      {{{"battery_charging", 1}, {"recharging_status", 3}, {"rtk_status", 7}, {"error_code", 12}},
       {{"online", true},
        {"charging", false},
        {"activity", "Returning to dock"},
        {"rtk", "Acquiring"},
        {"error_code", "12"}}},
      {{{"battery_capacity", 63.5}, {"battery_charging", 2}, {"hb_working_state", 1}},
       {{"online", true}, {"battery", 64}, {"charging", true}, {"activity", "Charging"}, {"error_code", "OK"}}},
      {{{"hb_working_state", 1}, {"rtk_status", 5}, {"abnormal_error_code", 8}, {"error_code", 3}},
       {{"online", true}, {"charging", false}, {"activity", "Working"}, {"rtk", "Float"}, {"error_code", "8"}}},
  };
  for (const Case& c : cases) {
    // An empty set of readings doubles as the offline case; the dump names the failing row of the
    // table.
    EXPECT_EQ(state_payload(c.latest, !c.latest.empty()), c.expected) << c.latest.dump();
  }
}

// One member of the document per case: which reading wins where two could decide it.
TEST(HomeAssistantState, WhichReadingDecides) {
  struct Case {
    Json latest;
    const char* key;
    Json expected;  // null: the key is absent
  };
  // An abnormal_error_code of 0 still decides: with error_code 7 beside it the answer is OK, and 7
  // shows only when the abnormal code is absent. A recharge_state of 0 does not keep working_state
  // from giving Working.
  const std::vector<Case> cases = {
      {{{"charge_state", 2}, {"working_state", 1}}, "activity", "Charging"},
      {{{"battery_charging", 1}}, "charging", false},
      {{{"battery_charging", 2}}, "charging", true},
      {{{"recharge_state", 0}, {"working_state", 1}}, "activity", "Working"},
      {{{"rtk_status", 4}}, "rtk", "Fixed"},
      {{{"rtk_status", 5}}, "rtk", "Float"},
      {{{"rtk_status", 1}}, "rtk", "Single"},
      {{{"rtk_status", 2}}, "rtk", "DGPS"},
      {{{"rtk_status", 3}}, "rtk", "Acquiring"},
      {{{"battery_capacity", 50}}, "rtk", nullptr},
      {{{"abnormal_error_code", 0}, {"error_code", 7}}, "error_code", "OK"},
      {{{"error_code", 7}}, "error_code", "7"},
      {{{"battery_capacity", 55.5}}, "battery", 56},
      {{{"battery_capacity", 54.5}}, "battery", 54},
  };
  for (const Case& c : cases) {
    const Json state = state_payload(c.latest, true);
    if (c.expected.is_null()) {
      EXPECT_FALSE(state.contains(c.key)) << c.latest.dump();
    } else {
      // value() with a null default turns a missing key into a plain mismatch, so the test reports
      // the case and goes on to the next.
      EXPECT_EQ(state.value(c.key, Json()), c.expected) << c.latest.dump();
    }
  }
}

TEST(HomeAssistantState, NewestNonNullValuePerRobotAndTheOnlineWindow) {
  testing::TempDir folder;
  const auto db = folder.path() / "corvale.db";
  storage::Storage store(db);
  testing::SampleWriter writer(db);
  testing::FakeClock clock;
  // Taken once from the fake clock, so the ages of 200, 100 and 95 seconds hold exactly however
  // slowly the test runs.
  const double now = clock.wall();
  const auto session = writer.start_session("SN1", std::nullopt, now - 300);
  writer.add(session, now - 200, "SN1", {{"battery_capacity", 80}, {"rtk_status", 4}});
  writer.add(session, now - 100, "SN1", {{"battery_capacity", 70}});
  writer.add(session, now - 95, "SN2", {{"battery_capacity", 10}});

  Json robot = robot_state(store, "SN1", "", clock);
  EXPECT_EQ(robot["name"], "Yarbo");
  EXPECT_EQ(robot["battery"], 70) << "the newest value";
  // The row 100 s old has no rtk_status, so the 4 must come from the row 200 s old: the newest
  // value is sought per column, not per row.
  EXPECT_EQ(robot["rtk"], "Fixed") << "the newest non-null value";
  EXPECT_EQ(robot["online"], false) << "heard 100 s ago";
  EXPECT_EQ(robot_state(store, "SN2", "Back", clock)["battery"], 10) << "each robot its own";
  // Written after the first answers were read, so the same robot crosses from offline at 100 s to
  // online at 89 s. The row has no battery value and serves only to move the time last heard.
  writer.add(session, clock.wall() - 89, "SN1", {{"working_state", 1}});
  EXPECT_EQ(robot_state(store, "SN1", "", clock)["online"], true) << "heard 89 s ago";

  // The first entry has a host but no serial, so the size of 1 below shows that it was skipped and
  // that index 0 is SN2.
  const Json document = api_payload(store, {{.host = "h"}, {.serial = "SN2", .name = "Back"}}, "9.9", clock);
  EXPECT_EQ(document["corvale"], Json({{"version", "9.9"}, {"manufacturer", "Corvale"}}));
  ASSERT_EQ(document["robots"].size(), 1u) << "a robot without a serial is left out";
  EXPECT_EQ(document["robots"][0]["serial"], "SN2");
}

}  // namespace
}  // namespace corvale::homeassistant
