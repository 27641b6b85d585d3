/*
 * Checks that a file is either replaced whole or left as it was, through write() in one call and
 * through Writer in steps: append, close, commit. The new content goes to a temporary in the
 * target's folder, which is then renamed over the target. FaultyCalls takes the place of the
 * system's calls to make a chosen step fail or to cut writes short. The tests look at the content,
 * the mode, the error text and whether a temporary is left behind.
 */
#include "app/base/atomic_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/base/errors.h"
#include "tests/fakes/failure.h"
#include "tests/fakes/temp_dir.h"

namespace corvale::atomic_file {
namespace {

namespace fs = std::filesystem;

// A file that is missing or cannot be opened reads as "", so a comparison with expected content
// fails instead of throwing.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The mask drops the file type and keeps the permission, set-id and sticky bits. A path that
// cannot be examined gives 0.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// The system's calls, but for the one step a case makes fail with its error; writes are cut
// to a few bytes each and interrupted now and then, as a slow disk or a signal would.
class FaultyCalls : public Calls {
 public:
  std::string failing;  // "write", "fsync", "close" or "rename"; empty: none
  int error = EIO;
  // The most bytes one write takes.
  std::size_t piece = 3;
  int interruptions = 0;  // how many writes answered EINTR
  int syncs = 0;

  // Odd calls are interrupted and even ones write at most `piece` bytes, so a caller must both
  // retry and go on from where the last write ended.
  ssize_t write(int fd, const void* data, std::size_t size) override {
    if (failing == "write") return refuse();
    if (++calls_ % 2 == 1) {
      ++interruptions;
      errno = EINTR;
      return -1;
    }
    return Calls::write(fd, data, std::min(size, piece));
  }
  int fsync(int fd) override {
    // Counted before the outcome is chosen, so a refused sync counts as well.
    ++syncs;
    return failing == "fsync" ? refuse() : Calls::fsync(fd);
  }
  int close(int fd) override {
    // The descriptor is really closed even when failure is reported, so a failing case leaks none.
    int closed = Calls::close(fd);
    return failing == "close" ? refuse() : closed;
  }
  int rename(const char* from, const char* to) override {
    return failing == "rename" ? refuse() : Calls::rename(from, to);
  }

 private:
  int refuse() {
    errno = error;
    return -1;
  }
  int calls_ = 0;
};

TEST(AtomicFile, ReplacesWholeWithTheModeAskedForAndLeavesNoTemporary) {
  testing::TempDir dir;
  auto path = dir.path() / "config.json";
  write(path, "first");
  write(path, "second", {.mode = 0600, .sync = true});
  EXPECT_EQ(read(path), "second");
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_FALSE(fs::exists(dir.path() / "config.json.tmp"));
}

TEST(AtomicFile, TheModeIsTheOneAskedForWhateverTheUmask) {
  testing::TempDir dir;
  // This mask would turn both 0644 and 0600 into 0400, so the modes come out right only if they
  // are set apart from the file's creation. The mask belongs to the whole process and is put back
  // before the checks.
  const mode_t before = ::umask(0277);
  write(dir.path() / "shared", "x", {.mode = 0644});
  write(dir.path() / "secret", "x", {.mode = 0600});
  ::umask(before);
  EXPECT_EQ(mode_of(dir.path() / "shared"), 0644u);
  EXPECT_EQ(mode_of(dir.path() / "secret"), 0600u);
}

TEST(AtomicFile, ATemporaryNameOfItsOwnStaysInTheTargetsFolder) {
  testing::TempDir dir;
  auto path = dir.path() / "config.json";
  fs::create_directory(dir.path() / ".config-busy.tmp");  // a folder in the way names the temporary
  try {
    write(path, "new", {.temp_name = ".config-busy.tmp"});
    FAIL() << "expected a FileError";
  } catch (const FileError& e) {
    // The full path in the message shows that the temporary was looked for in the target's folder.
    EXPECT_NE(std::string(e.what()).find((dir.path() / ".config-busy.tmp").string()), std::string::npos);
  }
  write(path, "new", {.temp_name = ".config-free.tmp"});
  EXPECT_EQ(read(path), "new");
  EXPECT_FALSE(fs::exists(dir.path() / ".config-free.tmp"));
}

TEST(AtomicFile, FailureKeepsTheOldFileAndNamesThePath) {
  testing::TempDir dir;
  auto path = dir.path() / "state.json";
  write(path, "kept");
  fs::create_directory(dir.path() / "state.json.part");  // the temporary name is taken by a folder
  try {
    write(path, "lost", {.temp_suffix = ".part"});
    FAIL() << "expected a FileError";
  } catch (const FileError& e) {
    EXPECT_NE(std::string(e.what()).find("state.json.part"), std::string::npos);
  }
  EXPECT_EQ(read(path), "kept");
}

TEST(AtomicFile, AFailedStepLeavesNoPartFileAndTheOldFileWhole) {
  struct Case {
    const char* step;
    int error;
    std::string_view lead;
    std::string said;  // the sentence's start; the part or the target's path follows
  };
  const std::vector<Case> cases = {
      {"write", ENOSPC, "cannot", "cannot write "},
      {"fsync", EIO, "could not", "could not sync "},
      {"close", EIO, "cannot", "cannot close "},
      {"rename", EXDEV, "cannot", "cannot replace "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    testing::TempDir dir;
    const fs::path path = dir.path() / "settings.json";
    write(path, "old and whole");
    FaultyCalls calls;
    calls.failing = c.step;
    calls.error = c.error;
    const std::string said = testing::failure_text<FileError>(
        [&] { write(path, "new content", {.sync = true, .failure_lead = c.lead, .calls = &calls}); });
    // A failed rename names the target, the other steps name the temporary. The fsync case reads
    // "could not sync ", the ".tmp" path, ": " and the system's text for EIO, with "could not"
    // taken from failure_lead.
    const fs::path named = c.step == std::string("rename") ? path : fs::path(path.string() + ".tmp");
    EXPECT_EQ(said, c.said + named.string() + ": " + std::strerror(c.error));
    EXPECT_EQ(read(path), "old and whole");
    EXPECT_FALSE(fs::exists(path.string() + ".tmp"));
  }
}

TEST(AtomicFile, InterruptedAndShortWritesAreCarriedOnToTheEnd) {
  testing::TempDir dir;
  const fs::path path = dir.path() / "download.pkg";
  FaultyCalls calls;
  const std::string content = "the whole installer, in pieces of three bytes";
  write(path, content, {.calls = &calls});
  EXPECT_EQ(read(path), content);
  // The content is 45 bytes, so it takes 15 writes of 3 bytes with an interruption before each.
  EXPECT_GE(calls.interruptions, static_cast<int>(content.size() / calls.piece));
}

TEST(AtomicFile, SyncingIsDoneOnlyWhenAskedForAndThenForFileAndFolder) {
  testing::TempDir dir;
  for (bool sync : {false, true}) {
    SCOPED_TRACE(sync);
    FaultyCalls calls;
    write(dir.path() / "file", "x", {.sync = sync, .calls = &calls});
    // One sync is for the file's bytes and one for the folder, whose entry the rename changes.
    EXPECT_EQ(calls.syncs, sync ? 2 : 0);
  }
}

TEST(AtomicFileWriter, TheTargetChangesOnlyAtTheRenameAndAnAbandonedPartGoes) {
  testing::TempDir dir;
  const fs::path path = dir.path() / "pending.zip";
  write(path, "old");
  {
    Writer writer(path, {.temp_suffix = ".part"});
    EXPECT_EQ(writer.part_path(), dir.path() / "pending.zip.part");
    writer.append("new ");
    writer.append("bytes");
    writer.close();
    EXPECT_EQ(read(writer.part_path()), "new bytes") << "readable by its path once closed";
    EXPECT_EQ(read(path), "old");
    writer.commit();
    EXPECT_EQ(read(path), "new bytes");
    EXPECT_FALSE(fs::exists(writer.part_path()));
  }
  EXPECT_EQ(read(path), "new bytes") << "a committed part stays in place";
  {
    Writer writer(path, {.temp_suffix = ".part"});
    // Neither closed nor committed: the writer's end of scope alone must remove the part.
    writer.append("never finished");
  }
  EXPECT_EQ(read(path), "new bytes");
  EXPECT_FALSE(fs::exists(dir.path() / "pending.zip.part"));
}

TEST(AtomicFileWriter, AStalePartAndAPlantedLinkAreReplacedNeverFollowed) {
  testing::TempDir dir;
  const fs::path path = dir.path() / "result";
  const fs::path victim = dir.path() / "victim";
  const fs::path part = path.string() + ".tmp";
  write(victim, "keep me");
  write(part, "left by a crash, longer than what comes next");
  write(path, "first");
  EXPECT_EQ(read(path), "first") << "nothing of the stale part is left in the new file";
  ASSERT_FALSE(fs::exists(part));
  // Writing through this link would overwrite the victim, so the link itself has to go before the
  // new part is made.
  fs::create_symlink(victim, part);
  write(path, "second");
  EXPECT_EQ(read(victim), "keep me");
  EXPECT_EQ(read(path), "second");
  EXPECT_FALSE(fs::is_symlink(path));
  // Looks at the link itself; a plain exists() follows it and would call a dangling link absent.
  EXPECT_FALSE(fs::exists(fs::symlink_status(part)));
}

}  // namespace
}  // namespace corvale::atomic_file
