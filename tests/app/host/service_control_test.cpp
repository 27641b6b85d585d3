/*
 * Checks how the program's background service is started, stopped, queried and set to start at
 * boot on Linux, Windows and macOS. The first tests cover functions that parse tool output or
 * build command lines from a Where, with nothing run. The later ones hand the same logic a
 * ScriptedMachine, which maps a command line to an exit status, output and error text, and records
 * what was run, detached and printed. On Linux a scope probe comes first, so those scripts answer
 * "systemctl cat" before the command under test.
 */
#include "app/host/service_control.h"

#include <gtest/gtest.h>

#include <map>

#include "tests/fakes/scripted_machine.h"

namespace corvale::service_control {
namespace {

using config::Platform;
using testing::ScriptedMachine;

// The line break and indent between the key and its value are deliberate input: the reader has to
// step over white space to reach the boolean.
constexpr std::string_view PLIST_TRUE =
    "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict>\n  <key>Label</key><string>com.corvalehq.corvale</string>\n"
    "  <key>RunAtLoad</key>\n  <true/>\n</dict></plist>\n";

TEST(ServiceControlTest, ReadsTheStartAtBootAnswerOfEachPlatform) {
  struct Case {
    Platform platform;
    std::string output;
    std::optional<bool> expected;
  };
  // An empty optional means the output does not settle the question, which differs from false.
  // Linux words are trimmed and compared without case, so "  Static " reads as true. The macOS
  // listing is of disabled services, so "=> true" means disabled and gives false. A listing that
  // leaves the label out gives true, but wholly empty output gives no answer.
  const std::vector<Case> cases = {
      {Platform::Linux, "enabled\n", true},
      {Platform::Linux, "  Static \n", true},
      {Platform::Linux, "alias\n", true},
      {Platform::Linux, "masked-runtime\n", false},
      {Platform::Linux, "disabled\n", false},
      {Platform::Linux, "indirect\n", std::nullopt},
      {Platform::Linux, "\n", std::nullopt},
      {Platform::Windows, "Folder: \\\nTaskName: \\Corvale\nScheduled Task State:   Enabled\n", true},
      {Platform::Windows, "SCHEDULED TASK STATE: disabled\n", false},
      {Platform::Windows, "TaskName: \\Corvale\nStatus: Ready\n", std::nullopt},
      {Platform::MacOS, "disabled services = {\n\t\"com.apple.other\" => disabled\n}\n", true},
      {Platform::MacOS, "disabled services = {\n\t\"com.corvalehq.corvale\" => disabled\n}\n", false},
      {Platform::MacOS, "\t\"com.corvalehq.corvale\" => true\n", false},
      {Platform::MacOS, "\t\"com.corvalehq.corvale\" => enabled\n", true},
      {Platform::MacOS, "\t\"com.corvalehq.corvale\" => false\n", true},
      {Platform::MacOS, "\t\"com.corvalehq.corvale\" => maybe\n", std::nullopt},
      {Platform::MacOS, "", std::nullopt},
      {Platform::OtherUnix, "enabled\n", std::nullopt},
  };
  for (const Case& c : cases) {
    // The raw output goes into the failure message because several rows share a platform and would
    // otherwise look alike.
    EXPECT_EQ(reads_enabled(c.output, c.platform), c.expected) << platform_name(c.platform) << ": " << c.output;
  }
}

TEST(ServiceControlTest, ReadsABooleanKeyOfAPlist) {
  EXPECT_EQ(plist_bool(PLIST_TRUE, "RunAtLoad"), true);
  EXPECT_EQ(plist_bool("<plist><dict><key>RunAtLoad</key><false/></dict></plist>", "RunAtLoad"), false);
  // The text yes is not a boolean, a missing key says nothing, a binary plist is not read.
  EXPECT_EQ(plist_bool("<plist><dict><key>RunAtLoad</key><string>yes</string></dict></plist>", "RunAtLoad"),
            std::nullopt);
  // The true here belongs to another key, so a reader that took the first boolean in the document
  // would answer wrongly.
  EXPECT_EQ(plist_bool("<plist><dict><key>KeepAlive</key><true/></dict></plist>", "RunAtLoad"), std::nullopt);
  // The key's name does occur in these bytes, so finding it is not enough for an answer. The
  // escape ends at the R, which is not a hexadecimal digit.
  EXPECT_EQ(plist_bool("bplist00\x01RunAtLoad", "RunAtLoad"), std::nullopt);
}

TEST(ServiceControlTest, PlansPutUserScopeRightAfterSystemctl) {
  const Where user{.platform = Platform::Linux, .scope = Scope::User};
  // Scope is left at its default, which gives the system-wide commands without "--user".
  const Where system{.platform = Platform::Linux};
  EXPECT_EQ(plan("restart", user), (Plan{{"systemctl", "--user", "restart", "corvale.service"}}));
  // The action name is not passed straight through: "status" becomes systemctl's "is-active",
  // while "restart" and "stop" keep their own names.
  EXPECT_EQ(plan("status", user), (Plan{{"systemctl", "--user", "is-active", "corvale.service"}}));
  EXPECT_EQ(plan("stop", system), (Plan{{"systemctl", "stop", "corvale.service"}}));
  EXPECT_EQ(autostart_plan(true, user), (Plan{{"systemctl", "--user", "enable", "corvale.service"}}));
  EXPECT_EQ(autostart_plan(false, system), (Plan{{"systemctl", "disable", "corvale.service"}}));
  EXPECT_EQ(autostart_state_plan(user), (Plan{{"systemctl", "--user", "is-enabled", "corvale.service"}}));
  // This is a single command whose last argument is shell text, so the sleep and the restart run
  // one after the other in the same detached shell.
  EXPECT_EQ(delayed_restart(user), (Command{"sh", "-c", "sleep 3; systemctl --user restart corvale.service"}));
}

TEST(ServiceControlTest, PlansOfWindowsAndMacOS) {
  const Where windows{.platform = Platform::Windows};
  // The uid and home directory shape an agent's commands: 501 gives the domain "gui/501", and the
  // home gives the plist path. A daemon lives in the "system" domain and under /Library, so it
  // needs neither.
  const Where agent{.platform = Platform::MacOS, .uid = 501, .home = "/Users/owner"};
  const Where daemon{.platform = Platform::MacOS, .mac_daemon = true};
  EXPECT_EQ(plan("start", windows), (Plan{{"schtasks", "/Run", "/TN", "Corvale"}}));
  EXPECT_EQ(plan("stop", windows), (Plan{{"schtasks", "/End", "/TN", "Corvale"}}));
  EXPECT_EQ(plan("status", windows), (Plan{{"schtasks", "/Query", "/TN", "Corvale", "/V", "/FO", "LIST"}}));
  EXPECT_EQ(autostart_plan(false, windows), (Plan{{"schtasks", "/Change", "/TN", "Corvale", "/DISABLE"}}));
  EXPECT_EQ(plan("restart", agent), (Plan{{"launchctl", "kickstart", "-k", "gui/501/com.corvalehq.corvale"}}));
  EXPECT_EQ(plan("stop", daemon), (Plan{{"launchctl", "kill", "SIGTERM", "system/com.corvalehq.corvale"}}));
  EXPECT_EQ(autostart_state_plan(agent), (Plan{{"launchctl", "print-disabled", "gui/501"}}));
  // The plan holds two ways to load the same plist, the newer "bootstrap" first and the older
  // "load -w" after it. Enabling relies on the second when the first fails.
  EXPECT_EQ(
      mac_bootstrap_plan(agent),
      (Plan{{"launchctl", "bootstrap", "gui/501", "/Users/owner/Library/LaunchAgents/com.corvalehq.corvale.plist"},
            {"launchctl", "load", "-w", "/Users/owner/Library/LaunchAgents/com.corvalehq.corvale.plist"}}));
  EXPECT_EQ(mac_plist_path(daemon), "/Library/LaunchDaemons/com.corvalehq.corvale.plist");
  // An unsupported platform yields an empty plan, whereas an unknown action throws. Callers have
  // to handle the two separately.
  EXPECT_TRUE(plan("start", Where{}).empty());
  try {
    plan("reload", windows);
    // Reached when plan returns instead of throwing; without it a missing exception would let the
    // test pass.
    ADD_FAILURE() << "an unknown action was planned";
  } catch (const UnknownAction& failure) {
    EXPECT_STREQ(failure.what(), "unknown action 'reload'");
  }
}

TEST(ServiceControlTest, WindowsRestartWaitsOnTheProcessIdAndNeverStartsASecondCopy) {
  Command helper = windows_restart_helper(4242);
  ASSERT_EQ(helper.size(), 6u);
  // The first five arguments are fixed, and the whole script travels as the sixth, which is why
  // the checks below search inside one string.
  EXPECT_EQ(Command(helper.begin(), helper.begin() + 5),
            (Command{"powershell", "-NoProfile", "-ExecutionPolicy", "Bypass", "-Command"}));
  const std::string& script = helper.back();
  // The space after the number matters: without it a script waiting on process 42420 would match
  // too.
  EXPECT_NE(script.find("Get-Process -Id 4242 "), std::string::npos) << script;
  // Waiting by name could hold the helper up on some other process of the same name, so the script
  // has to go by id alone.
  EXPECT_EQ(script.find("-Name"), std::string::npos) << script;
  // The wait is a counted loop of at most 120 passes, so a process that does not end cannot keep
  // the helper waiting forever.
  EXPECT_NE(script.find("$i -lt 120;"), std::string::npos) << script;
  // Still alive after the wait: out with status 1 before the task is run.
  std::size_t gives_up = script.find("{ exit 1 }");
  std::size_t starts = script.find("& 'schtasks' '/Run' '/TN' 'Corvale'");
  // Both positions are checked before they are compared. npos is the largest size_t, so a missing
  // start command would otherwise satisfy the less-than test below.
  ASSERT_NE(gives_up, std::string::npos);
  ASSERT_NE(starts, std::string::npos);
  EXPECT_LT(gives_up, starts);
}

TEST(ServiceControlTest, BootNotesAndRootNeeds) {
  const Where user{.platform = Platform::Linux, .scope = Scope::User};
  const Where system{.platform = Platform::Linux};
  const Where daemon{.platform = Platform::MacOS, .mac_daemon = true};
  const Where agent{.platform = Platform::MacOS};
  EXPECT_EQ(boot_note(system),
            "Corvale starts with the machine, before anyone logs in, as the systemd service corvale.service.");
  EXPECT_TRUE(boot_note(user).starts_with("Corvale starts when you LOG IN, as a personal systemd service."));
  EXPECT_TRUE(boot_note(agent).ends_with("until somebody signs in to this Mac."));
  EXPECT_EQ(boot_note(Where{}), "This system has no automatic start that Corvale knows about.");
  // Root is needed when an action changes a system-wide service: a Linux system unit or a macOS
  // daemon. Asking for status, a personal unit, a login agent and the Windows task do without it.
  EXPECT_TRUE(needs_root("stop", system));
  EXPECT_FALSE(needs_root("status", system));
  EXPECT_FALSE(needs_root("restart", user));
  EXPECT_TRUE(needs_root("restart", daemon));
  EXPECT_FALSE(needs_root("restart", agent));
  EXPECT_FALSE(needs_root("stop", Where{.platform = Platform::Windows}));
  // The Windows helper waits for the running process id to disappear before it starts the task, so
  // the caller must exit. On Linux systemctl stops the old process itself.
  EXPECT_TRUE(restart_requires_exit(Platform::Windows));
  EXPECT_FALSE(restart_requires_exit(Platform::Linux));
}

TEST(ServiceControlTest, LinuxScopeFollowsTheProbes) {
  ScriptedMachine system(Platform::Linux);
  // Status 0 from the system-wide probe settles the scope, so no answer is scripted for the
  // personal one.
  system.answer("systemctl cat corvale.service", 0);
  EXPECT_EQ(linux_scope(system.machine), Scope::System);

  ScriptedMachine user(Platform::Linux);
  user.answer("systemctl cat corvale.service", 1);
  user.answer("systemctl --user cat corvale.service", 0);
  EXPECT_EQ(linux_scope(user.machine), Scope::User);

  ScriptedMachine neither(Platform::Linux);
  neither.answer("systemctl cat corvale.service", 1);
  neither.answer("systemctl --user cat corvale.service", -1);  // times out
  // With no unit found in either place the answer falls back to the system scope. A probe that
  // times out counts the same as one that fails.
  EXPECT_EQ(linux_scope(neither.machine), Scope::System);
}

TEST(ServiceControlTest, StopOnASystemInstallAsksForRootAndRunsNothing) {
  ScriptedMachine owner(Platform::Linux);
  owner.answer("systemctl cat corvale.service", 0);
  // The stop is scripted to succeed, so the refusal can come from the rights check alone. The list
  // of commands run then shows that just the scope probe was carried out.
  owner.answer("systemctl stop corvale.service", 0);
  EXPECT_EQ(owner.run_action("stop"), 1);
  EXPECT_EQ(owner.printed, "This needs administrator rights. Try:\n    sudo corvale service stop\n");
  EXPECT_EQ(owner.ran, (std::vector<std::string>{"systemctl cat corvale.service"}));

  // Status needs no rights and always answers 0 once the command ran.
  owner.answer("systemctl is-active corvale.service", 3, "inactive\n");
  // systemctl exits with 3 for an inactive unit. That is a valid answer to a status question, so
  // the action itself still returns 0.
  EXPECT_EQ(owner.run_action("status"), 0);
  // The comparison covers the whole text and the earlier sudo hint is absent, so printed holds the
  // output of the latest action. The boot note follows the command's output after a blank line.
  EXPECT_EQ(owner.printed, "inactive\n\n" + boot_note(Where{.platform = Platform::Linux}) + "\n");
}

TEST(ServiceControlTest, RunReportsFailuresAndTheHighestStatus) {
  ScriptedMachine user(Platform::Linux);
  user.answer("systemctl cat corvale.service", 1);
  user.answer("systemctl --user cat corvale.service", 0);
  user.answer("systemctl --user restart corvale.service", 0);
  EXPECT_EQ(user.run_action("restart"), 0);
  EXPECT_NE(user.printed.find("Corvale has been asked to start. Give it a few seconds, then open its page again.\n\n"),
            std::string::npos)
      << user.printed;

  user.answer("systemctl --user start corvale.service", 5, "", "Unit corvale.service is masked.\n");
  // The command's own exit status is passed on as the action's result, and its error text goes
  // into the message ahead of the boot note.
  EXPECT_EQ(user.run_action("start"), 5);
  EXPECT_TRUE(
      user.printed.starts_with("systemctl --user start corvale.service failed: Unit corvale.service is "
                               "masked.\n\nCorvale starts when you LOG IN"))
      << user.printed;

  // The second argument makes this machine run as root, which gets "stop" past the rights check
  // and on to the command itself.
  ScriptedMachine root(Platform::Linux, true);
  root.answer("systemctl cat corvale.service", 0);  // systemctl itself is found; `stop` is not scripted
  EXPECT_EQ(root.run_action("stop"), 2);
  EXPECT_EQ(root.printed, "Could not find systemctl on this machine.\n");

  // A command that cannot be found and one that does not finish both return 2, so the printed text
  // is what tells them apart.
  root.answer("systemctl stop corvale.service", -1);
  EXPECT_EQ(root.run_action("stop"), 2);
  EXPECT_EQ(root.printed, "Could not run systemctl stop corvale.service: systemctl did not finish\n");

  ScriptedMachine other(Platform::OtherUnix);
  EXPECT_EQ(other.run_action("status"), 2);
  EXPECT_EQ(other.printed, "Corvale does not know how to control a service on this system.\n");
}

TEST(ServiceControlTest, StartAtBootOnLinuxAndWindows) {
  ScriptedMachine linux_box(Platform::Linux);
  linux_box.answer("systemctl cat corvale.service", 0);
  // "is-enabled" exits with 1 for a disabled unit, so the state has to be read from the output.
  // Treating the status as a failure would give no answer instead of false.
  linux_box.answer("systemctl is-enabled corvale.service", 1, "disabled\n");
  EXPECT_EQ(autostart_enabled(linux_box.machine), false);
  // The error text loses its line break before it is placed in the middle of the sentence shown to
  // the user.
  linux_box.answer("systemctl enable corvale.service", 1, "", "Access denied\n");
  Outcome refused = set_autostart(true, linux_box.machine);
  EXPECT_FALSE(refused.done);
  EXPECT_EQ(refused.message,
            "Could not change it: Access denied. This usually needs administrator rights, so it may have to be "
            "changed from an administrator account.");
  // No stop command is scripted, and the message says the service keeps running: turning off the
  // start at boot leaves the current process alone.
  linux_box.answer("systemctl disable corvale.service", 0);
  Outcome off = set_autostart(false, linux_box.machine);
  EXPECT_TRUE(off.done);
  EXPECT_EQ(off.message, "Corvale will not start automatically. It keeps running now.");

  ScriptedMachine windows(Platform::Windows);
  // An empty script stands for a machine without the tool. Reading the state then gives no answer,
  // while changing it reports the missing tool by name.
  EXPECT_EQ(autostart_enabled(windows.machine), std::nullopt);  // schtasks missing
  Outcome missing = set_autostart(true, windows.machine);
  EXPECT_EQ(missing.message, "Could not run schtasks: schtasks was not found");
  ScriptedMachine other(Platform::OtherUnix);
  EXPECT_EQ(set_autostart(true, other.machine).message, "Corvale cannot change this on this system.");
}

TEST(ServiceControlTest, MacStartAtBootNeedsBothHalves) {
  const std::string agent_plist = "/Users/owner/Library/LaunchAgents/com.corvalehq.corvale.plist";
  const std::string listing = "launchctl print-disabled gui/501";
  struct Case {
    std::optional<std::string> plist;
    std::optional<std::string> disabled_list;  // absent: launchctl cannot run
    std::optional<bool> expected;
  };
  const std::string off_plist = "<plist><dict><key>RunAtLoad</key><false/></dict></plist>";
  const std::string yes_plist = "<plist><dict><key>RunAtLoad</key><string>yes</string></dict></plist>";
  // A false from either half wins: the good plist with a disabled label gives false, as does
  // RunAtLoad false with an empty list. Otherwise one true is enough, so the "yes" plist, which
  // says nothing, still gives true beside an empty list. When both halves are silent the result is
  // empty.
  const std::vector<Case> cases = {
      {std::string(PLIST_TRUE), "disabled services = {\n}\n", true},
      {off_plist, "disabled services = {\n}\n", false},
      {std::string(PLIST_TRUE), "\t\"com.corvalehq.corvale\" => disabled\n", false},
      {std::string(PLIST_TRUE), std::nullopt, true},
      {yes_plist, std::nullopt, std::nullopt},
      {yes_plist, "disabled services = {\n}\n", true},
      {std::nullopt, "", std::nullopt},
  };
  for (const Case& c : cases) {
    ScriptedMachine mac(Platform::MacOS);
    // An absent plist is left out of the file map rather than stored as empty text, so the code
    // meets a missing file. The listing below is left unscripted in the same way.
    if (c.plist) mac.files[agent_plist] = *c.plist;
    if (c.disabled_list) mac.answer(listing, 0, *c.disabled_list);
    EXPECT_EQ(autostart_enabled(mac.machine), c.expected)
        << c.plist.value_or("(no plist)") << " / " << c.disabled_list.value_or("(no launchctl)");
  }
}

TEST(ServiceControlTest, MacEnableBootstrapsAnUnloadedAgentAndPassesOverItsFailures) {
  ScriptedMachine mac(Platform::MacOS);
  // This status is what sends the enable on to the bootstrap plan; the two plist commands are
  // scripted for that path.
  mac.answer("launchctl print gui/501/com.corvalehq.corvale", 113);  // not loaded
  mac.answer("launchctl enable gui/501/com.corvalehq.corvale", 0);
  const std::string plist = "/Users/owner/Library/LaunchAgents/com.corvalehq.corvale.plist";
  // The failure is scripted with error text, yet the outcome below is still done, because the plan
  // carries on to "load -w".
  mac.answer("launchctl bootstrap gui/501 " + plist, 5, "", "Bootstrap failed: 5: Input/output error\n");
  mac.answer("launchctl load -w " + plist, 0);
  Outcome on = set_autostart(true, mac.machine);
  EXPECT_TRUE(on.done) << on.message;
  EXPECT_EQ(on.message, "Corvale will start automatically.");
  // The last command run shows that the failed bootstrap did not end the plan early.
  EXPECT_EQ(mac.ran.back(), "launchctl load -w " + plist);
}

TEST(ServiceControlTest, DetachedRestartPerPlatform) {
  ScriptedMachine user(Platform::Linux);
  user.answer("systemctl cat corvale.service", 1);
  user.answer("systemctl --user cat corvale.service", 0);
  Outcome linux_restart = restart_detached(user.machine);
  EXPECT_TRUE(linux_restart.done);
  EXPECT_EQ(linux_restart.message,
            "Corvale is restarting. This page will stop responding for a few seconds, then reload it.");
  // The helper is started detached because it has to outlive the process that it restarts.
  EXPECT_EQ(user.detached, (std::vector<Command>{{"sh", "-c", "sleep 3; systemctl --user restart corvale.service"}}));

  ScriptedMachine windows(Platform::Windows);
  EXPECT_TRUE(restart_detached(windows.machine).done);
  // 4242 is the process id the scripted machine reports, so the helper waits for the very process
  // that launched it.
  EXPECT_EQ(windows.detached, (std::vector<Command>{windows_restart_helper(4242)}));

  // The same machine is used again with the launch made to fail, which must come back as an
  // outcome with a message and not as an exception.
  windows.detach_fails = true;
  Outcome failed = restart_detached(windows.machine);
  EXPECT_FALSE(failed.done);
  EXPECT_EQ(failed.message, "Could not ask the system to restart Corvale: no resources");

  ScriptedMachine other(Platform::OtherUnix);
  EXPECT_EQ(restart_detached(other.machine).message, "Corvale cannot restart itself on this system.");
}

}  // namespace
}  // namespace corvale::service_control
