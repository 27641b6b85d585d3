/*
 * Checks the decisions taken before a robot is controlled or its plan edited: whether the account
 * session is current, whether the user may drive, which robot is meant and whether its job state
 * forbids a write. It also covers the sign-in notices and the restart of recorders after a
 * sign-in. Fakes stand in for the fleet and the recorders so that their calls can be counted, and
 * the job tests feed plan_edit_jobstate() through a query function, first a stub and then one over
 * a real database.
 */
#include "app/web/gates.h"

#include <gtest/gtest.h>

#include "app/store/storage.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_recorder.h"
#include "tests/fakes/log_capture.h"
#include "tests/fakes/sample_writer.h"
#include "tests/fakes/temp_dir.h"

namespace corvale::gates {
namespace {

using testing::FakeClock;
using testing::FakeRecorder;

// A fleet that keeps its links as names and counts how often they were closed.
struct FakeFleet final : FleetSession {
  std::optional<Login> login;
  std::vector<std::string> links;
  int closes = 0;
  std::optional<Login> session_login() const override { return login; }
  // Counting the calls as well as clearing the links lets a test tell a close from a fleet that
  // had no links.
  void close() override {
    ++closes;
    links.clear();
  }
  // Only stores the login and leaves the links alone, so links that vanish in a test were closed
  // by an explicit close().
  void set_session(const std::optional<Login>& next) override { login = next; }
  // A command: a link on the current session, or the fleet's sign-in refusal.
  std::string command(const std::string& serial) {
    if (!login) return "Sign in to your Yarbo account in Corvale's settings to control the robot.";
    links.push_back(serial);
    // The answer names the password in use, which shows on which session a command went out.
    return "sent on " + login->password;
  }
};

config::Settings account(std::string email, std::string password) {
  config::Settings settings;
  settings.yarbo_email = std::move(email);
  settings.yarbo_password = std::move(password);
  return settings;
}

TEST(ControlSession, SameAccountKeepsLinksChangeClosesThemSignOutRefuses) {
  FakeFleet fleet;
  EXPECT_TRUE(refresh_control_session(account("me@example.com", "one"), fleet));
  EXPECT_EQ(fleet.command("SN1"), "sent on one");
  // The first sign-in may have closed the fleet too, so counting starts again here.
  fleet.closes = 0;
  // False means nothing changed. The settings are a new object with equal values, so the
  // comparison is by content, and the open link survives.
  EXPECT_FALSE(refresh_control_session(account("me@example.com", "one"), fleet)) << "signed in again, same password";
  EXPECT_EQ(fleet.links, (std::vector<std::string>{"SN1"}));
  EXPECT_EQ(fleet.closes, 0);

  EXPECT_TRUE(refresh_control_session(account("me@example.com", "two"), fleet));
  EXPECT_EQ(fleet.closes, 1);
  EXPECT_TRUE(fleet.links.empty()) << "every link on the old password is closed";
  EXPECT_EQ(fleet.command("SN1"), "sent on two") << "the next command builds on the new session";

  // An account with an email but no password leaves the fleet without a login, and commands are
  // then refused.
  EXPECT_TRUE(refresh_control_session(account("me@example.com", ""), fleet));
  EXPECT_FALSE(fleet.login.has_value());
  EXPECT_EQ(fleet.command("SN1"), "Sign in to your Yarbo account in Corvale's settings to control the robot.");
}

TEST(SignIn, ProblemAndNotice) {
  FakeClock clock;
  recorders::Table table;
  auto one = std::make_shared<FakeRecorder>(clock, "SN1");
  auto two = std::make_shared<FakeRecorder>(clock, "SN2");
  table.add("SN1", one);
  table.add("SN2", two);

  const config::Settings fresh;
  EXPECT_EQ(sign_in_problem(fresh, table), "missing");
  // The problem is still "missing", but with no email and no robots there is nothing to tell the
  // user about yet.
  EXPECT_EQ(sign_in_notice(fresh, sign_in_problem(fresh, table)), std::nullopt) << "a fresh install: no notice";

  config::Settings signed_in = account("me@example.com", "pw");
  EXPECT_EQ(sign_in_problem(signed_in, table), std::nullopt);
  // The second argument marks the error as a refusal of the account. The same call with false,
  // further down, reports no sign-in problem.
  two->set_error("Yarbo refused the password", true);
  EXPECT_EQ(sign_in_problem(signed_in, table), "refused");
  EXPECT_EQ(sign_in_problem(signed_in, table, "SN1"), std::nullopt) << "another robot's refusal";
  // Without a serial any refused recorder counts; with one, only that robot's recorder does.
  EXPECT_EQ(sign_in_problem(signed_in, table, "SN2"), "refused");
  EXPECT_EQ(sign_in_notice(signed_in, "refused"), "refused");
  two->set_error("the network is down", false);
  EXPECT_EQ(sign_in_problem(signed_in, table), std::nullopt) << "only a refusal is an account problem";

  // Both this and the next settings have a robot and no password. The email that was kept tells an
  // account signed out from an installation that never had one.
  config::Settings signed_out = account("me@example.com", "");
  signed_out.robots.push_back({.host = "10.0.0.5"});
  EXPECT_EQ(sign_in_notice(signed_out, sign_in_problem(signed_out, table)), "signed_out");
  config::Settings old_install;
  old_install.robots.push_back({.host = "10.0.0.5"});
  EXPECT_EQ(sign_in_notice(old_install, "missing"), "upgrade");
}

TEST(SignIn, OnlyRecordersStoppedOnAnErrorRestart) {
  FakeClock clock;
  recorders::Table table;
  // Not running and without an error, as after a stop by hand; a sign-in must not start it again.
  auto by_hand = std::make_shared<FakeRecorder>(clock, "SN1");
  auto refused = std::make_shared<FakeRecorder>(clock, "SN2");
  refused->set_error("Yarbo refused the password", true);
  auto no_account = std::make_shared<FakeRecorder>(clock, "SN3");
  // Set without the refusal mark, so any error makes a stopped recorder eligible for a restart.
  no_account->set_error("Corvale needs your Yarbo account to reach the robot. Sign in on the Settings page.");
  auto running = std::make_shared<FakeRecorder>(clock, "SN4");
  running->start(std::nullopt);
  auto failing = std::make_shared<FakeRecorder>(clock, "SN5");
  failing->set_error("old failure");
  // Its restart fails again, so it is neither counted nor logged as restarted.
  failing->fail_starts("still failing");
  for (auto& [key, recorder] : std::vector<std::pair<std::string, std::shared_ptr<FakeRecorder>>>{
           {"SN1", by_hand}, {"SN2", refused}, {"SN3", no_account}, {"SN4", running}, {"SN5", failing}}) {
    table.add(key, recorder);
  }
  testing::LogCapture log;
  // The two are SN2 and SN3. The text given here becomes the recorder's note and the end of the
  // log line.
  EXPECT_EQ(restart_stopped_recorders(table, "signed in to Yarbo"), 2);
  EXPECT_EQ(by_hand->starts(), 0);
  EXPECT_TRUE(refused->running());
  EXPECT_EQ(refused->notes().back(), "signed in to Yarbo");
  EXPECT_TRUE(no_account->running());
  // The one start is the test's own, so a running recorder was not started twice.
  EXPECT_EQ(running->starts(), 1);
  EXPECT_TRUE(log.contains("recording restarted for SN2 after signed in to Yarbo"));
  EXPECT_FALSE(log.contains("recording restarted for SN5"));
}

TEST(CommandGates, DriveGates) {
  FakeClock clock;
  auth::Sessions sessions(clock);
  config::Settings settings;
  EXPECT_TRUE(drive_enabled(settings));
  settings.control_enabled = false;
  EXPECT_FALSE(drive_enabled(settings));
  // Control is still switched off here, yet drive_allowed() agrees because no password is set. It
  // looks at password and session only, so callers need both checks.
  EXPECT_TRUE(drive_allowed(settings, sessions, std::nullopt));
  settings.control_password = auth::hash_password("pad", std::string(32, '0'));
  EXPECT_FALSE(drive_allowed(settings, sessions, std::nullopt));
  EXPECT_FALSE(drive_allowed(settings, sessions, "made-up"));
  // Once a password is set, neither a missing token nor an unknown one passes; it takes one issued
  // by this Sessions object.
  EXPECT_TRUE(drive_allowed(settings, sessions, sessions.issue()));
}

TEST(CommandGates, RobotFor) {
  config::Settings settings;
  EXPECT_THROW(
      {
        try {
          // The inner try checks the wording and then throws again, so that EXPECT_THROW outside
          // still sees the exception and its type.
          robot_for(settings, std::nullopt);
        } catch (const control::ControlError& e) {
          EXPECT_STREQ(e.what(), "No robot is configured.");
          throw;
        }
      },
      control::ControlError);
  settings.robots = {{.host = "a", .serial = "SN1"}, {.host = "b", .serial = "SN2", .enabled = false}};
  EXPECT_EQ(robot_for(settings, std::nullopt).serial, "SN1") << "the only active robot, disabled ones aside";
  EXPECT_EQ(robot_for(settings, "SN1").host, "a");
  try {
    robot_for(settings, "SN2");
    // Reached only if nothing was thrown. A disabled robot is reported as if its serial were
    // unknown, even when asked for by name.
    FAIL();
  } catch (const control::ControlError& e) {
    EXPECT_STREQ(e.what(), "No robot with serial SN2.");
  }
  settings.robots[1].enabled = true;
  try {
    robot_for(settings, std::nullopt);
    FAIL();
  } catch (const control::ControlError& e) {
    EXPECT_STREQ(e.what(), "More than one robot is configured — say which one.");
  }
}

TEST(JobGate, UnreadableStateRefusesWrites) {
  // Stands for a database that fails on every read. The exception must not escape from
  // plan_edit_jobstate().
  const storage::QueryFn broken = [](std::string_view, const sqlite::Params&) -> sqlite::Rows {
    throw std::runtime_error("database is locked");
  };
  testing::LogCapture log;
  const auto view = plan_edit_jobstate(broken, "SN1");
  ASSERT_TRUE(view.has_value());
  // The job is not claimed to be running, yet writes are blocked: when the state cannot be read,
  // the answer leans towards refusing. Callers should therefore ask blocks_writes() and not
  // running.
  EXPECT_FALSE(view->running);
  EXPECT_TRUE(view->blocks_writes());
  EXPECT_EQ(view->unknown, std::string(JOB_UNKNOWN_SENTENCE));
  EXPECT_TRUE(log.contains("the job state could not be read"));

  // A query that works but finds no rows is a different case from one that fails: it gives no view
  // at all.
  const storage::QueryFn never_heard = [](std::string_view, const sqlite::Params&) { return sqlite::Rows{}; };
  EXPECT_FALSE(plan_edit_jobstate(never_heard, "SN1").has_value()) << "a robot never heard: the write may go ahead";
}

TEST(JobGate, RunningFollowsTheNewestSamples) {
  testing::TempDir folder;
  const auto db = folder.path() / "corvale.db";
  storage::Storage store(db);
  testing::SampleWriter writer(db);
  // The time is passed in, so the samples are 30 s and 5 s old whatever the real date.
  const double now = 1'700'000'000.0;
  const auto session = writer.start_session("SN1", std::nullopt, now - 100);
  // Holds the store by reference, so the query function must not outlive it.
  const storage::QueryFn query = [&store](std::string_view sql, const sqlite::Params& params) {
    return store.query(sql, params);
  };
  writer.add(session, now - 30, "SN1", {{"planning_status", 1}});
  auto view = plan_edit_jobstate(query, "SN1", now);
  ASSERT_TRUE(view.has_value());
  EXPECT_TRUE(view->running);
  EXPECT_TRUE(view->blocks_writes());
  // The older sample with status 1 is still in the database; the newer one with 0 decides, and
  // writes are open again.
  writer.add(session, now - 5, "SN1", {{"planning_status", 0}});
  view = plan_edit_jobstate(query, "SN1", now);
  ASSERT_TRUE(view.has_value());
  EXPECT_FALSE(view->blocks_writes());
}

}  // namespace
}  // namespace corvale::gates
