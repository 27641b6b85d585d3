/*
 * These tests send requests to the editor's web routes and check both the JSON answer and what a
 * simulated yard cloud received. Each test builds its own site, which holds settings, a recording
 * database, a fake clock and a cloud that counts logins and keeps published commands. Job state is
 * read from the recording, so a test makes the robot look busy by writing a sample before it
 * posts. Refusals are mostly checked from both ends: the error text must match, and the login
 * count or command list must show that nothing went out.
 */
#include "app/routes/editor_routes.h"

#include <gtest/gtest.h>

#include <future>
#include <latch>

#include "app/base/json_text.h"
#include "app/base/protocol.h"
#include "app/service/server.h"
#include "app/web/gates.h"
#include "tests/app/routes/yard_cloud_site.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_recorder.h"
#include "tests/fakes/owner_settings.h"
#include "tests/fakes/sample_writer.h"
#include "tests/fakes/temp_dir.h"
#include "tests/fakes/wait.h"
#include "tests/fakes/yard_cloud.h"

namespace corvale::editor_routes {
namespace {

using testing::FakeYard;
using testing::PublishedCommand;
using testing::YardCloud;

constexpr const char* CORE = "YARDROBOT001";
constexpr const char* OTHER = "YARDROBOT002";
constexpr const char* NOT_SIGNED_IN = "Not signed in to a Yarbo account.";

// The second robot has no name on purpose, so the status answer has to fall back to its serial. A
// test that needs a signed-out site takes these settings and clears only the password; the email
// and robots stay.
config::Settings signed_in() {
  return testing::signed_in_settings({{.serial = CORE, .name = "Front yard"}, {.serial = OTHER}});
}

// A rectangle 6 wide and 8 deep, from x -12 to -6 and y 0 to 8. It carries cv_from as well as the
// shape, which lets a save test prove that this key is dropped before the command is published.
Json half() {
  return Json::parse(R"({"id": 1, "name": "Front lawn 2", "cv_from": 1,
    "range": [{"x": -6.0, "y": 0.0, "phi": 0.0}, {"x": -12.0, "y": 0.0, "phi": 0.0},
              {"x": -12.0, "y": 8.0, "phi": 0.0}, {"x": -6.0, "y": 8.0, "phi": 0.0}]})");
}

// The routes over a yard cloud whose robot keeps the seeded backups; the test writes samples
// into the recording.
struct EditorSite : testing::YardCloudSite {
  explicit EditorSite(config::Settings initial = signed_in()) : YardCloudSite(std::move(initial), {CORE, OTHER}) {
    // The backups are placed before any request is made, because the backup and restore tests rely
    // on their ids, names and timestamps.
    cloud.yard().set_backups(FakeYard::seeded_backups());
  }

  // A sample of the core saying what it is doing, `ago` seconds before now.
  void record(const Json& columns, double ago = 5.0, const std::string& serial = CORE) {
    testing::SampleWriter writer(folder.path() / "corvale.db");
    // Each call opens a new session, so two calls give two sessions for the same serial rather
    // than two rows in one.
    const std::int64_t run = writer.start_session(serial);
    testing::Columns row;
    // Integers are stored as integers and everything else is read as a double, so the values
    // passed in must be numbers. A column left out stays unset, which the job state test relies on
    // for plan_id.
    for (const auto& [key, value] : columns.items()) {
      row.emplace_back(key, value.is_number_integer() ? sqlite::Value(value.get<std::int64_t>())
                                                      : sqlite::Value(value.get<double>()));
    }
    writer.add(run, clock.wall() - ago, serial, row);
  }
  void working() { record({{"planning_status", 1}, {"working_state", 1}}); }

  // Published names that are not read commands, oldest first. Reads are left out because a route
  // may need to look at the robot before it refuses, and that must not count as a change.
  std::vector<std::string> writes() const {
    std::vector<std::string> found;
    for (const std::string& name : cloud.published_names()) {
      if (!terrasculpt::is_read_command(name)) found.push_back(name);
    }
    return found;
  }
};

// Built once while the program starts and shared by the tests, so it must stay const. It has no
// top-level id or params, which matters when it is posted to routes other than save.
const Json SAVE_AREA = {{"type", "areas"}, {"obj", half()}};

TEST(EditorStatus, SaysWhoIsSignedInWithTheShapeThePagesRead) {
  EditorSite site;
  site.record({{"head_type", 3}}, 60);
  site.record({{"head_type", 0}}, 5);
  const Json status = site.get("/api/terrasculpt/status");
  EXPECT_EQ(status["signedIn"], true);
  EXPECT_EQ(status["email"], "owner@example.com");
  EXPECT_EQ(status["serial"], CORE);
  // The comparison covers the whole list, so it also fixes the order of the cores, the serial
  // standing in for a missing name, and null for a robot with no samples.
  EXPECT_EQ(status["cores"], Json::parse(R"([{"serial": "YARDROBOT001", "name": "Front yard", "attached": "mower"},
                                            {"serial": "YARDROBOT002", "name": "YARDROBOT002", "attached": null}])"));
  EXPECT_EQ(status["types"]["areas"],
            Json::parse(R"({"label": "Work area", "geometry": "polygon", "linksAreas": false})"));
  EXPECT_EQ(site.cloud.logins(), 0) << "the account state never reaches the robot";

  config::Settings out = signed_in();
  // An empty password alone is enough to be signed out, even though the email is still set.
  out.yarbo_password.clear();
  EditorSite signed_out(out);
  EXPECT_EQ(signed_out.get("/api/terrasculpt/status")["signedIn"], false);
}

TEST(EditorRoutes, WithoutAnAccountEveryRobotRouteSaysSo) {
  config::Settings out = signed_in();
  out.yarbo_password.clear();
  EditorSite site(out);
  for (const char* route : {"/api/terrasculpt/map", "/api/terrasculpt/area-params?id=1",
                            "/api/terrasculpt/pathway-params?id=1", "/api/terrasculpt/sidewalk-params?id=1"}) {
    EXPECT_EQ(site.get(route), Json({{"error", NOT_SIGNED_IN}})) << route;
  }
  EXPECT_EQ(site.get("/api/terrasculpt/backups")["error"], NOT_SIGNED_IN);
  // The bodies carry plausible ids, shapes and params, so the missing account is what gets
  // reported and not a bad field. A route that checked its body first would still pass here, but
  // one that logged in first would fail the count below.
  const std::vector<std::pair<std::string, Json>> posts = {
      {"/api/terrasculpt/save", SAVE_AREA},
      {"/api/terrasculpt/split-save", {{"obj", half()}, {"from", 1}}},
      {"/api/terrasculpt/delete", {{"type", "areas"}, {"id", 2}}},
      {"/api/terrasculpt/merge/plan", {{"keep", 1}, {"absorb", 2}}},
      {"/api/terrasculpt/merge", {{"keep", 1}, {"absorb", 2}}},
      {"/api/terrasculpt/autobackup", Json::object()},
      {"/api/terrasculpt/backup", {{"name", "x"}}},
      {"/api/terrasculpt/restore", {{"id", 1}}},
      {"/api/terrasculpt/area-params", {{"id", 1}, {"params", {{"blade_height", 40}}}}},
  };
  for (const auto& [route, body] : posts) EXPECT_EQ(site.post(route, body)["error"], NOT_SIGNED_IN) << route;
  EXPECT_EQ(site.cloud.logins(), 0);
}

// A serial that is not among the watched cores falls back to the first one. The first request
// therefore opens an editor for YARDROBOT001 and the second one for YARDROBOT002, which makes two
// logins. The post then shows that a serial in the body follows the same rule as one in the query.
TEST(EditorRoutes, AnUnwatchedSerialTargetsTheFirstCore) {
  EditorSite site;
  site.get("/api/terrasculpt/map?serial=SOMEONEELSE");
  site.get("/api/terrasculpt/map?serial=YARDROBOT002");
  const auto published = site.cloud.published();
  EXPECT_EQ(site.cloud.logins(), 2) << "one editor per core";
  site.post("/api/terrasculpt/backup", {{"serial", "SOMEONEELSE"}});
  ASSERT_FALSE(site.cloud.published().empty());
  EXPECT_EQ(site.cloud.published().back().serial, CORE);
}

// The same save body goes to every route here, although it lacks the id and params that the
// settings routes need. Getting the working sentence back, and not a complaint about those fields,
// shows that the job check answers before the body is judged.
TEST(WriteGuard, ASaveMidJobIsRefusedAndSendsNothing) {
  EditorSite site;
  site.working();
  for (const char* route : {"/api/terrasculpt/save", "/api/terrasculpt/merge", "/api/terrasculpt/split-save",
                            "/api/terrasculpt/delete", "/api/terrasculpt/restore", "/api/terrasculpt/area-params",
                            "/api/terrasculpt/pathway-params", "/api/terrasculpt/sidewalk-params"}) {
    EXPECT_EQ(site.post(route, SAVE_AREA)["error"], WORKING_SENTENCE) << route;
  }
  EXPECT_EQ(site.cloud.logins(), 0) << "the robot is not contacted";
  EXPECT_TRUE(site.cloud.published().empty());
}

// An empty recording counts as not working, so a robot that has never been sampled can still be
// edited. The map change is exactly one command.
TEST(WriteGuard, NoSamplesLetTheSaveThrough) {
  EditorSite site;
  const Json answer = site.post("/api/terrasculpt/save", SAVE_AREA);
  ASSERT_TRUE(answer.contains("result")) << answer.dump();
  EXPECT_EQ(site.writes(), (std::vector<std::string>{"save_clean_area"}));
  const auto saved = site.cloud.published().back().payload;
  EXPECT_FALSE(saved.contains("cv_from"));
}

TEST(WriteGuard, AnUnreadableJobStateRefusesWithItsOwnSentence) {
  EditorSite site;
  site.record({{"planning_status", 0}});
  // Renaming the column makes a query that names plan_id fail, while the sample itself stays in
  // place. A failed read must not be taken for an idle robot, so the write is refused, with a
  // different sentence from the one for a running job.
  testing::SampleWriter(site.folder.path() / "corvale.db").exec("ALTER TABLE samples RENAME COLUMN plan_id TO gone");
  EXPECT_EQ(site.post("/api/terrasculpt/save", SAVE_AREA)["error"], gates::JOB_UNKNOWN_SENTENCE);
  EXPECT_TRUE(site.cloud.published().empty());
}

// Proves that the job state is read after the session lock is obtained, not before. One thread
// holds the session, a save queues behind it, and the job starts while the save is waiting. A
// check made only on arrival would see an empty recording and let the save through.
TEST(WriteGuard, AJobStartedWhileTheWriteWaitedForTheSessionIsSeen) {
  EditorSite site;
  std::latch inside(1);
  std::promise<void> release;
  auto holder = std::async(std::launch::async, [&] {
    site.session.call("owner@example.com", "secret", CORE, [&](terrasculpt::Editor&) {
      inside.count_down();
      release.get_future().wait();
    });
  });
  // The save may start only once the holder is inside the session; otherwise it could take the
  // lock first and finish before the job is recorded.
  inside.wait();
  auto save = std::async(std::launch::async, [&] { return site.post("/api/terrasculpt/save", SAVE_AREA); });
  ASSERT_EQ(save.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout) << "it waits for the lock";
  // The sample has to be written before the holder is released, since the waiting save reads the
  // job state as soon as it gets the session.
  site.working();
  release.set_value();
  holder.get();
  EXPECT_EQ(save.get()["error"], WORKING_SENTENCE);
  EXPECT_TRUE(site.writes().empty());
}

TEST(ParamsSaves, NothingToSaveOrNoZoneReachesNoRobot) {
  EditorSite site;
  struct Case {
    std::string route;
    Json body;
    std::string_view error;
  };
  // Each case breaks one thing. The first three have a usable id but empty or absent params; the
  // others have params but an id that is zero, negative, text or missing.
  const std::vector<Case> cases = {
      {"/api/terrasculpt/area-params", {{"id", 1}, {"params", Json::object()}}, NO_SETTINGS},
      {"/api/terrasculpt/area-params", {{"id", 1}}, NO_SETTINGS},
      {"/api/terrasculpt/pathway-params", {{"id", 1}, {"params", Json::object()}}, NO_SETTINGS},
      {"/api/terrasculpt/area-params", {{"id", 0}, {"params", {{"blade_height", 40}}}}, NO_ZONE_ID},
      {"/api/terrasculpt/area-params", {{"id", -3}, {"params", {{"blade_height", 40}}}}, NO_ZONE_ID},
      {"/api/terrasculpt/pathway-params", {{"id", "gate"}, {"params", {{"speed", 1}}}}, NO_ZONE_ID},
      {"/api/terrasculpt/sidewalk-params", {{"params", {{"speed", 1}}}}, NO_ZONE_ID},
  };
  for (const Case& c : cases) EXPECT_EQ(site.post(c.route, c.body)["error"], c.error) << c.route << c.body.dump();
  EXPECT_EQ(site.cloud.logins(), 0);

  const Json saved = site.post("/api/terrasculpt/area-params", {{"id", 2}, {"params", {{"blade_height", 40}}}});
  ASSERT_TRUE(saved.contains("result")) << saved.dump();
  // The id is stored along with the setting, so the saved record names its own zone.
  EXPECT_EQ(site.cloud.yard().settings("mower_area_params", 2), Json::parse(R"({"blade_height": 40, "id": 2})"));
}

// Writes at 0, 10 and 20 s must lead to one map read at 50 s, because each successful write
// restarts the 30 s wait. Counting from the first write would read at 30 s, in the middle of an
// editing session. A write the robot refuses must not start the wait at all.
TEST(Resync, OnlyAWriteThatWentThroughSchedulesOneAfterTheLast) {
  EditorSite site;
  // Only the delete is answered with a failure; other commands get the fake yard's normal reply,
  // so the saves further down succeed.
  site.cloud.respond([&site](const PublishedCommand& c) {
    if (c.name == "del_clean_area")
      return std::vector<Json>{protocol::reply_envelope(c.name, Json::object(), 1, "busy")};
    return site.cloud.yard_answer(c);
  });
  EXPECT_EQ(site.post("/api/terrasculpt/delete", {{"type", "areas"}, {"id", 2}})["error"],
            "del_clean_area failed: busy");
  EXPECT_EQ(site.server.yard().maps().running(), 0u) << "a refused write schedules no re-sync";

  for (int write = 0; write < 3; ++write) {
    if (write > 0) {
      // The pending re-sync has to be asleep on the fake clock before time moves. If the clock
      // jumped first, the sleep would begin from the later time and the sums below would be off.
      ASSERT_TRUE(site.clock.wait_for_sleepers(1));
      site.clock.advance(10);
    }
    ASSERT_TRUE(site.post("/api/terrasculpt/save", SAVE_AREA).contains("result"));
  }
  // Taken after the last save, so reads made by the writes themselves cannot be mistaken for the
  // re-sync.
  const int reads_before = site.cloud.map_reads();
  ASSERT_TRUE(site.clock.wait_for_sleepers(1));
  EXPECT_EQ(site.server.yard().maps().running(), 1u);
  // This brings the clock to 49 s, one second short. The next advance reaches 50 s, and the read
  // then happens on another thread, hence the wait for running() to fall to zero.
  site.clock.advance(29);
  ASSERT_TRUE(site.clock.wait_for_sleepers(1));
  EXPECT_EQ(site.cloud.map_reads(), reads_before);
  site.clock.advance(1);
  EXPECT_TRUE(testing::eventually([&] { return site.server.yard().maps().running() == 0; }));
  EXPECT_EQ(site.cloud.map_reads(), reads_before + 1) << "one map read, 30 s after the last write";
  EXPECT_EQ(site.store.latest_map(CORE)->map, site.cloud.yard().map());
}

TEST(Merge, PreviewWithoutTheShapeThenOneAreaLeft) {
  EditorSite site;
  // The plan answers with the number of points, 6, but leaves out the merged outline and publishes
  // no write, so a page can ask for it freely.
  const Json preview = site.post("/api/terrasculpt/merge/plan", {{"keep", 1}, {"absorb", 2}});
  ASSERT_TRUE(preview.contains("merge")) << preview.dump();
  EXPECT_FALSE(preview["merge"].contains("merged"));
  EXPECT_EQ(preview["merge"]["points"], 6);
  EXPECT_TRUE(site.writes().empty());
  EXPECT_EQ(site.post("/api/terrasculpt/merge/plan", {{"keep", "front"}, {"absorb", 2}})["error"],
            "keep \"front\" is not a whole number");

  const Json merged = site.post("/api/terrasculpt/merge", {{"keep", 1}, {"absorb", 2}});
  ASSERT_TRUE(merged.contains("merge")) << merged.dump();
  EXPECT_TRUE(merged["merge"]["deleted"].get<bool>());
  EXPECT_EQ(site.cloud.yard().shapes("areas").size(), 1u);
  // The absorbed area must also leave the plans that used it. A plan still listing area 2 would
  // point at a shape that no longer exists.
  EXPECT_EQ(site.cloud.yard().plans()[0]["areaIds"], Json::array({1}));
}

TEST(SplitSave, SavesTheHalfAndAnswersTheCopy) {
  EditorSite site;
  // Settings are put straight into the fake yard so that area 1 has something to copy. The yard
  // starts with areas 1 and 2, so the half is saved as 3 despite the id 1 in its body, and the
  // source id is accepted as the text "1".
  site.cloud.yard().handle("save_mower_area_params", {{"id", 1}, {"blade_height", 55}});
  const Json answer = site.post("/api/terrasculpt/split-save", {{"obj", half()}, {"from", "1"}});
  ASSERT_TRUE(answer.contains("result")) << answer.dump();
  EXPECT_EQ(answer["result"]["id"], 3);
  EXPECT_EQ(answer["result"]["copied"], Json::array({"mower"}));
}

TEST(Backups, KeptMarksHoldOnlyWhileTheTimestampMatches) {
  EditorSite site;
  EXPECT_EQ(site.post("/api/terrasculpt/backup/keep", {{"id", "x"}, {"keep", true}})["error"], "no backup id");
  EXPECT_EQ(site.post("/api/terrasculpt/backup/keep", {{"id", 9}, {"keep", true}})["error"],
            "that backup is no longer on the robot");
  EXPECT_EQ(site.post("/api/terrasculpt/backup/keep", {{"id", 2}, {"keep", true}}),
            Json({{"ok", true}, {"kept", true}}));
  // The mark is stored in the settings under serial and backup id, together with the name and
  // timestamp. The timestamp is what ties it to one particular backup, since the robot can reuse
  // an id.
  EXPECT_EQ(site.settings.copy().retained_backups[CORE]["2"],
            Json::parse(R"({"name": "CV-auto 2025-05-01 09:30", "timestamp": 1714550000})"));
  Json listed = site.get("/api/terrasculpt/backups")["backups"];
  EXPECT_EQ(listed[1]["kept"], true);
  EXPECT_EQ(listed[0]["kept"], false);

  // The kept pre-edit backup survives automatic backups that prune the system's own.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(site.post("/api/terrasculpt/autobackup").contains("backup"));
  // The id and the timestamp are both compared, because a new backup that had taken over id 2
  // would otherwise pass for the kept one.
  bool still_there = false;
  for (const Json& backup : site.cloud.yard().backups())
    still_there |= backup["id"] == 2 && backup["timestamp"] == 1714550000;
  EXPECT_TRUE(still_there);

  // Deleted on the robot and the id given out again: the mark no longer holds.
  site.post("/api/terrasculpt/backup/delete", {{"id", 2}});
  site.post("/api/terrasculpt/backup", {{"name", "  "}});
  listed = site.get("/api/terrasculpt/backups")["backups"];
  for (const Json& backup : listed) {
    if (backup["id"] == 2) {
      EXPECT_EQ(backup["kept"], false) << backup.dump();
    }
  }
}

TEST(Restore, AStaleNameOrTimestampRestoresNothing) {
  EditorSite site;
  struct Case {
    Json body;
    std::string error;
  };
  // An unknown id, a wrong name, and a timestamp one second off with the right name. The last also
  // sends the id as text, so it must be understood as 1 to reach the timestamp check.
  const std::vector<Case> cases = {
      {{{"id", 7}}, "Front yard has no backup with that id. Nothing was restored."},
      {{{"id", 1}, {"name", "Something else"}},
       "Front yard has a different backup under that id ('Before the new bed'). Nothing was restored."},
      {{{"id", "1"}, {"name", "Before the new bed"}, {"timestamp", 1714000001}},
       "Front yard has a different backup under that id ('Before the new bed'). Nothing was restored."},
  };
  for (const Case& c : cases)
    EXPECT_EQ(site.post("/api/terrasculpt/restore", c.body)["error"], c.error) << c.body.dump();
  EXPECT_TRUE(site.writes().empty());
  const Json restored =
      site.post("/api/terrasculpt/restore", {{"id", 1}, {"name", "Before the new bed"}, {"timestamp", 1714000000}});
  ASSERT_TRUE(restored.contains("result")) << restored.dump();
  // The list covers the whole test, so a single map_recovery also confirms that the refused
  // attempts sent none.
  EXPECT_EQ(site.writes(), (std::vector<std::string>{"map_recovery"}));
}

TEST(JobState, AnswersTheAssessmentAndItsValues) {
  EditorSite site;
  site.working();
  const Json state = site.get("/api/terrasculpt/jobstate");
  EXPECT_EQ(state["active"], true);
  EXPECT_EQ(state["reasons"], Json::array({"a plan is running"}));
  EXPECT_EQ(state["serial"], CORE);
  // The 5 is the default age that record() gives a sample. The plan_id value is null because that
  // column was never written, and the second robot is inactive because it has no samples at all.
  EXPECT_EQ(state["freshSeconds"], 5);
  EXPECT_EQ(state["values"]["planning_status"], 1.0);
  EXPECT_TRUE(state["values"]["plan_id"].is_null());
  EXPECT_EQ(site.get("/api/terrasculpt/jobstate?serial=YARDROBOT002")["active"], false);
}

}  // namespace
}  // namespace corvale::editor_routes

namespace corvale::editor_routes {
namespace {

TEST(Trouble, SpotsArePlacedInTheRobotFrameAndNothingToShowIsEmpty) {
  trouble::Spot spot;
  spot.east = 3.0;
  spot.north = 7.0;
  spot.kind = "float";
  spot.area = "Front lawn";
  // The frame's origin lies 10 east and 5 north. East 3 becomes x = 10 - 3 = 7, with the sign
  // turned round, and north 7 becomes y = 7 - 5 = 2.
  const analysis::FrameFit fit{.offset_east = 10.0, .offset_north = 5.0};
  const Json placed = spot_in_frame(spot, fit, 1, "metric");
  EXPECT_EQ(placed["n"], 1);
  EXPECT_EQ(placed["x"], 7.0) << "x grows towards west";
  EXPECT_EQ(placed["y"], 2.0);
  EXPECT_EQ(placed["area"], "Front lawn");
  EXPECT_EQ(placed["sentence"], spot.sentence("metric"));

  EditorSite site;
  EXPECT_EQ(site.get("/api/terrasculpt/trouble"), Json::parse(R"({"spots": [], "cellSize": 1.0})"));
}

}  // namespace
}  // namespace corvale::editor_routes
