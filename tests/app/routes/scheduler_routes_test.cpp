// The scheduler routes over the real glue with a fake editor and fleet: refusals and their
// statuses, what the saves store, the clash check, run-now and skip against the engine, the
// enable flow across robots, and a payload that never waits for the robot.
#include "app/routes/scheduler_routes.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "app/base/json_text.h"
#include "app/base/protocol.h"
#include "app/settings/config_views.h"
#include "app/store/storage.h"
#include "tests/app/robot/control_fixture.h"
#include "tests/app/schedule/glue_fixture.h"
#include "tests/fakes/fake_editor.h"
#include "tests/fakes/fake_fleet.h"
#include "tests/fakes/idle_services.h"
#include "tests/fakes/owner_settings.h"
#include "tests/fakes/site_fixture.h"
#include "tests/fakes/time_zone.h"

namespace corvale::scheduler_routes {
namespace {

const std::string SN1 = "SERIAL0001";
const std::string SN2 = "SERIAL0002";

// Builds signed-in settings with one robot per serial, in the order given. The robots share one
// host address, so only the serial tells them apart. No name is set, and a test that needs one,
// such as the two-core payload test, sets it afterwards.
config::Settings robots(std::vector<std::string> serials) {
  config::Settings settings = testing::signed_in_settings();
  for (const auto& serial : serials) settings.robots.push_back({.host = "10.0.0.1", .serial = serial});
  return settings;
}

// A stored program as the settings hold it, placed straight into schedule_programs without passing
// through the save route. It runs on each weekday on SN1 with plan 7, the one plan the fake editor
// offers. Tests that need another robot overwrite "serial" afterwards.
Json daily(const std::string& id, const std::string& start, bool enabled = true) {
  return {{"id", id},           {"name", "Program " + id},       {"serial", SN1},
          {"enabled", enabled}, {"days", {0, 1, 2, 3, 4, 5, 6}}, {"start", start},
          {"plans", {7}}};
}

// The fixture's clock reads Tuesday 14 November 2023, 22:13:20 UTC.
struct SchedulerSite : testing::SiteFixture {
  // The parameter is moved into the base, so later initialisers must read this->settings; the
  // plain name would be the moved-from argument. The rig and the context are both built on the
  // fixture's settings and clock, which is why a change made through site.settings shows up in the
  // next request. The store runs without its flush timer.
  explicit SchedulerSite(config::Settings settings = robots({SN1}))
      : SiteFixture(std::move(settings)),
        store(folder.path() / "corvale.db", storage::StorageOptions{.flush_timer = false}, clock),
        rig(this->settings, store, &fleet, folder.path(), clock, editor),
        context{rig.glue(), this->settings, services, &fleet, clock} {
    // Plan 7 gets a name and two areas here, so programs that use it can be checked by name once
    // the glue has read the plan list.
    editor.set_plans(Json::array({{{"id", 7}, {"name", "Front lawn"}, {"areaIds", {1, 2}}}}));
    register_routes(site.routes, context);
  }

  // Parses a reply's body whatever its status, so refusals can be compared as JSON too.
  Json answer(const web::Reply& reply) { return json_text::parse(reply.body); }
  // Posts one scheduler action through the registered routes and returns the parsed body. The HTTP
  // status is written only when the caller passes a pointer for it.
  Json act(const std::string& action, const Json& body, int* status = nullptr) {
    const web::Reply reply = post("/api/scheduler/" + action, body.dump());
    if (status) *status = reply.status;
    return answer(reply);
  }
  // Snapshots the engine of SN1 from inside the glue's lock. Two snapshots that compare equal show
  // that a request left the engine as it was.
  Json state() {
    return rig.glue().locked([](scheduler_glue::Locked& view) { return view.engine(SN1).to_state(); });
  }

  // Members are built in declaration order, and this order matters: the zone comes first so that
  // the members below are built under UTC, the editor, fleet and store exist before the rig that
  // receives them, and the context comes last because it takes the rig's glue.
  testing::TimeZone zone{"UTC"};
  testing::FakeEditor editor;
  testing::FakeFleet fleet;
  storage::Storage store;
  scheduler_glue::test::GlueRig rig;
  Context context;
};

// One row of the refusal table: the action to post, its body, and the exact status and error text
// expected back.
struct Refusal {
  const char* action;
  Json body;
  int status;
  const char* error;
};

// Each row of an action fills in just enough to pass the earlier checks, so the table also fixes
// their order. For a program that is name, start, days, then plans; for a zone schedule it is
// name, times, days, then zones.
TEST(SchedulerRoutes, RefusalsSayWhatIsMissingAndStoreNothing) {
  // Some rows are refused only after cleaning. A name of two spaces counts as missing, day 9 is
  // outside the week and leaves no day, and "7:00" equals "07:00" once both are read as times. The
  // direction rows send text: "nan", " inf " with its spaces, and "1e999", which is too large for
  // a double. An unknown action is the one row with 404.
  const std::vector<Refusal> table = {
      {"program", Json::object(), 400, "Give the program a name."},
      {"program", {{"name", "  "}, {"start", "09:00"}}, 400, "Give the program a name."},
      {"program", {{"name", "A"}, {"start", "25:00"}}, 400, "Pick a valid start time."},
      {"program", {{"name", "A"}, {"start", "09:00"}, {"days", {9}}}, 400, "Choose at least one day."},
      {"program",
       {{"name", "A"}, {"start", "09:00"}, {"days", {1}}, {"plans", {"x"}}},
       400,
       "Add at least one area to mow."},
      {"toggle", {{"id", "nope"}}, 400, "No such program."},
      {"run-now", {{"id", "nope"}}, 400, "No such program."},
      {"skip", {{"id", "nope"}}, 400, "No such program."},
      {"zone", {{"name", "Z"}, {"start", "07:00"}, {"end", "7pm"}}, 400, "Pick a valid start and end time."},
      {"zone",
       {{"name", "Z"}, {"start", "07:00"}, {"end", "7:00"}},
       400,
       "The start and end times cannot be the same."},
      {"zone", {{"name", "Z"}, {"start", "07:00"}, {"end", "19:00"}}, 400, "Choose at least one day."},
      {"zone",
       {{"name", "Z"}, {"start", "07:00"}, {"end", "19:00"}, {"days", {0}}},
       400,
       "Pick at least one no-go zone."},
      {"zone", Json::object(), 400, "Give the zone schedule a name."},
      {"zone-toggle", {{"id", "nope"}}, 400, "No such zone schedule."},
      {"condition", Json::object(), 400, "Give the rule a name."},
      {"condition", {{"name", "Wet"}, {"zones", Json::array()}}, 400, "Pick at least one no-go zone."},
      {"condition-toggle", {{"id", "nope"}}, 400, "No such rule."},
      {"stripeway", {{"heading", "nan"}}, 400, "The direction settings must be finite numbers."},
      {"stripeway", {{"compass", " inf "}}, 400, "The direction settings must be finite numbers."},
      {"stripeway", {{"step", "1e999"}}, 400, "The direction settings must be finite numbers."},
      {"launch", Json::object(), 404, "Unknown scheduler action."},
  };
  // One site serves the whole table, so a single row that stored something would show in the
  // comparison after the loop.
  SchedulerSite site;
  const config::Settings before = site.settings.copy();
  for (const Refusal& row : table) {
    int status = 0;
    const Json reply = site.act(row.action, row.body, &status);
    EXPECT_EQ(status, row.status) << row.action << " " << row.body.dump();
    // The whole reply is compared, so a refusal may carry no fields beyond ok and error.
    EXPECT_EQ(reply, (Json{{"ok", false}, {"error", row.error}})) << row.action << " " << row.body.dump();
  }
  EXPECT_EQ(site.settings.copy(), before);
  // A number past a double's range never reaches the route.
  EXPECT_EQ(site.post("/api/scheduler/stripeway", R"({"heading": 1e999})").status, 400);
  EXPECT_EQ(site.settings.copy(), before);
}

// Sends untidy input and checks the record that gets stored, then saves again under the same id.
// No serial is sent, and the program is filed under SN1, the only robot configured.
TEST(SchedulerRoutes, SavesStoreCleanedRecordsAndAnswerThePayload) {
  SchedulerSite site;
  const Json saved =
      site.act("program", {{"name", "  Front and back, every third day of the whole long summer season "},
                           {"start", " 06:30 "},
                           {"days", {5, 1, 1, "x", 7}},
                           {"every", 90},
                           {"plans", {7, "8", "x", 2.5}}});
  ASSERT_EQ(saved["ok"], true) << saved.dump();
  const Json program = site.settings.copy().schedule_programs[0];
  EXPECT_EQ(program["id"], saved["programId"]);
  // The name is trimmed first and then cut to 60 characters, which is why it ends in the middle of
  // "season".
  EXPECT_EQ(program["name"], "Front and back, every third day of the whole long summer sea");
  EXPECT_EQ(program["serial"], SN1);
  // From 5, 1, 1, "x", 7 the text and the out-of-range 7 are dropped, the repeated 1 is merged and
  // the rest is sorted.
  EXPECT_EQ(program["days"], (Json{1, 5}));
  EXPECT_EQ(program["start"], "06:30");
  // The numeric text "8" is accepted as 8, while "x" and the fraction 2.5 are dropped without
  // failing the save.
  EXPECT_EQ(program["plans"], (Json{7, 8}));
  // The interval is limited rather than refused: 90 is stored as 60.
  EXPECT_EQ(program["every"], 60);
  // No anchor was sent, so the program takes the current date of the fixture's clock.
  EXPECT_EQ(program["anchor"], "2023-11-14");
  EXPECT_EQ(saved["programs"], Json::array({program}));
  EXPECT_EQ(saved["serial"], SN1);

  const Json rule = site.act("condition", {{"name", "Wet"}, {"zones", {5}}, {"amountIn", "abc"}, {"dryDays", 45}});
  ASSERT_EQ(rule["ok"], true);
  const Json stored = site.settings.copy().zone_conditions[0];
  // An amount that is not a number falls back to 0.1 and 45 dry days are limited to 30, so neither
  // makes the save fail. The trigger was not sent and becomes "rain".
  EXPECT_EQ(stored["amount_in"], 0.1);
  EXPECT_EQ(stored["dry_days"], 30);
  EXPECT_EQ(stored["trigger"], "rain");
  // Zone 5 has no known name here. The list keeps a null in its place, so names still line up with
  // the zone ids.
  EXPECT_EQ(rule["zoneConditions"][0]["zoneNames"], (Json{nullptr}));

  // Sending the id of a stored program replaces that record; the count stays at one and the new
  // name is in place.
  EXPECT_EQ(site.act("program", {{"id", program["id"]},
                                 {"name", "Renamed"},
                                 {"start", "07:00"},
                                 {"days", {2}},
                                 {"plans", {7}},
                                 {"enabled", false}})["ok"],
            true);
  EXPECT_EQ(site.settings.copy().schedule_programs.size(), 1u);
  EXPECT_EQ(site.settings.copy().schedule_programs[0]["name"], "Renamed");
}

// The new program starts ten minutes after p1 on the same days. The refusal must name the other
// program in a separate field as well as in the text, and must leave the stored list alone.
TEST(SchedulerRoutes, AClashingProgramIsRefusedWithTheClashAndStoredOnlyWhenOff) {
  config::Settings settings = robots({SN1});
  settings.schedule_programs = Json::array({daily("p1", "10:00")});
  SchedulerSite site(settings);
  const Json clash = {{"name", "Late"}, {"start", "10:10"}, {"days", {0, 1, 2, 3, 4, 5, 6}}, {"plans", {7}}};
  int status = 0;
  const Json refused = site.act("program", clash, &status);
  EXPECT_EQ(status, 400);
  EXPECT_EQ(refused["conflict"]["with"], "Program p1");
  // rfind with position 0 can only match at the start, so this is a prefix test and the rest of
  // the sentence is left open. The clash is reported for 2023-11-14 although the clock already
  // reads 22:13, later than both starts, so the check covers the whole of the current day.
  EXPECT_EQ(
      refused["error"].get<std::string>().rfind("This clashes with \u201cProgram p1\u201d. On 2023-11-14 they", 0), 0u)
      << refused["error"];
  EXPECT_EQ(site.settings.copy().schedule_programs.size(), 1u);

  // The same program, switched off, is accepted: a clash blocks only a program that would run.
  Json off = clash;
  off["enabled"] = false;
  EXPECT_EQ(site.act("program", off)["ok"], true);
  EXPECT_EQ(site.settings.copy().schedule_programs.size(), 2u);
}

TEST(SchedulerRoutes, RunNowInQuietHoursChangesNothing) {
  config::Settings settings = robots({SN1});
  settings.schedule_programs = Json::array({daily("p1", "10:00")});
  // The quiet hours run past midnight, from 21:00 to 08:00, and the clock's 22:13 falls in the
  // part before midnight.
  settings.curfew = {{"enabled", true}, {"start", "21:00"}, {"end", "08:00"}};
  SchedulerSite site(settings);
  const Json before = site.state();
  int status = 0;
  EXPECT_EQ(site.act("run-now", {{"id", "p1"}}, &status), (Json{{"ok", false}, {"error", QUIET_HOURS}}));
  EXPECT_EQ(status, 400);
  // The refusal must leave no trace in the engine, and the fleet count below shows that it came
  // before any robot was asked for.
  EXPECT_EQ(site.state(), before);
  EXPECT_EQ(site.fleet.gets, 0);
}

// The first half points the program at SN2, which is not configured. Run-now must refuse instead
// of falling back to SN1, the robot that is there. The second half gives the program back to SN1
// and lets it start.
TEST(SchedulerRoutes, RunNowStartsOnlyTheProgramsOwnRobot) {
  config::Settings settings = robots({SN1});
  settings.schedule_programs = Json::array({daily("p1", "10:00")});
  settings.schedule_programs[0]["serial"] = SN2;  // a robot that is not configured
  SchedulerSite site(settings);
  EXPECT_EQ(site.act("run-now", {{"id", "p1"}}), (Json{{"ok", false}, {"error", NO_ROBOT}}));
  EXPECT_EQ(site.fleet.gets, 0);

  site.settings.change([](config::Settings& s) { s.schedule_programs[0]["serial"] = SN1; });
  // Run-now names the plan from the cached list and never waits for the robot; the page's own
  // loads fill that list first. Filled here, so the name does not hang on a background read.
  site.rig.glue().plans(site.settings.copy().robots.front());
  Json reply;
  // The request needs control of the robot before it can start the plan. It therefore runs while
  // the fleet's clock is paced, and a step timed 0.5 seconds ahead grants control on SN1's line.
  // The reply is assigned inside the callback and read only after paced returns.
  control::test::paced(site.fleet.clock,
                       [&] {
                         reply = site.act("run-now", {{"id", "p1"}});
                       },
                       {{site.fleet.clock.monotonic() + 0.5, [&] { site.fleet.line(SN1).grant(); }}});
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  EXPECT_EQ(reply["activeRun"]["programId"], "p1");
  EXPECT_EQ(reply["activeRun"]["currentPlanName"], "Front lawn");
  EXPECT_EQ(reply["history"][0]["text"], "Started \u201cProgram p1\u201d now.");
  // The robot receives the program's plan id, and a percent of 0.
  EXPECT_EQ(site.fleet.line(SN1).sent_of(protocol::command::START_PLAN)[0].payload, (Json{{"id", 7}, {"percent", 0}}));
}

TEST(SchedulerRoutes, SkipMovesTheNextRunToTheFollowingOne) {
  config::Settings settings = robots({SN1});
  // At 22:13 the 23:00 start is still ahead, so the first run falls today and the skip has a run
  // from the same evening to pass over.
  settings.schedule_programs = Json::array({daily("p1", "23:00")});
  SchedulerSite site(settings);
  const Json before = site.answer(site.get("/api/scheduler"));
  EXPECT_EQ(before["nextRuns"][0]["when"], "2023-11-14T23:00:00");
  EXPECT_EQ(before["nextRuns"][0]["planNames"], Json::array({nullptr}));  // the plan list is still being read
  const Json after = site.act("skip", {{"id", "p1"}});
  // Skipping moves the daily program on by one day, from the 14th to the 15th. The next run and
  // the upcoming list must agree on that, and the list still holds eight entries.
  EXPECT_EQ(after["nextRuns"][0]["when"], "2023-11-15T23:00:00");
  EXPECT_EQ(after["upcoming"][0]["when"], "2023-11-15T23:00:00");
  EXPECT_EQ(after["upcoming"].size(), 8u);
}

// Enabling scheduling first turns off the schedules stored on the robots themselves. Each of the
// two robots must get its own write, in the configured order, before the reply says enabled. The
// total of 4 is two schedules on each of two robots.
TEST(SchedulerRoutes, EnableSwitchesOffEveryRobotsOwnSchedules) {
  SchedulerSite site(robots({SN1, SN2}));
  site.editor.set_schedules({{1, true}, {2, true}});
  const Json reply = site.act("enable", Json::object());
  EXPECT_EQ(site.editor.writes(), (std::vector<std::string>{SN1 + ": schedules off", SN2 + ": schedules off"}));
  EXPECT_EQ(reply["disable"], (Json{{"mode", "auto"}, {"count", 2}, {"total", 4}}));
  EXPECT_EQ(reply["enabled"], true);
  EXPECT_EQ(site.settings.copy().yarbo_schedules_cleared, true);
}

// Walks through the ways enabling can stop short. The request itself still answers ok; the
// "disable" part tells the page what happened, and "enabled" stays false.
TEST(SchedulerRoutes, EnableStaysOffUnlessEveryRobotSaidSo) {
  SchedulerSite site(robots({SN1}));
  site.editor.fail("disable_all_schedules", "The robot did not answer.");
  Json reply = site.act("enable", Json::object());
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["disable"], (Json{{"mode", "manual"}, {"error", "The robot did not answer."}}));
  EXPECT_EQ(reply["enabled"], false);

  // Without a password the mode becomes "signin" instead of "manual", although the editor is still
  // set to fail. The missing sign-in is therefore reported ahead of the robot's error.
  site.settings.change([](config::Settings& s) { s.yarbo_password.clear(); });
  reply = site.act("enable", Json::object());
  EXPECT_EQ(reply["disable"], (Json{{"mode", "signin"}}));
  EXPECT_EQ(reply["enabled"], false);

  // Confirming by hand switches scheduling on with no answer from a robot, even with the password
  // still cleared and the editor still failing.
  EXPECT_EQ(site.act("confirm-manual", Json::object())["enabled"], true);
  EXPECT_EQ(site.act("disable", Json::object())["enabled"], false);
}

// Holds a plan read open on another thread and checks that both a page load and a save are
// answered meanwhile from the list already cached.
TEST(SchedulerRoutes, ThePayloadNeverWaitsForTheRobot) {
  config::Settings settings = robots({SN1});
  settings.scheduling_enabled = true;
  SchedulerSite site(settings);
  const config::Robot robot = site.settings.copy().robots[0];
  // This first read fills the cache and is number one of the two reads counted below.
  ASSERT_EQ(site.rig.glue().plans(robot).size(), 1u);
  // One second past the allowed age makes the cached list stale, so the next pass has to ask
  // again.
  site.clock.advance(scheduler_glue::PLANS_MAX_AGE_S + 1);
  // The hold must be in place before the thread starts, or the second read could finish before the
  // page is requested.
  site.editor.hold_plans(true);
  std::thread pass([&] { site.rig.glue().pass(); });  // the loop asks the robot and waits
  // Waits until the pass is inside the second read; measuring earlier could miss the very moment
  // under test.
  ASSERT_TRUE(site.editor.wait_for_plan_reads(2));

  // The limit is measured in real time, because the fixture's clock moves only when a test
  // advances it and would show no delay.
  const auto started = std::chrono::steady_clock::now();
  const Json payload = site.answer(site.get("/api/scheduler"));
  const Json saved = site.act("settings", {{"smartResume", false}});
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  // The stale list is served as it stands, with its names, while the newer read is still held.
  EXPECT_EQ(payload["plans"], (Json::array({{{"id", 7}, {"name", "Front lawn"}, {"areaIds", {1, 2}}}})));
  EXPECT_EQ(payload["planNames"], (Json{{"7", "Front lawn"}}));
  EXPECT_EQ(saved["smartResume"], false);
  // The read must be released before the join; the other way round, the join would wait for a
  // thread that cannot finish.
  site.editor.hold_plans(false);
  pass.join();
}

// Asks for the second of two robots. The programs are narrowed to that robot, while "cores" still
// lists both so the page can switch between them.
TEST(SchedulerRoutes, ThePayloadOfOneCoreShowsItsProgramsAndEveryCore) {
  config::Settings settings = robots({SN1, SN2});
  settings.robots[1].name = "Back yard";
  settings.schedule_programs = Json::array({daily("p1", "23:00"), daily("p2", "09:00")});
  settings.schedule_programs[1]["serial"] = SN2;
  SchedulerSite site(settings);
  site.serials = {SN1, SN2};
  const Json payload = site.answer(site.get("/api/scheduler?robot=" + SN2));
  EXPECT_EQ(payload["serial"], SN2);
  ASSERT_EQ(payload["programs"].size(), 1u);
  EXPECT_EQ(payload["programs"][0]["id"], "p2");
  // A robot without a name is labelled with its serial, so SN1 appears as itself and SN2 as "Back
  // yard".
  EXPECT_EQ(payload["cores"],
            (Json::array({{{"serial", SN1}, {"label", SN1}}, {{"serial", SN2}, {"label", "Back yard"}}})));
  // The full direction card for a robot with nothing stored. Unset directions are null, not 0,
  // because 0 is a real bearing; step and north offset come with default values of 10 and 53.
  EXPECT_EQ(payload["stripeway"], (Json{{"enabled", false},
                                        {"withdrawn", false},
                                        {"masterArea", 0},
                                        {"heading", nullptr},
                                        {"compass", nullptr},
                                        {"next", nullptr},
                                        {"nextCompass", nullptr},
                                        {"step", 10.0},
                                        {"northOffset", 53.0},
                                        {"areas", Json::array()},
                                        {"canRestore", false},
                                        {"originalCount", 0},
                                        {"compassProvisional", true}}));
  EXPECT_EQ(site.answer(site.get("/api/schedule/integrity")), (Json{{"faults", Json::array()}}));
}

// The service's keeper as the routes see it: what it was asked, canned answers.
struct RecordingDirection final : testing::IdleMowingDirection {
  // Records the reason along with the serial, so a test can tell a sync caused by a settings
  // change from one asked for by hand.
  Json sync(const std::string& serial, const std::string& reason) override {
    calls.push_back("sync " + serial + ": " + reason);
    return {{"changed", 2}};
  }
  Json restore(const std::string& serial) override {
    calls.push_back("restore " + serial);
    return {{"restored", 3}, {"failed", 0}};
  }
  Json survey(const std::string& serial) override {
    calls.push_back("survey " + serial);
    return {{"areas", Json::array()}};
  }
  // One list shared by the three calls, so their order relative to each other can be checked as
  // well as their number.
  std::vector<std::string> calls;
};

// One long sequence on a single site: each step starts from what the previous ones stored, so the
// steps cannot be reordered. It follows the direction card from plain edits, through switching on,
// to the sync, restore and survey actions.
TEST(DirectionRoutes, ChangesApplyInOrderAndSyncOnlyWhenTheDirectionMoved) {
  SchedulerSite site;
  auto direction = std::make_unique<RecordingDirection>();
  // The reference is taken before ownership moves to the services. The object itself stays where
  // it is, so the reference remains usable as long as the services keep this keeper.
  RecordingDirection& keeper = *direction;
  site.services.mowing_direction = std::move(direction);
  // Seeds a direction that has already been in use: a master area, a heading, two remembered
  // originals and completion values that are not zero, so a later reset can be seen.
  site.settings.change([](config::Settings& s) {
    config::StripewayView view = s.stripeway(SN1);
    view.set("master_area", 3);
    view.set("heading", 40.0);
    view.set("next", 50.0);
    view.set("original", {{"3", 10.0}, {"9", 20.0}});
    view.set("last_complete_ts", 1000.0);
    view.set("master_visit_counted", true);
    view.set("master_cut_m2", 30.0);
  });
  auto card = [&] { return site.answer(site.get("/api/scheduler"))["stripeway"]; };
  // Reads the three completion values straight from the settings. It goes through change only to
  // obtain the view and writes nothing.
  auto completion = [&] {
    return site.settings.change([](config::Settings& s) {
      config::StripewayView view = s.stripeway(SN1);
      return Json::array({view.get("last_complete_ts"), view.get("master_visit_counted"), view.get("master_cut_m2")});
    });
  };
  // The card shows compass bearings as heading plus north offset. With the default offset of 53,
  // heading 40 gives 93 and the next heading 50 gives 103.
  EXPECT_EQ(card()["compass"], 93.0);
  EXPECT_EQ(card()["nextCompass"], 103.0);
  EXPECT_EQ(card()["originalCount"], 2);
  EXPECT_EQ(card()["canRestore"], true);

  Json reply = site.act("stripeway", {{"serial", SN1}, {"step", 120}, {"northOffset", "-7"}});
  EXPECT_EQ(reply["sync"], nullptr) << "step and north offset alone do not sync";
  // The step is limited to 90. The offset is wrapped into a half turn instead, since a mowing line
  // looks the same from both ends: -7 + 180 = 173.
  EXPECT_EQ(reply["stripeway"]["step"], 90.0);
  EXPECT_EQ(reply["stripeway"]["northOffset"], 173.0);
  EXPECT_TRUE(keeper.calls.empty());

  reply = site.act("stripeway", {{"serial", SN1}, {"masterArea", 9}});
  EXPECT_EQ(reply["stripeway"]["heading"], nullptr) << "a new master re-seeds the direction";
  EXPECT_EQ(reply["sync"], nullptr) << "switched off: nothing is written";

  // Heading and compass are sent together and disagree on purpose. The bearing 100 less the offset
  // 173 is -73, which wraps to 107, so the 30 is ignored. Switching on in the same request is what
  // brings about the sync.
  reply = site.act("stripeway",
                   {{"serial", SN1}, {"enabled", true}, {"heading", 30}, {"compass", 100}, {"areas", {3, "9", "x"}}});
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["stripeway"]["heading"], 107.0) << "the compass bearing wins, turned by the offset in force";
  EXPECT_EQ(reply["stripeway"]["next"], 107.0);
  EXPECT_EQ(reply["stripeway"]["areas"], Json({3, 9}));
  EXPECT_EQ(reply["sync"], Json({{"changed", 2}}));
  EXPECT_EQ(keeper.calls, (std::vector<std::string>{"sync " + SN1 + ": settings changed"}));
  // Reads config.json from disk to show that the new heading was saved by the time the reply came,
  // not merely held in memory.
  const Json saved = json_text::parse_file(site.folder.path() / "config.json").value_or(Json());
  EXPECT_EQ(saved["stripeway_cores"][SN1]["heading"], 107.0);
  EXPECT_EQ(completion(), Json::array({0.0, false, 0.0})) << "switched on afresh: mows while off count for nothing";
  // Plants a fresh completion time, so the next request can show that only the change from off to
  // on resets it.
  site.settings.change([](config::Settings& s) { s.stripeway(SN1).set("last_complete_ts", 2000.0); });
  site.act("stripeway", {{"serial", SN1}, {"enabled", true}});
  EXPECT_EQ(completion()[0], 2000.0) << "already on: the count goes on";

  EXPECT_EQ(site.act("stripeway-sync", {{"serial", SN1}})["sync"], Json({{"changed", 2}}));
  EXPECT_EQ(site.act("stripeway-restore", {{"serial", SN1}})["restore"], Json({{"restored", 3}, {"failed", 0}}));
  EXPECT_EQ(site.answer(site.get("/api/scheduler/stripeway-survey")), Json({{"areas", Json::array()}}));
  // There is still just one "settings changed" entry. The repeated enable above moved no direction
  // and so caused no second sync. The survey was sent without a serial and went to SN1, the only
  // robot.
  EXPECT_EQ(keeper.calls,
            (std::vector<std::string>{"sync " + SN1 + ": settings changed", "sync " + SN1 + ": asked for by hand",
                                      "restore " + SN1, "survey " + SN1}));
}

}  // namespace
}  // namespace corvale::scheduler_routes
