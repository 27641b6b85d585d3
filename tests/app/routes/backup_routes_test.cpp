/*
 * Drives the backup, restore and folder routes over real files in temporary folders. Downloaded
 * and saved archives are opened again with the backup code itself, so a test sees what a restore
 * would find. An upload is written to a part file and becomes the pending restore once it has
 * passed the checks; the tests look at both paths after each attempt. BackupSite sets up the
 * folders and the context the routes read, and a test may change that context between requests.
 */
#include "app/routes/backup_routes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "app/backup/zip_archive.h"
#include "app/base/json_text.h"
#include "app/store/storage.h"
#include "tests/app/backup/crafted_zip.h"
#include "tests/fakes/log_capture.h"
#include "tests/fakes/site_fixture.h"

namespace corvale::backup_routes {
namespace {

namespace fs = std::filesystem;

using testing::read_file;
using testing::write_file;

// The mail and robot passwords show up in the lists of left-out credentials below. The admin
// password is set as well, yet it is not on those lists.
config::Settings with_secrets() {
  config::Settings settings;
  settings.licence_accepted = true;
  settings.smtp_password = "mail-secret";
  settings.yarbo_password = "robot-secret";
  settings.admin_password = "00ff$abcd";
  return settings;
}

// A site with its settings saved to disk, which is where config.json in the archives comes from.
// The routes are registered with this object's own context, so a later change to it, such as
// another temp_root, is seen by the next request.
struct BackupSite : testing::SiteFixture {
  BackupSite() : SiteFixture(with_secrets()) {
    settings.save();
    fs::create_directories(context.home / "Documents");
    fs::create_directories(context.temp_root);
    register_routes(site.routes, context);
  }
  // The streamed archive of a download, whole.
  static std::string body_of(const web::Reply& reply) {
    // A small reply such as an error has no stream; its body is returned as it is.
    if (!reply.stream) return reply.body;
    std::string bytes;
    while (bytes.size() < reply.stream->length) {
      // Asks for up to 1 MiB from the present offset, until the announced length is reached.
      std::string piece = reply.stream->read(bytes.size(), 1 << 20);
      // A stream that ends early would otherwise loop for ever; the short result then shows up as
      // a wrong size or a broken archive.
      if (piece.empty()) break;
      bytes += piece;
    }
    return bytes;
  }
  // The credentials a downloaded archive left out, as a restore reports them.
  std::vector<std::string> redacted_by_download(const std::string& query, const std::string& peer) {
    const web::Reply reply = ask("GET", "/api/backup" + query, {.remote_address = peer});
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.content_type, "application/zip");
    const fs::path archive = folder.path() / "downloaded.zip";
    write_file(archive, body_of(reply));
    EXPECT_TRUE(backup::describe(archive)) << "a backup";
    // Numbered, so each restore goes into a folder of its own and finds nothing from the one
    // before.
    const fs::path restored = folder.path() / ("restored-" + std::to_string(++downloads));
    return backup::apply(archive, restored).redacted;
  }
  // The staged restore, waiting for the next start.
  fs::path pending() const { return folder.path() / backup::PENDING_RESTORE; }
  // Where an upload is written while it is not yet accepted; no test may find it left over.
  fs::path part() const { return folder.path() / backup::PENDING_UPLOAD; }
  web::Reply upload(std::string bytes) { return ask("POST", "/api/restore", {.body = std::move(bytes)}); }

  int downloads = 0;
  // The 4 << 20 caps an upload at 4 MiB, which keeps the too-large case small. The paths and the
  // clock come from the base class, which is built before this member.
  Context context{folder.path(), "1.0.12", folder.path() / "home", folder.path() / "tmp", 4 << 20, &clock};
};

TEST(BackupDownload, CredentialsTravelOnlyWhenAskedFromThisMachine) {
  const std::vector<std::string> redacted = {"box_cert_token", "smtp_password", "support_token", "yarbo_password"};
  struct Case {
    std::string query;
    std::string peer;
    bool carried;
  };
  const std::vector<Case> cases = {
      {"?credentials=1", "192.168.1.50", false},
      {"?credentials=1", "::ffff:192.168.1.5", false},
      {"?credentials=1", "not an address", false},
      {"?credentials=1", "", false},
      {"?credentials=0", "127.0.0.1", false},
      {"", "127.0.0.1", false},
      {"?credentials=1", "127.0.0.1", true},
      {"?credentials=1", "::ffff:127.0.0.1", true},
      {"?credentials=1", "::1", true},
  };
  BackupSite site;
  for (const Case& c : cases) {
    // When the credentials travel, the restore has nothing to report and the list is empty.
    EXPECT_EQ(site.redacted_by_download(c.query, c.peer), c.carried ? std::vector<std::string>{} : redacted)
        << c.query << " from " << c.peer;
  }
  EXPECT_TRUE(fs::is_empty(site.context.temp_root)) << "every temporary folder is gone";
}

TEST(BackupDownload, NamesTheArchiveAndLeavesTheRecordingOutWhenAsked) {
  BackupSite site;
  write_file(site.folder.path() / "corvale.db", "");  // present, so only the switch leaves it out
  const web::Reply reply = site.get("/api/backup?recordings=0");
  ASSERT_TRUE(reply.stream);
  // The announced length must equal the bytes really streamed, since it is fixed before the stream
  // is read.
  EXPECT_EQ(reply.stream->length, BackupSite::body_of(reply).size());
  const std::string disposition = reply.headers.value("Content-Disposition");
  // Only the two ends of the name are pinned; what stands between them is left open.
  EXPECT_TRUE(disposition.starts_with("attachment; filename=\"corvale-backup-")) << disposition;
  EXPECT_TRUE(disposition.ends_with(".zip\"")) << disposition;
  EXPECT_EQ(reply.headers.value("Cache-Control"), "no-store");
  write_file(site.folder.path() / "got.zip", BackupSite::body_of(reply));
  const auto manifest = backup::describe(site.folder.path() / "got.zip");
  ASSERT_TRUE(manifest);
  EXPECT_EQ((*manifest)["recordings"], false);
}

TEST(BackupDownload, AFailureIsTheOwnersSentence) {
  BackupSite site;
  // The folder above it does not exist either, so no temporary folder can be made there.
  site.context.temp_root = site.folder.path() / "no" / "such";
  const web::Reply reply = site.get("/api/backup");
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(json_text::parse(reply.body), (Json{{"ok", false}, {"error", MAKE_FAILED}}));
}

TEST(BackupSave, WritesIntoTheNamedFolderWithoutCredentials) {
  BackupSite site;
  const fs::path into = site.folder.path() / "usb";
  // The folder is posted with a space on both sides, and the path that comes back shows they were
  // trimmed.
  const Json answer = json_text::parse(
      site.post("/api/backup/save", json_text::compact(Json{{"folder", " " + into.string() + " "}})).body);
  ASSERT_EQ(answer["ok"], true) << answer;
  const fs::path path = answer["path"].get<std::string>();
  EXPECT_EQ(path.parent_path(), into);
  EXPECT_EQ(answer["bytes"], fs::file_size(path));
  // The request has no say about credentials here: a saved backup leaves them out, even though the
  // test site is its own caller.
  EXPECT_EQ(backup::apply(path, site.folder.path() / "again").redacted,
            (std::vector<std::string>{"box_cert_token", "smtp_password", "support_token", "yarbo_password"}));
}

TEST(BackupSave, RefusesNoFolderAndAnUnwritableOne) {
  BackupSite site;
  // Missing, blank, and a number instead of text: all three count as naming no folder.
  for (const Json& body : {Json::object(), Json{{"folder", "  "}}, Json{{"folder", 7}}}) {
    const web::Reply reply = site.post("/api/backup/save", json_text::compact(body));
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(json_text::parse(reply.body)["error"], NO_FOLDER) << body;
  }
  // A path below a plain file cannot be created under any account, so this case also holds when
  // the tests run as root, where file permissions would not stop the write.
  write_file(site.folder.path() / "a-file", "x");
  const web::Reply reply = site.post(
      "/api/backup/save", json_text::compact(Json{{"folder", (site.folder.path() / "a-file" / "in").string()}}));
  EXPECT_EQ(reply.status, 400);
  EXPECT_TRUE(json_text::parse(reply.body)["error"].get<std::string>().starts_with("Could not write there: "))
      << reply.body;
}

TEST(BackupSave, TheRecordingsSwitchIsABooleanOrTheSaveIsRefused) {
  BackupSite site;
  const fs::path into = site.folder.path() / "usb";
  // The text "no" is neither true nor false. Taking it for either would save something other than
  // what was asked, so the whole request is refused.
  const web::Reply reply = site.post("/api/backup/save",
                                     json_text::compact(Json{{"folder", into.string()}, {"recordings", "no"}}));
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(json_text::parse(reply.body), Json({{"ok", false}, {"error", "recordings must be true or false."}}));
  EXPECT_FALSE(fs::exists(into)) << "nothing is written for a refused save";
}

TEST(RestoreUpload, StagesABackupForTheNextStart) {
  BackupSite site;
  const fs::path made = backup::make(site.folder.path(), site.folder.path() / "made");
  const web::Reply reply = site.upload(read_file(made));
  ASSERT_EQ(reply.status, 200) << reply.body;
  const Json answer = json_text::parse(reply.body);
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["recordings"], false) << "no recording in the data directory";
  // The upload is kept byte for byte, so the next start reads exactly the archive that was
  // checked.
  EXPECT_EQ(read_file(site.pending()), read_file(made));
  EXPECT_FALSE(fs::exists(site.part()));
  EXPECT_TRUE(fs::exists(site.folder.path() / "config.json")) << "nothing is applied now";
}

TEST(RestoreUpload, ABadUploadLeavesNoPartFileAndKeepsTheStagedOne) {
  BackupSite site;
  // Stands for an earlier good upload, which a bad one must neither replace nor remove.
  write_file(site.pending(), "the earlier staged backup");
  struct Case {
    std::string bytes;
    int status;
    std::string error;
  };
  // An empty body, bytes that only begin like a zip, and 5 MiB against the cap of 4 MiB.
  const std::vector<Case> cases = {
      {"", 400, std::string(backup::NO_FILE)},
      {"PK not really a zip", 400, std::string(backup::NOT_A_BACKUP)},
      {std::string(5 << 20, 'x'), 413, ""},  // past the route's cap
  };
  for (const Case& c : cases) {
    const web::Reply reply = site.upload(c.bytes);
    EXPECT_EQ(reply.status, c.status) << c.error;
    // The 413 case has no expected sentence, so only its status is compared.
    if (!c.error.empty()) {
      EXPECT_EQ(json_text::parse(reply.body)["error"], c.error);
    }
    EXPECT_FALSE(fs::exists(site.part())) << c.error;
    EXPECT_EQ(read_file(site.pending()), "the earlier staged backup") << c.error;
  }
}

// An archive of these members, as crafted ones are.
std::string zip_bytes(const fs::path& archive, const std::vector<std::pair<std::string, std::string>>& members) {
  // The archive is written to the given path and read back, so one path can serve many calls, each
  // overwriting the last.
  return read_file(testing::zip_of(archive, members));
}

TEST(RestoreUpload, WhatARestoreWouldRefuseIsRefusedAtUploadWithNothingStaged) {
  BackupSite site;
  // The bomb holds 8 MiB of zeros against this limit of 1 MiB. Packed, it has to stay under the
  // upload cap of 4 MiB, or the reply would be 413 and not the 400 expected below.
  site.context.restore_limits.max_restored_bytes = 1 << 20;  // so the bomb stays small
  const fs::path made = site.folder.path() / "crafted.zip";
  std::vector<std::pair<std::string, std::string>> many = {{"manifest.json", R"({"format": 1})"}};
  // With the manifest that makes 20,001 members, the number the expected sentence gives.
  for (int i = 0; i < 20000; ++i) many.emplace_back("m" + std::to_string(i), "");
  struct Case {
    std::string what;
    std::string bytes;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"format 99", zip_bytes(made, {{"manifest.json", R"({"format": 99, "made_at": 1})"}}),
       std::string(backup::NEWER_FORMAT)},
      {"a zip bomb",
       zip_bytes(made, {{"manifest.json", R"({"format": 1})"}, {"corvale.db", std::string(8 << 20, '\0')}}),
       "That backup would unpack to more than a restore may write (1 MB)."},
      {"20,000 members", zip_bytes(made, many),
       "That file is not a Corvale backup: it holds 20,001 files, and a backup holds at most 32."},
  };
  testing::LogCapture log;
  for (const Case& c : cases) {
    const web::Reply reply = site.upload(c.bytes);
    EXPECT_EQ(reply.status, 400) << c.what;
    // Only the start is compared, so the message may go on after the part given here.
    EXPECT_THAT(json_text::parse(reply.body)["error"].get<std::string>(), ::testing::StartsWith(c.error)) << c.what;
    EXPECT_FALSE(fs::exists(site.part())) << c.what;
    EXPECT_FALSE(fs::exists(site.pending())) << c.what << ": nothing staged";
  }
  EXPECT_LT(log.lines().size(), 10u) << "no line per member";
}

// Each member is checked at upload, so the owner hears why at once instead of being told a
// restore is coming that the next start would refuse.
TEST(RestoreUpload, ACraftedArchiveIsRefusedWithItsReasonAndNothingStaged) {
  BackupSite site;
  write_file(site.pending(), "the earlier staged backup");
  const std::pair<std::string, std::string> manifest = {"manifest.json", R"({"format": 1, "made_at": 1})"};
  const fs::path made = site.folder.path() / "crafted.zip";
  // Builds an archive with a valid manifest first, so a refusal is due to the member under test
  // and not to a missing manifest. patch then changes the finished file, for faults the writer
  // does not produce itself, and the bytes are read back after that.
  const auto crafted = [&](std::vector<std::pair<std::string, std::string>> members,
                           const std::function<void()>& patch = nullptr,
                           std::vector<std::pair<std::string, std::uint32_t>> modes = {}) {
    members.insert(members.begin(), manifest);
    testing::zip_of(made, members, modes);
    if (patch) patch();
    return read_file(made);
  };
  struct Case {
    std::string what;
    std::string bytes;
    std::string error;
  };
  const std::string not_ours = "That file is not a Corvale backup: ";
  // The duplicate is written as "config.jsoX" and then renamed; both names have eleven characters,
  // so nothing else in the file has to move. The understated member declares 1,000 bytes but
  // unpacks to 300,000, so its size has to be checked while unpacking. The mode 0120777 marks a
  // symbolic link.
  const std::vector<Case> cases = {
      {"a member reaching up", crafted({{"config.json", "{}"}, {"../config.json", "{}"}}),
       not_ours + R"(it holds "../config.json", which is not a plain file name.)"},
      {"an absolute member", crafted({{"/etc/cron.d/corvale", "* * * * * root sh"}}),
       not_ours + R"(it holds "/etc/cron.d/corvale", which is not a plain file name.)"},
      {"a link", crafted({{"yard.db", "/etc/shadow"}}, nullptr, {{"yard.db", 0120777}}),
       not_ours + R"(its "yard.db" is a link, not a plain file.)"},
      {"a member twice",
       crafted({{"config.json", "{}"}, {"config.jsoX", R"({"admin_password": ""})"}},
               [&] { testing::rename_member(made, "config.jsoX", "config.json"); }),
       not_ours + R"(it holds "config.json" twice.)"},
      {"an understated size",
       crafted({{"yard.db", testing::noise(300000)}}, [&] { testing::declare_size(made, "yard.db", 1000); }),
       "That backup's yard.db unpacks to more than the 1,000 bytes it declares: the file is damaged or crafted."},
      {"not a zip", "PK\x03\x04 but nothing a zip reader takes", std::string(backup::NOT_A_BACKUP)},
      {"an unknown member", crafted({{"config.json", "{}"}, {"notes.txt", "hello"}}),
       not_ours + R"(it holds "notes.txt", which no backup holds.)"},
  };
  for (const Case& c : cases) {
    const web::Reply reply = site.upload(c.bytes);
    EXPECT_EQ(reply.status, 400) << c.what;
    // The whole reply is compared, so the owner reads the exact reason and nothing besides.
    EXPECT_EQ(json_text::parse(reply.body), (Json{{"ok", false}, {"error", c.error}})) << c.what;
    EXPECT_FALSE(fs::exists(site.part())) << c.what;
    EXPECT_EQ(read_file(site.pending()), "the earlier staged backup") << c.what << ": nothing staged";
  }
  // The same members, as a backup holds them, are staged.
  const web::Reply fine = site.upload(crafted({{"config.json", "{}"}, {"yard.db", testing::noise(300000)}}));
  EXPECT_EQ(fine.status, 200) << fine.body;
  // made was last written by the call just above, so it holds the accepted upload; it has now
  // taken the place of the earlier staged backup.
  EXPECT_EQ(read_file(site.pending()), read_file(made));
}

TEST(BackupDownload, HoldsTheRecordingWhereverTheServiceKeepsIt) {
  BackupSite site;
  testing::TempDir elsewhere;
  site.context.database = elsewhere.path() / "mowing.db";
  // Opening and closing the storage leaves a real database file behind, for the archive to take
  // in.
  storage::Storage(site.context.database).close();
  const web::Reply reply = site.get("/api/backup");
  ASSERT_EQ(reply.status, 200) << reply.body;
  write_file(site.folder.path() / "got.zip", BackupSite::body_of(reply));
  const auto manifest = backup::describe(site.folder.path() / "got.zip");
  ASSERT_TRUE(manifest);
  // On disk the file is called mowing.db, but in the archive it is corvale.db, the name a restore
  // looks for.
  EXPECT_EQ((*manifest)["contains"], (Json{"config.json", "corvale.db"}));
  EXPECT_EQ((*manifest)["database_bytes"], fs::file_size(site.context.database));

  const Json saved = json_text::parse(
      site.post("/api/backup/save", json_text::compact(Json{{"folder", (site.folder.path() / "usb").string()}})).body);
  ASSERT_EQ(saved["ok"], true) << saved;
  // Saving to a folder has to find the recording in the same place as the download does.
  EXPECT_EQ((*backup::describe(saved["path"].get<std::string>()))["contains"], (Json{"config.json", "corvale.db"}));

  fs::remove(site.context.database);
  EXPECT_EQ(site.get("/api/backup").status, 500) << "never an archive without the recording it was asked for";
}

TEST(RestoreUpload, ABodyLongerThanAnnouncedIsRefused) {
  BackupSite site;
  const fs::path made = backup::make(site.folder.path(), site.folder.path() / "made");
  const std::string bytes = read_file(made);
  // The header announces ten bytes fewer than are sent. Cutting the body at the announced length
  // would store a damaged archive, so the upload is refused and neither the part file nor a staged
  // restore remains.
  const web::Reply reply = site.ask(
      "POST", "/api/restore", {.headers = {{"Content-Length", std::to_string(bytes.size() - 10)}}, .body = bytes});
  EXPECT_EQ(reply.status, 400);
  EXPECT_FALSE(fs::exists(site.part()));
  EXPECT_FALSE(fs::exists(site.pending()));
}

TEST(FolderBrowser, ShowsAResolvedFolderElseHome) {
  BackupSite site;
  // The listing gives resolved paths, so the expected ones start from a resolved home; the
  // temporary folder may itself be reached through a link.
  const fs::path home = fs::canonical(site.context.home);
  for (const char* name : {"beta", "Alpha", ".hidden", "gamma"}) fs::create_directories(home / name);
  write_file(home / "afile", "x");
  const Json at_home = folder_listing(std::nullopt, home);
  EXPECT_EQ(at_home["path"], home.string());
  EXPECT_EQ(at_home["parent"], home.parent_path().string());
  // Sorted without regard to case: by plain byte order "Documents" would come before "beta". The
  // hidden folder and the plain file are left out.
  EXPECT_EQ(at_home["folders"], (Json{"Alpha", "beta", "Documents", "gamma"}));
  EXPECT_EQ(at_home["writable"], true);
  // At least two, since further places may follow the two checked below.
  ASSERT_GE(at_home["places"].size(), 2u);
  EXPECT_EQ(at_home["places"][0], (Json{{"label", "Home"}, {"path", home.string()}}));
  EXPECT_EQ(at_home["places"][1], (Json{{"label", "Documents"}, {"path", (home / "Documents").string()}}))
      << "a Desktop that does not exist is left out";
  struct Case {
    std::string asked;
    fs::path shown;
  };
  // A path that does not exist, is empty or names a file falls back to home. One that exists is
  // shown resolved, so "beta/../gamma" becomes "gamma".
  const std::vector<Case> cases = {
      {"/no/such/place", home},
      {"", home},
      {(home / "afile").string(), home},
      {(home / "beta" / ".." / "gamma").string(), home / "gamma"},
      {"/", "/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(folder_listing(c.asked, home)["path"], c.shown.string()) << c.asked;
  }
  EXPECT_EQ(folder_listing("/", home)["parent"], "") << "nothing above the root";
  // The same listing through the route, with the path quoted for use in a query.
  EXPECT_EQ(json_text::parse(site.get("/api/folders?path=" + web::url_quote((home / "beta").string())).body)["path"],
            (home / "beta").string());
}

// The working directory for the life of the object, then the old one back.
class InFolder {
 public:
  // The working directory belongs to the whole process, so it has to be put back before another
  // test runs. old_ is read before the change.
  explicit InFolder(const fs::path& folder) : old_(fs::current_path()) { fs::current_path(folder); }
  ~InFolder() { fs::current_path(old_); }
  // A copy would put the directory back a second time, at a moment nobody expects.
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;

 private:
  fs::path old_;
};

// The backup's folder and the folder browser read a named folder by one rule: "~" is the
// service account's home, and a relative path is refused with a sentence, where the backup
// once went under whatever folder the service was started in and the browser under home.
TEST(BackupFolders, OneRuleOnBothRoutes) {
  BackupSite site;
  const fs::path home = fs::canonical(site.context.home);
  // The resolved form is used for the context too, so "~" expands to the same text the expected
  // paths have.
  site.context.home = home;
  fs::create_directories(home / "beta");
  const fs::path started_in = site.folder.path() / "started-in";
  fs::create_directories(started_in);
  // Makes a folder known to be empty the working directory, so anything written through a relative
  // path would turn up in it. Declared after site, it is undone first, before the site's folders
  // go.
  InFolder working(started_in);
  const auto relative = [](const std::string& text) {
    return "Give the folder's whole path, beginning with \"/\" or \"~/\": \"" + text + "\" is not one.";
  };
  struct Case {
    std::string asked;
    fs::path folder;    // where both routes take it
    std::string error;  // else why both refuse it
  };
  // In "~//beta" the rest after "~/" begins with a slash; joined to home as it stands, it would
  // count as absolute and lead to /beta. "~root" is not expanded to another account's home. The
  // last case gives its length, 9, because a string built from the bare literal would end at the
  // zero byte.
  const std::vector<Case> cases = {
      {"~", home, ""},
      {"~/beta", home / "beta", ""},
      {"~//beta", home / "beta", ""},
      {(home / "beta").string(), home / "beta", ""},
      {"relative", {}, relative("relative")},
      {"./beta", {}, relative("./beta")},
      {"~root", {}, relative("~root")},
      {std::string("/tmp/x\0/y", 9), {}, std::string(NOT_A_PATH)},
  };
  for (const Case& c : cases) {
    // Both routes are asked about the same text, so a difference between their rules would fail
    // here.
    const web::Reply saved =
        site.post("/api/backup/save", json_text::compact(Json{{"folder", c.asked}, {"recordings", false}}));
    const web::Reply listed = site.get("/api/folders?path=" + web::url_quote(c.asked));
    if (c.error.empty()) {
      ASSERT_EQ(saved.status, 200) << c.asked << ": " << saved.body;
      // The save returns the archive's path, so its parent is the folder the route took.
      EXPECT_EQ(fs::path(json_text::parse(saved.body)["path"].get<std::string>()).parent_path(), c.folder) << c.asked;
      ASSERT_EQ(listed.status, 200) << c.asked << ": " << listed.body;
      EXPECT_EQ(json_text::parse(listed.body)["path"], c.folder.string()) << c.asked;
    } else {
      const Json refused = {{"ok", false}, {"error", c.error}};
      EXPECT_EQ(saved.status, 400) << c.asked;
      EXPECT_EQ(json_text::parse(saved.body), refused) << c.asked;
      EXPECT_EQ(listed.status, 400) << c.asked;
      EXPECT_EQ(json_text::parse(listed.body), refused) << c.asked;
    }
  }
  EXPECT_TRUE(fs::is_empty(started_in)) << "nothing is ever written where the service was started";

  // With no home folder "~" names none.
  site.context.home.clear();
  const web::Reply homeless = site.post("/api/backup/save", json_text::compact(Json{{"folder", "~/x"}}));
  EXPECT_EQ(homeless.status, 400);
  // A missing home has its own sentence; "~/x" must not turn into "/x" or a relative "x".
  EXPECT_EQ(json_text::parse(homeless.body)["error"], NO_HOME);
}

}  // namespace
}  // namespace corvale::backup_routes
