// The Windows and macOS hand-offs as the texts and argument lists they build: who may sign, how
// the update script stops the program, and the owner's sentences.
#include <gtest/gtest.h>

#include "app/host/handoff_macos.h"
#include "app/host/handoff_windows.h"
#include "app/host/release.h"

namespace corvale::handoff_windows {
namespace {

// An empty string means the signature was accepted. The signer is fixed to "Corvale HQ" and the
// error output is left empty, so a case varies only the report and the exit status.
std::string verdict(const std::string& out, int status = 0) {
  try {
    judge_authenticode(out, "", status, "Corvale HQ");
    return "";
  } catch (const host::UpdateError& refused) {
    return refused.what();
  }
}

// The script is checked as text and never run, so this needs no Windows. The arguments are the
// installer, the log, whether to install very silently, and the process to wait for.
TEST(WindowsHandoff, TheUpdateScriptWaitsForItsOwnProcess) {
  const std::string script = update_script("C:\\ProgramData\\Corvale\\updates\\corvale-1.0.13-setup.exe",
                                           "C:\\ProgramData\\Corvale\\update.log", true, 4242);
  EXPECT_NE(script.find("tasklist /FI \"PID eq 4242\""), std::string::npos);
  EXPECT_NE(script.find("taskkill /F /PID 4242"), std::string::npos);
  // Stopping by image name would also hit other processes that run the same program, so both the
  // taskkill switch and the matching tasklist filter must be absent.
  EXPECT_EQ(script.find("/IM"), std::string::npos) << "never by image name";
  EXPECT_EQ(script.find("IMAGENAME"), std::string::npos);
  // Bounds the wait: once the counter reaches 90 the script leaves the loop for its force label.
  EXPECT_NE(script.find("if %TRIES% geq 90 goto force"), std::string::npos);
  // Both paths are in quotes so that spaces in them would not split the command. The installer's
  // log is the update log's path with ".inno.log" added, so the two do not write to one file.
  EXPECT_NE(script.find("\"C:\\ProgramData\\Corvale\\updates\\corvale-1.0.13-setup.exe\" /VERYSILENT /SUPPRESSMSGBOXES "
                        "/NORESTART /LOG=\"C:\\ProgramData\\Corvale\\update.log.inno.log\""),
            std::string::npos);
  EXPECT_NE(script.find("schtasks /Run /TN \"Corvale\""), std::string::npos);
  // This is the task name that register_task_command registers, so the script removes the task
  // that was set up for it. /F keeps schtasks from asking for confirmation.
  EXPECT_NE(script.find("schtasks /Delete /F /TN \"CorvaleUpdate\""), std::string::npos);
  EXPECT_NE(update_script("i.exe", "l.log", false, 1).find("\"i.exe\" /SILENT "), std::string::npos);
}

// The vendor's name must be the whole value of CN or O. "CN=Signing, O="Corvale HQ"" passes on its
// quoted O, but "Not Corvale HQ Ltd" and "Corvale HQ Impostors" merely contain the name, and an OU
// does not count. Blanks and carriage returns around a line are ignored.
TEST(WindowsHandoff, OnlyTheVendorsValidSignaturePasses) {
  struct Case {
    std::string report;
    int status;
    // Empty when the installer should be accepted. When the signature could not be read, the
    // reason is the output with its lines joined by "; ", or the exit status if there was no
    // output.
    std::string refusal;
  };
  const Case cases[] = {
      {"STATUS=Valid\nSUBJECT=CN=Corvale HQ, O=Corvale HQ, L=Springfield, C=US", 0, ""},
      {"  STATUS=Valid  \r\nSUBJECT=CN=Signing, O=\"Corvale HQ\", C=US", 0, ""},
      {"STATUS=Valid\nSUBJECT=CN=Not Corvale HQ Ltd, O=Corvale HQ Impostors", 0,
       "the downloaded installer is signed by somebody other than Corvale HQ and has not been run"},
      {"STATUS=Valid\nSUBJECT=CN=Someone, OU=Corvale HQ", 0,
       "the downloaded installer is signed by somebody other than Corvale HQ and has not been run"},
      {"STATUS=NotSigned\nSUBJECT=", 0,
       "the downloaded installer is not validly signed and has not been run (Windows reports its signature as "
       "NotSigned)"},
      {"", 1, "the downloaded installer's signature could not be read, so it has not been run (exit 1)"},
      {"boom\nsecond line", 1,
       "the downloaded installer's signature could not be read, so it has not been run (boom; second line)"},
  };
  for (const Case& c : cases) EXPECT_EQ(verdict(c.report, c.status), c.refusal) << c.report;
}

TEST(WindowsHandoff, PathsAreQuotedForPowerShell) {
  // Inside PowerShell's single quotes a quote is written twice, so O'Brien becomes O''Brien.
  // Undoubled, it would end the string early. -LiteralPath also keeps brackets in a path from
  // being read as wildcards.
  EXPECT_NE(authenticode_command("C:\\Users\\O'Brien\\setup.exe").find("-LiteralPath 'C:\\Users\\O''Brien\\setup.exe'"),
            std::string::npos);
  const std::string task = register_task_command("C:\\Data\\update.cmd", true);
  // cmd /c strips the outermost pair of quotes, which leaves the script's path still quoted by the
  // inner pair.
  EXPECT_NE(task.find("-Argument '/c \"\"C:\\Data\\update.cmd\"\"'"), std::string::npos);
  EXPECT_NE(task.find("-UserId 'SYSTEM'"), std::string::npos);
  EXPECT_NE(task.find("Register-ScheduledTask -TaskName 'CorvaleUpdate'"), std::string::npos);
  // With false the command must not mention the SYSTEM account at all.
  EXPECT_EQ(register_task_command("u.cmd", false).find("SYSTEM"), std::string::npos);
}

TEST(WindowsHandoff, SchedulingFailures) {
  // A denial gets its own sentence. Other reasons are quoted in the general one, with runs of
  // blanks and line breaks reduced to single spaces, so "  the   task\n failed " reads "the task
  // failed".
  EXPECT_TRUE(scheduling_failure("Register-ScheduledTask : Access is denied.", "corvale.example/download")
                  .starts_with("Windows would not let Corvale install this update itself."));
  EXPECT_EQ(scheduling_failure("  the   task\n failed ", "corvale.example/download"),
            "Corvale could not hand the update to Windows to install: the task failed. The installer from "
            "corvale.example/download will do the same job by hand.");
  EXPECT_NE(scheduling_failure("", "p").find("install: no reason given."), std::string::npos);
  EXPECT_NE(scheduling_failure(std::string(300, 'z'), "p").find(std::string(180, 'z') + ". The"), std::string::npos);
}

}  // namespace
}  // namespace corvale::handoff_windows

namespace corvale::handoff_macos {
namespace {

// Takes standard output and error output separately, because the tests put the assessment's lines
// in either. The expected team is fixed, and an empty result means accepted.
std::string verdict(const std::string& out, const std::string& err, int status) {
  try {
    judge_assessment(out, err, status, "CV7Q2H9K4M");
    return "";
  } catch (const host::UpdateError& refused) {
    return refused.what();
  }
}

TEST(MacHandoff, TheTeamMustBeOnTheOriginLine) {
  const std::string accepted = "/tmp/Corvale.pkg: accepted\nsource=Notarized Developer ID\n";
  EXPECT_EQ(verdict("", accepted + "origin=Developer ID Installer: Corvale HQ (CV7Q2H9K4M)\n", 0), "");
  EXPECT_EQ(verdict("/Users/x/CV7Q2H9K4M/Corvale.pkg: accepted\n",
                    "source=Notarized Developer ID\norigin=Developer ID Installer: Someone (ZZZZZZZZZZ)\n", 0),
            "the downloaded package is signed by somebody other than Corvale HQ and has not been opened")
      << "the team id in the path is not the signer";
  // The expected id is only the beginning of this one, so the id has to match in full and not as a
  // part of the text.
  EXPECT_EQ(verdict("", "origin=Developer ID Installer: Corvale HQ (CV7Q2H9K4MX)\n", 0),
            "the downloaded package is signed by somebody other than Corvale HQ and has not been opened");
  // A failing status is reported as not notarized, with the tool's lines as the reason, or "exit
  // 3" when it said nothing.
  EXPECT_EQ(verdict("", "/tmp/Corvale.pkg: rejected\nsource=no usable signature\n", 3),
            "the downloaded package is not accepted by macOS as notarized software and has not been opened "
            "(/tmp/Corvale.pkg: rejected; source=no usable signature)");
  EXPECT_EQ(verdict("", "", 3),
            "the downloaded package is not accepted by macOS as notarized software and has not been opened (exit 3)");
}

TEST(MacHandoff, OpeningFollowsWhoIsAtTheConsole) {
  const ConsoleUser owner{"olive", 501};
  EXPECT_EQ(open_command("/p.pkg", 501, owner), (std::vector<std::string>{"/usr/bin/open", "/p.pkg"}));
  EXPECT_EQ(open_command("/p.pkg", 0, std::nullopt), (std::vector<std::string>{"/usr/bin/open", "/p.pkg"}))
      << "root with nobody at the console";
  // Root cannot simply open a window in the owner's session: launchctl asuser 501 enters that
  // user's session, and sudo -u olive then drops root's rights before the package is opened.
  EXPECT_EQ(open_command("/p.pkg", 0, owner),
            (std::vector<std::string>{"/bin/launchctl", "asuser", "501", "/usr/bin/sudo", "-u", "olive",
                                      "/usr/bin/open", "/p.pkg"}));
  // Root can install with nobody at the console. Any other account has to be the console user: 501
  // matches the owner, 502 does not and counts as a service.
  EXPECT_EQ(install_capability(0, std::nullopt), "root");
  EXPECT_EQ(install_capability(501, owner), "console");
  EXPECT_EQ(install_capability(502, owner), "service");
  // The "--" ends launchctl's own options, so what follows is passed on as the job's command. The
  // target "/" is the running system's volume.
  EXPECT_EQ(submit_job_command("/p.pkg"),
            (std::vector<std::string>{"/bin/launchctl", "submit", "-l", "com.corvalehq.corvale.installupdate", "--",
                                      "/usr/sbin/installer", "-pkg", "/p.pkg", "-target", "/"}));
}

TEST(MacHandoff, FailedOpeningsPointAtTheVerifiedFile) {
  EXPECT_EQ(
      pkg_handoff_failure("LSOpenURLsWithRole() failed: Launch failed", "/u/Corvale.pkg", "corvale.example/download"),
      "The update was downloaded and checked, but macOS would not open the installer. Nothing is lost and nothing "
      "is wrong with this Mac: the file is already here, at /u/Corvale.pkg. Open it and click through, which is "
      "exactly what pressing Update would have done. If you would rather fetch it again it is on "
      "corvale.example/download. (LSOpenURLsWithRole() failed: Launch failed)");
  // The closing advice differs from the one above, but the raw reason still comes last in
  // parentheses.
  EXPECT_TRUE(pkg_handoff_failure("exit 1", "/u/Corvale.pkg", "d").ends_with("which does the same job. (exit 1)"));
}

}  // namespace
}  // namespace corvale::handoff_macos
