/*
 * Checks where the program keeps its data and how an older data folder is moved to the current
 * place. The path choice is tested first as plain functions of platform, environment and home,
 * then through the real environment. The move is tested on real folders, with an injected rename
 * that fails on a chosen name. migrate_data() returns the legacy folder when it has moved the
 * recordings, and nothing when it had no cause to move or a step failed.
 */
#include "app/settings/config_paths.h"

#include <cstdlib>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "tests/fakes/log_capture.h"
#include "tests/fakes/temp_dir.h"

namespace corvale::config {
namespace {
namespace fs = std::filesystem;

// One row of the table: the inputs of the lookup and the two paths expected from it. No value in
// legacy means there is no older folder to move from.
struct DataDirCase {
  const char* label;
  Platform platform;
  Environment environment;
  const char* home;
  const char* data_dir;
  std::optional<std::string> legacy;
};

TEST(DataDir, EveryPlatformBranch) {
  // The rows pin down the order of choice. CORVALE_DATA_DIR wins over everything and, where set,
  // also rules out a legacy folder. After it comes the platform's own variable, where there is
  // one, and last a fixed default. An empty variable counts as unset throughout.
  const std::vector<DataDirCase> cases = {
      {"linux, XDG unset", Platform::Linux, {}, "/home/ann", "/home/ann/.local/share/corvale", std::nullopt},
      {"linux, XDG empty",
       Platform::Linux,
       {{"XDG_DATA_HOME", ""}},
       "/home/ann",
       "/home/ann/.local/share/corvale",
       std::nullopt},
      {"linux, XDG set",
       Platform::Linux,
       {{"XDG_DATA_HOME", "/srv/data"}},
       "/home/ann",
       "/srv/data/corvale",
       std::nullopt},
      {"other unix", Platform::OtherUnix, {}, "/usr/home/bo", "/usr/home/bo/.local/share/corvale", std::nullopt},
      {"macos",
       Platform::MacOS,
       {{"XDG_DATA_HOME", "/ignored"}},
       "/Users/cy",
       "/Users/cy/Library/Application Support/Corvale",
       std::nullopt},
      {"windows, PROGRAMDATA unset", Platform::Windows, {}, "C:\\Users\\di", "C:\\ProgramData\\Corvale", std::nullopt},
      {"windows, PROGRAMDATA empty",
       Platform::Windows,
       {{"PROGRAMDATA", ""}, {"LOCALAPPDATA", ""}},
       "C:\\Users\\di",
       "C:\\ProgramData\\Corvale",
       std::nullopt},
      {"windows, PROGRAMDATA set, legacy",
       Platform::Windows,
       {{"PROGRAMDATA", "D:\\Data"}, {"LOCALAPPDATA", "C:\\Users\\di\\AppData\\Local"}},
       "C:\\Users\\di",
       "D:\\Data\\Corvale",
       "C:\\Users\\di\\AppData\\Local\\Corvale"},
      {"CORVALE_DATA_DIR empty is unset",
       Platform::Windows,
       {{"CORVALE_DATA_DIR", ""}, {"LOCALAPPDATA", "C:\\Local"}},
       "C:\\Users\\di",
       "C:\\ProgramData\\Corvale",
       "C:\\Local\\Corvale"},
      {"CORVALE_DATA_DIR wins",
       Platform::Linux,
       {{"CORVALE_DATA_DIR", "/var/lib/corvale"}},
       "/home/ann",
       "/var/lib/corvale",
       std::nullopt},
      {"CORVALE_DATA_DIR with ~ on linux",
       Platform::Linux,
       {{"CORVALE_DATA_DIR", "~/yard"}},
       "/home/ann/",
       "/home/ann/yard",
       std::nullopt},
      {"CORVALE_DATA_DIR ~ alone",
       Platform::MacOS,
       {{"CORVALE_DATA_DIR", "~"}},
       "/Users/cy",
       "/Users/cy",
       std::nullopt},
      {"CORVALE_DATA_DIR ~user is left alone",
       Platform::Linux,
       {{"CORVALE_DATA_DIR", "~bo/yard"}},
       "/home/ann",
       "~bo/yard",
       std::nullopt},
      {"CORVALE_DATA_DIR with ~ on windows turns the legacy move off",
       Platform::Windows,
       {{"CORVALE_DATA_DIR", "~/yard"}, {"LOCALAPPDATA", "C:\\Local"}},
       "C:\\Users\\di",
       "C:\\Users\\di/yard",
       std::nullopt},
  };
  for (const DataDirCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Compared as text, since the expected paths are exact strings. On Windows "~/yard" becomes
    // "C:\Users\di/yard", with its mixed separators kept, and a home of "/home/ann/" does not
    // produce a doubled slash.
    EXPECT_EQ(data_dir_for(c.platform, c.environment, c.home).string(), c.data_dir);
    auto legacy = legacy_data_dir_for(c.platform, c.environment);
    EXPECT_EQ(legacy ? std::optional(legacy->string()) : std::nullopt, c.legacy);
  }
}

// Sets a variable for the length of a scope and then puts back what was there. The name is kept as
// a bare pointer, so it must outlive the object; the tests pass literals. The environment belongs
// to the whole process, so overlapping use from several threads would clash.
class EnvironmentOverride {
 public:
  EnvironmentOverride(const char* name, const std::string& value) : name_(name) {
    // Copied into a string, because the setenv that follows may invalidate the pointer from
    // getenv.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~EnvironmentOverride() {
    // A variable that was unset before is removed again, not left as an empty string.
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(DataDir, RealLookupFollowsTheEnvironmentOnEveryCall) {
  testing::TempDir dir;
  {
    EnvironmentOverride chosen("CORVALE_DATA_DIR", dir.path().string());
    EXPECT_EQ(data_dir(), dir.path());
    EXPECT_EQ(config_path(), dir.path() / "config.json");
    EXPECT_EQ(database_path(), dir.path() / "corvale.db");
    EXPECT_EQ(log_path(), dir.path() / "corvale.log");
    EXPECT_FALSE(fs::exists(dir.path() / "config.json")) << "a path lookup creates nothing";
  }
  // The inner override has ended by now. Setting the variable to an empty string makes the lookup
  // pass over it and fall through to XDG_DATA_HOME, whatever the machine running the test has set.
  EnvironmentOverride unset("CORVALE_DATA_DIR", "");
  EnvironmentOverride xdg("XDG_DATA_HOME", (dir.path() / "xdg").string());
  EXPECT_EQ(data_dir(), dir.path() / "xdg" / "corvale");
  EXPECT_EQ(legacy_data_dir(), std::nullopt);
  EXPECT_EQ(migrate_legacy_data(), std::nullopt);
}

// Creates the parent folders as well, so a test builds a legacy or target tree just by naming
// files in it.
void touch(const fs::path& path, const std::string& content = "x") {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << content;
}

// A missing folder gives an empty set, just as an empty folder does; a test that must tell them
// apart asks fs::exists().
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  if (!fs::exists(dir)) return names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

// A rename that fails for one entry name and renames everything else.
RenameEntry failing_on(std::string name) {
  // The name is captured by value because the returned function outlives the parameter.
  return [name](const fs::path& from, const fs::path& to) {
    if (from.filename() == name) throw fs::filesystem_error("injected", from, to, {});
    fs::rename(from, to);
  };
}

class LegacyMove : public ::testing::Test {
 protected:
  // Neither folder exists until touch() creates something in it, so each test starts with no data
  // on either side.
  fs::path legacy() const { return dir_.path() / "legacy"; }
  fs::path target() const { return dir_.path() / "new" / "Corvale"; }

  testing::TempDir dir_;
  testing::LogCapture log_;
};

TEST_F(LegacyMove, MovesEveryItemAndKeepsWhatTheNewPlaceAlreadyHas) {
  touch(legacy() / "corvale.db", "recording");
  touch(legacy() / "corvale.db-wal", "wal");
  touch(legacy() / "config.json", "legacy settings");
  touch(legacy() / "mapcache" / "a.json");
  // The only name present on both sides. The move has to skip it without overwriting and still
  // carry the other items across.
  touch(target() / "config.json", "new settings");

  EXPECT_EQ(migrate_data(legacy(), target()), legacy());

  EXPECT_EQ(names_in(target()), (std::set<std::string>{"corvale.db", "corvale.db-wal", "config.json", "mapcache"}));
  EXPECT_TRUE(fs::exists(target() / "mapcache" / "a.json"));
  EXPECT_EQ(names_in(legacy()), std::set<std::string>{"config.json"}) << "the legacy settings stay behind";
  std::ifstream kept(target() / "config.json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "new settings");
  EXPECT_TRUE(log_.contains("moved recordings from"));
}

TEST_F(LegacyMove, NothingMovesWithoutALegacyDatabaseOrWhenBothHaveOne) {
  touch(legacy() / "config.json");
  // Settings alone do not start a move: a legacy database is required, and the target folder is
  // not even created.
  EXPECT_EQ(migrate_data(legacy(), target()), std::nullopt);
  EXPECT_FALSE(fs::exists(target()));

  // With a database on both sides neither can be taken as the one to replace, so both folders stay
  // as they are.
  touch(legacy() / "corvale.db", "old");
  touch(target() / "corvale.db", "live");
  EXPECT_EQ(migrate_data(legacy(), target()), std::nullopt);
  EXPECT_EQ(names_in(legacy()), (std::set<std::string>{"config.json", "corvale.db"}));
  EXPECT_EQ(names_in(target()), std::set<std::string>{"corvale.db"});
}

TEST_F(LegacyMove, AStrayWriteAheadLogInTheNewPlaceStopsTheMove) {
  touch(legacy() / "corvale.db");
  touch(legacy() / "corvale.db-wal");
  touch(legacy() / "alarm.mp3");
  // A -shm file with no database beside it belongs to some other database. SQLite pairs these
  // companions with a database by name, so a database moved in next to it would be matched with
  // the wrong file.
  touch(target() / "corvale.db-shm", "stray");

  EXPECT_EQ(migrate_data(legacy(), target()), std::nullopt);
  EXPECT_EQ(names_in(legacy()), (std::set<std::string>{"corvale.db", "corvale.db-wal", "alarm.mp3"}));
  EXPECT_EQ(names_in(target()), std::set<std::string>{"corvale.db-shm"});
  EXPECT_TRUE(log_.contains("could not move recordings from")) << log_.text();
}

TEST_F(LegacyMove, TheDatabaseAndItsCompanionsMoveTogetherOrNotAtAll) {
  touch(legacy() / "corvale.db");
  touch(legacy() / "corvale.db-wal");
  touch(legacy() / "corvale.db-shm");
  touch(legacy() / "origin.json");
  // The rename fails on one companion. Whatever part of the trio had already moved must be back in
  // the legacy folder afterwards, because a database parted from its write-ahead log can lose its
  // latest commits.
  EXPECT_EQ(migrate_data(legacy(), target(), failing_on("corvale.db-shm")), std::nullopt);

  EXPECT_EQ(names_in(legacy()),
            (std::set<std::string>{"corvale.db", "corvale.db-wal", "corvale.db-shm", "origin.json"}));
  // Passes whether the target folder was left empty or never made.
  EXPECT_TRUE(names_in(target()).empty());
  EXPECT_TRUE(log_.contains("could not move recordings from")) << log_.text();
}

TEST_F(LegacyMove, AFailureAfterTheDatabaseLeavesWhatMovedWhereItWent) {
  touch(legacy() / "corvale.db");
  touch(legacy() / "origin.json");
  touch(legacy() / "yardframe.json");
  // Once the database has moved, a later failure is not rolled back. The result is still empty, so
  // a caller cannot read it as proof that nothing moved.
  EXPECT_EQ(migrate_data(legacy(), target(), failing_on("yardframe.json")), std::nullopt);
  EXPECT_TRUE(fs::exists(target() / "corvale.db"));
  EXPECT_TRUE(fs::exists(legacy() / "yardframe.json"));
}

}  // namespace
}  // namespace corvale::config
