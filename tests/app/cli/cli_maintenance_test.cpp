// service, reset-login, update and apply-update against a host whose services the test sets.
#include <fstream>

#include <gtest/gtest.h>

#include "app/base/json_text.h"
#include "app/base/version.h"
#include "app/settings/config_file.h"
#include "app/settings/config_paths.h"
#include "tests/app/cli/cli_fixture.h"
#include "tests/fakes/git_checkout.h"
#include "tests/fakes/release_service.h"

namespace corvale::cli {
namespace {

// The services a maintenance command calls, each answering what the test put in it.
class FakeHost : public host::HostServices {
 public:
  // Left unset, reset-login finds no restart command and tells the owner to restart by hand. A
  // command put here is really run as a child process, so the tests use harmless programs: true,
  // false and sh.
  std::optional<std::vector<std::string>> restart;
  // A default-made check has neither a failure nor a newer release, and update reads that as being
  // current.
  host::ReleaseCheck release;
  host::SourceUpdate updated;
  // It is a function rather than a string so that a test can make the update throw. Set it before
  // running apply-update: calling an empty std::function throws std::bad_function_call.
  std::function<std::string()> package_update;
  std::vector<std::string> calls;
  std::optional<std::tuple<bool, std::string>> result;

  // 3 is neither success nor the 1 these commands return on failure, so a run that ends with 3
  // must have passed this value on.
  int service_control(std::string_view action, std::ostream& out, std::ostream&) override {
    out << "asked to " << action << "\n";
    return 3;
  }
  std::optional<std::vector<std::string>> restart_command() override { return restart; }
  host::ReleaseCheck check_release(const std::string& manifest_url, std::string_view version) override {
    calls.push_back("check " + manifest_url + " " + std::string(version));
    return release;
  }
  host::SourceUpdate source_update(std::string_view, const host::Release& to, bool restart_after) override {
    calls.push_back("update to " + to.version + (restart_after ? " and restart" : ""));
    return updated;
  }
  std::string apply_package_update(const std::filesystem::path&, std::string_view channel, std::string_view) override {
    calls.push_back("package from " + std::string(channel));
    return package_update();
  }
  void write_update_result(const std::filesystem::path&, bool ok, const std::string& message) override {
    result = std::tuple{ok, message};
  }
};

// One host_ serves all runs of a test, so its answers, calls and result carry over from one run to
// the next until the test changes them. gtest builds a new fixture for each test.
class Maintenance : public testing::CliTest {
 protected:
  // Fills all five fields that reset-login has to clear, starting from the loaded settings so that
  // the others keep their values.
  void save_login() {
    config::Settings settings = config::load();
    settings.require_login = true;
    settings.admin_user = "owner";
    settings.admin_password = "pbkdf2$stored-hash";
    settings.totp_secret = "SEEDSEEDSEED";
    settings.recovery_hashes = Json::array({"h1", "h2"});
    config::save(settings);
  }
  // Parses the file directly instead of calling config::load, so the checks see what was stored on
  // disk.
  Json settings_file() {
    std::ifstream file(config::config_path());
    return json_text::parse(std::string(std::istreambuf_iterator<char>(file), {}));
  }

  FakeHost host_;
};

TEST_F(Maintenance, ServiceHandsTheActionOver) {
  testing::CliRun result = run({"service", "status"}, &host_);
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.out, "asked to status\n");
}

TEST_F(Maintenance, ResetLoginWithoutALogin) {
  // false exits with a failure status. Had a restart been tried here, the run would end with 1 and
  // a "Could not restart it" message, as in the failing restart below.
  host_.restart = std::vector<std::string>{"false"};
  testing::CliRun result = run({"reset-login"}, &host_);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "No login was set; nothing to clear.\n") << "and nothing restarted";
  EXPECT_TRUE(std::filesystem::exists(config::config_path()));
}

TEST_F(Maintenance, ResetLoginClearsEveryLoginFieldOnDisk) {
  save_login();
  testing::CliRun result = run({"reset-login"}, &host_);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "Login cleared in the settings file.\n  " + config::config_path().string() +
                            "\n\nNow restart Corvale, or it will keep asking for the password and put it back the "
                            "next time a setting is saved.\n");
  Json stored = settings_file();
  EXPECT_EQ(stored["require_login"], false);
  EXPECT_EQ(stored["admin_user"], "");
  EXPECT_EQ(stored["admin_password"], "");
  EXPECT_EQ(stored["totp_secret"], "");
  EXPECT_EQ(stored["recovery_hashes"], Json::array());
}

TEST_F(Maintenance, ResetLoginRestartsTheService) {
  save_login();
  host_.restart = std::vector<std::string>{"true"};
  testing::CliRun restarted = run({"reset-login"}, &host_);
  EXPECT_EQ(restarted.status, 0) << restarted.err;
  EXPECT_TRUE(restarted.out.ends_with(
      "Restarted, so it has taken effect.\n\nSet it up again under Settings once you can reach the page.\n"))
      << restarted.out;

  // The first run cleared the login. Without saving it again, the second would stop at "nothing to
  // clear" and never reach the restart.
  save_login();
  // The shell supplies both parts of the reported reason: its exit status 5 and the text it wrote
  // to stderr give "sh exited with status 5: unit not found".
  host_.restart = std::vector<std::string>{"sh", "-c", "echo unit not found >&2; exit 5"};
  testing::CliRun failed = run({"reset-login"}, &host_);
  EXPECT_EQ(failed.status, 1);
  EXPECT_TRUE(
      failed.out.ends_with("\nCould not restart it (sh exited with status 5: unit not found). Restart "
                           "Corvale yourself, or it will keep asking for the password.\n"))
      << failed.out;
  EXPECT_EQ(settings_file()["admin_password"], "") << "cleared on disk before the restart was tried";
}

TEST_F(Maintenance, UpdateSaysWhenTheCheckFailed) {
  host_.release.failure = "could not reach corvale.example";
  testing::CliRun result = run({"update"}, &host_);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "") << "not \"already the newest\"";
  EXPECT_EQ(result.err, "Could not check for a newer release: could not reach corvale.example\n");
}

TEST_F(Maintenance, UpdateWhenCurrentOrNewer) {
  testing::CliRun current = run({"update"}, &host_);
  EXPECT_EQ(current.status, 0) << current.err;
  EXPECT_EQ(current.out, "Corvale " + std::string(VERSION) + " is already the newest on the stable channel.\n");
  EXPECT_EQ(host_.calls.front(), "check " + std::string(config::MANIFEST_BASE) + "latest.json " + std::string(VERSION));

  host_.calls.clear();
  // newer is empty until a Release is put in it, so this has to come before the version is set.
  host_.release.newer = host::Release();
  host_.release.newer->version = "1.0.13";
  // The message is printed as given. It says "restarting" although the run passes --no-restart,
  // because the fake answers without looking at the flag; what was asked for is in calls.
  host_.updated = {true, "Updated to 1.0.13; restarting."};
  testing::CliRun updated = run({"update", "--no-restart"}, &host_);
  EXPECT_EQ(updated.status, 0) << updated.err;
  EXPECT_EQ(updated.out, "Updating from " + std::string(VERSION) + " to 1.0.13…\nUpdated to 1.0.13; restarting.\n");
  EXPECT_EQ(host_.calls.back(), "update to 1.0.13") << "--no-restart";

  // A false first member turns into exit status 1. This run also leaves --no-restart out, so the
  // recorded call ends in "and restart".
  host_.updated = {false, "Could not swap the code in."};
  EXPECT_EQ(run({"update"}, &host_).status, 1);
  EXPECT_EQ(host_.calls.back(), "update to 1.0.13 and restart");
}

// The real release check, with the channel's address moved onto the fake release service.
class AimedHost : public host::HostServices {
 public:
  AimedHost(std::string url, std::string ca_file, source_update::Options source = {})
      : host::HostServices({.release_ca_file = std::move(ca_file), .source = std::move(source)}),
        url_(std::move(url)) {}
  // Keeps the address the command chose, then runs the base class's check on url_. Choosing the
  // channel and reading the manifest are thus both tested. The call has to name HostServices, or
  // it would call this override again without end.
  host::ReleaseCheck check_release(const std::string& asked, std::string_view version) override {
    asked_ = asked;
    return host::HostServices::check_release(url_, version);
  }
  std::string url_;
  std::string asked_;
};

TEST_F(Maintenance, UpdateReadsTheChannelManifest) {
  testing::ReleaseService releases;
  AimedHost host(releases.vendor.url("/releases/latest.json"), releases.ca.cert_file().string());
  releases.manifest("latest.json", std::string(VERSION), Json::object());
  testing::CliRun current = run({"update"}, &host);
  EXPECT_EQ(current.status, 0) << current.err;
  EXPECT_EQ(current.out, "Corvale " + std::string(VERSION) + " is already the newest on the stable channel.\n");
  EXPECT_EQ(host.asked_, std::string(config::MANIFEST_BASE) + "latest.json");

  releases.vendor.publish("/releases/latest.json", testing::HttpReply::text("down", 503));
  testing::CliRun failed = run({"update"}, &host);
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, "Could not check for a newer release: the release server answered HTTP status 503\n");
}

TEST_F(Maintenance, UpdateOfAGitCheckout) {
  testing::ReleaseService releases;
  releases.manifest("latest.json", "1.0.13", Json::object());
  testing::GitCheckout checkout(data_dir() / "source");
  source_update::Options source;
  source.start = checkout.program_folder();
  source.platform = config::Platform::Linux;
  AimedHost host(releases.vendor.url("/releases/latest.json"), releases.ca.cert_file().string(), source);

  // Leaves an uncommitted change in a tracked file. The update has to stop before its first step
  // and name the file by its path within the checkout.
  testing::write_text(checkout.root() / "app" / "cli" / "cli.cpp", "// my edit\n");
  testing::CliRun refused = run({"update", "--no-restart"}, &host);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out,
            "Updating from " + std::string(VERSION) +
                " to 1.0.13…\nThere are local changes in this checkout, so updating would risk losing them: "
                "app/cli/cli.cpp. Commit or stash them first.\n");

  // Puts the file back, since the second run would otherwise be refused like the first. The
  // upstream commit then changes the same file, so its new text shows whether the update arrived.
  testing::GitCheckout::git(checkout.root(), {"checkout", "--", "app/cli/cli.cpp"});
  checkout.upstream_commit("app/cli/cli.cpp", "// 1.0.13\n");
  // The step list shows "Restart: done" even with --no-restart; the last line then leaves the
  // restart to the owner.
  testing::CliRun updated = run({"update", "--no-restart"}, &host);
  EXPECT_EQ(updated.status, 0) << updated.out << updated.err;
  EXPECT_EQ(updated.out,
            "Updating from " + std::string(VERSION) +
                " to 1.0.13…\n  Fetch the new version: done\n  Install it: done\n  Restart: done\nUpdated. "
                "Restart Corvale to run the new version.\n");
  EXPECT_EQ(testing::read_text(checkout.root() / "app" / "cli" / "cli.cpp"), "// 1.0.13\n");
  EXPECT_TRUE(std::filesystem::exists(checkout.root() / "build" / "CMakeCache.txt")) << "rebuilt with CMake";
}

class ApplyUpdate : public Maintenance {
 protected:
  // The stream is a temporary, closed at the end of the statement, so the marker is on disk before
  // the test body starts.
  void SetUp() override { std::ofstream(marker()) << "requested"; }
  std::filesystem::path marker() { return host_.update_marker(data_dir()); }
};

TEST_F(ApplyUpdate, Installed) {
  host_.package_update = [] { return std::string("installed 1.0.13"); };
  testing::CliRun result = run({"apply-update"}, &host_);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "installed 1.0.13\n");
  EXPECT_EQ(host_.result, std::tuple(true, std::string("installed 1.0.13")));
  EXPECT_FALSE(std::filesystem::exists(marker()));
}

TEST_F(ApplyUpdate, RefusedOrFailedIsRecordedAndNotRetried) {
  // UpdateRefused is told apart from other exceptions. Its bare message is recorded, and "update
  // refused: " is put before it only on the error output.
  host_.package_update = []() -> std::string { throw host::UpdateRefused("checksum mismatch"); };
  testing::CliRun refused = run({"apply-update"}, &host_);
  EXPECT_EQ(refused.status, 1);
  // The warning goes to the log as well, which here is the same stream.
  EXPECT_TRUE(refused.err.ends_with(" WARNING update refused: checksum mismatch\nupdate refused: checksum mismatch\n"))
      << refused.err;
  EXPECT_EQ(host_.result, std::tuple(false, std::string("checksum mismatch")));
  EXPECT_FALSE(std::filesystem::exists(marker()));

  // The first run has removed the marker and this one still runs the update, so the marker is not
  // a condition for the command. Another exception type is recorded with its prefix: "the update
  // failed: dpkg exited with 2".
  host_.package_update = []() -> std::string { throw std::runtime_error("dpkg exited with 2"); };
  testing::CliRun failed = run({"apply-update"}, &host_);
  EXPECT_EQ(failed.status, 1);
  EXPECT_TRUE(failed.err.ends_with("\nthe update failed: dpkg exited with 2\n")) << failed.err;
  EXPECT_EQ(host_.result, std::tuple(false, std::string("the update failed: dpkg exited with 2")));
}

// Run by its unit, the command writes to the journal: a refusal keeps its warning priority
// there, and a --log-level of debug shows the debug lines too, each with its own.
TEST_F(ApplyUpdate, UnderSystemdEachLineKeepsItsPriority) {
  host_.package_update = []() -> std::string { throw host::UpdateRefused("checksum mismatch"); };
  err_is_journal_ = true;
  testing::CliRun quiet = run({"apply-update"}, &host_);
  // At the head of a line, "<4>" and "<7>" are the syslog priorities for warning and debug, which
  // the journal reads from a service's stderr.
  EXPECT_NE(quiet.err.find("<4>"), std::string::npos) << quiet.err;
  EXPECT_TRUE(quiet.err.ends_with(" WARNING update refused: checksum mismatch\nupdate refused: checksum mismatch\n"))
      << quiet.err;
  EXPECT_EQ(quiet.err.find("<7>"), std::string::npos) << "no debug line by default: " << quiet.err;

  testing::CliRun detailed = run({"--log-level", "debug", "apply-update"}, &host_);
  EXPECT_NE(detailed.err.find("<7>"), std::string::npos) << detailed.err;
  EXPECT_NE(detailed.err.find(" DEBUG "), std::string::npos) << detailed.err;
  EXPECT_NE(detailed.err.find("<4>"), std::string::npos) << detailed.err;

  err_is_journal_ = false;
  // No "<" may appear at all, so one search covers both priorities. A debug message that contains
  // the character would fail it too.
  EXPECT_EQ(run({"--log-level", "debug", "apply-update"}, &host_).err.find("<"), std::string::npos)
      << "a terminal sees no priorities";
}

TEST_F(ApplyUpdate, UnreadableSettingsFollowTheStableChannel) {
  // Settings that cannot be parsed must not stop the update: the run ends with 0 and asks for the
  // stable channel.
  std::ofstream(config::config_path()) << "{ not json";
  host_.package_update = [] { return std::string("nothing newer on stable"); };
  EXPECT_EQ(run({"apply-update"}, &host_).status, 0);
  EXPECT_EQ(host_.calls, (std::vector<std::string>{"package from stable"}));

  config::Settings testing_channel;
  testing_channel.update_channel = "testing";
  config::save(testing_channel, {.wholesale = true});
  EXPECT_EQ(run({"apply-update"}, &host_).status, 0);
  EXPECT_EQ(host_.calls.back(), "package from testing");
}

}  // namespace
}  // namespace corvale::cli
