// apply-update end to end as the root unit runs it: the real host services aimed at the fake
// release service, a fake apt-get, and the files the service shares with it.
#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "app/base/json_text.h"
#include "app/settings/config_file.h"
#include "app/settings/config_paths.h"
#include "pkgrenew/request_files.h"
#include "tests/app/cli/cli_fixture.h"
#include "tests/fakes/release_service.h"

namespace corvale::cli {
namespace {
namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are for exact comparison. A file that cannot be opened gives
// an empty text, not an error.
std::string read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

class ApplyUpdateEndToEnd : public testing::CliTest {
 protected:
  void SetUp() override {
    // The script lies beside the staging folder and its output beside the data directory, because
    // the install test expects the first to be empty and the second to gain only the result file.
    const fs::path script =
        service_.staging.path().parent_path() / (service_.staging.path().filename().string() + "-apt");
    apt_get_ = script;
    // The stream is a temporary, closed at the end of this statement; a script still open for
    // writing could not be executed.
    std::ofstream(script) << "#!/bin/sh\necho \"$@\" > " << (data_dir().string() + ".apt-args") << "\n";
    fs::permissions(script, fs::perms::owner_all);
    // With no installer set, the package goes through the apt_get program named below, so the real
    // command line can be checked.
    service_.options.installer = nullptr;
    service_.options.apt_get = script.string();
  }
  void TearDown() override {
    // The refusal test leaves no argument file, and the error_code overload keeps a failed removal
    // from throwing during teardown.
    std::error_code ignored;
    fs::remove(apt_get_, ignored);
    fs::remove(data_dir().string() + ".apt-args", ignored);
  }

  testing::ReleaseService service_;
  fs::path apt_get_;
};

TEST_F(ApplyUpdateEndToEnd, InstallsTheSignedPackageAndRecordsIt) {
  const std::string bytes = "!<arch>\ncorvale 1.0.13\n";
  service_.manifest("testing.json", "1.0.13", {{"amd64", service_.package("corvale_1.0.13_amd64.deb", bytes)}});
  config::Settings settings;
  settings.update_channel = "testing";
  config::save(settings, {.wholesale = true});
  const std::string settings_text = read_file(config::config_path());
  // Listed before the request is made, so the request marker is not among the names and must be
  // gone again at the end.
  std::vector<std::string> before;
  for (const auto& entry : fs::directory_iterator(data_dir())) before.push_back(entry.path().filename().string());
  pkgrenew::request_update(data_dir());

  host::HostServices host({.package = service_.options});
  testing::CliRun result = run({"apply-update"}, &host);

  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "installed 1.0.13\n");
  const std::string args = read_file(data_dir().string() + ".apt-args");
  // The trailing slash asks for an absolute path; the folder between it and the file name is left
  // open.
  EXPECT_TRUE(args.starts_with("install -y --allow-downgrades /")) << args;
  EXPECT_TRUE(args.ends_with("/corvale_1.0.13_amd64.deb\n")) << args;
  EXPECT_EQ(service_.requests("/releases/testing.json"), 1u);

  // Reads the raw JSON and not read_result, to pin the exact members on disk.
  const Json written = json_text::parse(read_file(pkgrenew::result_path(data_dir())));
  ASSERT_TRUE(written.is_object());
  EXPECT_EQ(written.size(), 3u);
  EXPECT_TRUE(written["at"].is_number());
  EXPECT_EQ(written["ok"], true);
  EXPECT_EQ(written["message"], "installed 1.0.13");
  struct stat info {};
  ASSERT_EQ(::stat(pkgrenew::result_path(data_dir()).c_str(), &info), 0);
  // The mask drops the file type bits; 0644 lets the service read what root wrote.
  EXPECT_EQ(info.st_mode & 07777, 0644u);

  EXPECT_FALSE(fs::exists(pkgrenew::marker_path(data_dir())));
  EXPECT_EQ(read_file(config::config_path()), settings_text);
  EXPECT_FALSE(fs::exists(config::log_path())) << "root keeps no log in the service's folder";
  std::vector<std::string> after;
  for (const auto& entry : fs::directory_iterator(data_dir())) after.push_back(entry.path().filename().string());
  before.push_back("update-result");
  // A directory is listed in no particular order, so both lists are sorted before comparing.
  std::sort(before.begin(), before.end());
  std::sort(after.begin(), after.end());
  EXPECT_EQ(after, before) << "nothing but the result is left in the data directory";
  EXPECT_TRUE(fs::is_empty(service_.staging.path()));
}

TEST_F(ApplyUpdateEndToEnd, ARefusalIsRecordedForTheOwner) {
  const Json entry = service_.package("p.deb", "bytes");
  // Only arm64 is published, and no channel was saved, so latest.json is the manifest used and
  // amd64 finds no package.
  service_.manifest("latest.json", "1.0.13", {{"arm64", entry}});
  pkgrenew::request_update(data_dir());
  host::HostServices host({.package = service_.options});
  testing::CliRun result = run({"apply-update"}, &host);
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(result.err.ends_with("update refused: 1.0.13 publishes no package for amd64\n")) << result.err;
  std::optional<pkgrenew::Result> recorded = pkgrenew::read_result(data_dir());
  ASSERT_TRUE(recorded.has_value());
  EXPECT_FALSE(recorded->ok);
  EXPECT_EQ(recorded->message, "1.0.13 publishes no package for amd64");
  EXPECT_FALSE(fs::exists(pkgrenew::marker_path(data_dir())));
  // The fake apt-get writes this file whenever it runs, so its absence shows that nothing was
  // installed.
  EXPECT_FALSE(fs::exists(data_dir().string() + ".apt-args"));
}

}  // namespace
}  // namespace corvale::cli
