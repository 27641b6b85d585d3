// Source-tree updates over real git in throw-away repositories and real tarballs from the fake
// release service; the rebuild and the restart are replaced by recorders, so nothing of this
// machine is rebuilt or restarted.
#include "app/host/source_update.h"

#include <archive.h>
#include <archive_entry.h>

#include <fstream>

#include <gtest/gtest.h>

#include "app/base/digest.h"
#include "app/base/subprocess.h"
#include "app/host/updates.h"
#include "pkgrenew/errors.h"
#include "tests/fakes/git_checkout.h"
#include "tests/fakes/release_service.h"
#include "tests/fakes/temp_dir.h"

namespace corvale::source_update {
namespace {
namespace fs = std::filesystem;
using service_control::Command;

using testing::GitCheckout;

void write_file(const fs::path& path, const std::string& text) { testing::write_text(path, text); }
std::string read_file(const fs::path& path) { return testing::read_text(path); }
void make_tree(const fs::path& root) { testing::make_source_tree(root); }

// One archive entry. Set at most one of content, symlink, hardlink and folder: the writer tests
// folder first, then symlink, then hardlink, and treats the rest as a plain file.
struct Member {
  std::string name;
  std::string content = {};
  std::string symlink = {};
  std::string hardlink = {};
  bool folder = false;
};

// Writes the members in the order given and under the names given, with no tidying of paths, so a
// test can produce names such as "corvale/../../evil" that ordinary tar tools would avoid or
// rewrite.
void make_tarball(const fs::path& path, const std::vector<Member>& members) {
  archive* writer = archive_write_new();
  archive_write_add_filter_gzip(writer);
  archive_write_set_format_pax_restricted(writer);
  archive_write_open_filename(writer, path.c_str());
  for (const Member& m : members) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, m.name.c_str());
    // Folders need the execute bit, or files could not be created inside them after extraction.
    archive_entry_set_perm(entry, m.folder ? 0755 : 0644);
    if (m.folder) {
      archive_entry_set_filetype(entry, AE_IFDIR);
    } else if (!m.symlink.empty()) {
      archive_entry_set_filetype(entry, AE_IFLNK);
      archive_entry_set_symlink(entry, m.symlink.c_str());
    } else if (!m.hardlink.empty()) {
      // In libarchive a hard link is a regular entry that carries a link target. It gets no size,
      // because its bytes belong to the entry it points at.
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_hardlink(entry, m.hardlink.c_str());
    } else {
      archive_entry_set_filetype(entry, AE_IFREG);
      // The size goes into the header, which is written before the data, so it has to be known
      // here; libarchive drops bytes beyond the declared size.
      archive_entry_set_size(entry, static_cast<la_int64_t>(m.content.size()));
    }
    archive_write_header(writer, entry);
    if (!m.content.empty()) archive_write_data(writer, m.content.data(), m.content.size());
    archive_entry_free(entry);
  }
  // Closing flushes the end of the archive and the gzip trailer, so the file is complete when the
  // caller reads it back.
  archive_write_close(writer);
  archive_write_free(writer);
}

// Holds the options passed to each update and records what the update asked for. A test changes
// the options or the script first, calls the update, then looks at rebuilt_ and restarts_ to see
// how far it got.
class SourceUpdate : public ::testing::Test {
 protected:
  SourceUpdate() {
    options_.reinstall = [this](const fs::path& root) {
      rebuilt_.push_back(root);
      // The script is read when the update asks for the command, not when the fixture is built, so
      // a test may replace rebuild_script_ at any time before the update.
      return std::vector<Command>{{"sh", "-c", rebuild_script_}};
    };
    options_.restart = [] { return std::optional<Command>(Command{"systemctl", "restart", "corvale.service"}); };
    // The command is only stored, so its presence in restarts_ proves that the update reached the
    // restart.
    options_.schedule_restart = [this](const Command& command, const fs::path&) { restarts_.push_back(command); };
    options_.platform = config::Platform::Linux;
  }

  // Has to run before an update that should go through git, since it also points options_.start
  // into the new checkout. The root it returns is what the update must find from that program
  // folder.
  fs::path clone() {
    checkout_ = std::make_unique<GitCheckout>(dir_.path());
    options_.start = checkout_->program_folder();
    return checkout_->root();
  }
  void upstream_commit(const std::string& file, const std::string& text) { checkout_->upstream_commit(file, text); }
  static void git(const fs::path& folder, std::vector<std::string> args) { GitCheckout::git(folder, std::move(args)); }

  // Declared first so that it is destroyed last, after the checkout that lives inside it.
  testing::TempDir dir_;
  std::unique_ptr<GitCheckout> checkout_;
  Options options_;
  std::string rebuild_script_ = "echo rebuilt";
  std::vector<fs::path> rebuilt_;
  std::vector<Command> restarts_;
};

// No release is passed here: an update of a git checkout takes its new version from the upstream
// repository.
TEST_F(SourceUpdate, ADirtyCheckoutIsRefusedNamingBothPaths) {
  const fs::path checkout = clone();
  write_file(checkout / "CMakeLists.txt", "project(edited NONE)\n");
  // This file is never added to git, yet it counts as a local change and is named in the refusal.
  write_file(checkout / "notes.txt", "mine\n");
  Result result = update(std::nullopt, true, "1.0.12", options_);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.message,
            "There are local changes in this checkout, so updating would risk losing them: CMakeLists.txt, notes.txt. "
            "Commit or stash them first.");
  // The check comes before the first step, so a refusal leaves no step behind, unlike a fetch that
  // fails and leaves one.
  EXPECT_TRUE(result.steps.empty());
  EXPECT_EQ(result.version_before, "1.0.12");
  EXPECT_TRUE(rebuilt_.empty());
}

// Runs the whole path twice on one checkout, first with a service to restart and then without one.
TEST_F(SourceUpdate, AnUpstreamCommitIsFastForwardedRebuiltAndRestarted) {
  const fs::path checkout = clone();
  upstream_commit("app/cli/cli.cpp", "// 1.0.13\n");
  Result result = update(std::nullopt, true, "1.0.12", options_);
  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_EQ(read_file(checkout / "app" / "cli" / "cli.cpp"), "// 1.0.13\n");
  ASSERT_EQ(result.steps.size(), 3u);
  EXPECT_EQ(result.steps[0].name, "Fetch the new version");
  EXPECT_TRUE(result.steps[0].ok);
  EXPECT_EQ(result.steps[1].name, "Install it");
  // The step keeps what the script printed without the final newline: echo writes "rebuilt\n" and
  // "rebuilt" is stored.
  EXPECT_EQ(result.steps[1].to_json()["output"], "rebuilt");
  // For a restart the output is the command itself, its words joined by spaces, because the
  // command is handed to schedule_restart and has printed nothing yet.
  EXPECT_EQ(result.steps[2].to_json(),
            (Json{{"name", "Restart"}, {"ok", true}, {"output", "systemctl restart corvale.service"}}));
  EXPECT_TRUE(result.restarting);
  EXPECT_EQ(result.message, "Updated. Corvale is restarting — this page will come back on its own.");
  // The update resolves the root, so the expected path is resolved too; the two would differ
  // wherever the temporary folder is reached through a symbolic link.
  EXPECT_EQ(rebuilt_, std::vector<fs::path>{fs::weakly_canonical(checkout)});
  EXPECT_EQ(restarts_.size(), 1u);
  EXPECT_EQ(result.to_json()["versionBefore"], "1.0.12");

  // A second commit gives the next update something to fetch.
  upstream_commit("README", "more\n");
  Result later = update(std::nullopt, false, "1.0.13", options_);
  ASSERT_TRUE(later.ok);
  EXPECT_FALSE(later.restarting);
  EXPECT_EQ(later.message, "Updated. Restart Corvale to run the new version.");
  // With false as the second argument the last step is still listed, but it holds advice instead
  // of a command, and restarts_ keeps its single entry from the first update.
  EXPECT_EQ(later.steps.back().output, "not managed by a service — restart it yourself");
  EXPECT_EQ(restarts_.size(), 1u);
}

// Both sides gain a commit on the same base, so no fast-forward is possible, and the update must
// give up without merging.
TEST_F(SourceUpdate, ADivergedCheckoutFailsAtTheFirstStep) {
  const fs::path checkout = clone();
  upstream_commit("app/cli/cli.cpp", "// upstream\n");
  write_file(checkout / "app" / "cli" / "cli.cpp", "// mine\n");
  // The edit has to be committed. Left in the working tree, it would be refused as a local change
  // before any step ran, and the failing fetch would not be reached.
  git(checkout, {"commit", "-q", "-am", "local"});
  Result result = update(std::nullopt, true, "1.0.12", options_);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.message,
            "Could not fetch the new version. If this checkout has diverged from GitHub, sorting that out by hand is "
            "safer than anything a button should do.");
  ASSERT_EQ(result.steps.size(), 1u);
  EXPECT_FALSE(result.steps[0].ok);
  EXPECT_TRUE(rebuilt_.empty());
  EXPECT_TRUE(restarts_.empty());
  // The local commit survives the failed fetch with its content unchanged.
  EXPECT_EQ(read_file(checkout / "app" / "cli" / "cli.cpp"), "// mine\n");
}

TEST_F(SourceUpdate, AFailedRebuildRestartsNothing) {
  clone();
  upstream_commit("x", "y");
  // Text goes to the error stream and the exit status is 1, which shows both that the status
  // decides failure and that error output ends up in the step.
  rebuild_script_ = "echo 'ninja: build stopped' >&2; exit 1";
  Result result = update(std::nullopt, true, "1.0.12", options_);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.message,
            "The new version was fetched but would not install, so nothing has been restarted — the copy you are "
            "running is untouched and still working.");
  // The fetch succeeded, so two steps are listed; the missing third one shows that a failed
  // install ends the run.
  ASSERT_EQ(result.steps.size(), 2u);
  EXPECT_EQ(result.steps[1].to_json()["output"], "ninja: build stopped");
  EXPECT_TRUE(restarts_.empty());
}

// The tree is no checkout and the release has a package but no source archive, so neither way of
// updating applies and the user gets the platform's install hint instead.
TEST_F(SourceUpdate, ATreeWithoutGitOrSourceGetsTheHint) {
  make_tree(dir_.path() / "tree");
  options_.start = dir_.path() / "tree" / "app";
  host::Release release;
  release.version = "1.0.13";
  release.deb_url = "https://downloads.corvale.example/corvale_1.0.13_amd64.deb";
  Result result = update(release, true, "1.0.12", options_);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.message, updates::source_install_hint(release, config::Platform::Linux));
  // This question is answered from the options alone, without looking at the release.
  EXPECT_TRUE(is_stranded(options_));
  EXPECT_FALSE(checkout_root(options_).has_value());
  // Without a checkout the root is still found: starting at tree/app it resolves to tree.
  EXPECT_EQ(install_root(options_), fs::weakly_canonical(dir_.path() / "tree"));
}

// Adds a tree without git and a local release service, so that updates take the download path. The
// release is incomplete until publish has set its source URL and checksum.
class Tarball : public SourceUpdate {
 protected:
  Tarball() {
    make_tree(root_);
    // Two files that an update must leave alone: one the archive does not have, and one that it
    // has with other content.
    write_file(root_ / "only-here.txt", "stays\n");
    write_file(root_ / "config.json", "{\"mine\": true}");
    options_.start = root_ / "app";
    // The service uses a certificate from its own test authority, so downloads succeed only if
    // that authority is given here.
    options_.ca_file = service_.ca.cert_file().string();
    // An exact comparison: one other character in the manifest URL makes the release foreign.
    options_.manifest_allowed = [this](const std::string& url) { return url == manifest_url_; };
    release_.version = "1.0.13";
    release_.manifest_url = manifest_url_;
  }
  // Builds the archive, serves it and points release_ at it with a matching checksum. It can be
  // called again: the same file and address are reused, and both release fields are set anew, so a
  // test that wants a wrong value must set it afterwards.
  void publish(const std::vector<Member>& members) {
    const fs::path archive = dir_.path() / "source.tar.gz";
    make_tarball(archive, members);
    const std::string bytes = read_file(archive);
    service_.vendor.publish("/downloads/corvale-1.0.13.tar.gz", testing::HttpReply::text(bytes));
    release_.source_url = service_.vendor.url("/downloads/corvale-1.0.13.tar.gz");
    release_.source_sha256 = digest::sha256_hex(bytes);
  }

  testing::ReleaseService service_;
  fs::path root_ = dir_.path() / "tree";
  // Depends on service_, so it must stay declared after it; members are initialized in declaration
  // order.
  std::string manifest_url_ = service_.vendor.url("/releases/latest.json");
  host::Release release_;
};

// The single top folder is stripped, so corvale-1.0.13/app/cli/cli.cpp lands on app/cli/cli.cpp in
// the tree. The copy overwrites and adds but does not delete, and it skips config.json and .git.
TEST_F(Tarball, CopiesTheNewTreeOverTheRunningOne) {
  publish({{.name = "corvale-1.0.13/", .folder = true},
           {.name = "corvale-1.0.13/CMakeLists.txt", .content = "project(corvale NONE) # 1.0.13\n"},
           {.name = "corvale-1.0.13/app/cli/cli.cpp", .content = "// 1.0.13\n"},
           {.name = "corvale-1.0.13/config.json", .content = "{\"theirs\": true}"},
           {.name = "corvale-1.0.13/.git/HEAD", .content = "ref: refs/heads/main\n"}});
  Result result = update(release_, true, "1.0.12", options_);
  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_EQ(result.steps[0].output, "downloaded and verified 1.0.13");
  EXPECT_EQ(read_file(root_ / "app" / "cli" / "cli.cpp"), "// 1.0.13\n");
  EXPECT_EQ(read_file(root_ / "config.json"), "{\"mine\": true}");
  EXPECT_FALSE(fs::exists(root_ / ".git")) << "kept out of the copy";
  EXPECT_EQ(read_file(root_ / "only-here.txt"), "stays\n");
  EXPECT_EQ(restarts_.size(), 1u);
}

// Each archive but the first starts with a harmless member, so the refusal has to come from the
// second one. The whole archive is rejected, not just the member at fault.
TEST_F(Tarball, RefusesArchivesThatWouldLandElsewhere) {
  struct Case {
    std::string name;
    std::vector<Member> members;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"two tops",
       {{.name = "a/x", .content = "1"}, {.name = "b/y", .content = "2"}},
       "Could not fetch the new version: the update archive does not have a single top-level folder"},
      {"dot-dot",
       {{.name = "corvale/x", .content = "1"}, {.name = "corvale/../../evil", .content = "2"}},
       "Could not fetch the new version: the update archive escapes its folder: corvale/../../evil"},
      {"outside link",
       {{.name = "corvale/x", .content = "1"}, {.name = "corvale/link", .symlink = "../../../etc/passwd"}},
       "Could not fetch the new version: the update archive escapes its folder: corvale/link"},
      {"absolute link",
       {{.name = "corvale/x", .content = "1"}, {.name = "corvale/link", .symlink = "/etc/passwd"}},
       "Could not fetch the new version: the update archive escapes its folder: corvale/link"},
  };
  for (const Case& c : cases) {
    publish(c.members);
    Result result = update(release_, true, "1.0.12", options_);
    EXPECT_FALSE(result.ok) << c.name;
    EXPECT_EQ(result.message, c.message) << c.name;
    // Still the text make_tree wrote, so nothing was copied; that also leaves the tree in its
    // starting state for the next case.
    EXPECT_EQ(read_file(root_ / "app" / "cli" / "cli.cpp"), "// 1.0.12\n") << c.name;
  }
  EXPECT_FALSE(fs::exists(dir_.path() / "evil"));
  EXPECT_TRUE(rebuilt_.empty());
}

// One release is spoiled in one way at a time and repaired in between, so each refusal has a
// single cause.
TEST_F(Tarball, RefusesAWrongChecksumAndAManifestFromElsewhere) {
  publish({{.name = "corvale/x", .content = "1"}});
  const std::string published = release_.source_sha256;
  // It has the length and alphabet of a real SHA-256 in hex, so it fails by comparison and not by
  // its form. The message shows the first 12 characters of both values.
  release_.source_sha256 = std::string(64, 'a');
  Result wrong = update(release_, true, "1.0.12", options_);
  EXPECT_EQ(wrong.message,
            "Could not fetch the new version: the download did not match its published checksum (expected "
            "aaaaaaaaaaaa…, got " +
                published.substr(0, 12) + "…)");
  release_.source_sha256 = published;
  release_.manifest_url = "https://elsewhere.example/releases/latest.json";
  Result elsewhere = update(release_, true, "1.0.12", options_);
  EXPECT_FALSE(elsewhere.ok);
  // The one request belongs to the checksum attempt above. The manifest is checked before the
  // download, so the second update adds none.
  EXPECT_EQ(service_.requests("/downloads/corvale-1.0.13.tar.gz"), 1u) << "nothing fetched for a foreign manifest";
  release_.source_sha256.clear();
  release_.manifest_url = manifest_url_;
  EXPECT_EQ(update(release_, true, "1.0.12", options_).message,
            "Could not fetch the new version: that release publishes no checksum, so it cannot be verified");
}

// The command must address the scope where the service is installed: each scope is probed, and the
// one that answers with exit status 0 is used.
TEST(RestartCommand, FollowsTheInstallsScope) {
  auto machine_with = [](bool system_unit, bool user_unit) {
    service_control::Machine machine;
    machine.platform = config::Platform::Linux;
    // Stands in for running a command. Any command with "--user" as its second word asks about the
    // user unit, any other about the system unit. The flags are captured by value because this
    // function outlives the call that made it.
    machine.run = [=](const Command& command, double) {
      const bool user = command.size() > 1 && command[1] == "--user";
      return subprocess::Result{(user ? user_unit : system_unit) ? 0 : 1, "", ""};
    };
    return machine;
  };
  auto on_path = [](const std::string& name) { return name == "systemctl"; };
  service_control::Machine system = machine_with(true, false);
  EXPECT_EQ(restart_command(system, on_path), (Command{"systemctl", "restart", "corvale.service"}));
  service_control::Machine user = machine_with(false, true);
  EXPECT_EQ(restart_command(user, on_path), (Command{"systemctl", "--user", "restart", "corvale.service"}));
  // The system unit exists here, but without systemctl on the path there is no command to offer.
  EXPECT_FALSE(restart_command(system, [](const std::string&) { return false; }).has_value());

  service_control::Machine mac;
  mac.platform = config::Platform::MacOS;
  mac.uid = 501;
  mac.run = [](const Command& command, double) {
    // The last word of the command is the service target, so only the probe for this system target
    // succeeds.
    return subprocess::Result{command.back() == "system/com.tallwickworks.corvale" ? 0 : 113, "", ""};
  };
  auto launchctl = [](const std::string& name) { return name == "launchctl"; };
  EXPECT_EQ(restart_command(mac, launchctl),
            (Command{"launchctl", "kickstart", "-k", "system/com.tallwickworks.corvale"}));
  // When no probe succeeds there is still a command: it falls back to the user's own domain, built
  // from the uid as gui/501.
  mac.run = [](const Command&, double) { return subprocess::Result{113, "", ""}; };
  EXPECT_EQ(restart_command(mac, launchctl),
            (Command{"launchctl", "kickstart", "-k", "gui/501/com.corvalehq.corvale"}));
}

// The calls run on one folder in sequence, so each starts from what the one before left there.
TEST(BridgeBinaries, KeepsTheNewestAndTheRunningOne) {
  testing::TempDir dir;
  const fs::path bin = dir.path() / "tree" / "bin";
  // Version 1.0.9 is the oldest by number but would sort last as text, so these names show that
  // the parts are compared as numbers.
  for (const char* name : {"corvale-1.0.9", "corvale-1.0.10", "corvale-1.0.12"}) write_file(bin / name / "corvale", "");
  write_file(bin / "notes.txt", "");
  EXPECT_EQ(prune_bridge_binaries(2, bin / "corvale-1.0.12" / "corvale", false), 0) << "not a bridge install";
  // The two newest are 1.0.12 and 1.0.10, which leaves 1.0.9 to go, but it is the running build
  // and is spared on top of the two.
  EXPECT_EQ(prune_bridge_binaries(2, bin / "corvale-1.0.9" / "corvale", true), 0) << "the running build stays";
  EXPECT_TRUE(fs::exists(bin / "corvale-1.0.9"));
  // Now 1.0.12 is running, so nothing protects 1.0.9 and it is the one folder removed.
  EXPECT_EQ(prune_bridge_binaries(2, bin / "corvale-1.0.12" / "corvale", true), 1);
  EXPECT_FALSE(fs::exists(bin / "corvale-1.0.9"));
  EXPECT_TRUE(fs::exists(bin / "corvale-1.0.10"));
  EXPECT_EQ(prune_bridge_binaries(0, bin / "corvale-1.0.12" / "corvale", true), 1) << "keep 0: all but the running one";
  EXPECT_TRUE(fs::exists(bin / "corvale-1.0.12"));
  EXPECT_TRUE(fs::exists(bin / "notes.txt"));
}

// Walks one release through the outcomes of a migration. Success gives a command and a message; a
// refusal gives no command and a message that says why.
TEST_F(Tarball, AStrandedInstallIsMovedOnlyOntoASignedPackage) {
  options_.public_key = service_.key.public_hex();
  Json entry = service_.package("corvale_1.0.13_amd64.deb", "package bytes");
  release_.deb_url = entry["url"];
  // The checksum is right and only the signature is left out, so a matching checksum alone is not
  // enough.
  release_.deb_sha256 = entry["sha256"];
  const fs::path data = dir_.path() / "data dir";
  auto [none, unsigned_message] = prepare_migration(release_, data, options_);
  EXPECT_FALSE(none.has_value());
  EXPECT_EQ(unsigned_message,
            "The package downloaded but its signature did not check out, so it was thrown away rather than kept.");
  // A rejected package leaves no folder behind either.
  EXPECT_FALSE(fs::exists(data / "update"));

  release_.deb_signature = entry["signature"];
  auto [command, message] = prepare_migration(release_, data, options_);
  ASSERT_TRUE(command.has_value()) << message;
  // The data folder's name contains a space, so the path must be quoted for the shell.
  EXPECT_EQ(*command, "sudo apt install -y '" + (data / "update" / "corvale_1.0.13_amd64.deb").string() + "'");
  EXPECT_EQ(read_file(data / "update" / "corvale_1.0.13_amd64.deb"), "package bytes");
  EXPECT_TRUE(message.starts_with("Corvale 1.0.13 has been downloaded and checked.")) << message;

  release_.deb_sha256 = std::string(64, '0');
  EXPECT_EQ(prepare_migration(release_, data, options_).second,
            "The package downloaded but did not match its checksum, so it was thrown away rather than kept.");
  release_.deb_url = "https://127.0.0.1:1/corvale.deb";
  // This case throws instead of returning a message, so a caller has to handle both.
  EXPECT_THROW(prepare_migration(release_, data, options_), pkgrenew::UpdateRefused);
  options_.platform = config::Platform::MacOS;
  // The URL that just threw is still set, so getting the hint shows that the platform is decided
  // before any download.
  EXPECT_EQ(prepare_migration(release_, data, options_).second,
            updates::source_install_hint(release_, config::Platform::MacOS));
}

}  // namespace
}  // namespace corvale::source_update
