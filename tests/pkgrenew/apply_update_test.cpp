// The root-side update against a fake release service: what it refuses and with which sentence,
// what it hands the installer, and that nothing it staged stays behind.
#include "pkgrenew/apply_update.h"

#include <gtest/gtest.h>

#include "pkgrenew/errors.h"
#include "tests/fakes/release_service.h"

namespace pkgrenew {
namespace {
using corvale::Json;
using corvale::testing::HttpReply;
using corvale::testing::ReleaseService;

// GoogleTest builds a new fixture for each test, so changed options, published manifests, request
// counts and the installed list start afresh every time. Within one test they add up over several
// runs, which is why later counts include earlier installs.
class ApplyUpdate : public ::testing::Test {
 protected:
  // The outcome text, or "refused: <sentence>".
  std::string run(std::string_view channel = "stable", std::string_view current = "1.0.12") {
    // Only UpdateRefused becomes text. Any other exception passes through, so a test can tell an
    // ordinary failure from a refusal.
    try {
      return apply_update(service_.folder.path(), channel, current, service_.options);
    } catch (const UpdateRefused& refused) {
      return std::string("refused: ") + refused.what();
    }
  }

  ReleaseService service_;
  // Just the opening of a Debian archive, not a package that could be installed: the tests
  // compare, hash and sign these bytes but never unpack them.
  const std::string bytes_ = "!<arch>\ndebian-binary 2.0\n";
};

TEST_F(ApplyUpdate, InstallsTheNewerSignedPackage) {
  service_.manifest("latest.json", "1.0.13", {{"amd64", service_.package("corvale_1.0.13_amd64.deb", bytes_)}});
  EXPECT_EQ(run(), "installed 1.0.13");
  ASSERT_EQ(service_.installed.size(), 1u);
  EXPECT_EQ(service_.installed[0].bytes, bytes_);
  // Read and write for the owner alone, as the mode stood when the installer was handed the file.
  EXPECT_EQ(service_.installed[0].mode, 0600u);
  EXPECT_EQ(service_.installed[0].path.filename(), "corvale_1.0.13_amd64.deb");
  EXPECT_TRUE(service_.staging_empty()) << "the staged package and its folder are gone";
  // Either form passes: an empty folder, or one that holds other files but no "updates" entry.
  EXPECT_TRUE(std::filesystem::is_empty(service_.folder.path()) ||
              !std::filesystem::exists(service_.folder.path() / "updates"))
      << "nothing is staged in the service account's folder";
}

TEST_F(ApplyUpdate, RefusesWithoutRootBeforeAnyNetwork) {
  service_.options.is_root = [] { return false; };
  EXPECT_EQ(run(), "refused: this has to run as root");
  // No manifest was published here either, so the root check has to come before the first fetch,
  // not merely before the download.
  EXPECT_TRUE(service_.vendor.server().requests().empty());
}

TEST_F(ApplyUpdate, ChannelNamesPickTheirManifest) {
  struct Case {
    const char* channel;
    const char* file;
  };
  // Names are trimmed and matched without regard to case, so " Testing " picks testing.json. An
  // unknown or empty name falls back to the stable manifest instead of being refused.
  const Case cases[] = {
      {" Testing ", "testing.json"}, {"INTERNAL", "internal.json"}, {"beta", "latest.json"}, {"", "latest.json"}};
  for (const Case& c : cases) {
    EXPECT_EQ(channel_url(c.channel, service_.options.channels),
              service_.vendor.url(std::string("/releases/") + c.file))
        << c.channel;
  }
  // Without a channel table the addresses come from MANIFEST_BASE, with the same fallback for
  // unknown names.
  EXPECT_EQ(channel_url("testing"), std::string(MANIFEST_BASE) + "testing.json");
  EXPECT_EQ(channel_url("nightly"), std::string(MANIFEST_BASE) + "latest.json");
  // Only testing.json is published, so this run succeeds only if apply_update itself tidies the
  // raw channel name.
  service_.manifest("testing.json", "1.0.14", {{"amd64", service_.package("t.deb", bytes_)}});
  EXPECT_EQ(run(" Testing "), "installed 1.0.14");
  EXPECT_EQ(service_.requests("/releases/testing.json"), 1u);
}

TEST_F(ApplyUpdate, RefusesWhatTheManifestLacksOrMisplaces) {
  const Json good = service_.package("p.deb", bytes_);
  Json no_checksum = good;
  no_checksum.erase("sha256");
  Json elsewhere = good;
  elsewhere["url"] = "https://downloads.elsewhere.example/p.deb";
  Json plain = good;
  // Dropping the five letters of "https" leaves "://" and the rest, so the address differs from
  // the good one in its scheme alone.
  plain["url"] = "http" + good["url"].get<std::string>().substr(5);
  Json prefix_lookalike = good;
  // Cuts the last character off the allowed prefix and carries on with another host ending. A
  // comparison that left out that final character would let this address through.
  prefix_lookalike["url"] =
      service_.options.download_prefix.substr(0, service_.options.download_prefix.size() - 1) + ".evil.example/p.deb";
  struct Case {
    std::string name;
    Json linux_entries;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"no arm64", {{"amd64", good}}, "refused: 1.0.13 publishes no package for arm64"},
      {"no linux", nullptr, "refused: 1.0.13 publishes no package for arm64"},
      {"another host", {{"arm64", elsewhere}}, "refused: the published package is not on our download service"},
      {"http", {{"arm64", plain}}, "refused: the published package is not on our download service"},
      {"look-alike", {{"arm64", prefix_lookalike}}, "refused: the published package is not on our download service"},
      {"no checksum", {{"arm64", no_checksum}}, "refused: this release publishes no checksum for its package"},
  };
  // The good entry is filed under amd64 in the first case, so asking for arm64 finds nothing even
  // though a package exists.
  service_.options.arch = [] { return std::string("arm64"); };
  for (const Case& c : cases) {
    service_.manifest("latest.json", "1.0.13", c.linux_entries);
    // Already current: the release's faults are still reported, before the version comparison.
    EXPECT_EQ(run("stable", "1.0.13"), c.expected) << c.name;
  }
  // Every one of these refusals is decided from the manifest alone, before any package is fetched.
  EXPECT_EQ(service_.requests("/downloads/p.deb"), 0u);
  EXPECT_TRUE(service_.installed.empty());
}

TEST_F(ApplyUpdate, NothingNewerIsANormalOutcome) {
  service_.manifest("latest.json", "1.0.12", {{"amd64", service_.package("p.deb", bytes_)}});
  EXPECT_EQ(run("stable", "1.0.12"), "already on 1.0.12; the channel offers 1.0.12");
  // A pre-release of the running numbers is older than them.
  service_.manifest("latest.json", "1.0.13-beta2", {{"amd64", service_.package("p.deb", bytes_)}});
  EXPECT_EQ(run("stable", "1.0.13"), "already on 1.0.13; the channel offers 1.0.13-beta2");
  // Covers both runs above: when nothing is newer, the package is not downloaded at all.
  EXPECT_EQ(service_.requests("/downloads/p.deb"), 0u);
  // No running version: whatever the channel offers, older or not.
  EXPECT_EQ(run("stable", ""), "installed 1.0.13-beta2");
  EXPECT_EQ(service_.installed.size(), 1u);
}

TEST_F(ApplyUpdate, UnreadableManifests) {
  const std::string path = "/releases/latest.json";
  struct Case {
    HttpReply reply;
    std::string expected;
  };
  // The \xff byte is not valid UTF-8, so that reply counts as unreadable although its JSON shape
  // is right. A missing version and an empty one give the same sentence.
  const Case cases[] = {
      {HttpReply::text("not json"), "refused: the update service returned something unreadable"},
      {HttpReply::text("{\"version\": \"\xff\"}"), "refused: the update service returned something unreadable"},
      {HttpReply::json({{"version", ""}, {"linux", Json::object()}}), "refused: the update service named no version"},
      {HttpReply::json({{"url", "x"}}), "refused: the update service named no version"},
      {HttpReply::text("gone", 404), "refused: could not reach the update service (HTTP status 404)"},
  };
  for (const Case& c : cases) {
    service_.vendor.publish(path, c.reply);
    EXPECT_EQ(run(), c.expected) << c.reply.body;
  }
  // Valid JSON, but an array has no members to look up, so the error is a ValueError and escapes
  // run().
  service_.vendor.publish(path, HttpReply::json(Json::array({1})));
  EXPECT_THROW(run(), corvale::ValueError) << "a manifest that is not an object is an ordinary failure";
}

TEST_F(ApplyUpdate, UnreachableServiceNamesTheCause) {
  service_.options.channels["stable"] = "https://127.0.0.1:1/releases/latest.json";
  // The cause in brackets depends on the system, so only the opening is compared. The run() after
  // << is evaluated only if the check fails.
  EXPECT_TRUE(run().starts_with("refused: could not reach the update service (")) << run();
}

// The cap is inclusive: with max_bytes at 4096, a package of 4096 bytes installs and one of 4097
// is refused.
TEST_F(ApplyUpdate, TheSizeCapHoldsToTheByte) {
  service_.options.fetch.max_bytes = 4096;
  service_.manifest("latest.json", "1.0.13", {{"amd64", service_.package("p.deb", std::string(4096, 'p'))}});
  EXPECT_EQ(run(), "installed 1.0.13");
  service_.manifest("latest.json", "1.0.13", {{"amd64", service_.package("p.deb", std::string(4097, 'p'))}});
  EXPECT_EQ(run(), "refused: the published package is implausibly large");
  EXPECT_EQ(service_.installed.size(), 1u);
  EXPECT_TRUE(service_.staging_empty());
}

TEST_F(ApplyUpdate, ChecksumsAndSignatures) {
  // Its signature is well formed but made with a different key, so that case gets past the
  // readability check and fails at verification.
  corvale::testing::TestSigningKey stranger;
  const Json good = service_.package("p.deb", bytes_);
  // Copies the good entry and changes one member, so each case can fail for one reason only.
  auto with = [&](const char* key, const std::string& value) {
    Json entry = good;
    entry[key] = value;
    return entry;
  };
  std::string upper = good["sha256"].get<std::string>();
  // The cast to unsigned char is needed because toupper is undefined for negative char values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string signature = good["signature"].get<std::string>();
  struct Case {
    std::string name;
    Json entry;
    std::string expected;
  };
  // Sixty-four zeros have the length of a SHA-256 in hex, so that case fails on the comparison,
  // not the format. Dropping the first signature digit leaves an odd number of them, which cannot
  // be paired into bytes.
  const std::vector<Case> cases = {
      {"upper-case checksum", with("sha256", upper), "installed 1.0.13"},
      {"signature with white space", with("signature", " " + signature + "\n"), "installed 1.0.13"},
      {"wrong checksum", with("sha256", std::string(64, '0')),
       "refused: the downloaded package does not match its published checksum"},
      {"odd digits", with("signature", signature.substr(1)), "refused: the published signature is not readable"},
      {"empty signature", with("signature", ""),
       "refused: this release publishes no signature, so it cannot be verified"},
      {"another key", with("signature", stranger.sign_hex(bytes_)),
       "refused: the downloaded package is not signed by Corvale HQ"},
  };
  for (const Case& c : cases) {
    service_.manifest("latest.json", "1.0.13", {{"amd64", c.entry}});
    EXPECT_EQ(run(), c.expected) << c.name;
    EXPECT_TRUE(service_.staging_empty()) << c.name;
  }
  // The two accepted spellings, upper-case checksum and padded signature; the other four cases
  // never reach the installer.
  EXPECT_EQ(service_.installed.size(), 2u);
  EXPECT_EQ(service_.requests("/downloads/p.deb"), cases.size())
      << "an empty signature is found only after the download";
}

TEST_F(ApplyUpdate, RedirectsAreFollowedOnlyToHttps) {
  const Json good = service_.package("p.deb", bytes_);
  Json moved = good;
  moved["url"] = service_.vendor.url("/downloads/moved.deb");
  service_.vendor.redirect("/downloads/moved.deb", good["url"].get<std::string>());
  service_.manifest("latest.json", "1.0.13", {{"amd64", moved}});
  EXPECT_EQ(run(), "installed 1.0.13");

  // Replaces the redirect while the manifest stays as it was, so the address it names still passes
  // and only the hop to plain HTTP can fail. It is reported as a failed fetch.
  service_.vendor.redirect("/downloads/moved.deb",
                           "http://127.0.0.1:" + std::to_string(service_.vendor.server().port()) + "/downloads/p.deb");
  EXPECT_TRUE(run().starts_with("refused: could not reach the update service (")) << run();
  EXPECT_EQ(service_.installed.size(), 1u);
  EXPECT_TRUE(service_.staging_empty());
}

TEST_F(ApplyUpdate, AFailedInstallStillRemovesThePackage) {
  service_.manifest("latest.json", "1.0.13", {{"amd64", service_.package("p.deb", bytes_)}});
  // Throws in place of the recording installer, so the staged package must be removed while the
  // exception unwinds, not just after a normal return.
  service_.options.installer = [](const std::filesystem::path&) {
    throw UpdateRefused("the package manager refused the update: dpkg was interrupted");
  };
  EXPECT_EQ(run(), "refused: the package manager refused the update: dpkg was interrupted");
  EXPECT_TRUE(service_.staging_empty());
}

TEST_F(ApplyUpdate, AnUnsafeVersionNeverNamesTheStagedFile) {
  // Put into a file name unchanged, the slashes and ".." would lead out of the staging folder. The
  // version still counts as newer than 1.0.12, so the install goes ahead.
  service_.manifest("latest.json", "2.0/../../etc", {{"amd64", service_.package("p.deb", bytes_)}});
  EXPECT_EQ(run(), "installed 2.0/../../etc");
  ASSERT_EQ(service_.installed.size(), 1u);
  // "update" takes the version's place in the name, while the outcome text above keeps the version
  // as published.
  EXPECT_EQ(service_.installed[0].path.filename(), "corvale_update_amd64.deb");
  // The file lies exactly one folder below the staging path, in a folder of its own.
  EXPECT_EQ(service_.installed[0].path.parent_path().parent_path(), service_.staging.path());
}

}  // namespace
}  // namespace pkgrenew
