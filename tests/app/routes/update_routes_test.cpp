/*
 * Tests the update routes with a scripted release channel and a host that records downloads,
 * hand-offs and source updates instead of carrying them out. `UpdateSite` wires both into the
 * route `Context`, along with hooks that record stand-downs, restarts, opened packages and owner
 * presses. A test sets what the channel offers, posts an action through `act`, then compares the
 * answer with those records. The release checker itself is the real one, so remembered releases
 * and repeated reads behave as they do in the service. The channel can be changed between actions,
 * which is how a release published after the last check is played.
 */
#include "app/routes/update_routes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/base/json_text.h"
#include "app/base/version.h"
#include "pkgrenew/request_files.h"
#include "tests/fakes/idle_services.h"
#include "tests/fakes/owner_settings.h"
#include "tests/fakes/site_fixture.h"

namespace corvale::update_routes {
namespace {

namespace fs = std::filesystem;
using config::Platform;

// The channel's manifest as the release checker reads it: a release, or an unreadable one.
struct Channel {
  std::optional<host::Release> offered;
  // Counted before the answer is given, so a read that finds no usable manifest counts too.
  int reads = 0;
};

// The release checker of the route's service over the scripted channel.
class ScriptedUpdates final : public testing::IdleUpdates {
 public:
  // The fetch callback holds `channel` by reference and the options hold the clock's address, so
  // both must outlive the checker. In return, a test can change the offer after construction and
  // the next check sees it.
  ScriptedUpdates(Channel& channel, Clock& clock, updates::Install install) {
    updates::CheckerOptions options;
    options.fetch = [&channel](const std::string&) {
      ++channel.reads;
      return channel.offered;
    };
    options.clock = &clock;
    options.install = install;
    checker_ = std::make_unique<updates::UpdateChecker>("https://releases.invalid/latest.json", std::string(VERSION),
                                                        true, options);
  }
  updates::UpdateChecker* checker() override { return checker_.get(); }
  // Forwarded to the real checker, so the route reports what the latest check left behind, not
  // scripted text.
  Json status() override { return checker_->status(); }
  std::optional<Json> last_install(const fs::path&) override { return std::nullopt; }

 private:
  std::unique_ptr<updates::UpdateChecker> checker_;
};

// Downloads and hand-offs as a test scripts them; records what was asked.
class ScriptedHost final : public host::HostServices {
 public:
  // The version is recorded before the scripted failure is thrown, so a failed attempt still shows
  // up in `downloaded`. No file is written: the returned path just carries a name, such as
  // corvale-0.9.0-setup.exe for release 0.9.0, on to `install`.
  fs::path download(const host::Release& release, const fs::path& folder) override {
    downloaded.push_back(release.version);
    if (download_failure) throw host::UpdateError(*download_failure);
    return folder / ("corvale-" + release.version + "-setup.exe");
  }
  // Keeps the file name alone, so tests need not know which folder the route chose.
  void install(const fs::path& installer, const fs::path&) override { handed_over.push_back(installer.filename()); }
  // Answers two steps, of which the second follows `source_ok`. Its output is 5,003 characters
  // long, more than the route passes on, so that shortening can be checked. A restart is reported
  // just when one was asked for and the update worked, and `before` is handed back as the earlier
  // version.
  host::SourceUpdate source_update(std::string_view before, const host::Release& to, bool restart) override {
    updated_to.push_back(to.version);
    return {source_ok, "pulled", {{"git pull", true, "ok"}, {"rebuild", source_ok, std::string(5000, 'x') + "end"}},
            restart && source_ok, std::string(before)};
  }
  std::optional<std::vector<std::string>> restart_command() override { return std::vector<std::string>{"systemctl"}; }

  // When set, `download` throws this sentence as an `UpdateError`; when empty, downloads succeed.
  std::optional<std::string> download_failure;
  std::vector<std::string> downloaded;
  std::vector<std::string> handed_over;
  std::vector<std::string> updated_to;
  bool source_ok = true;
};

// The default schema 0 does not block a rollback: the route accepts it just as it accepts the
// matching schema 5.
host::Release release(const std::string& version, long long schema = 0) {
  host::Release made;
  made.version = version;
  made.url = "https://releases.invalid/corvale-" + version + "-setup.exe";
  made.schema = schema;
  return made;
}

// One request to stop the service. Tests check that the list stays empty after a refusal, and
// otherwise look at the reason or the delay.
struct StandDown {
  std::string reason;
  double delay = 0;
};

struct UpdateSite : testing::SiteFixture {
  // `updates` is initialised from `channel`, so `channel` must stay declared above it. The default
  // install is a self-contained Windows one; tests of the other roads pass their own.
  explicit UpdateSite(updates::Install install = {.platform = Platform::Windows, .self_contained = true})
      : SiteFixture(testing::owner_settings()), updates(channel, clock, install) {
    context = std::make_unique<Context>(Context{folder.path(), updates, host, [this](const std::string& reason, double delay) {
                                                  stood_down.push_back({reason, delay});
                                                }});
    // The delay is recorded even when the restart is then reported as impossible, so `restarts`
    // lists requests, not successes.
    context->restart_later = [this](double delay) {
      restarts.push_back(delay);
      return restart_possible;
    };
    // Records the version in place of opening a package on the machine that runs the tests.
    context->open_package = [this](const host::Release& release, const fs::path&) {
      opened.push_back(release.version);
    };
    context->owner_pressed_install = [this] { ++presses; };
    register_routes(site.routes, *context);
  }
  // Expects status 200 for refusals as well, since those are told by `ok` and `message`. Tests of
  // an unknown action call `post` directly because they expect 404.
  Json act(const std::string& action) {
    const web::Reply reply = post("/api/update/" + action);
    EXPECT_EQ(reply.status, 200) << action;
    return json_text::parse(reply.body);
  }
  // The checker has read the channel offering `version` once.
  void checked(const host::Release& offered) {
    // The offer stays in the channel afterwards. A test that wants the next read to differ has to
    // change or reset it.
    channel.offered = offered;
    updates.checker()->check_now();
  }

  Channel channel;
  ScriptedUpdates updates;
  ScriptedHost host;
  std::unique_ptr<Context> context;
  std::vector<StandDown> stood_down;
  std::vector<double> restarts;
  bool restart_possible = true;
  std::vector<std::string> opened;
  int presses = 0;
};

TEST(UpdateCheckRoute, AnswersTheStatusAndWhetherANewerReleaseWasFound) {
  UpdateSite site;
  site.channel.offered = release("99.0.0");
  Json answer = site.act("check");
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["found"], true);
  EXPECT_EQ(answer["update"]["available"], "99.0.0");
  // Offering the running version gives no find, yet the answer still names what the channel holds.
  site.channel.offered = release(std::string(VERSION));
  answer = site.act("check");
  EXPECT_EQ(answer["found"], false);
  EXPECT_EQ(answer["update"]["channelVersion"], std::string(VERSION));
}

TEST(UpdateRoutes, AnUnknownActionIsNotFound) {
  UpdateSite site;
  EXPECT_EQ(site.post("/api/update/upgrade").status, 404);
  // An empty action after the slash is treated like an unknown one, not as a default.
  EXPECT_EQ(site.post("/api/update/").status, 404);
}

// Each row fails one check, in the order the route applies them: something was checked, the
// release is older, its schema fits. The 99.0.0 row also has a schema other than 5, yet gets the
// version sentence, which shows that the version is judged before the schema.
TEST(RollbackRoute, RefusesInOrderAndDownloadsNothingWhenRefused) {
  struct Case {
    const char* name;
    std::optional<host::Release> channel;  // none: no check yet
    std::string message;
  };
  const std::vector<Case> cases = {
      {"before any check", std::nullopt, std::string(ROLLBACK_CHECK_FIRST)},
      {"the same version", release(std::string(VERSION)),
       std::string(VERSION) + " is not older than what is running \u2014 use the normal update."},
      {"a newer version", release("99.0.0", 3),
       "99.0.0 is not older than what is running \u2014 use the normal update."},
      {"an older schema", release("0.9.0", 4),
       "0.9.0 speaks database schema 4, and your recordings are schema 5. That older build would refuse to open "
       "them, so this will not install it."},
  };
  for (const Case& c : cases) {
    UpdateSite site;
    // The first row skips the check, so the checker has no release to remember when the rollback
    // is asked for.
    if (c.channel) site.checked(*c.channel);
    const Json answer = site.act("rollback");
    EXPECT_EQ(answer, (Json{{"ok", false}, {"message", c.message}})) << c.name;
    EXPECT_TRUE(site.host.downloaded.empty()) << c.name;
    // A refusal must leave the service running, so no stand-down may have been requested.
    EXPECT_TRUE(site.stood_down.empty()) << c.name;
  }
}

TEST(RollbackRoute, HandsTheChannelsReleaseOverAndStandsDownAfterOneSecond) {
  // Schema 5 equals that of the recordings and 0 is let through as well. Compare the refusal of
  // schema 4 above.
  for (long long schema : {0LL, 5LL}) {
    UpdateSite site;
    site.checked(release("0.9.0", schema));
    const Json answer = site.act("rollback");
    EXPECT_EQ(answer["ok"], true) << answer;
    EXPECT_EQ(answer["message"],
              "Going back to 0.9.0. Corvale is stopping so the installer can replace it \u2014 this page will go "
              "quiet for a minute, then come back.");
    EXPECT_EQ(site.host.downloaded, std::vector<std::string>{"0.9.0"});
    // The name comes from `download`, so this shows that the downloaded path is the one handed to
    // the installer.
    EXPECT_EQ(site.host.handed_over, std::vector<std::string>{"corvale-0.9.0-setup.exe"});
    ASSERT_EQ(site.stood_down.size(), 1u);
    EXPECT_EQ(site.stood_down[0].delay, ROLLBACK_STAND_DOWN_S);
  }
}

TEST(InstallRoute, ChecksAgainAndTakesTheNewestRelease) {
  UpdateSite site;
  // The checker now remembers 98.0.0, while the channel moves on to 99.0.0 before the install is
  // pressed.
  site.checked(release("98.0.0"));
  site.channel.offered = release("99.0.0");  // published since the owner's check
  const Json answer = site.act("install");
  EXPECT_EQ(answer, (Json{{"ok", true}, {"message", INSTALL_STARTED}}));
  // The list has one entry, so the remembered 98.0.0 was not downloaded first.
  EXPECT_EQ(site.host.downloaded, std::vector<std::string>{"99.0.0"});
  ASSERT_EQ(site.stood_down.size(), 1u);
  EXPECT_EQ(site.stood_down[0].reason, "taking an update");
  EXPECT_EQ(site.stood_down[0].delay, INSTALL_STAND_DOWN_S);
}

TEST(InstallRoute, FallsBackToTheRememberedReleaseWhenTheManifestCannotBeRead) {
  UpdateSite site;
  site.checked(release("98.0.0"));
  site.channel.offered.reset();  // the manifest is unreachable now
  EXPECT_EQ(site.act("install")["ok"], true);
  EXPECT_EQ(site.host.downloaded, std::vector<std::string>{"98.0.0"});
  // One read came from `checked` and one from the install, which tried the channel before falling
  // back to 98.0.0.
  EXPECT_EQ(site.channel.reads, 2);

  // A fresh site has neither an offer nor a remembered release, so there is nothing to fall back
  // to and the install is refused.
  UpdateSite none;
  EXPECT_EQ(none.act("install"), (Json{{"ok", false}, {"message", NOTHING_TO_INSTALL}}));
  EXPECT_TRUE(none.host.downloaded.empty());
  EXPECT_EQ(none.channel.reads, 1) << "the install still checked first";
}

TEST(InstallRoute, AFailedDownloadIsRefusedWithItsSentenceAndNothingStandsDown) {
  UpdateSite site;
  site.channel.offered = release("99.0.0");
  // The host throws this text and the route must answer it word for word. Since the throw comes
  // before the hand-off, neither an installer nor a stand-down may follow.
  site.host.download_failure = "The download did not match its published checksum, so it was thrown away.";
  EXPECT_EQ(site.act("install"), (Json{{"ok", false}, {"message", *site.host.download_failure}}));
  EXPECT_TRUE(site.host.handed_over.empty());
  EXPECT_TRUE(site.stood_down.empty());
}

TEST(InstallRoutes, TellTheUnattendedUpdateOfEachPressEvenOneThatIsRefused) {
  // The channel offers nothing throughout this test, so the presses are counted without any
  // release to install.
  UpdateSite site({.platform = Platform::Linux, .self_contained = true});
  site.act("package-install");  // nothing checked yet: refused
  site.act("install");
  site.act("check");
  site.act("rollback");
  EXPECT_EQ(site.presses, 2) << "install and package-install are the owner's presses; a check or rollback is not";
}

TEST(PackageInstallRoute, TakesTheRoadOfEachInstallKind) {
  // The four kinds differ in platform, `self_contained` and `bridge_managed`, and those flags pick
  // the road: a marker file, a service restart, a refusal, or opening a signed package.
  const updates::Install debian{.platform = Platform::Linux, .self_contained = true};
  const updates::Install bridge{.platform = Platform::Linux, .self_contained = false, .bridge_managed = true};
  const updates::Install source{.platform = Platform::Linux, .self_contained = false};
  const updates::Install mac{.platform = Platform::MacOS, .self_contained = true};

  {
    UpdateSite site(debian);
    EXPECT_EQ(site.act("package-install"), (Json{{"ok", false}, {"message", CHECK_FIRST}}));
    // A refused request must not leave a marker behind, because the marker is what asks for the
    // package install.
    EXPECT_FALSE(fs::exists(pkgrenew::marker_path(site.folder.path())));
  }
  {
    UpdateSite site(debian);
    // Set without calling `checked`, so the success below shows that the package route reads the
    // channel itself.
    site.channel.offered = release("99.0.0");
    const Json answer = site.act("package-install");
    EXPECT_EQ(answer["ok"], true);
    EXPECT_EQ(answer["message"],
              "Installing Corvale 99.0.0. The package is downloaded, checked and installed in the background, and "
              "Corvale restarts itself when it is done. Your recordings and settings are kept.");
    EXPECT_TRUE(fs::exists(pkgrenew::marker_path(site.folder.path())));
    EXPECT_TRUE(site.host.downloaded.empty()) << "root downloads the package, not the service";
    EXPECT_TRUE(site.stood_down.empty());
  }
  {
    UpdateSite site(debian);
    site.channel.offered = release("99.0.0");
    // A data folder that is really a file makes writing the marker fail whichever user runs the
    // tests, which removing write permission would not do for root. The stream below creates that
    // file and closes it before the request.
    site.context->data_dir = site.folder.path() / "a-file";
    std::ofstream(site.context->data_dir) << "in the way";
    const Json answer = site.act("package-install");
    EXPECT_EQ(answer["ok"], false);
    // Just the opening words are pinned; the rest of the message is left open.
    EXPECT_TRUE(answer["message"].get<std::string>().starts_with("Could not ask for the update: ")) << answer;
  }
  {
    UpdateSite site(bridge);
    site.channel.offered = release("99.0.0");
    EXPECT_EQ(site.act("package-install")["ok"], true);
    EXPECT_EQ(site.restarts, std::vector<double>{BRIDGE_RESTART_S});
    // The restarts were compared before this line on purpose: the second attempt adds another
    // entry although it is refused.
    site.restart_possible = false;
    EXPECT_EQ(site.act("package-install"),
              (Json{{"ok", false},
                    {"message", "Could not restart the service to take the update. Restart this machine and Corvale "
                                "99.0.0 will be picked up on the way back."}}));
  }
  {
    UpdateSite site(source);
    site.channel.offered = release("99.0.0");
    EXPECT_EQ(site.act("package-install"), (Json{{"ok", false}, {"message", NOT_FROM_A_PACKAGE}}));
  }
  {
    UpdateSite site(mac);
    site.channel.offered = release("99.0.0");
    // Without a package address and checksum the Mac road can only answer with a hint. The release
    // offered next has both, the checksum being 64 hexadecimal digits as SHA-256 needs.
    EXPECT_EQ(site.act("package-install"), (Json{{"ok", false}, {"message", updates::pkg_update_hint(release("99.0.0"))}}));
    host::Release signed_package = release("99.0.0");
    signed_package.pkg_url = "https://releases.invalid/corvale-99.0.0.pkg";
    signed_package.pkg_sha256 = std::string(64, 'a');
    site.channel.offered = signed_package;
    EXPECT_EQ(site.act("package-install")["ok"], true);
    // A single entry shows that the first, hinted attempt opened nothing.
    EXPECT_EQ(site.opened, std::vector<std::string>{"99.0.0"});
  }
}

TEST(SourceRoutes, APackagedInstallNeverPullsAndASourceInstallAnswersItsSteps) {
  const updates::Install debian{.platform = Platform::Linux, .self_contained = true};
  UpdateSite packaged(debian);
  // A release is known here, so the refusal below comes from the kind of install and not from
  // having nothing to offer.
  packaged.checked(release("99.0.0"));
  const Json check = packaged.act("source-check");
  EXPECT_EQ(check["ok"], false) << "this build runs inside the test's checkout, and still does not pull";
  EXPECT_EQ(check["message"], updates::pkgrenew_hint(release("99.0.0")));
  EXPECT_TRUE(check["root"].is_null());
  EXPECT_EQ(check["managed"], true);
  EXPECT_EQ(check["canHeal"], false);

  UpdateSite source({.platform = Platform::Linux, .self_contained = false});
  // Offered without an earlier check: `source-install` has to read the channel by itself to learn
  // of 99.0.0.
  source.channel.offered = release("99.0.0");
  Json answer = source.act("source-install");
  EXPECT_EQ(source.host.updated_to, std::vector<std::string>{"99.0.0"}) << "checked again first";
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["restarting"], true);
  // The route passes the running version to `source_update`, which hands it back, and it must
  // reach the answer unchanged.
  EXPECT_EQ(answer["versionBefore"], std::string(VERSION));
  ASSERT_EQ(answer["steps"].size(), 2u);
  // The scripted output of 5,003 characters comes back as 4,000.
  EXPECT_EQ(answer["steps"][1]["output"].get<std::string>().size(), 4000u) << "the last 4000 characters";
  // The flag fails the rebuild step and also withholds the restart, so a build that did not finish
  // is not started.
  source.host.source_ok = false;
  answer = source.act("source-install");
  EXPECT_EQ(answer["ok"], false);
  EXPECT_EQ(answer["restarting"], false);
  EXPECT_EQ(answer["steps"][1]["ok"], false);
}

}  // namespace
}  // namespace corvale::update_routes
