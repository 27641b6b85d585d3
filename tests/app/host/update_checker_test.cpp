// The release checker against the fake release service: what it remembers after newer, older
// and failed checks, the status block for each kind of install, and that status polls during a
// slow check start no second one.
#include "app/host/update_checker.h"

#include <gtest/gtest.h>

#include "tests/fakes/fake_clock.h"
#include "tests/fakes/release_service.h"
#include "tests/fakes/wait.h"

namespace corvale::updates {
namespace {
using testing::HttpReply;

// Each test starts with version 1.0.13 on the channel, published by the constructor, and most run
// a checker that believes it is 1.0.12. Checkers are made inside the test bodies, so they are gone
// before the service and the clock they point to.
class Checker : public ::testing::Test {
 protected:
  Checker() { manifest("1.0.13"); }
  // Replaces whatever was published before. Keys in `extra` are merged last and win over the two
  // defaults. The setup address keeps its 1.0.13 name even when another version is passed, so
  // tests compare versions and not this file name.
  void manifest(const std::string& version, Json extra = Json::object()) {
    Json document = {{"version", version}, {"url", "https://corvale.example/corvale-1.0.13-setup.exe"}};
    document.update(extra);
    service_.vendor.publish(PATH, HttpReply::json(document));
  }
  // The fetch lambda holds `this`, so a checker made with these options must not outlive the
  // fixture. The architecture is fixed to amd64 to keep the chosen Linux package the same on every
  // test machine.
  CheckerOptions options(Install install = {}) {
    CheckerOptions made;
    made.fetch = [this](const std::string& url) {
      return fetch(url, {.ca_file = service_.ca.cert_file().string(), .clock = &clock_, .arch = "amd64"});
    };
    // The checker and its fetch read the same fake clock, so the time in the status block and the
    // `t` parameter of the request can both be compared exactly.
    made.clock = &clock_;
    made.install = install;
    return made;
  }
  std::string url() { return service_.vendor.url(PATH); }

  static constexpr const char* PATH = "/releases/latest.json";
  testing::ReleaseService service_;
  testing::FakeClock clock_{1772366400.0};
};

TEST_F(Checker, ANewerReleaseIsAvailable) {
  manifest("1.0.13", {{"notes_url", "https://corvale.example/notes/1.0.13"}, {"signed", true}, {"schema", 7}});
  UpdateChecker checker(url(), "1.0.12", true, options());
  std::optional<host::Release> newer = checker.check_now();
  ASSERT_TRUE(newer.has_value());
  EXPECT_EQ(newer->version, "1.0.13");
  const Json status = checker.status();
  EXPECT_EQ(status["enabled"], true);
  EXPECT_EQ(status["current"], "1.0.12");
  EXPECT_EQ(status["available"], "1.0.13");
  // When the manifest carries a notes address, the status shows that one rather than the setup
  // download.
  EXPECT_EQ(status["url"], "https://corvale.example/notes/1.0.13");
  EXPECT_EQ(status["signed"], true);
  EXPECT_EQ(status["channelVersion"], "1.0.13");
  EXPECT_EQ(status["checkedAt"], 1772366400.0);
  EXPECT_EQ(status["aheadOfChannel"], false);
  EXPECT_EQ(status["channelSchema"], 7);
  EXPECT_EQ(status["canInstall"], false);
  EXPECT_EQ(status["isPackaged"], false);
  EXPECT_EQ(status["platformBuildPublished"], true);
  const std::vector<testing::HttpRequest> requests = service_.vendor.server().requests();
  ASSERT_EQ(requests.size(), 1u);
  // The parameter is the clock in whole seconds, 1772366400.0 becoming "1772366400". Together with
  // the two no-cache headers it keeps a cache from answering with an old manifest.
  EXPECT_EQ(requests[0].param("t"), "1772366400");
  EXPECT_EQ(requests[0].header("User-Agent"), "corvale-update-check");
  EXPECT_EQ(requests[0].header("Cache-Control"), "no-cache");
  EXPECT_EQ(requests[0].header("Pragma"), "no-cache");
}

TEST_F(Checker, ARunningVersionAheadOfTheChannel) {
  manifest("1.0.11");
  UpdateChecker checker(url(), "1.0.12", true, options());
  // 1.0.11 is older than the running 1.0.12, so nothing is offered. The release is still
  // remembered, which is how the status can name the channel's version and how on_channel() has an
  // answer.
  EXPECT_FALSE(checker.check_now().has_value());
  const Json status = checker.status();
  EXPECT_TRUE(status["available"].is_null());
  EXPECT_TRUE(status["url"].is_null());
  EXPECT_TRUE(status["signed"].is_null());
  EXPECT_EQ(status["channelVersion"], "1.0.11");
  EXPECT_EQ(status["aheadOfChannel"], true);
  ASSERT_TRUE(checker.on_channel().has_value());
  EXPECT_EQ(checker.on_channel()->version, "1.0.11");
}

TEST_F(Checker, AFailedCheckForgetsWhatTheLastOneFound) {
  UpdateChecker checker(url(), "1.0.12", true, options());
  ASSERT_TRUE(checker.check_now().has_value());
  // Moves the time to 1772366460, so a check time left over from the successful check would be
  // told apart from one set by a failed check.
  clock_.advance(60);
  // Four ways to fail: an error status, a body that is not JSON, JSON that is not an object, and a
  // manifest without a url. The last names 1.0.14, newer than the running version, and is still
  // refused whole.
  for (HttpReply reply : {HttpReply::text("down", 503), HttpReply::text("<html>"), HttpReply::json(Json::array()),
                          HttpReply::json({{"version", "1.0.14"}})}) {
    service_.vendor.publish(PATH, reply);
    EXPECT_FALSE(checker.check_now().has_value()) << reply.body;
    const Json status = checker.status();
    EXPECT_TRUE(status["available"].is_null()) << reply.body;
    EXPECT_TRUE(status["channelVersion"].is_null()) << reply.body;
    EXPECT_EQ(status["checkedAt"], 1772366460.0) << "a failed check still counts";
  }
  // A new checker has no earlier check to report, so the time below can only come from the attempt
  // that failed to connect.
  UpdateChecker unreachable("https://127.0.0.1:1/releases/latest.json", "1.0.12", true, options());
  EXPECT_FALSE(unreachable.check_now().has_value());
  EXPECT_EQ(unreachable.status()["checkedAt"], 1772366460.0);
}

// Tries the three ways a check can begin: directly, through a stale poll and through the
// background poll. A check time of 0.0 means that none has taken place.
TEST_F(Checker, ADisabledCheckerNeverFetches) {
  UpdateChecker checker(url(), "1.0.12", false, options());
  EXPECT_FALSE(checker.check_now().has_value());
  checker.check_if_stale();
  checker.start();
  EXPECT_EQ(checker.status()["enabled"], false);
  EXPECT_EQ(checker.status()["checkedAt"], 0.0);
  checker.stop();
  EXPECT_TRUE(service_.vendor.server().requests().empty());
}

TEST_F(Checker, AReleaseServiceStillAPlaceholderIsNeverAskedAndTheStatusSaysSo) {
  const std::string placeholder = "https://releases.corvale.invalid/latest.json";
  auto outcome = fetch_or_why(placeholder);
  ASSERT_TRUE(std::holds_alternative<std::string>(outcome));
  EXPECT_EQ(std::get<std::string>(outcome), NOT_IN_THIS_BUILD);
  CheckerOptions own = options();
  // Two things decide `notInThisBuild`: the placeholder address and the lack of a supplied reader.
  // With both it is true; the same address with a supplied fetch gives false, and so does a real
  // address with one.
  own.fetch = nullptr;  // the build's own reader
  UpdateChecker checker(placeholder, "1.0.12", true, own);
  EXPECT_FALSE(checker.check_now().has_value());
  EXPECT_EQ(checker.status()["notInThisBuild"], true);
  EXPECT_EQ(UpdateChecker(placeholder, "1.0.12", true, options()).status()["notInThisBuild"], false)
      << "a reader of its own, as a fake vendor, is a release service";
  UpdateChecker real(url(), "1.0.12", true, options());
  EXPECT_EQ(real.status()["notInThisBuild"], false);
  EXPECT_TRUE(service_.vendor.server().requests().empty());
}

TEST_F(Checker, StatusPollsDuringASlowCheckStartOneCheck) {
  UpdateChecker checker(url(), "1.0.12", true, options());
  // The service keeps the reply back until release(), so the first check stays in flight through
  // all twenty polls. check_if_stale() must return without waiting for it, or this loop would
  // never end.
  service_.vendor.hold(PATH);
  for (int poll = 0; poll < 20; ++poll) {
    checker.check_if_stale();
    EXPECT_TRUE(checker.status()["available"].is_null());
  }
  // The check runs apart from the polling thread, so its request may arrive a little after the
  // loop ends.
  ASSERT_TRUE(testing::eventually([&] { return service_.requests(PATH) == 1; }));
  service_.vendor.release(PATH);
  ASSERT_TRUE(testing::eventually([&] { return checker.status()["available"] == "1.0.13"; }));
  EXPECT_EQ(service_.requests(PATH), 1u);
  checker.check_if_stale();  // fresh: nothing to do
  // The check was stamped with the time the clock still shows, so this makes its age exactly one
  // interval. An age equal to the interval already counts as stale.
  clock_.advance(CHECK_INTERVAL_S);
  // A day old: one more, once the first check has wholly finished (a poll while it is still
  // putting its answer away starts nothing, and the next poll does).
  ASSERT_TRUE(testing::eventually([&] {
    checker.check_if_stale();
    return service_.requests(PATH) == 2;
  }));
  checker.stop();
}

TEST_F(Checker, ThePollWaitsTwentySecondsThenADayOrSo) {
  CheckerOptions made = options();
  // The jitter is a factor on the interval: with 0.8, a day of 86400 seconds becomes a wait of
  // 69120. Fixing it makes the second check's moment exact.
  made.jitter = [] { return 0.8; };
  UpdateChecker checker(url(), "1.0.12", true, made);
  checker.start();
  // The poll thread must be asleep before the clock moves. Advancing earlier would let it work out
  // its deadline from the later time, and the check would not come due.
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  EXPECT_EQ(service_.requests(PATH), 0u);
  clock_.advance(FIRST_CHECK_DELAY_S);
  ASSERT_TRUE(testing::eventually([&] { return service_.requests(PATH) == 1; }));
  // The service counts the request before the thread has dealt with the answer and gone back to
  // sleep, so the count alone does not show that the clock may move again.
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  // Stops one second short of the shortened interval, where the count must still be 1. The single
  // second added afterwards brings the second check.
  clock_.advance(CHECK_INTERVAL_S * 0.8 - 1);
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  EXPECT_EQ(service_.requests(PATH), 1u);
  clock_.advance(1);
  ASSERT_TRUE(testing::eventually([&] { return service_.requests(PATH) == 2; }));
  checker.stop();
}

TEST_F(Checker, PackageOffersFollowTheKindOfInstall) {
  // The package address sits under the platform and then the architecture, and amd64 matches what
  // options() asks for.
  const Json with_deb = {
      {"linux", {{"amd64", {{"url", "https://downloads.corvale.example/corvale_1.0.13_amd64.deb"}}}}}};
  const Install packaged_linux{.platform = config::Platform::Linux, .self_contained = true};
  const Install bridge{.platform = config::Platform::Linux, .self_contained = true, .bridge_managed = true};
  const Install mac{.platform = config::Platform::MacOS, .self_contained = true};
  const Install windows{.platform = config::Platform::Windows, .self_contained = true};
  struct Case {
    const char* name;
    Install install;
    Json extra;
    bool can_package_install;
    bool published;
    Json deb_url;
  };
  // Being able to install a package and having one published are separate answers. A bridge
  // install can do it with no Linux entry in the manifest, while a source tree cannot even with
  // one. Windows counts as published from the top-level url alone.
  const Case cases[] = {
      {"packaged, no linux entry", packaged_linux, Json::object(), false, false, nullptr},
      {"packaged with a package", packaged_linux, with_deb, true, true,
       "https://downloads.corvale.example/corvale_1.0.13_amd64.deb"},
      {"bridge, no linux entry", bridge, Json::object(), true, false, nullptr},
      {"mac without pkg", mac, Json::object(), false, false, nullptr},
      {"mac with pkg", mac, {{"macos", {{"url", "https://x.example/c.pkg"}, {"sha256", "ab"}}}}, true, true, nullptr},
      {"source tree", Install{}, with_deb, false, true, nullptr},
      {"windows", windows, Json::object(), false, true, nullptr},
  };
  for (const Case& c : cases) {
    manifest("1.0.13", c.extra);
    UpdateChecker checker(url(), "1.0.12", true, options(c.install));
    // The returned release is not needed here; the call is made so that the status block has a
    // manifest to report on.
    checker.check_now();
    const Json status = checker.status();
    EXPECT_EQ(status["canPackageInstall"], c.can_package_install) << c.name;
    EXPECT_EQ(status["platformBuildPublished"], c.published) << c.name;
    EXPECT_EQ(status["debUrl"], c.deb_url) << c.name;
    // Of these installs only the Windows one reports `canInstall`; the packaged kinds answer
    // through `canPackageInstall` instead.
    EXPECT_EQ(status["canInstall"], c.install.platform == config::Platform::Windows) << c.name;
    EXPECT_EQ(status["bridgeManaged"], c.install.bridge_managed) << c.name;
  }
}

}  // namespace
}  // namespace corvale::updates
