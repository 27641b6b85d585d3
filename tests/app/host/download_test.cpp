// Downloads against the fake release service: a file takes its final name only once verified,
// nothing is left after a failure, and the sweep clears only finished packages and leftovers.
#include "app/host/download.h"

#include <fstream>

#include <gtest/gtest.h>

#include "app/base/digest.h"
#include "tests/fakes/release_service.h"

namespace corvale::download {
namespace {
namespace fs = std::filesystem;
using testing::HttpReply;

// Binary mode keeps the bytes exact for comparison. A file that cannot be opened reads as an empty
// string, not as an error.
std::string read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// Each test starts from a release that would download cleanly, then spoils one part of it, either
// in release_ or by publishing another reply at the same path, and calls get() or refusal().
class Download : public ::testing::Test {
 protected:
  // The checksum is computed from the same bytes_ that are published, so the two agree until a
  // test changes one. The members are already built when this body runs, though they are declared
  // further down.
  Download() {
    release_.version = "1.0.13";
    release_.url = service_.vendor.url("/downloads/corvale-1.0.13-setup.exe");
    release_.sha256 = digest::sha256_hex(bytes_);
    service_.vendor.publish("/downloads/corvale-1.0.13-setup.exe", HttpReply::text(bytes_));
  }
  // Gives the refusal's text, or an empty string when the download succeeds, so comparing with a
  // message also proves that something was thrown. Exceptions other than UpdateError pass through
  // and fail the test.
  std::string refusal(const Options& options) {
    try {
      get(options);
      return "";
    } catch (const host::UpdateError& refused) {
      return refused.what();
    }
  }
  // Takes the options by value because ca_file is overwritten in them: the https connection has to
  // be checked against the fake service's own certificate authority, whatever else the test set.
  fs::path get(Options options = {}) {
    options.ca_file = service_.ca.cert_file().string();
    return download(release_, folder(), options);
  }
  fs::path folder() { return service_.folder.path() / "updates"; }
  // A missing folder counts as an empty one, so a failed download may or may not have created it.
  // Sorting is needed because directory iteration has no fixed order.
  std::vector<std::string> names() {
    std::vector<std::string> found;
    if (!fs::exists(folder())) return found;
    for (const auto& entry : fs::directory_iterator(folder())) found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
  }

  testing::ReleaseService service_;
  // 200,000 bytes plus the 9 of "installer" make 200,009, the value the last progress report must
  // reach.
  const std::string bytes_ = std::string(200000, 'x') + "installer";
  host::Release release_;
};

TEST_F(Download, AVerifiedDownloadTakesItsName) {
  std::vector<std::uint64_t> progress;
  const fs::path path = get({.progress = [&](std::uint64_t so_far, std::uint64_t) { progress.push_back(so_far); }});
  EXPECT_EQ(path, folder() / "corvale-1.0.13-setup.exe");
  EXPECT_EQ(read_file(path), bytes_);
  EXPECT_EQ(names(), std::vector<std::string>{"corvale-1.0.13-setup.exe"});
  // Stops the test here if nothing was reported, since back() on an empty vector is undefined.
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), bytes_.size());
  const auto requests = service_.vendor.server().requests();
  EXPECT_EQ(requests.back().header("User-Agent"), "corvale-update-check");
}

TEST_F(Download, ABadChecksumLeavesNoFile) {
  std::ofstream(folder().parent_path() / "x");  // the data directory exists; updates/ not yet
  fs::create_directories(folder());
  std::ofstream(folder() / "corvale-1.0.13-setup.exe") << "the last good download";
  // Has the 64 digits of a real SHA-256, so the refusal comes from the comparison and not from a
  // missing checksum.
  release_.sha256 = std::string(64, 'a');
  EXPECT_EQ(refusal({}),
            "the download did not match its published checksum and has been deleted. Try again, or install it by hand "
            "from the release page.");
  EXPECT_EQ(names(), std::vector<std::string>{"corvale-1.0.13-setup.exe"}) << "no .part left";
  EXPECT_EQ(read_file(folder() / "corvale-1.0.13-setup.exe"), "the last good download")
      << "only a verified download replaces a file";
}

TEST_F(Download, NothingIsFetchedWithoutAnAddressOrChecksum) {
  host::Release bare = release_;
  bare.sha256.clear();
  release_ = bare;
  EXPECT_EQ(refusal({}), "that release publishes no checksum, so it cannot be verified");
  // Both fields are empty now, and the message shows that the missing address is reported before
  // the missing checksum.
  release_.url.clear();
  EXPECT_EQ(refusal({}), "that release has no download");
  // Another address brings its own checksum; the release's does not carry over.
  release_ = bare;
  // With the release complete again, the address in the options is the sole cause of the next
  // refusal.
  release_.sha256 = digest::sha256_hex(bytes_);
  EXPECT_EQ(refusal({.url = service_.vendor.url("/downloads/Corvale.pkg")}),
            "that release publishes no checksum, so it cannot be verified");
  EXPECT_EQ(service_.requests("/downloads/corvale-1.0.13-setup.exe"), 0u);
}

TEST_F(Download, FailuresLeaveNothing) {
  service_.vendor.publish("/downloads/corvale-1.0.13-setup.exe", HttpReply::text("gone", 404));
  EXPECT_EQ(refusal({}), "could not download the update: the server answered HTTP status 404");
  service_.vendor.publish("/downloads/corvale-1.0.13-setup.exe", HttpReply::dropped());
  // Only the start is compared, because the rest describes the broken connection in the
  // transport's words.
  EXPECT_TRUE(refusal({}).starts_with("could not download the update: "));
  EXPECT_EQ(names(), std::vector<std::string>{});
}

TEST_F(Download, ARedirectToPlainHttpFailsAndKeepsNothing) {
  release_.url = service_.vendor.url("/downloads/moved/corvale-1.0.13-setup.exe");
  service_.vendor.redirect("/downloads/moved/corvale-1.0.13-setup.exe",
                           service_.vendor.url("/downloads/corvale-1.0.13-setup.exe"));
  EXPECT_EQ(read_file(get()), bytes_) << "https to https is followed";
  // Clears the successful download, so that the last check sees just what the refused one leaves.
  fs::remove_all(folder());
  service_.vendor.redirect(
      "/downloads/moved/corvale-1.0.13-setup.exe",
      "http://127.0.0.1:" + std::to_string(service_.vendor.server().port()) + "/downloads/corvale-1.0.13-setup.exe");
  // The refusal() after << runs only if the check fails, as it is there to show the text.
  EXPECT_TRUE(refusal({}).starts_with("could not download the update: ")) << refusal({});
  EXPECT_EQ(names(), std::vector<std::string>{});
}

// The last part of the address is tried first, then the fallback, then a name built from the
// version. A query is not cut off: "setup.exe?t=1" is rejected whole and "fallback.exe" is used,
// while the space in "bad name.exe" sends the last row on to the version's name.
TEST(DownloadName, OnlyPlainNamesAreKept) {
  struct Case {
    const char* address;
    const char* fallback;
    const char* name;
  };
  const Case cases[] = {
      {"https://d.example/a/Corvale-1.0.13.pkg", "", "Corvale-1.0.13.pkg"},
      {"https://d.example/a/", "", "corvale-1.0.13-setup.exe"},
      {"https://d.example/a/", "Corvale.pkg", "Corvale.pkg"},
      {"https://d.example/a/x&calc.exe", "", "corvale-1.0.13-setup.exe"},
      {"https://d.example/a/setup.exe?t=1", "fallback.exe", "fallback.exe"},
      {"https://d.example/a/..", "", "corvale-1.0.13-setup.exe"},
      {"https://d.example/a/\"x\".exe", "bad name.exe", "corvale-1.0.13-setup.exe"},
  };
  for (const Case& c : cases) EXPECT_EQ(file_name(c.address, c.fallback, "1.0.13"), c.name) << c.address;
  // Here the version is not plain either, so it is left out of the name altogether.
  EXPECT_EQ(file_name("https://d.example/", "", "1.0 & x"), "corvale-setup.exe");
}

TEST(SweepDownloads, ClearsPackagesAndLeftoversOnly) {
  testing::TempDir dir;
  EXPECT_EQ(sweep_downloads(dir.path() / "updates"), 0) << "no folder";
  for (const char* name : {"a.pkg", "b.part", "c.exe"}) std::ofstream(dir.path() / name) << name;
  fs::create_directory(dir.path() / "d.part");
  // Counts a.pkg and b.part. c.exe has another ending, and d.part is a directory.
  EXPECT_EQ(sweep_downloads(dir.path()), 2);
  EXPECT_TRUE(fs::exists(dir.path() / "c.exe"));
  EXPECT_FALSE(fs::exists(dir.path() / "a.pkg"));
  EXPECT_FALSE(fs::exists(dir.path() / "b.part"));
  EXPECT_TRUE(fs::exists(dir.path() / "d.part")) << "only files";
}

}  // namespace
}  // namespace corvale::download
