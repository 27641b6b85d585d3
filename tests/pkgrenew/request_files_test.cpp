// The request marker and the result file: what the service reads back from whatever is in the
// file, and that root's write neither follows a planted link nor fails its caller.
#include "pkgrenew/request_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "tests/fakes/fake_clock.h"
#include "tests/fakes/temp_dir.h"

namespace pkgrenew {
namespace {
namespace fs = std::filesystem;

// A file that cannot be opened reads as "", the same as an empty one.
std::string read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// Replaces what the file held. The stream closes on return, so the next read sees the full text.
void write_file(const fs::path& path, std::string_view text) {
  std::ofstream file(path, std::ios::binary);
  file << text;
}

class RequestFiles : public ::testing::Test {
 protected:
  corvale::testing::TempDir dir_;
  // Copied from dir_, so the order of these two members matters.
  fs::path data_dir_ = dir_.path();
};

TEST_F(RequestFiles, ResultsThatCannotBeReadAreNone) {
  EXPECT_FALSE(read_result(data_dir_).has_value()) << "no file";
  // In turn: an empty file, valid JSON that is no object, an object cut short, a bare string, and
  // an object whose text is not valid UTF-8. Each must give no result, and none may throw.
  for (std::string_view text : {std::string_view(""), std::string_view("[1, 2]"), std::string_view("{\"at\": 1"),
                                std::string_view("\"done\""), std::string_view("{\"message\": \"\xff\xfe\"}")}) {
    write_file(result_path(data_dir_), text);
    EXPECT_FALSE(read_result(data_dir_).has_value()) << text;
  }
}

TEST_F(RequestFiles, MissingKeysReadAsTheirEmptyValues) {
  struct Case {
    std::string text;
    double at;
    bool ok;
    std::string message;
  };
  // A null counts like a missing key: time 0, not ok, empty message. The ok value is read by truth
  // and need not be a boolean, so 1 is true and "" is false.
  const Case cases[] = {
      {R"({})", 0.0, false, ""},
      {R"({"ok": true, "message": "installed 1.0.13"})", 0.0, true, "installed 1.0.13"},
      {R"({"at": 1772366400.5, "ok": false})", 1772366400.5, false, ""},
      {R"({"at": null, "ok": 1, "message": null})", 0.0, true, ""},
      {R"({"at": 0, "ok": "", "message": ""})", 0.0, false, ""},
  };
  for (const Case& c : cases) {
    write_file(result_path(data_dir_), c.text);
    std::optional<Result> result = read_result(data_dir_);
    // Has to be an ASSERT, because the lines below dereference the optional.
    ASSERT_TRUE(result.has_value()) << c.text;
    EXPECT_DOUBLE_EQ(result->at, c.at) << c.text;
    EXPECT_EQ(result->ok, c.ok) << c.text;
    EXPECT_EQ(result->message, c.message) << c.text;
  }
}

// Damaged JSON reads as no result, but a well-formed object with a text for its time throws. A
// caller of read_result has to expect both outcomes.
TEST_F(RequestFiles, ATimeThatIsNotANumberIsAnError) {
  write_file(result_path(data_dir_), R"({"at": "yesterday", "ok": true})");
  EXPECT_THROW(read_result(data_dir_), corvale::ValueError);
}

TEST_F(RequestFiles, AResultIsWrittenAsTheServiceReadsIt) {
  // A quarter second has an exact binary form, so the time can be compared as text below.
  corvale::testing::FakeClock clock(1772366400.25);
  write_result(data_dir_, true, "installed 1.0.13", clock);
  // Pins the bytes, including key order and spacing, not just the values.
  EXPECT_EQ(read_file(result_path(data_dir_)), R"({"at": 1772366400.25, "ok": true, "message": "installed 1.0.13"})");
  struct stat info {};
  ASSERT_EQ(::stat(result_path(data_dir_).c_str(), &info), 0);
  // The mask drops the file type but keeps the setuid, setgid and sticky bits, so a stray one of
  // those would fail here too. Mode 0644 lets an account other than the writer read the result.
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  // Writes over the first result, so the folder count at the end also covers replacing an existing
  // file.
  write_result(data_dir_, false, "the update service named no version", clock);
  std::optional<Result> result = read_result(data_dir_);
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(result->ok);
  EXPECT_EQ(result->message, "the update service named no version");
  // Only the result remains: no temporary file beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(data_dir_), fs::directory_iterator()), 1);
}

TEST_F(RequestFiles, LinksPlantedBesideTheResultAreNotFollowed) {
  const fs::path victim = data_dir_ / "victim";
  write_file(victim, "keep me");
  // The service account owns the folder: it could plant links at any name root might use.
  for (const char* name : {"update-result.tmp", "update-result"}) fs::create_symlink(victim, data_dir_ / name);
  write_result(data_dir_, true, "installed 1.0.13");
  EXPECT_EQ(read_file(victim), "keep me");
  // The link at the final name has been replaced by a file of its own, which is why the victim
  // keeps its text while the result reads back.
  EXPECT_FALSE(fs::is_symlink(result_path(data_dir_)));
  ASSERT_TRUE(read_result(data_dir_).has_value());
  EXPECT_EQ(read_result(data_dir_)->message, "installed 1.0.13");
}

TEST_F(RequestFiles, AResultThatCannotBeWrittenIsLostQuietly) {
  // A regular file stands where a parent folder would be needed, so the path below it cannot be
  // created, whatever rights the test runs with.
  write_file(data_dir_ / "file", "");
  EXPECT_NO_THROW(write_result(data_dir_ / "file" / "data", true, "installed 1.0.13"));
}

TEST_F(RequestFiles, ARequestMakesItsFolder) {
  // Two levels are missing, so creating just the last folder would not be enough.
  const fs::path fresh = data_dir_ / "not" / "yet";
  const fs::path marker = request_update(fresh);
  EXPECT_EQ(marker, fresh / "update-requested");
  EXPECT_EQ(marker_path(fresh), marker);
  EXPECT_EQ(read_file(marker), "requested\n");
  // The second request finds the folder and the marker already there, and neither may make it
  // fail.
  EXPECT_EQ(request_update(fresh), marker) << "asking again rewrites the same marker";
}

}  // namespace
}  // namespace pkgrenew
