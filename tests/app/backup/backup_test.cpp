/*
 * Makes backups of a temporary data folder, reads the archives back, restores them, and tries
 * crafted or damaged ones on both ways in. make() writes a zip with a manifest, apply() sets the
 * current files aside and unpacks over them, and RestoreUpload takes an archive in pieces and
 * stages it for a later start. An archive is checked whole before anything in the data folder
 * changes, and restore_refusal gives the same answer without restoring. The clock stands still at
 * MADE_AT, so file names and times can be written out in full.
 */
#include "app/backup/backup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <set>
#include <thread>

#include "app/backup/zip_archive.h"
#include "app/base/json_text.h"
#include "app/base/num_text.h"
#include "app/settings/config_file.h"
#include "app/store/sqlite.h"
#include "app/store/storage.h"
#include "tests/app/backup/crafted_zip.h"
#include "tests/fakes/failure.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/log_capture.h"
#include "tests/fakes/sample_writer.h"
#include "tests/fakes/temp_dir.h"

namespace corvale::backup {
namespace {

namespace fs = std::filesystem;
using testing::declare_size;
using testing::FakeClock;
using testing::noise;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
using testing::zip_of;

// 2026-03-04 05:06:07 UTC (tests run with TZ=UTC).
constexpr double MADE_AT = 1772600767.0;

std::string member(const fs::path& archive, std::string_view name) {
  zip_archive::Reader reader(archive);
  auto index = reader.find(name);
  // A marker text makes a missing member show up as a readable mismatch in the comparison instead
  // of an exception.
  if (!index) return "<missing>";
  return reader.read(*index, 1u << 30);
}

// Names come in the archive's own order, so the tests also pin the manifest as the first member.
std::vector<std::string> member_names(const fs::path& archive) {
  std::vector<std::string> names;
  zip_archive::Reader reader(archive);
  for (const auto& m : reader.members()) names.push_back(m.name);
  return names;
}

std::int64_t count_samples(const fs::path& db) {
  // The file is opened read-only and without creating it, so a wrong path fails instead of leaving
  // a new empty database behind.
  sqlite::Connection connection(db, {.read_only = true, .create = false});
  return connection.scalar("SELECT count(*) FROM samples").integer_or(-1);
}

// An archive of a manifest and `count` other members, as a crafted one floods a restore.
fs::path archive_of_many(const fs::path& archive, int count) {
  std::vector<std::pair<std::string, std::string>> members = {{"manifest.json", R"({"format": 1})"}};
  for (int i = 0; i < count; ++i) members.emplace_back("junk-" + std::to_string(i), "x");
  return zip_of(archive, members);
}

// Each value is a text of its own that occurs nowhere else in the settings, so a plain search of
// the archived file finds a leak under any key.
const Json SECRETS = {{"smtp_password", "mail-secret"},    {"yarbo_password", "robot-secret"},
                      {"yarbo_token", "token-secret"},     {"yarbo_refresh_token", "refresh-secret"},
                      {"ha_password", "broker-secret"},    {"google_maps_key", "maps-secret"},
                      {"weather_token", "weather-secret"}, {"wall_token", "wall-secret"}};
// These stay in a backup even when the outside credentials are left out, so that a restored
// install keeps its login.
const Json LOGIN = {{"admin_password", "pbkdf2:sha256$hash"},
                    {"totp_secret", "JBFHX9CSUMMI2IFV"},
                    {"recovery_hashes", Json::array({"r1hash", "r2hash"})},
                    {"control_password", "ctl-hash"}};

class BackupTest : public ::testing::Test {
 protected:
  fs::path data() const { return data_.path(); }
  fs::path out() const { return out_.path(); }

  // A settings file holding every outside credential and the login material.
  void write_settings(Json extra = Json::object()) {
    Json document = {{"install_id", "0123456789abcdef0123456789abcdef"}, {"units", "metric"}};
    document.update(SECRETS);
    document.update(LOGIN);
    // Later updates win, so a caller can blank or replace any field set above.
    document.update(extra);
    write_file(data() / "config.json", json_text::write(document, {.indent = 2}));
  }

  // A recording with `rows` samples for robot SN1.
  void write_recording(int rows) { write_recording_at(data() / "corvale.db", rows); }
  void write_recording_at(const fs::path& database, int rows) {
    // Opening the store creates the database file that the sample writer then fills.
    storage::Storage store(database);
    testing::SampleWriter writer(database);
    std::int64_t session = writer.start_session("SN1", "old", MADE_AT - 100);
    writer.begin();
    for (int i = 0; i < rows; ++i) writer.add(session, MADE_AT - 100 + i, "SN1", testing::positioned(i, 0));
    writer.commit();
  }

  TempDir data_;
  TempDir out_;
  FakeClock clock_{MADE_AT};
};

TEST_F(BackupTest, BackupOfARecordingBeingWrittenIsConsistent) {
  write_settings();
  write_file(data() / "alarm.mp3", "ID3 alarm");
  write_file(data() / "yard.db", "yard bytes");
  storage::Storage store(data() / "corvale.db");  // open as the service holds it
  testing::SampleWriter writer(data() / "corvale.db");
  std::int64_t session = writer.start_session("SN1");
  // Both values are shared between the recorder thread and the test, so they have to be atomic.
  std::atomic<bool> stop = false;
  std::atomic<int> written = 0;
  std::thread recorder([&] {
    // Each batch of 50 rows is one transaction. A consistent copy can therefore hold only a
    // multiple of 50 rows, and any other count means a half-written batch was caught.
    for (int batch = 0; !stop; ++batch) {
      writer.begin();
      for (int i = 0; i < 50; ++i) writer.add(session, batch * 50 + i, "SN1", testing::positioned(i, batch));
      writer.commit();
      written += 50;
    }
  });
  while (written < 500) std::this_thread::yield();
  // The copy starts after at least ten batches and runs while the recorder is still writing. The
  // two folders do not exist yet, so make() has to create them.
  fs::path archive = make(data(), out() / "nested" / "folder", {.version = "1.2.3"}, clock_);
  stop = true;
  recorder.join();

  EXPECT_EQ(archive.filename(), "corvale-backup-2026-03-04-0506.zip");
  // The archive order is the manifest first and the recording last, while the manifest's own
  // "contains" list is sorted by name.
  EXPECT_EQ(member_names(archive),
            (std::vector<std::string>{"manifest.json", "config.json", "yard.db", "alarm.mp3", "corvale.db"}));
  std::optional<Json> described = describe(archive);
  ASSERT_TRUE(described);
  EXPECT_EQ((*described)["format"], 1);
  EXPECT_EQ((*described)["made_at"], MADE_AT);
  EXPECT_EQ((*described)["made_by"], "1.2.3");
  EXPECT_EQ((*described)["recordings"], true);
  EXPECT_GT((*described)["database_bytes"].get<std::int64_t>(), 0);
  EXPECT_EQ((*described)["contains"], Json::array({"alarm.mp3", "config.json", "corvale.db", "yard.db"}));
  EXPECT_EQ(member(archive, "alarm.mp3"), "ID3 alarm");

  fs::path copy = out() / "extracted.db";
  // SQLite opens files and not bytes in memory, so the member is written out before it is checked.
  write_file(copy, member(archive, "corvale.db"));
  sqlite::Connection check(copy, {.read_only = true, .create = false});
  EXPECT_EQ(check.scalar("PRAGMA integrity_check").text(), "ok");
  EXPECT_GE(count_samples(copy), 500);
  EXPECT_EQ(count_samples(copy) % 50, 0) << "a batch committed halfway through the copy";
  // Neither the working file nor the snapshot stays behind.
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(out() / "nested" / "folder")) left.insert(entry.path().filename());
  EXPECT_EQ(left, (std::set<std::string>{archive.filename()}));
}

TEST_F(BackupTest, WithoutRecordingsTheManifestStillGivesTheDatabaseSize) {
  write_recording(10);
  fs::path archive = make(data(), out(), {.recordings = false, .name = "mine.zip"}, clock_);
  EXPECT_EQ(archive, out() / "mine.zip");
  EXPECT_EQ(member_names(archive), (std::vector<std::string>{"manifest.json"}));
  Json manifest = json_text::parse(member(archive, "manifest.json"));
  EXPECT_EQ(manifest["recordings"], false);
  // The size is that of the database on disk, given even though the recording itself is left out.
  EXPECT_EQ(manifest["database_bytes"], static_cast<std::int64_t>(fs::file_size(data() / "corvale.db")));
  EXPECT_EQ(manifest["made_by"], "");
}

TEST_F(BackupTest, ABackupWithoutCredentialsCarriesNoOutsideSecretButKeepsTheLogin) {
  write_settings();
  fs::path archive = make(data(), out(), {}, clock_);
  std::string settings = member(archive, "config.json");
  for (const auto& [field, secret] : SECRETS.items()) {
    EXPECT_EQ(settings.find(secret.get<std::string>()), std::string::npos) << field;
  }
  Json document = json_text::parse(settings);
  // The list names the fields that were taken out, in sorted order, so a restore can tell the
  // owner what to enter again.
  EXPECT_EQ(document["_redacted"],
            Json::array({"google_maps_key", "ha_password", "smtp_password", "wall_token", "weather_token",
                         "yarbo_password", "yarbo_refresh_token", "yarbo_token"}));
  for (const auto& [field, value] : LOGIN.items()) EXPECT_EQ(document[field], value) << field;
  EXPECT_EQ(settings.substr(0, 4), "{\n  ") << "two-space indent";
}

TEST_F(BackupTest, RedactedSettingsCases) {
  write_settings();
  // With true the credentials are carried along, so nothing is listed as taken out.
  Json carried = json_text::parse(redacted_settings(data() / "config.json", true));
  EXPECT_EQ(carried["_redacted"], Json::array());
  EXPECT_EQ(carried["smtp_password"], "mail-secret");

  Json blank = SECRETS;
  // An empty credential has nothing to withhold, so it must not be listed either.
  for (auto& value : blank) value = "";
  write_settings(blank);
  EXPECT_EQ(json_text::parse(redacted_settings(data() / "config.json", false))["_redacted"], Json::array());

  // A list is valid JSON but not a settings object. It gets the same empty object as a file that
  // does not parse or does not exist.
  write_file(data() / "config.json", "[1, 2]");
  EXPECT_EQ(redacted_settings(data() / "config.json", false), "{}");
  write_file(data() / "config.json", "{not json");
  EXPECT_EQ(redacted_settings(data() / "config.json", false), "{}");
  EXPECT_EQ(redacted_settings(data() / "missing.json", false), "{}");
}

TEST_F(BackupTest, AFailedBackupLeavesNothingBehind) {
  write_file(data() / "corvale.db", "this is not a database, so the copy fails");
  EXPECT_ANY_THROW(make(data(), out(), {}, clock_));
  // The failure comes while the database is being copied, so the working file and the snapshot
  // both have to be cleaned up on the way out.
  EXPECT_TRUE(fs::is_empty(out()));
  // A name with a path in it would put the archive outside the chosen folder, so it is refused and
  // not shortened.
  EXPECT_EQ(testing::failure_text<BackupError>([&] { make(data(), out(), {.name = "../escape.zip"}, clock_); }),
            "a backup name must be a plain file name: ../escape.zip");
}

TEST_F(BackupTest, TheRecordingIsBackedUpWhereverItIs) {
  TempDir elsewhere;
  const fs::path database = elsewhere.path() / "mowing.db";
  write_recording_at(database, 12);
  write_file(data() / "alarm.mp3", "ID3 alarm");
  // The recording lies outside the data folder and is called mowing.db, yet it is stored as
  // corvale.db, the one name a restore looks for.
  fs::path archive = make(data(), out(), {.name = "outside.zip", .database = database}, clock_);
  EXPECT_EQ(member_names(archive), (std::vector<std::string>{"manifest.json", "alarm.mp3", "corvale.db"}));
  Json manifest = json_text::parse(member(archive, "manifest.json"));
  EXPECT_EQ(manifest["recordings"], true);
  EXPECT_EQ(manifest["database_bytes"], static_cast<std::int64_t>(fs::file_size(database)));
  write_file(out() / "extracted.db", member(archive, "corvale.db"));
  EXPECT_EQ(count_samples(out() / "extracted.db"), 12);
  // The extracted copy is removed so that the listing at the end of the test shows archives only.
  fs::remove(out() / "extracted.db");

  // Asked for a recording that is not where it was named: no archive claims to hold it.
  const fs::path gone = elsewhere.path() / "gone.db";
  EXPECT_EQ(testing::failure_text<BackupError>([&] { make(data(), out(), {.database = gone}, clock_); }),
            "the recording " + gone.string() + " is not there to back up");
  EXPECT_EQ(member_names(make(data(), out(), {.recordings = false, .name = "none.zip", .database = gone}, clock_)),
            (std::vector<std::string>{"manifest.json", "alarm.mp3"}))
      << "without recordings nothing is missing";
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(out())) left.insert(entry.path().filename());
  EXPECT_EQ(left, (std::set<std::string>{"none.zip", "outside.zip"}));
}

class RestoreTest : public BackupTest {
 protected:
  // A backup of a recording with `rows` samples and the settings.
  fs::path backup_of(int rows) {
    write_settings();
    write_recording(rows);
    fs::path archive = make(data(), out(), {.version = "1.2.3"}, clock_);
    // The data folder is emptied after the backup, so a test begins like a new install. The
    // archive survives because it is in the other folder.
    fs::remove_all(data());
    fs::create_directories(data());
    return archive;
  }
};

TEST_F(RestoreTest, ApplySetsTheOldRecordingAsideAndTheRestoredOneOpens) {
  fs::path archive = backup_of(7);
  // Three rows here against seven in the archive let the counts below tell the two recordings
  // apart.
  write_recording(3);  // what is here now, with a journal left by an unclean stop
  // SQLite would take a journal found beside the database as belonging to it. Left in place, the
  // old one would be paired with the restored recording, so both side files have to move away with
  // the old database.
  write_file(data() / "corvale.db-wal", "stale journal");
  write_file(data() / "corvale.db-shm", "stale index");
  write_file(data() / "config.json", R"({"install_id": "ffffffffffffffffffffffffffffffff"})");

  Applied applied = apply(archive, data(), clock_);
  EXPECT_EQ(applied.restored, (std::vector<std::string>{"config.json", "corvale.db"}));
  EXPECT_EQ(applied.kept,
            (std::vector<std::string>{
                "config.json.before-restore-20260304-050607", "corvale.db.before-restore-20260304-050607",
                "corvale.db-wal.before-restore-20260304-050607", "corvale.db-shm.before-restore-20260304-050607"}));
  EXPECT_TRUE(applied.recordings);
  EXPECT_EQ(applied.made_at, MADE_AT);
  EXPECT_EQ(applied.made_by, "1.2.3");
  // One entry for each of the eight fields in SECRETS.
  EXPECT_EQ(applied.redacted.size(), 8u);
  EXPECT_FALSE(fs::exists(data() / "corvale.db-wal.before-restore-20260304-050607-2"));
  EXPECT_EQ(read_file(data() / "corvale.db-wal.before-restore-20260304-050607"), "stale journal");
  // SQLite looks for a journal under the database's full name plus "-wal". The set-aside names put
  // the suffix after "-wal", so the stale journal is not picked up when the old recording is
  // opened.
  EXPECT_EQ(count_samples(data() / "corvale.db.before-restore-20260304-050607"), 3);

  storage::Storage restored(data() / "corvale.db");
  EXPECT_EQ(restored.query("SELECT count(*) AS n FROM samples")[0]["n"].integer(), 7);
  restored.close();

  Json settings = json_text::parse(read_file(data() / "config.json"));
  // Neither the identity in the backup nor the one that was here stays in the file, so a restored
  // copy does not pass for the install it came from.
  EXPECT_FALSE(settings.contains("install_id"));
  EXPECT_FALSE(settings.contains("_redacted"));
  // The restored install still asks for its login; the outside accounts must be entered again.
  config::Settings loaded = config::load(data() / "config.json");
  EXPECT_EQ(loaded.admin_password, "pbkdf2:sha256$hash");
  EXPECT_EQ(loaded.totp_secret, "JBFHX9CSUMMI2IFV");
  EXPECT_EQ(loaded.smtp_password, "");
  EXPECT_EQ(loaded.yarbo_password, "");
  // The file holds the login hashes, so only its owner may read or write it.
  EXPECT_EQ(fs::status(data() / "config.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(RestoreTest, TwoRestoresWithinASecondKeepBothSetAsideFiles) {
  fs::path archive = backup_of(2);
  // The folder is empty after backup_of, so this first restore sets nothing aside. The second sets
  // two files aside under the plain time stamp, and the third finds those names taken and adds
  // "-2".
  apply(archive, data(), clock_);
  EXPECT_EQ(apply(archive, data(), clock_).kept.size(), 2u);
  Applied third = apply(archive, data(), clock_);
  EXPECT_EQ(third.kept, (std::vector<std::string>{"config.json.before-restore-20260304-050607-2",
                                                  "corvale.db.before-restore-20260304-050607-2"}));
}

// An archive staged before the upload checked it whole still meets the same check at start:
// refused, with nothing written inside the data directory or outside it.
TEST_F(RestoreTest, ACraftedArchiveIsRefusedWholeAndWritesNothing) {
  struct Case {
    std::string name;
    // Unix file modes in octal: 0100644 is a regular file, 0120777 a symbolic link.
    std::uint32_t mode;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"../x", 0100644, R"(it holds "../x", which is not a plain file name.)"},
      {"/tmp/absolute-x", 0100644, R"(it holds "/tmp/absolute-x", which is not a plain file name.)"},
      {"sub/config.json", 0100644, R"(it holds "sub/config.json", which is not a plain file name.)"},
      {"..\\y", 0100644, R"(it holds "..\\y", which is not a plain file name.)"},
      {"C:config.json", 0100644, R"(it holds "C:config.json", which is not a plain file name.)"},
      {".bashrc", 0100644, R"(it holds ".bashrc", which is not a plain file name.)"},
      {"unknown.sh", 0100644, R"(it holds "unknown.sh", which no backup holds.)"},
      {"yard.db", 0120777, R"(its "yard.db" is a link, not a plain file.)"},
  };
  // This folder does not exist, and a refused restore must not even create it.
  const fs::path inside = out() / "data";
  for (const Case& c : cases) {
    // A good alarm.mp3 comes before the bad member. A restore that wrote members one by one would
    // leave it behind before reaching the bad one.
    const fs::path archive = zip_of(
        out() / "crafted.zip", {{"manifest.json", R"({"format": 1})"}, {"alarm.mp3", "sound"}, {c.name, "/etc/passwd"}},
        {{c.name, c.mode}});
    const std::string failure = testing::failure_text<BackupError>([&] { apply(archive, inside, clock_); });
    EXPECT_EQ(failure, "That file is not a Corvale backup: " + c.error) << c.name;
    EXPECT_EQ(restore_refusal(archive, inside), failure) << c.name << ": one check for the upload and the start";
    std::set<std::string> everything;
    // The listing starts one level above the data folder, so a member that climbed out with "../"
    // would show up here as well.
    for (const auto& entry : fs::recursive_directory_iterator(out())) {
      everything.insert(fs::relative(entry.path(), out()).string());
    }
    EXPECT_EQ(everything, (std::set<std::string>{"crafted.zip"})) << c.name;
  }
  // The absolute name points outside the folder listed above, so it needs a check of its own.
  EXPECT_FALSE(fs::exists("/tmp/absolute-x"));
}

// Zip writers refuse a second member of one name, so the archive is made with two names and
// the second renamed in its bytes, as a crafted archive would hold it.
TEST_F(RestoreTest, AMemberHeldTwiceIsRefusedBeforeAnythingIsWritten) {
  const fs::path archive = zip_of(out() / "twice.zip", {{"manifest.json", R"({"format": 1})"},
                                                        {"alarm.mp3", "sound"},
                                                        {"alarm.mp4", "other sound"}});
  std::string bytes = read_file(archive);
  // A zip holds a member's name in its local header and again in the central directory, so the
  // loop changes each occurrence. "alarm.mp" is 8 characters, which puts the last digit at offset
  // 8. The new name is as long as the old, so no offset in the archive moves.
  for (std::size_t at = bytes.find("alarm.mp4"); at != std::string::npos; at = bytes.find("alarm.mp4", at)) {
    bytes[at + 8] = '3';
  }
  write_file(archive, bytes);
  const fs::path inside = out() / "data";
  const std::string failure = testing::failure_text<BackupError>([&] { apply(archive, inside, clock_); });
  EXPECT_EQ(failure, R"(That file is not a Corvale backup: it holds "alarm.mp3" twice.)");
  EXPECT_EQ(restore_refusal(archive, inside), failure);
  EXPECT_FALSE(fs::exists(inside / "alarm.mp3"));
}

TEST_F(RestoreTest, WhatIsNotABackupIsRefusedBeforeAnythingChanges) {
  auto archive_with = [&](const std::string& name, const std::string& manifest) {
    fs::path archive = out() / name;
    zip_archive::Writer writer(archive);
    // An empty text means no manifest member at all, not an empty one.
    if (!manifest.empty()) writer.add_bytes("manifest.json", manifest);
    writer.add_bytes("config.json", "{}");
    writer.close();
    return archive;
  };
  write_file(out() / "plain.txt", "not a zip");
  struct Case {
    fs::path file;
    std::string error;
  };
  const std::string not_backup = "that file is not a Corvale backup";
  // The first five lack a usable manifest: no zip, no file, no manifest, no format number, or a
  // manifest that is not an object. A format above 1 gets its own message, and the last archive is
  // 20,000 members plus the manifest.
  const std::vector<Case> cases = {
      {out() / "plain.txt", not_backup},
      {out() / "missing.zip", not_backup},
      {archive_with("no-manifest.zip", ""), not_backup},
      {archive_with("no-format.zip", R"({"made_at": 1})"), not_backup},
      {archive_with("list.zip", "[1]"), not_backup},
      {archive_with("newer.zip", R"({"format": 2})"), "that backup was made by a newer version of Corvale"},
      {archive_with("newer-still.zip", R"({"format": 99})"), "that backup was made by a newer version of Corvale"},
      {archive_of_many(out() / "many.zip", 20000),
       "That file is not a Corvale backup: it holds 20,001 files, and a backup holds at most 32."},
  };
  // The capture starts before the first restore, so a line logged about any member during the
  // refusals would be counted.
  testing::LogCapture log;
  write_file(data() / "config.json", "{\"units\": \"metric\"}");
  for (const Case& c : cases) {
    EXPECT_EQ(testing::failure_text<BackupError>([&] { apply(c.file, data(), clock_); }), c.error) << c.file;
  }
  EXPECT_EQ(read_file(data() / "config.json"), "{\"units\": \"metric\"}");
  EXPECT_EQ(std::distance(fs::directory_iterator(data()), fs::directory_iterator()), 1);
  EXPECT_EQ(log.count("left out"), 0u) << "a refused archive logs none of its members";
  // An older format number is still readable; only a newer one is turned away.
  EXPECT_TRUE(describe(archive_with("old.zip", R"({"format": 0})")));
}

// Damage is found before the first member is written, so no restore stops halfway with some
// of the owner's files replaced and others not.
TEST_F(RestoreTest, ADamagedMemberIsRefusedBeforeAnyMemberIsWritten) {
  fs::path archive =
      zip_of(out() / "damaged.zip",
             {{"manifest.json", R"({"format": 1})"}, {"alarm.mp3", "sound"}, {"yard.db", noise(200000)}});
  std::string bytes = read_file(archive);
  // The 200,000 bytes of noise hardly compress and fill most of the archive, so the middle byte
  // lies in the data of yard.db. The headers and the listing stay intact, and the damage shows
  // only when the member is unpacked.
  bytes[bytes.size() / 2] ^= 0x5a;
  write_file(archive, bytes);
  write_file(data() / "alarm.mp3", "the owner's sound");
  write_file(data() / "yard.db", "the owner's yard");

  EXPECT_EQ(testing::failure_text<BackupError>([&] { apply(archive, data(), clock_); }),
            "That backup's yard.db is damaged: it does not unpack whole.");
  EXPECT_EQ(read_file(data() / "alarm.mp3"), "the owner's sound");
  EXPECT_EQ(read_file(data() / "yard.db"), "the owner's yard");
  EXPECT_EQ(std::distance(fs::directory_iterator(data()), fs::directory_iterator()), 2) << "nothing set aside";
}

TEST_F(RestoreTest, AMemberThatUnpacksPastItsDeclaredSizeIsRefusedBeforeAnythingIsWritten) {
  fs::path archive = zip_of(out() / "grows.zip", {{"manifest.json", R"({"format": 1})"}, {"yard.db", noise(300000)}});
  // The member really unpacks to 300,000 bytes, so the declared 1,000 is passed early in the
  // unpacking.
  declare_size(archive, "yard.db", 1000);
  write_file(data() / "yard.db", "the owner's yard");

  const std::string failure = testing::failure_text<BackupError>([&] { apply(archive, data(), clock_); });
  EXPECT_EQ(failure,
            "That backup's yard.db unpacks to more than the 1,000 bytes it declares: the file is damaged or "
            "crafted.");
  EXPECT_EQ(restore_refusal(archive, data()), failure) << "its listing looks harmless; its data does not";
  EXPECT_EQ(read_file(data() / "yard.db"), "the owner's yard");
  EXPECT_EQ(std::distance(fs::directory_iterator(data()), fs::directory_iterator()), 1) << "no half-written file";
}

TEST_F(RestoreTest, AZipBombIsRefusedBeforeAnythingIsWritten) {
  // A few kilobytes whose recording claims 2 GiB, under the limits a real install runs with.
  fs::path archive = zip_of(out() / "bomb.zip", {{"manifest.json", R"({"format": 1})"}, {"corvale.db", noise(4000)}});
  // 2147483648 bytes is 2,147 MB when a megabyte is a million bytes, the figure in the message
  // below.
  declare_size(archive, "corvale.db", 2147483648u);
  EXPECT_LT(fs::file_size(archive), 10000u);
  write_recording(3);
  const std::string failure = testing::failure_text<BackupError>([&] { apply(archive, data(), clock_); });
  // Member 1 is corvale.db, after the manifest. Its packed size depends on the compressor, so it
  // is read from the archive and not written out here.
  const std::uint64_t packed = zip_archive::Reader(archive).members()[1].compressed_size;
  EXPECT_EQ(failure, "That backup's corvale.db claims to unpack to 2,147 MB from " +
                         num_text::grouped(static_cast<std::int64_t>(packed)) +
                         " bytes, which no real backup does: the file is damaged or crafted.");
  EXPECT_EQ(count_samples(data() / "corvale.db"), 3);
  // This is the working name a member is unpacked under, so its absence shows that no unpacking
  // was left half done.
  EXPECT_FALSE(fs::exists(data() / ".restoring-corvale.db"));
}

TEST_F(RestoreTest, ABackupWithoutSettingsLeavesTheInstallIdentity) {
  write_file(data() / "alarm.mp3", "sound");
  // The backup is made before config.json exists, so the archive holds only the sound. The restore
  // then has no settings to write and must leave the ones here as they are, identity included.
  fs::path archive = make(data(), out(), {}, clock_);
  write_file(data() / "config.json", R"({"install_id": "ffffffffffffffffffffffffffffffff"})");
  Applied applied = apply(archive, data(), clock_);
  EXPECT_EQ(applied.restored, (std::vector<std::string>{"alarm.mp3"}));
  EXPECT_EQ(read_file(data() / "config.json"), R"({"install_id": "ffffffffffffffffffffffffffffffff"})");
  EXPECT_EQ(applied.to_json()["kept"], Json::array({"alarm.mp3.before-restore-20260304-050607"}));
}

}  // namespace
}  // namespace corvale::backup

namespace corvale::backup {
namespace {

class UploadTest : public BackupTest {
 protected:
  // Uploads `bytes` in pieces of 1000, announcing `announced` (default: their size).
  Staged upload(const std::string& bytes, std::optional<std::uint64_t> announced = std::nullopt,
                RestoreLimits limits = {}) {
    // The upload accepts at most 1 MiB, and the announced size is passed apart from the bytes so
    // that the two can disagree.
    RestoreUpload upload(data(), announced.value_or(bytes.size()), 1 << 20, std::move(limits));
    for (std::size_t at = 0; at < bytes.size(); at += 1000) {
      // A false from write means the upload takes no more. finish() is still called after the
      // break, so the caller gets its result or its error.
      if (!upload.write(std::string_view(bytes).substr(at, 1000))) break;
    }
    return upload.finish();
  }

  std::string a_backup(bool recordings) {
    TempDir source;
    // Opening and closing a store leaves an empty database, which is enough for the archive to
    // count as holding recordings.
    if (recordings) storage::Storage(source.path() / "corvale.db").close();
    write_file(source.path() / "alarm.mp3", "sound");
    return read_file(make(source.path(), out(), {.version = "2.0", .name = "b.zip"}, clock_));
  }
};

TEST_F(UploadTest, AnAcceptedUploadIsStagedForTheNextStart) {
  Staged staged = upload(a_backup(true));
  EXPECT_EQ(staged.to_json(), Json({{"ok", true}, {"recordings", true}, {"madeAt", MADE_AT}, {"madeBy", "2.0"}}));
  EXPECT_TRUE(describe(data() / PENDING_RESTORE));
  // The part file must be gone after success, with only the staged archive left in the data
  // folder.
  EXPECT_FALSE(fs::exists(data() / PENDING_UPLOAD));
  EXPECT_FALSE(upload(a_backup(false)).recordings) << "a later upload replaces the staged one";
}

TEST_F(UploadTest, ABadUploadLeavesNoPartFileAndKeepsTheStagedRestore) {
  upload(a_backup(true));
  // The bytes of the staged archive are kept, so the cases below can show that a failed upload did
  // not touch it.
  const std::string staged = read_file(data() / PENDING_RESTORE);
  const std::string good = a_backup(false);
  struct Case {
    std::string bytes;
    std::optional<std::uint64_t> announced;
    std::string error;
  };
  // Half a file against its full announced size counts as cut short, while bytes beyond the
  // announced size make it no backup at all. In the last case the file is small, but the announced
  // 2u << 20, or 2097152 bytes, is over the limit of 1048576 and is refused for that alone.
  const std::vector<Case> cases = {
      {"not a zip at all", std::nullopt, std::string(NOT_A_BACKUP)},
      {good.substr(0, good.size() / 2), good.size(), std::string(CUT_SHORT)},
      {good + "trailing", good.size(), std::string(NOT_A_BACKUP)},
      {"", 0, std::string(NO_FILE)},
      {good, 2u << 20, "That file is larger than a Corvale backup can be (2097152 bytes; at most 1048576)."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(testing::failure_text<UploadError>([&] { upload(c.bytes, c.announced); }), c.error);
    EXPECT_FALSE(fs::exists(data() / PENDING_UPLOAD)) << c.error;
    EXPECT_EQ(read_file(data() / PENDING_RESTORE), staged) << c.error;
  }
}

// Small caps stand in for the real ones, so each bomb stays a few kilobytes.
RestoreLimits small_limits(std::uint64_t room = 1ull << 40) {
  // The total a restore may write is 512 << 10, or 524,288 bytes. Free room is answered by a
  // function, so the outcome does not depend on the disk the tests run on.
  return {.max_members = 8,
          .max_restored_bytes = 512 << 10,
          .max_ratio = 100,
          .ratio_floor = 256 << 10,
          .room_margin = 10000,
          .free_room = [room](const fs::path&) { return std::optional<std::uint64_t>(room); }};
}

TEST_F(UploadTest, AnArchiveARestoreWouldRefuseIsNeverStaged) {
  upload(a_backup(true));
  const std::string staged = read_file(data() / PENDING_RESTORE);
  const auto bytes_of = [&](const std::string& name, const std::vector<std::pair<std::string, std::string>>& members,
                            std::optional<std::uint32_t> declared = std::nullopt) {
    const fs::path archive = zip_of(out() / name, members);
    // Changes only the size the archive states for the recording; the data stays as packed.
    if (declared) declare_size(archive, "corvale.db", *declared);
    return read_file(archive);
  };
  const std::pair<std::string, std::string> manifest = {"manifest.json", R"({"format": 1})"};
  struct Case {
    std::string what;
    std::string bytes;
    RestoreLimits limits;
    std::string error;
  };
  // The 900,000 zeros are also over the total of 524,288, but the ratio is what gets reported. The
  // two members of 300,000 each fit alone and exceed the total together. For the free room,
  // 200,000 bytes plus the margin of 10,000 gives the 210,000 in the message.
  const std::vector<Case> cases = {
      {"a newer format", bytes_of("f99.zip", {{"manifest.json", R"({"format": 99})"}, {"config.json", "{}"}}),
       small_limits(), std::string(NEWER_FORMAT)},
      {"zeros past the ratio", bytes_of("zeros.zip", {manifest, {"corvale.db", std::string(900000, '\0')}}),
       small_limits(), ""},
      {"a declared size past the cap",
       bytes_of("lies.zip", {manifest, {"corvale.db", noise(4000)}}, 3000000),
       {.max_restored_bytes = 1 << 20},
       "That backup would unpack to more than a restore may write (1 MB)."},
      {"past the cap together",
       bytes_of("sum.zip", {manifest, {"corvale.db", noise(300000)}, {"yard.db", noise(300000)}}), small_limits(),
       "That backup would unpack to more than a restore may write (524,288 bytes)."},
      {"past the free room", bytes_of("room.zip", {manifest, {"alarm.mp3", noise(200000)}}), small_limits(150000),
       "Restoring that backup needs about 210,000 bytes free beside the data folder, and there is 150,000 bytes. "
       "Free some space first."},
      {"too many members",
       read_file(archive_of_many(out() / "many.zip", 2000)),
       {},
       "That file is not a Corvale backup: it holds 2,001 files, and a backup holds at most 32."},
      {"past an injected member cap", read_file(archive_of_many(out() / "nine.zip", 8)), small_limits(),
       "That file is not a Corvale backup: it holds 9 files, and a backup holds at most 8."},
  };
  for (const Case& c : cases) {
    const std::string error = testing::failure_text<UploadError>([&] { upload(c.bytes, std::nullopt, c.limits); });
    // An empty expected text stands for the ratio case, whose message goes on with a packed size
    // that depends on the compressor. Only the beginning is compared.
    if (c.error.empty()) {
      EXPECT_TRUE(error.starts_with("That backup's corvale.db claims to unpack to 900,000 bytes from ")) << error;
    } else {
      EXPECT_EQ(error, c.error) << c.what;
    }
    EXPECT_FALSE(fs::exists(data() / PENDING_UPLOAD)) << c.what;
    EXPECT_EQ(read_file(data() / PENDING_RESTORE), staged) << c.what << ": the earlier one stays staged";
  }
  // Within the same limits a real backup passes.
  EXPECT_TRUE(upload(a_backup(true), std::nullopt, small_limits()).recordings);
}

}  // namespace
}  // namespace corvale::backup
