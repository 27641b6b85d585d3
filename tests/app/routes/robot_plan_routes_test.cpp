/*
 * Exercises the routes that list, save, delete, back up and restore a robot's mowing plans,
 * against a fake yard cloud that plays the robot. A write passes several checks first, among them
 * the robot, the account, a job in progress, the name and the areas; a refusal leaves no plan
 * command behind. A write that goes out is believed only if the robot's own list shows it
 * afterwards. Copies of plan lists are kept in a vault in the site's folder, and a restore writes
 * a copy back to the robot it was taken from.
 */
#include "app/routes/robot_plan_routes.h"

#include <gtest/gtest.h>

#include "app/base/json_text.h"
#include "app/schedule/planvault.h"
#include "app/service/server.h"
#include "tests/app/routes/yard_cloud_site.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_recorder.h"
#include "tests/fakes/owner_settings.h"
#include "tests/fakes/sample_writer.h"
#include "tests/fakes/temp_dir.h"
#include "tests/fakes/yard_cloud.h"

namespace corvale::robot_plan_routes {
namespace {

using testing::FakeYard;
using testing::YardCloud;

constexpr const char* CORE = "YARDROBOT001";
constexpr const char* OTHER = "YARDROBOT002";

// Thrown by the fake cloud in place of an answer. The overridden kind gives the error the label of
// a robot that stays silent.
class YardSilent : public Error {
 public:
  using Error::Error;
  std::string_view kind() const noexcept override { return "yard_silent"; }
};

config::Settings signed_in() {
  config::Settings s =
      testing::signed_in_settings({{.serial = CORE, .name = "Front yard"}, {.serial = OTHER, .name = "Back yard"}});
  // Plan 1 is started by two programs of the first robot, which makes its deletion need force. The
  // third program belongs to the other robot, so it must not be named in that refusal.
  s.schedule_programs = Json::parse(R"([
      {"id": "p1", "name": "Mondays", "serial": "YARDROBOT001", "plans": [1]},
      {"id": "p2", "name": "Fridays", "serial": "YARDROBOT001", "plans": [1, 5]},
      {"id": "p3", "name": "Elsewhere", "serial": "YARDROBOT002", "plans": [5]}])");
  return s;
}

// The service's plan routes over a yard cloud in process, each robot with a map stored.
struct PlanSite : testing::YardCloudSite {
  // Both robots get a stored map because a save checks its areas against the map; an area that is
  // not on it is refused.
  explicit PlanSite(config::Settings initial = signed_in()) : YardCloudSite(std::move(initial), {CORE, OTHER}) {
    store.save_map_if_changed(FakeYard::seeded_map(), std::string(CORE));
    store.save_map_if_changed(FakeYard::seeded_map(), std::string(OTHER));
  }

  // Picks out the commands that change plans and leaves the reads aside. An empty result proves
  // that a refused request never got as far as writing, even if it read the list on the way.
  std::vector<std::string> plan_writes() const {
    std::vector<std::string> found;
    for (const std::string& name : cloud.published_names()) {
      if (name == "save_plan" || name == "del_plan") found.push_back(name);
    }
    return found;
  }
  std::filesystem::path vault() const { return folder.path() / std::string(planvault::STORE); }
  // The robot stops answering plan reads: the publish never goes out.
  void silence_plan_reads() {
    // Throws for the plan read alone, so other commands still go through. Call it after any read
    // the test wants answered.
    cloud.on_publish([](const testing::PublishedCommand& command) {
      if (command.name == "read_all_plan") throw YardSilent("the robot is asleep");
    });
  }
};

// Id 0 asks for a new plan, and the name's extra spaces are there to be tidied: "  Back   only "
// is stored as "Back only".
const Json NEW_PLAN = {{"serial", CORE}, {"id", 0}, {"name", "  Back   only "}, {"areaIds", {2}}};

TEST(RobotPlanRoutes, ASaveLandsUnderTheNextIdAfterACopyOfTheListBefore) {
  PlanSite site;
  const Json answer = site.post("/api/plans/save", NEW_PLAN);
  ASSERT_EQ(answer.value("ok", false), true) << answer.dump();
  // The robot starts with one plan, under id 1, so the next free id is 2.
  EXPECT_EQ(answer["id"], 2);
  EXPECT_EQ(answer["plan"]["name"], "Back only");
  EXPECT_EQ(answer["plans"].size(), 2u);
  // The new plan comes before "Whole yard" although its id is higher, so the list is sorted by
  // name and not by id.
  EXPECT_EQ(answer["plans"][0]["name"], "Back only") << "name order";
  const std::optional<planvault::Snapshot> before = planvault::newest(site.vault(), CORE);
  ASSERT_TRUE(before);
  const std::vector<planvault::Snapshot> kept = planvault::load(site.vault());
  // The count tells the moment of the copy: one plan means it was taken before the write, since a
  // copy taken after it would hold two. The whole vault is searched, so the test does not depend
  // on which copy is newest.
  const bool copied_before = std::any_of(kept.begin(), kept.end(), [](const planvault::Snapshot& s) {
    return s.name == planvault::BEFORE_EDITING && s.count == 1;
  });
  EXPECT_TRUE(copied_before) << "the list as it was before the write is kept";
  EXPECT_EQ(site.cloud.yard().plans().size(), 2u);
}

// In the first case the robot reports no error, so the failure can be found only by comparing its
// list with what was sent. In the second, the robot's own words are passed on to the owner.
TEST(RobotPlanRoutes, AWriteTheRobotDidNotKeepSaysWhatTheRobotSaid) {
  struct Case {
    const char* what;
    std::function<void(FakeYard&)> robot;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"acknowledged but not kept", [](FakeYard& yard) { yard.acknowledge_only("save_plan"); },
       "The robot did not keep that plan. Nothing has changed. The robot answered without an error but kept it as "
       "it was."},
      {"refused", [](FakeYard& yard) { yard.refuse("save_plan", "plan   table full"); },
       "The robot did not keep that plan. Nothing has changed. The robot said: "},
  };
  // Each case gets a new site, because the setting made on the fake robot would otherwise carry
  // over into the next.
  for (const Case& c : cases) {
    PlanSite site;
    c.robot(site.cloud.yard());
    const Json answer = site.post("/api/plans/save", NEW_PLAN);
    const std::string error = answer.value("error", "");
    // Only the start is compared, as the refusal goes on with the robot's text. That text is
    // checked below with its run of spaces closed up, from "plan   table full" to "plan table
    // full".
    EXPECT_EQ(error.substr(0, c.expected.size()), c.expected) << c.what;
    if (std::string(c.what) == "refused") {
      EXPECT_NE(error.find("plan table full"), std::string::npos) << error;
    }
    EXPECT_FALSE(answer.contains("ok")) << c.what;
  }
}

// Plan 1 is on the robot before and after, so finding its id again proves nothing. The name has to
// match as well before a change counts as kept.
TEST(RobotPlanRoutes, ARenameTheRobotAcknowledgesButKeepsAsItWasIsNotTaken) {
  PlanSite site;
  site.cloud.yard().acknowledge_only("save_plan");
  const Json answer =
      site.post("/api/plans/save", {{"serial", CORE}, {"id", 1}, {"name", "Everything"}, {"areaIds", {1, 2}}});
  EXPECT_EQ(answer.value("error", ""),
            "The robot did not keep that plan. Nothing has changed. The robot answered without an error but kept it "
            "as it was.")
      << "the plan is still there under its old name, which is not the write";
}

TEST(RobotPlanRoutes, DeletingAPlanTwoProgramsStartNeedsForce) {
  PlanSite site;
  // Without force the answer names the programs in the order they are stored, and no delete
  // command is sent.
  const Json refused = site.post("/api/plans/delete", {{"serial", CORE}, {"id", 1}});
  EXPECT_EQ(refused.value("error", ""),
            "That plan is used by Mondays, Fridays. Take it out of those programs first, or press delete again to "
            "remove it anyway.");
  EXPECT_EQ(refused["usedBy"], Json::parse(R"(["Mondays", "Fridays"])"));
  EXPECT_TRUE(site.plan_writes().empty());

  const Json forced = site.post("/api/plans/delete", {{"serial", CORE}, {"id", 1}, {"force", true}});
  ASSERT_EQ(forced.value("ok", false), true) << forced.dump();
  // A finished delete has no plan to show, so the field is there but null.
  EXPECT_TRUE(forced["plan"].is_null());
  EXPECT_TRUE(site.cloud.yard().plans().empty());
  // Force overrides the programs' claim on a plan, but not its absence: the second delete finds
  // nothing to remove.
  EXPECT_EQ(site.post("/api/plans/delete", {{"serial", CORE}, {"id", 1}, {"force", true}}).value("error", ""),
            NOT_ON_ROBOT);
}

TEST(RobotPlanRoutes, AWriteNamingNoActiveRobotGoesNowhere) {
  PlanSite site;
  for (const char* route : {"/api/plans/save", "/api/plans/delete", "/api/plans/backup", "/api/plans/restore"}) {
    // One body serves all four routes: with an id and force filled in, the unknown serial is the
    // reason left for a refusal.
    Json body = NEW_PLAN;
    body["serial"] = "GONE00000001";
    body["id"] = 1;
    body["force"] = true;
    EXPECT_EQ(site.post(route, body).value("error", ""), NO_ROBOT) << route;
  }
  EXPECT_TRUE(site.plan_writes().empty()) << "neither robot was touched";
  EXPECT_EQ(site.cloud.yard().plans().size(), 1u);
}

TEST(RobotPlanRoutes, WritesWaitForAnAccountAndForTheJobToEnd) {
  config::Settings out = signed_in();
  // The robot and its programs stay in place; without the password the account alone is missing.
  out.yarbo_password.clear();
  PlanSite signed_out(out);
  EXPECT_EQ(signed_out.post("/api/plans/save", NEW_PLAN).value("error", ""), SIGN_IN_FIRST);

  PlanSite site;
  testing::SampleWriter writer(site.folder.path() / "corvale.db");
  // The row is five seconds old and has both working columns set. It goes into the recording and
  // not to the fake robot, so the route judges by the recorded state that a job is under way.
  writer.add(writer.start_session(CORE), site.clock.wall() - 5.0, CORE,
             {{"planning_status", sqlite::Value(std::int64_t{1})}, {"working_state", sqlite::Value(std::int64_t{1})}});
  EXPECT_EQ(site.post("/api/plans/save", NEW_PLAN).value("error", ""), WORKING);
  EXPECT_TRUE(site.plan_writes().empty());
}

TEST(RobotPlanRoutes, ValidationRefusesBeforeTheRobotIsWrittenTo) {
  PlanSite site;
  Json twin = NEW_PLAN;
  // Names are compared without regard to case or extra spaces, so this matches the robot's plan,
  // and the message quotes that plan's own spelling.
  twin["name"] = " whole   YARD";
  EXPECT_EQ(site.post("/api/plans/save", twin).value("error", ""),
            "You already have a plan called \u201cWhole yard\u201d.");
  Json gone = NEW_PLAN;
  // The stored map has two areas and 9 is neither of them, as when a page was loaded before the
  // map changed.
  gone["areaIds"] = {9};
  EXPECT_EQ(site.post("/api/plans/save", gone).value("error", ""),
            "An area picked here is no longer on your map. Reload the page and try again.");
  EXPECT_TRUE(site.plan_writes().empty());
}

TEST(RobotPlanRoutes, AWipedRobotIsToldWhatItLostAndARestorePutsItBack) {
  PlanSite site;
  site.post("/api/plans/backup", {{"serial", CORE}, {"name", "Before the update"}});
  // Empties the robot's list behind the service's back, so the loss can be noticed only by
  // comparing the kept copy with a new reading.
  site.cloud.yard().set_plans(Json::array());
  site.clock.advance(400.0);
  const Json backups = site.get("/api/plans/backups?robot=" + std::string(CORE));
  EXPECT_EQ(backups["lost"]["gone"].size(), 1u);
  // The figure is a plan id, not a count: plan 1 is gone while programs still start it.
  EXPECT_EQ(backups["lost"]["breaksPrograms"], Json::parse("[1]"));
  EXPECT_EQ(backups["lost"]["had"], 1);
  EXPECT_EQ(backups["lost"]["now"], 0);
  ASSERT_GE(backups["snapshots"].size(), 1u);

  // No copy is named, so the route chooses one of this robot's own. The answer tells what was
  // written and, apart from that, whether the robot then held the whole list.
  const Json restored = site.post("/api/plans/restore", {{"serial", CORE}});
  EXPECT_EQ(restored["restore"]["written"], Json::parse("[1]")) << restored.dump();
  EXPECT_EQ(restored["verify"]["complete"], true);
  EXPECT_EQ(site.cloud.yard().plans().size(), 1u);
  EXPECT_EQ(site.get("/api/plans/backups?robot=" + std::string(CORE))["lost"]["gone"].size(), 0u);
}

TEST(RobotPlanRoutes, AnotherRobotsCopyRestoresNothing) {
  PlanSite site;
  // Put straight into the vault under the other serial, so a copy exists but the first robot has
  // none of its own.
  const std::optional<planvault::Snapshot> theirs = planvault::record(
      site.vault(), OTHER, Json::parse(R"([{"id": 5, "name": "Theirs", "areaIds": [1]}])"), "kept", 1.0);
  ASSERT_TRUE(theirs);
  // The three refusals are kept apart: a copy that exists but belongs to another robot, an id that
  // matches no copy, and no id given where this robot has nothing to restore.
  EXPECT_EQ(site.post("/api/plans/restore", {{"serial", CORE}, {"id", theirs->id}}).value("error", ""),
            OTHER_ROBOTS_COPY);
  EXPECT_EQ(site.post("/api/plans/restore", {{"serial", CORE}, {"id", "b99"}}).value("error", ""), COPY_GONE);
  EXPECT_EQ(site.post("/api/plans/restore", {{"serial", CORE}}).value("error", ""), NO_COPY);
  EXPECT_TRUE(site.plan_writes().empty());
  EXPECT_EQ(site.get("/api/plans/backups?robot=" + std::string(CORE))["snapshots"].size(), 0u)
      << "the core's list shows only its own copies";
}

// When the robot does not answer, the backup falls back on the last list that was read and says
// so: answered is false, and listAt gives the time of that earlier reading, an hour before. The
// list equals the copy already kept, hence unchanged.
TEST(RobotPlanRoutes, BackUpNowWithTheRobotSilentSaysWhichListItKept) {
  PlanSite site;
  const double first_read = site.clock.wall();
  const Json first = site.post("/api/plans/backup", {{"serial", CORE}, {"name", ""}});
  EXPECT_EQ(first["answered"], true);
  EXPECT_EQ(first["count"], 1);

  site.clock.advance(3600.0);
  site.silence_plan_reads();
  const Json silent = site.post("/api/plans/backup", {{"serial", CORE}});
  EXPECT_EQ(silent["answered"], false) << silent.dump();
  EXPECT_EQ(silent["listAt"], first_read);
  EXPECT_EQ(silent["unchanged"], true);
  EXPECT_EQ(silent["count"], 1);

  // A new site that has never had a plan read answered. There is no earlier list to fall back on,
  // so the backup is refused.
  PlanSite never;
  never.silence_plan_reads();
  EXPECT_EQ(never.post("/api/plans/backup", {{"serial", CORE}}).value("error", ""), NOTHING_READ);
}

TEST(RobotPlanRoutes, CopiesAreRenamedAndDeletedById) {
  PlanSite site;
  const Json made = site.post("/api/plans/backup", {{"serial", CORE}, {"name", "mine"}});
  ASSERT_EQ(made["saved"], true) << made.dump();
  // The check above makes sure that a copy was saved, so the result can be used without testing it
  // for empty.
  const std::string id = planvault::newest(site.vault(), CORE)->id;
  EXPECT_EQ(site.post("/api/plans/backup/rename", {{"id", id}, {"name", "Spring"}})["ok"], true);
  EXPECT_EQ(planvault::by_id(site.vault(), id)->name, "Spring");
  EXPECT_EQ(site.post("/api/plans/backup/delete", {{"id", id}})["ok"], true);
  // Deleting the same id again is answered with ok false, so a repeated request does no harm.
  EXPECT_EQ(site.post("/api/plans/backup/delete", {{"id", id}})["ok"], false);
}

// Each read takes its robot from the serial parameter, and asking for the second robot shows that
// it is not simply the first one that answers.
TEST(RobotPlanRoutes, ReadsListPlansAndAreasInNameOrder) {
  PlanSite site;
  const Json plans = site.get("/api/plans?serial=" + std::string(OTHER));
  EXPECT_EQ(plans["serial"], OTHER);
  EXPECT_EQ(plans["plans"][0]["name"], "Whole yard");
  const Json areas = site.get("/api/plans/areas?serial=" + std::string(CORE));
  ASSERT_EQ(areas["areas"].size(), 2u);
  EXPECT_EQ(areas["areas"][0]["name"], "Back lawn");
  EXPECT_TRUE(areas["fetchedAt"].is_number());

  config::Settings none = signed_in();
  // Only the robots are removed; the account stays. The error is therefore the one for having no
  // robot at all, unlike a write that names an unknown one.
  none.robots.clear();
  PlanSite empty(none);
  EXPECT_EQ(empty.get("/api/plans")["error"], NO_ROBOT_CONFIGURED);
}

}  // namespace
}  // namespace corvale::robot_plan_routes
