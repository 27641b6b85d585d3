#include "app/host/hardening.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "tests/fakes/log_capture.h"
#include "tests/fakes/temp_dir.h"

namespace corvale::hardening {
namespace {

namespace fs = std::filesystem;

// The mask drops the file type and keeps the permission bits along with setuid, setgid and sticky.
// If stat fails, the test is marked failed and the zeroed struct gives mode 0.
mode_t mode_of(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

class HardeningTest : public ::testing::Test {
 protected:
  // The modes are set with chmod after creation, because the umask would otherwise trim them.
  void SetUp() override {
    fs::create_directories(dir_.path() / "tls");
    for (const char* name :
         {"config.json", "corvale.db", "corvale.db-wal", "tls/cert.pem", "tls/key.key", "notes.txt"}) {
      std::ofstream(dir_.path() / name) << "x";
      ::chmod((dir_.path() / name).c_str(), 0666);
    }
    ::chmod(dir_.path().c_str(), 0777);
  }

  // Starts from this machine's real chmod and pins the platform, so the same modes are expected
  // wherever the tests run.
  Options options(bool shared) {
    Options options = this_machine();
    options.platform = config::Platform::Linux;
    options.shared = shared;
    return options;
  }

  testing::TempDir dir_;
};

TEST_F(HardeningTest, SetsTheModesOfEachModeAndLeavesOtherFilesAlone) {
  struct Case {
    bool shared;
    mode_t dir, config, db, key;
    std::string message;
  };
  // Sharing opens the directory and the recording to the group, 0750 and 0640. The configuration
  // and the TLS files stay at 0600 either way.
  const std::vector<Case> cases = {
      {false, 0700, 0600, 0600, 0600, "locked to the account Corvale runs as"},
      {true, 0750, 0600, 0640, 0600,
       "locked to the account Corvale runs as; the recording is readable by its group so the owner can open it"},
  };
  // Both cases use the same directory, so the second also shows modes being widened again, from
  // 0700 to 0750 and from 0600 to 0640.
  for (const Case& c : cases) {
    auto [ok, message] = secure_directory(dir_.path(), options(c.shared));
    EXPECT_TRUE(ok);
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(mode_of(dir_.path()), c.dir) << "shared " << c.shared;
    EXPECT_EQ(mode_of(dir_.path() / "config.json"), c.config);
    EXPECT_EQ(mode_of(dir_.path() / "corvale.db"), c.db);
    // SQLite's write-ahead log holds recent database content, so a looser mode here would expose
    // the recording.
    EXPECT_EQ(mode_of(dir_.path() / "corvale.db-wal"), c.db);
    EXPECT_EQ(mode_of(dir_.path() / "tls/cert.pem"), c.key);
    EXPECT_EQ(mode_of(dir_.path() / "tls/key.key"), c.key);
    EXPECT_EQ(mode_of(dir_.path() / "notes.txt"), 0666u);
  }
}

TEST_F(HardeningTest, AFileThatKeepsItsModeIsListedAndLogged) {
  testing::LogCapture logs;
  Options refusing = options(false);
  // As chmod answers for a recording that belongs to another account.
  refusing.chmod = [real = refusing.chmod](const fs::path& path, mode_t mode) {
    // Refuses one file and passes the rest to the real chmod, which was copied into the lambda
    // before the member was overwritten. Calling the member itself would recurse.
    if (path.filename() == "corvale.db") return std::make_error_code(std::errc::operation_not_permitted);
    return real(path, mode);
  };
  auto [ok, message] = secure_directory(dir_.path(), refusing);
  // A file that keeps its mode does not fail the call once the directory is locked. It is named in
  // the message instead, and the other files are still done.
  EXPECT_TRUE(ok);
  EXPECT_EQ(message, "directory locked; these kept their old mode: corvale.db (Operation not permitted)");
  EXPECT_TRUE(logs.contains("corvale.db kept its old mode: Operation not permitted")) << logs.text();
  EXPECT_EQ(mode_of(dir_.path() / "config.json"), 0600u);
}

TEST_F(HardeningTest, RefusalsOfTheDirectoryItself) {
  fs::path file = dir_.path() / "notes.txt";
  EXPECT_EQ(secure_directory(file, options(false)), std::make_pair(false, file.string() + " is not a directory"));

  Options refusing = options(false);
  // Refuses the directory too, and that does fail the call.
  refusing.chmod = [](const fs::path&, mode_t) { return std::make_error_code(std::errc::read_only_file_system); };
  EXPECT_EQ(secure_directory(dir_.path(), refusing),
            std::make_pair(false, std::string("could not set the directory mode: Read-only file system")));
}

TEST_F(HardeningTest, WindowsRunsTheIcaclsPlanAndReportsItsRefusal) {
  std::vector<Command> ran;
  Options windows = options(false);
  windows.platform = config::Platform::Windows;
  windows.run = [&ran](const Command& command, double) {
    ran.push_back(command);
    // The command is recorded first, so the size already counts this call: the first two succeed
    // and the third exits with 5.
    return subprocess::Result{ran.size() == 3 ? 5 : 0, "", ran.size() == 3 ? "Access is denied.\r\n" : ""};
  };
  EXPECT_EQ(secure_directory(dir_.path(), windows),
            std::make_pair(false, std::string("icacls refused: Access is denied.")));
  EXPECT_EQ(ran, windows_plan(dir_.path()));
  ASSERT_EQ(ran.size(), 3u);
  // Removes the inherited permissions, which would otherwise still apply beside the ones the plan
  // grants.
  EXPECT_EQ(ran[0], (Command{"icacls", dir_.path().string(), "/inheritance:r"}));

  // The return type is spelled out because a body that only throws would be deduced as void.
  windows.run = [](const Command&, double) -> subprocess::Result {
    throw subprocess::NotFound("icacls was not found");
  };
  EXPECT_EQ(secure_directory(dir_.path(), windows),
            std::make_pair(false, std::string("could not run icacls: icacls was not found")));
  windows.run = [](const Command&, double) { return subprocess::Result{}; };
  EXPECT_EQ(secure_directory(dir_.path(), windows),
            std::make_pair(true, std::string("locked to SYSTEM and Administrators")));
}

TEST_F(HardeningTest, ReportsTheModeItFinds) {
  ::chmod(dir_.path().c_str(), 0750);
  // 0750 gives the group access but others none, so it is shared and not open. With 0704 others
  // can read, which makes it open.
  EXPECT_EQ(
      check(dir_.path(), config::Platform::Linux),
      (Json{{"platform", "linux"}, {"known", true}, {"mode", "0o750"}, {"open", false}, {"sharedWithGroup", true}}));
  ::chmod(dir_.path().c_str(), 0704);
  EXPECT_EQ(check(dir_.path(), config::Platform::Linux)["open"], true);
  EXPECT_EQ(check(dir_.path() / "missing", config::Platform::Linux)["reason"], "no data directory yet");
  EXPECT_EQ(check(dir_.path(), config::Platform::Windows),
            (Json{{"platform", "win32"}, {"known", false}, {"reason", "Windows permissions are not read back yet"}}));
}

}  // namespace
}  // namespace corvale::hardening
