// The manifest as a Release, the cache-busting address, the kinds of install and the owner's
// sentences for installs that cannot update from the settings page.
#include "app/host/updates.h"

#include <fstream>

#include <gtest/gtest.h>

#include "app/settings/config_vendor.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/temp_dir.h"

namespace corvale::updates {
namespace {
using host::Release;

// A refused manifest is recorded as a failure with its reason, and an empty Release is returned.
// The test then goes on to its other expectations instead of reading the wrong half of the
// variant.
Release read(const std::string& text, const std::string& arch = "amd64") {
  auto outcome = read_manifest(text, arch);
  if (auto* why = std::get_if<std::string>(&outcome)) ADD_FAILURE() << *why << " for " << text;
  return std::holds_alternative<Release>(outcome) ? std::get<Release>(outcome) : Release();
}

// Values are converted rather than matched by type: the number 1 reads as signed and the text "7"
// as schema 7. Keys that are not known, such as "other", do not spoil the manifest.
TEST(Manifest, ReadsEveryFieldAsText) {
  const Release release = read(R"({"version": "1.0.13", "url": "https://x.example/setup.exe", "sha256": "AB",
    "signed": 1, "notes_url": "https://x.example/notes", "schema": "7", "source_url": "https://x.example/s.tgz",
    "source_sha256": "cd", "macos": {"url": "https://x.example/c.pkg", "sha256": "ef"},
    "linux": {"amd64": {"url": "https://d.example/a.deb", "sha256": "12", "signature": "34"},
              "arm64": {"url": "https://d.example/b.deb"}}, "other": true})");
  EXPECT_EQ(release.version, "1.0.13");
  EXPECT_EQ(release.sha256, "AB");
  EXPECT_TRUE(release.is_signed);
  EXPECT_EQ(release.schema, 7);
  EXPECT_EQ(release.pkg_url, "https://x.example/c.pkg");
  EXPECT_EQ(release.pkg_sha256, "ef");
  EXPECT_EQ(release.deb_url, "https://d.example/a.deb");
  EXPECT_EQ(release.deb_sha256, "12");
  EXPECT_EQ(release.deb_signature, "34");
  // The architecture argument selects the entry under "linux", so arm64 gives "b". A version
  // written as the number 2 is accepted too.
  EXPECT_EQ(read(R"({"version": 2, "url": "u", "linux": {"arm64": {"url": "b"}}})", "arm64").deb_url, "b");
}

// Optional fields of the wrong type fall back to empty, false or 0 and leave the rest of the
// release usable. Only a missing or empty version, a missing url or text that is not a JSON object
// makes the whole manifest fail.
TEST(Manifest, MissingOrOddValuesReadEmpty) {
  const Release release =
      read(R"({"version": "1.0.13", "url": "u", "sha256": null, "signed": false, "schema": "seven", "macos": [1],
              "linux": {"amd64": "not an object"}})");
  EXPECT_EQ(release.sha256, "");
  EXPECT_FALSE(release.is_signed);
  EXPECT_EQ(release.schema, 0);
  EXPECT_EQ(release.pkg_url, "");
  EXPECT_EQ(release.deb_url, "");
  // The last text is a lone 0xFF byte, which is not valid UTF-8. It has to come back as a reason
  // like the others and not as an exception.
  for (const char* text :
       {R"({"url": "u"})", R"({"version": "1.0.13"})", R"({"version": "", "url": "u"})", "[1]", "nonsense", "\xff"}) {
    EXPECT_TRUE(std::holds_alternative<std::string>(read_manifest(text, "amd64"))) << text;
  }
}

// The fraction is dropped, so 1772366400.75 gives 1772366400. An address that already has a query
// gets the parameter after "&", since a second "?" would become part of the value of `a`.
TEST(Manifest, CacheBustedAddresses) {
  testing::FakeClock clock(1772366400.75);
  EXPECT_EQ(cache_busted("https://x.example/latest.json", clock), "https://x.example/latest.json?t=1772366400");
  EXPECT_EQ(cache_busted("https://x.example/latest.json?a=1", clock), "https://x.example/latest.json?a=1&t=1772366400");
}

TEST(InstallKinds, WhatEachKindCanDo) {
  using P = config::Platform;
  struct Case {
    Install install;
    bool packaged_linux;
    bool packaged;
    bool automatic;
  };
  // The bridge flag matters on macOS, where it turns automatic installs on; on Linux being
  // self-contained is enough. Windows needs elevation for them and does not count as packaged even
  // when self-contained.
  const Case cases[] = {
      {{.platform = P::Linux}, false, false, false},
      {{.platform = P::Linux, .self_contained = true}, true, true, true},
      {{.platform = P::Linux, .self_contained = true, .bridge_managed = true}, true, true, true},
      {{.platform = P::MacOS, .self_contained = true}, false, true, false},
      {{.platform = P::MacOS, .self_contained = true, .bridge_managed = true}, false, true, true},
      {{.platform = P::Windows, .self_contained = true}, false, false, false},
      {{.platform = P::Windows, .self_contained = true, .elevated = true}, false, false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_packaged_linux(c.install), c.packaged_linux);
    EXPECT_EQ(is_packaged(c.install), c.packaged);
    EXPECT_EQ(can_install_automatically(c.install), c.automatic);
  }
  EXPECT_FALSE(this_install().self_contained) << "tests run from the source tree's build";
}

// The layout is recognised by the tree around the program. The program file itself is never
// created here, so the answer rests on the path and on the two marker files, CMakeLists.txt and
// app/cli/cli.cpp.
TEST(InstallKinds, TheBridgeLayoutIsABinFolderOfTheOldTree) {
  testing::TempDir dir;
  const auto tree = dir.path() / "corvale";
  std::filesystem::create_directories(tree / "app" / "cli");
  std::filesystem::create_directories(tree / "bin" / "corvale-1.0.12" / "lib");
  std::ofstream(tree / "CMakeLists.txt") << "";
  EXPECT_FALSE(in_bridge_layout(tree / "bin" / "corvale-1.0.12" / "corvale")) << "no command-line source yet";
  // This file is the only thing that changes between the refusal above and the acceptance below,
  // which shows that CMakeLists.txt alone is not enough.
  std::ofstream(tree / "app" / "cli" / "cli.cpp") << "";
  EXPECT_TRUE(in_bridge_layout(tree / "bin" / "corvale-1.0.12" / "corvale"));
  // The program may sit directly in bin or one folder below it. Four folders below is refused, and
  // so is a program elsewhere in the same tree.
  EXPECT_TRUE(in_bridge_layout(tree / "bin" / "corvale"));
  EXPECT_FALSE(in_bridge_layout(tree / "bin" / "a" / "b" / "c" / "d" / "corvale")) << "too deep";
  EXPECT_FALSE(in_bridge_layout(tree / "app" / "corvale"));
}

// One Release is filled in step by step, so each hint is seen first without an address, when it
// falls back to the download page, and then with the exact file.
TEST(Hints, NameTheAddressToUse) {
  Release release;
  release.version = "1.0.13";
  EXPECT_EQ(pkg_update_hint(std::nullopt),
            "This copy was installed from a package, so it updates by installing the new one. Download it from " +
                download_base() + "/ and open it; your recordings and settings are kept.");
  release.pkg_url = "https://d.example/Corvale-1.0.13.pkg";
  EXPECT_EQ(pkg_update_hint(release),
            "This copy was installed from a package, so it updates by installing the new one: "
            "https://d.example/Corvale-1.0.13.pkg. Open it and your recordings and settings are kept.");
  // Without a release the architecture argument forms the file name, here corvale_arm64.deb under
  // the download page.
  EXPECT_EQ(pkgrenew_hint(std::nullopt, "arm64"),
            "This is a system package, so it updates through apt rather than from here. In a terminal: curl -fLO " +
                download_base() + "/corvale_arm64.deb && sudo apt install ./corvale_arm64.deb");
  release.deb_url = "https://d.example/pool/corvale_1.0.13_amd64.deb";
  // With a package address known, the name given to apt is its last path segment. It has to match
  // what `curl -O` saves, or the second half of the command would not find the file.
  EXPECT_TRUE(
      pkgrenew_hint(release).ends_with("curl -fLO https://d.example/pool/corvale_1.0.13_amd64.deb && sudo apt "
                                       "install ./corvale_1.0.13_amd64.deb"));
  const std::string opening =
      "This copy was installed from source, which we no longer publish, so it cannot update itself any more. ";
  EXPECT_TRUE(source_install_hint(release, config::Platform::Linux)
                  .starts_with(opening + "The packaged version replaces it: " + release.deb_url + "."));
  EXPECT_TRUE(source_install_hint(release, config::Platform::MacOS)
                  .starts_with(opening + "The packaged version replaces it: " + release.pkg_url + "."));
  EXPECT_TRUE(source_install_hint(std::nullopt, config::Platform::MacOS)
                  .starts_with(opening + "The packaged version replaces it: " + download_base() + "/."));
  // The release holds only deb and pkg addresses at this point, neither of use on Windows, so the
  // sentence sends the owner to the download page.
  EXPECT_EQ(source_install_hint(release, config::Platform::Windows),
            opening + "Download the current installer from " + download_base() + "/ and run it.");
}

}  // namespace
}  // namespace corvale::updates

namespace corvale::updates {
namespace {

// A failed connection would give a reason as well, so the exact sentence is compared: it shows
// that the refusal came from the rule for test runs and not from the network.
TEST(Manifest, TestRunsNeverReachTheVendorsReleaseService) {
  auto outcome = fetch_or_why(std::string(config::MANIFEST_BASE) + "latest.json");
  ASSERT_TRUE(std::holds_alternative<std::string>(outcome));
  EXPECT_EQ(std::get<std::string>(outcome), "release checks do not reach the vendor from a test or build run");
}

}  // namespace
}  // namespace corvale::updates
