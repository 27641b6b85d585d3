/*
 * Exercises load(), save() and ensure_install_id() against real files in a temporary folder,
 * checking what reaches the disk and what is logged. The common path is to write a file by hand,
 * load it into a Settings record, alter the record and save it back. A record remembers whether it
 * came from an unreadable file, and save() uses that along with what is already on disk to decide
 * whether to write, merge or refuse. A refusal shows in the log and in unchanged bytes, not as an
 * exception; only a failing write throws.
 */
#include "app/settings/config_file.h"

#include <sys/stat.h>
#include <fstream>

#include <gtest/gtest.h>

#include "app/base/errors.h"
#include "app/base/json_text.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/log_capture.h"
#include "tests/fakes/temp_dir.h"

namespace corvale::config {
namespace {
namespace fs = std::filesystem;

// Binary mode keeps every byte, which the byte-identical checks depend on. A file that cannot be
// opened reads as an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, const std::string& content) { std::ofstream(path, std::ios::binary) << content; }

// Returns only the permission bits, without the file type. If stat fails, the expectation is
// recorded and the zeroed struct gives mode 0.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

Json read_json(const fs::path& path) { return json_text::parse(read_file(path)); }

// A settings document on disk with `count` populated values.
Json populated_document(int count) {
  // retention_policy counts as the first value, so the loop adds count - 1 texts. There are 19
  // texts, which makes 20 the largest count this can take; a larger one would read past the array.
  Json document = Json::object();
  document["retention_policy"] = 2;
  const char* texts[] = {"bind",          "units",          "telemetry_url",      "alarm_sound_url",
                         "aerial_source", "yarbo_email",    "yarbo_user_id",      "ha_host",
                         "ha_username",   "weather_source", "weather_station_id", "last_version",
                         "admin_user",    "ntfy_topic",     "smtp_host",          "smtp_username",
                         "smtp_to",       "smtp_helo",      "update_manifest_url"};
  for (int i = 0; i + 1 < count; ++i) document[texts[i]] = "value-" + std::to_string(i);
  return document;
}

class SettingsFile : public ::testing::Test {
 protected:
  fs::path path() const { return dir_.path() / "config.json"; }
  SaveOptions at() const { return SaveOptions{.path = path()}; }
  LoadOptions load_options() { return LoadOptions{.path = path(), .clock = &clock_}; }

  testing::TempDir dir_;
  testing::LogCapture log_;
  // Its waits pass at once; its monotonic time is how long they were.
  testing::FakeClock clock_{0.0, 0.0, testing::FakeClock::Sleeps::pass};
};

TEST_F(SettingsFile, MissingFileGivesDefaultsOnTheCurrentPolicyAndWritesNothing) {
  Settings record = load(load_options());
  EXPECT_EQ(record.port, DEFAULT_PORT);
  EXPECT_EQ(record.retention_policy, POLICY_VERSION);
  EXPECT_FALSE(record.loaded_from_unreadable);
  EXPECT_EQ(clock_.sleeps_asked(), 0u) << "a missing file is not retried";
  EXPECT_FALSE(fs::exists(path()));
}

TEST_F(SettingsFile, SaveWritesTheDocumentAsTheFileFormatSays) {
  Settings record;
  record.robots = {Robot{.host = "h"}};
  record.yarbo_email = "ånna@example.org";
  record.retention_policy = POLICY_VERSION;
  save(record, at());
  std::string text = read_file(path());
  // The first 16 characters fix both the two-space indent and robots as the first key.
  EXPECT_EQ(text.substr(0, 16), "{\n  \"robots\": [\n");
  EXPECT_NE(text.find("\"\\u00e5nna@example.org\""), std::string::npos);
  // The document ends at its closing brace, with no newline after it.
  EXPECT_NE(text.back(), '\n');
  EXPECT_EQ(mode_of(path()), 0600u);
  EXPECT_EQ(load(load_options()).to_dict(), record.to_dict());
  for (const auto& entry : fs::directory_iterator(dir_.path())) {
    EXPECT_EQ(entry.path().filename(), "config.json") << "no temporary file is left";
  }
}

TEST_F(SettingsFile, UnreadableFilesStayByteIdentical) {
  struct Case {
    const char* label;
    std::string content;
    const char* logged;
  };
  // Each case fails at a different stage: decoding the bytes, parsing the JSON, or fitting the
  // parsed value to the settings. The log wording differs with the stage.
  const std::vector<Case> cases = {
      {"not UTF-8", "{\"port\": \"\xff\xfe\"}", "exists but could not be read"},
      {"not JSON", "{\"port\": 8477,", "is not readable as settings"},
      {"a password cut by a raw line break", "{\"yarbo_password\": \"hunter2\nx\"}", "is not readable as settings"},
      {"a list", "[1, 2]", "has unexpected contents"},
      {"a robot without a host", "{\"robots\": [{\"serial\": \"S\"}]}", "has unexpected contents"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testing::LogCapture log;
    write_file(path(), c.content);
    Settings record = load(load_options());
    EXPECT_TRUE(record.loaded_from_unreadable);
    // An unreadable file gives policy 0, unlike a missing one, which gives POLICY_VERSION.
    EXPECT_EQ(record.retention_policy, 0);
    EXPECT_TRUE(log.contains(c.logged)) << log.text();
    EXPECT_TRUE(log.contains("REFUSING to overwrite it")) << log.text();
    EXPECT_FALSE(log.contains("hunter2")) << "the parser's quote of the file stays out of the log";

    // Even a changed record saved with wholesale set must not touch the file. save() still returns
    // the path as usual, so a caller cannot tell from the result that nothing was written.
    record.port = 9999;
    EXPECT_EQ(save(record, {.path = path(), .wholesale = true}), path());
    std::string identity = ensure_install_id(record, path());
    EXPECT_EQ(identity.size(), 32u) << "the identity still holds in memory";
    EXPECT_EQ(read_file(path()), c.content);
    EXPECT_TRUE(log.contains("refusing to write settings over")) << log.text();
    // A refused save must not roll backups either.
    EXPECT_FALSE(fs::exists(dir_.path() / "config.json.1"));
  }
}

TEST_F(SettingsFile, AFileThatOpensOnTheFifthAttemptLoadsAfterTheWaits) {
  write_file(path(), "{\"port\": 9100}");
  int attempts = 0;
  LoadOptions options = load_options();
  // Stands in for the real read and throws until the fifth call, then reads the file as normal.
  options.read = [&](const fs::path& p) -> std::optional<std::string> {
    if (++attempts < 5) throw FileError("sharing violation");
    return read_text(p);
  };
  Settings record = load(options);
  EXPECT_EQ(record.port, 9100);
  EXPECT_FALSE(record.loaded_from_unreadable);
  EXPECT_EQ(attempts, 5);
  // Four failed attempts mean four waits, which add up to 1.5 seconds on the fake clock.
  EXPECT_NEAR(clock_.monotonic(), 1.5, 1e-9);

  // The counter starts so low that every call still throws. Five attempts take it from -100 to
  // -95, which shows that loading gives up after the fifth.
  attempts = -100;  // never opens
  Settings locked = load(options);
  EXPECT_TRUE(locked.loaded_from_unreadable);
  EXPECT_EQ(attempts, -95);
  EXPECT_TRUE(log_.contains("sharing violation"));
}

TEST_F(SettingsFile, ThreeSavesLeaveTheThreePreviousFilesNewestFirst) {
  Settings record;
  // The first save finds no file to keep and each later one rolls the copies down. After four
  // saves the current file holds 4, and copies .1, .2 and .3 hold 3, 2 and 1, which is the 4 - n
  // checked below.
  for (int version = 1; version <= 4; ++version) {
    record.wall_rotate_seconds = version;
    save(record, at());
  }
  EXPECT_EQ(read_json(path())["wall_rotate_seconds"], 4);
  for (int n = 1; n <= CONFIG_BACKUPS; ++n) {
    fs::path copy = dir_.path() / ("config.json." + std::to_string(n));
    EXPECT_EQ(read_json(copy)["wall_rotate_seconds"], 4 - n) << copy;
    EXPECT_EQ(mode_of(copy), 0600u) << copy;
  }
  EXPECT_FALSE(fs::exists(dir_.path() / "config.json.4"));

  // This record was not loaded from the broken file, so save() may replace it. Copy .1 keeps
  // version 3, because rolling the broken text in would push a good copy out.
  write_file(path(), "not json");
  record.wall_rotate_seconds = 5;
  save(record, at());
  EXPECT_EQ(read_json(dir_.path() / "config.json.1")["wall_rotate_seconds"], 3) << "a broken file is not rolled";
  EXPECT_EQ(read_json(path())["wall_rotate_seconds"], 5);
}

TEST_F(SettingsFile, StoredCredentialsSurviveASaveThatOmitsThemAndGoOnlyWhenNamed) {
  Settings stored;
  stored.yarbo_password = "account-password";
  stored.ha_password = "broker-password";
  stored.recovery_hashes = Json::array({"h1"});
  save(stored, at());

  // Its credentials are empty, which save() takes as not known rather than as a wish to erase
  // them.
  Settings without;  // a record that never carried them
  save(without, at());
  Json disk = read_json(path());
  EXPECT_EQ(disk["yarbo_password"], "account-password");
  EXPECT_EQ(disk["ha_password"], "broker-password");
  EXPECT_EQ(disk["recovery_hashes"], Json::array({"h1"}));
  EXPECT_TRUE(without.yarbo_password.empty()) << "the caller's record stays as it was";
  EXPECT_TRUE(log_.contains("keeping the yarbo_password already on disk"));
  EXPECT_FALSE(log_.contains("account-password")) << "a password is never logged";

  // Only the field named in clearing is emptied. ha_password is just as empty in the record but is
  // not named, so the stored one is kept.
  save(without, {.path = path(), .clearing = {"yarbo_password"}});
  disk = read_json(path());
  EXPECT_EQ(disk["yarbo_password"], "");
  EXPECT_EQ(disk["ha_password"], "broker-password");
  EXPECT_TRUE(log_.contains("REMOVING the yarbo_password, because this write asked to clear it"));
}

TEST_F(SettingsFile, TheInstallIdentityIsMintedOnceAndNeverChanged) {
  Settings record;
  std::string identity = ensure_install_id(record, path());
  EXPECT_EQ(identity.size(), 32u);
  EXPECT_EQ(identity.find_first_not_of("0123456789abcdef"), std::string::npos);
  // In 32 hex digits without dashes, index 12 is the version digit and index 16 the variant digit,
  // which is 8, 9, a or b in a standard UUID.
  EXPECT_EQ(identity[12], '4') << "a version-4 UUID";
  EXPECT_NE(std::string("89ab").find(identity[16]), std::string::npos);
  EXPECT_EQ(read_json(path())["install_id"], identity);
  EXPECT_EQ(ensure_install_id(record, path()), identity);

  // A record carrying another identity cannot replace the one on disk; the save goes on with the
  // stored value and logs the refusal.
  Settings other;
  other.install_id = "ffffffffffffffffffffffffffffffff";
  save(other, at());
  EXPECT_EQ(read_json(path())["install_id"], identity);
  EXPECT_TRUE(log_.contains("refusing to change the install identity from " + identity)) << log_.text();
}

TEST_F(SettingsFile, TheWholesaleGuardRefusesReplacingMostOfAFile) {
  write_file(path(), json_text::write(populated_document(20), {.indent = 2}));
  const std::string before = read_file(path());
  // A default record would change all 20 values, so the save leaves the file alone and returns
  // without throwing. The log line names the first six keys in alphabetical order and cuts the
  // rest.
  save(Settings{}, at());
  EXPECT_EQ(read_file(path()), before);
  EXPECT_TRUE(
      log_.contains("it would change 20 of the 20 values already there (admin_user, aerial_source, "
                    "alarm_sound_url, bind, ha_host, ha_username...)"))
      << log_.text();

  // The wholesale flag is how a caller says that replacing most of the file is intended.
  save(Settings{}, {.path = path(), .wholesale = true});
  EXPECT_EQ(read_json(path())["bind"], "0.0.0.0");

  // Here too the default record changes nearly everything, but a file with this few values is not
  // guarded.
  write_file(path(), json_text::write(populated_document(11), {.indent = 2}));
  save(Settings{}, at());
  EXPECT_EQ(read_json(path())["bind"], "0.0.0.0") << "eleven populated values are below the floor";
}

TEST_F(SettingsFile, NumbersCompareByValueSoAnEditPassesTheGuard) {
  // Hand-written reals without a fraction come back with one: that is no change.
  Json document = populated_document(6);
  // Six values plus these seven make thirteen. If 2 and 2.0 counted as different, editing units
  // would look like eight changes out of thirteen and could trip the guard.
  for (const char* real : {"cell_size", "idle_interval_s", "fault_min_seconds", "wall_radar_span_km",
                           "alert_silence_minutes", "alert_battery_percent", "anywhere_handover_at"}) {
    document[real] = 2;
  }
  write_file(path(), json_text::write(document, {.indent = 2}));
  Settings record = load(load_options());
  ASSERT_FALSE(record.loaded_from_unreadable);
  record.units = "metric";
  save(record, at());
  Json disk = read_json(path());
  EXPECT_EQ(disk["units"], "metric");
  EXPECT_TRUE(disk["cell_size"].is_number_float());
}

TEST_F(SettingsFile, AMigratedDocumentIsSavedOnceAtLoad) {
  // The file has no retention_policy, so it counts as older. Its recording retention of 0 becomes
  // 90, and that change of substance is what gets the file written back during load().
  write_file(path(), R"({"recording_retention_days": 0, "raw_retention_days": 30})");
  Settings record = load(load_options());
  EXPECT_EQ(record.recording_retention_days, 90);
  EXPECT_EQ(read_json(path())["retention_policy"], 2);
  EXPECT_TRUE(log_.contains("migrated " + path().string() + " to the per-core format"));

  // Nothing here needs converting, so only the policy number moves on, and it does so in memory
  // alone.
  write_file(path(), R"({"recording_retention_days": 45, "raw_retention_days": 7})");
  const std::string chosen = read_file(path());
  record = load(load_options());
  EXPECT_EQ(record.recording_retention_days, 45);
  EXPECT_EQ(record.retention_policy, 2);
  EXPECT_EQ(read_file(path()), chosen) << "a policy bump alone is not saved";
}

TEST_F(SettingsFile, AFailedWritePassesTheFailureOnAndLeavesNoTemporary) {
  fs::create_directory(path());  // a folder where the file belongs: the final rename fails
  EXPECT_THROW(save(Settings{}, at()), FileError);
  EXPECT_TRUE(fs::is_directory(path()));
  for (const auto& entry : fs::directory_iterator(dir_.path())) {
    EXPECT_EQ(entry.path().filename(), "config.json") << "left behind: " << entry.path();
  }
  // A plain file where a parent folder is needed makes the write fail earlier, before there is
  // anything to rename.
  write_file(dir_.path() / "plain", "x");
  EXPECT_THROW(save(Settings{}, {.path = dir_.path() / "plain" / "config.json"}), FileError);
}

}  // namespace
}  // namespace corvale::config
