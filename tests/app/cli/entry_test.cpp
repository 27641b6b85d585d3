// The start without arguments, and the Windows boot-task texts and decisions over a fake
// task tool (nothing here runs on Windows).
#include "app/cli/entry.h"

#include <algorithm>
#include <sstream>

#include <gtest/gtest.h>

#include "app/base/num_text.h"
#include "app/settings/config_file.h"
#include "tests/app/cli/cli_fixture.h"
#include "tests/fakes/fake_clock.h"

namespace corvale::entry {
namespace {

// The clocks here pass their sleeps at once, so the opener's 20 s run through in no time.
constexpr auto PAUSES_PASS = testing::FakeClock::Sleeps::pass;
constexpr double ENTRY_WALL_START = 1772366400.0;

// Plays both the server being probed and the browser being opened. The functions from opener()
// hold a pointer to this object, so it has to outlive them and stay in place.
struct Browser {
  int attempts = 0;
  int answer_on = 0;  // 0: never
  std::vector<std::string> opened = {};
  Opener opener() {
    // attempts is raised before the comparison: answer_on = 1 answers the first probe, 3 just the
    // third, and 0 is never reached.
    return Opener{[this](const std::string&) { return ++attempts == answer_on; },
                  [this](const std::string& url) { opened.push_back(url); }};
  }
};

TEST(OpenWhenReady, OpensOnceTheServerAnswers) {
  testing::FakeClock clock(ENTRY_WALL_START, 0.0, PAUSES_PASS);
  Browser browser{.answer_on = 3};
  open_when_ready("http://localhost:8090/", browser.opener(), clock);
  EXPECT_EQ(browser.attempts, 3);
  EXPECT_EQ(browser.opened, (std::vector<std::string>{"http://localhost:8090/"}));
  // Three probes have two pauses between them, and the first comes without waiting. The tolerance
  // is for adding up fractions of a second.
  EXPECT_NEAR(clock.monotonic(), 2 * POLL_PAUSE_S, 1e-9);
}

TEST(OpenWhenReady, OpensAnywayAfterTheWait) {
  testing::FakeClock clock(ENTRY_WALL_START, 0.0, PAUSES_PASS);
  Browser browser;
  open_when_ready("http://localhost:8090/", browser.opener(), clock);
  // Every 0.4 s for 20 s; summed pauses may fall a hair short of the deadline.
  EXPECT_GE(browser.attempts, 50);
  EXPECT_LE(browser.attempts, 51);
  EXPECT_EQ(browser.opened.size(), 1u);
}

TEST(OpenWhenReady, NothingOpensOnceStopped) {
  testing::FakeClock clock(ENTRY_WALL_START, 0.0, PAUSES_PASS);
  Browser browser;
  std::stop_source stop;
  // Stopped before it starts, the opener must not even make the opening it makes when the wait
  // runs out.
  stop.request_stop();
  open_when_ready("http://localhost:8090/", browser.opener(), clock, BROWSER_WAIT_S, stop.get_token());
  EXPECT_TRUE(browser.opened.empty());
}

// The task tool and the shell as the decisions see them.
class FakeTasks : public TaskHost {
 public:
  std::vector<int> query_statuses;  // one per query, the last repeated
  // 42 lets the restoring go on; the tests put 5 or 0 here for a shell that did not start.
  std::optional<long> shell = 42;
  bool tool_missing = false;
  std::vector<std::string> log;
  std::string executable = "C:\\Users\\O'Brien\\Corvale\\corvale.exe";

  std::optional<int> run_tool(const std::vector<std::string>& args, double timeout) override {
    EXPECT_EQ(timeout, TASK_TOOL_TIMEOUT_S);
    // Four arguments are needed and logged. The entry is made before tool_missing is looked at, so
    // a failed call shows up too.
    log.push_back(args[0] + " " + args[1] + " " + args[2] + " " + args[3]);
    if (tool_missing) return std::nullopt;
    if (args[1] == "/Run") return 0;
    // The call being answered is already in the log, so the count starts at 1 and the index at 0.
    // With {1, 1, 1, 0} queries one to three give 1, the fourth and later ones 0. The list must
    // not be empty, or at() would throw.
    std::size_t queries = static_cast<std::size_t>(std::count_if(
        log.begin(), log.end(), [](const std::string& line) { return line.starts_with("schtasks /Query"); }));
    return query_statuses.at(std::min(queries, query_statuses.size()) - 1);
  }
  std::optional<long> run_elevated(std::string_view file, std::string_view parameters) override {
    log.push_back("elevated " + std::string(file) + " " + std::string(parameters));
    return shell;
  }
  // Returns at once and leaves an entry, so a test can count the polls without waiting.
  void sleep(double seconds) override { log.push_back("sleep " + num_text::real_to_text(seconds)); }
  std::string executable_path() override { return executable; }
};

TEST(BootTask, RegistrationCommandQuotesThePath) {
  // PowerShell reads two single quotes inside a single-quoted string as one. The function doubles
  // them and leaves the outer quotes to registration_command.
  EXPECT_EQ(powershell_quoted("C:\\O'Brien's\\x.exe"), "C:\\O''Brien''s\\x.exe");
  EXPECT_EQ(powershell_quoted("'; Remove-Item C:\\ -Recurse; '"), "''; Remove-Item C:\\ -Recurse; ''");
  EXPECT_EQ(registration_command("C:\\Program Files\\Corvale\\corvale.exe"),
            "$a = New-ScheduledTaskAction -Execute 'C:\\Program Files\\Corvale\\corvale.exe' -Argument 'serve'; "
            "$t = New-ScheduledTaskTrigger -AtStartup; $p = New-ScheduledTaskPrincipal -UserId 'SYSTEM' -RunLevel "
            "Highest; $s = New-ScheduledTaskSettingsSet -AllowStartIfOnBatteries -DontStopIfGoingOnBatteries "
            "-ExecutionTimeLimit 0 -MultipleInstances IgnoreNew -RestartCount 3 -RestartInterval (New-TimeSpan "
            "-Minutes 1); Register-ScheduledTask -TaskName 'Corvale' -Action $a -Trigger $t -Principal $p -Settings "
            "$s -Force | Out-Null");
  EXPECT_EQ(elevated_parameters("X"), "-NoProfile -ExecutionPolicy Bypass -Command \"X\"");
}

TEST(BootTask, PresentTaskIsStarted) {
  FakeTasks tasks;
  // A query status of 0 means the task is there, so it is run without a word to the owner.
  tasks.query_statuses = {0};
  std::ostringstream out;
  EXPECT_TRUE(service_task_runs_it(tasks, out));
  EXPECT_EQ(tasks.log, (std::vector<std::string>{"schtasks /Query /TN Corvale", "schtasks /Run /TN Corvale"}));
  EXPECT_EQ(out.str(), "");
}

TEST(BootTask, MissingTaskIsPutBackWithConsent) {
  FakeTasks tasks;
  // The first query finds the task missing. After the elevated command each poll sleeps and then
  // asks: 1, 1, 0, which makes three sleeps before the task is started.
  tasks.query_statuses = {1, 1, 1, 0};
  std::ostringstream out;
  EXPECT_TRUE(service_task_runs_it(tasks, out));
  ASSERT_GE(tasks.log.size(), 2u);
  EXPECT_EQ(tasks.log[1], "elevated powershell " + elevated_parameters(registration_command(tasks.executable)));
  EXPECT_NE(tasks.log[1].find("-Execute 'C:\\Users\\O''Brien\\Corvale\\corvale.exe'"), std::string::npos);
  EXPECT_EQ(std::count(tasks.log.begin(), tasks.log.end(), "sleep 0.5"), 3);
  EXPECT_EQ(tasks.log.back(), "schtasks /Run /TN Corvale");
  EXPECT_EQ(out.str(),
            "Corvale's background service is missing, so it cannot install\n"
            "updates. Windows will ask for permission to put it back.\n"
            "Service restored.\n");
}

TEST(BootTask, DeclinedOrNeverThere) {
  FakeTasks declined;
  declined.query_statuses = {1};
  declined.shell = 5;
  std::ostringstream out;
  EXPECT_FALSE(service_task_runs_it(declined, out));
  EXPECT_NE(
      out.str().find("Permission was declined. Corvale will still run, but it\nwill not be able to install "
                     "updates by itself. Reinstalling\nhttps://corvale.example/download puts the service back.\n"),
      std::string::npos)
      << out.str();

  FakeTasks never;
  // The shell is accepted but the task never appears, so the restore gives up after RESTORE_POLLS
  // sleeps.
  never.query_statuses = {1};
  std::ostringstream quiet;
  EXPECT_FALSE(restore_service_task(never, quiet));
  EXPECT_EQ(std::count(never.log.begin(), never.log.end(), "sleep 0.5"), RESTORE_POLLS);

  FakeTasks no_tool;
  // An empty answer means the tool did not run, which is not the same as a status saying the task
  // is missing.
  no_tool.tool_missing = true;
  EXPECT_FALSE(service_task_runs_it(no_tool, quiet));
  EXPECT_EQ(no_tool.log.size(), 1u) << "nothing is put back when the tool cannot even run";
}

class Entry : public testing::CliTest {
 protected:
  // Start keeps pointers to the fixture's members and to tasks, so these must live as long as it
  // does. The command line answers 7, a status that shows the work was handed to it in this
  // process.
  Start start(config::Platform platform, TaskHost* tasks = nullptr) {
    Start s;
    s.platform = platform;
    s.tasks = tasks;
    s.command_line = [this](const std::vector<std::string>& args) {
      commands_.push_back(args);
      return 7;
    };
    s.opener = browser_.opener();
    s.clock = &clock_;
    s.out = &out_;
    return s;
  }

  std::vector<std::vector<std::string>> commands_;
  Browser browser_{.answer_on = 1};
  testing::FakeClock clock_{ENTRY_WALL_START, 0.0, PAUSES_PASS};
  std::ostringstream out_;
};

TEST_F(Entry, AnyArgumentGoesToTheCommandLineUnchanged) {
  EXPECT_EQ(entry::main({"--frobnicate", "x"}, start(config::Platform::Linux)), 7);
  EXPECT_EQ(commands_, (std::vector<std::vector<std::string>>{{"--frobnicate", "x"}}));
  EXPECT_EQ(out_.str(), "");
}

TEST_F(Entry, ElsewhereItServesInThisProcess) {
  config::Settings settings;
  // The port from the saved settings has to show up in the printed address.
  settings.port = 8123;
  config::save(settings);
  FakeTasks tasks;
  EXPECT_EQ(entry::main({}, start(config::Platform::Linux, &tasks)), 7);
  EXPECT_EQ(commands_, (std::vector<std::vector<std::string>>{{"serve"}}));
  EXPECT_TRUE(tasks.log.empty()) << "no task tool off Windows";
  EXPECT_EQ(out_.str(), "Corvale is starting…\nIf a browser does not open, go to http://localhost:8123/\n");
}

TEST_F(Entry, OnWindowsTheTaskServes) {
  FakeTasks tasks;
  tasks.query_statuses = {0};
  // With the task serving, main sees to the browser itself: the page has been opened by the time
  // it returns 0.
  EXPECT_EQ(entry::main({}, start(config::Platform::Windows, &tasks)), 0);
  EXPECT_TRUE(commands_.empty()) << "the task serves, not this process";
  EXPECT_EQ(browser_.opened.size(), 1u);
  EXPECT_TRUE(out_.str().starts_with("Corvale is already set up to run in the background.\nOpening http://localhost:"))
      << out_.str();
}

TEST_F(Entry, OnWindowsWithoutTheTaskItServesAsTheOwner) {
  FakeTasks tasks;
  // The task is missing and the elevated shell does not start, so main falls back to serving
  // itself. The note has to be the last text printed.
  tasks.query_statuses = {1};
  tasks.shell = 0;
  EXPECT_EQ(entry::main({}, start(config::Platform::Windows, &tasks)), 7);
  EXPECT_EQ(commands_, (std::vector<std::vector<std::string>>{{"serve"}}));
  EXPECT_TRUE(out_.str().ends_with(running_as_you_note())) << out_.str();
  EXPECT_NE(running_as_you_note().find("\nNote: this copy is running as you rather than as the Corvale\n"),
            std::string::npos);
}

}  // namespace
}  // namespace corvale::entry
