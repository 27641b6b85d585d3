// The `service` command as a shell runs it, against a fake systemctl first on PATH (this
// machine's own services are never asked).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "app/base/subprocess.h"
#include "tests/fakes/temp_dir.h"

namespace corvale::cli {
namespace {

namespace fs = std::filesystem;

class ServiceCommand : public ::testing::Test {
 protected:
  // The script appends its arguments to the calls file and then runs body, which decides the
  // output and exit status. A call that matches no case falls through to the exit at the end of
  // body.
  void fake_systemctl(const std::string& body) {
    fs::path tool = dir_.path() / "bin" / "systemctl";
    fs::create_directories(tool.parent_path());
    std::ofstream(tool) << "#!/bin/sh\necho \"$*\" >> " << (dir_.path() / "calls").string() << "\n" << body;
    // Without the execute bit, the search along PATH would pass over the script.
    fs::permissions(tool, fs::perms::owner_all);
  }

  subprocess::Result service(const std::string& action) {
    // PATH is searched from the left, so the fake is found before a real systemctl, and the rest
    // of PATH remains for other tools.
    std::string path = (dir_.path() / "bin").string() + ":" + std::getenv("PATH");
    return subprocess::run({CORVALE_PROGRAM, "service", action}, 30.0,
                           {.environment = {{"PATH", path}, {"CORVALE_DATA_DIR", (dir_.path() / "data").string()}}});
  }

  testing::TempDir dir_;
};

TEST_F(ServiceCommand, StatusPrintsTheAnswerAndTheBootNote) {
  // The system-wide unit is missing and the personal one is there, so the answer must come from
  // --user and the note must speak of logging in.
  fake_systemctl(
      "case \"$*\" in\n"
      "  'cat corvale.service') exit 1 ;;\n"
      "  '--user cat corvale.service') exit 0 ;;\n"
      "  '--user is-active corvale.service') echo active; exit 0 ;;\n"
      "esac\nexit 5\n");
  subprocess::Result result = service("status");
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(result.out,
            "active\n\nCorvale starts when you LOG IN, as a personal systemd service. After a power cut it will not "
            "be running until somebody signs in to this machine.\n");
}

TEST_F(ServiceCommand, ARefusedRestartPassesItsStatusOn) {
  // The plain "cat" matches no case and ends with 1, which leads the program to the personal unit;
  // its restart then fails with 5.
  fake_systemctl(
      "case \"$*\" in\n"
      "  '--user cat corvale.service') exit 0 ;;\n"
      "  '--user restart corvale.service') echo 'Failed to restart corvale.service: Unit not found.' >&2; exit 5 ;;\n"
      "esac\nexit 1\n");
  subprocess::Result result = service("restart");
  EXPECT_EQ(result.status, 5) << result.out << result.err;
  EXPECT_TRUE(
      result.out.starts_with("systemctl --user restart corvale.service failed: Failed to restart "
                             "corvale.service: Unit not found.\n\n"))
      << result.out;
}

}  // namespace
}  // namespace corvale::cli
