#include "app/host/telemetry.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/host/phonehome.h"
#include "tests/app/host/report_fixture.h"
#include "tests/fakes/fake_vendor.h"
#include "tests/fakes/log_capture.h"
#include "tests/fakes/wait.h"

namespace corvale::telemetry {
namespace {

using testing::FakeVendor;
using testing::ReportFixture;
using testing::TempDir;
using testing::TestCa;

TEST(UsageBucket, NamesTheRangeAValueFallsIn) {
  struct Case {
    std::optional<double> value;
    std::span<const std::int64_t> steps;
    const char* bucket;
  };
  // A range includes its lower end and excludes its upper one: 999 is in 0-1000 and 1000 is in
  // 1000-10000. From the last step on the range is open, so 6e9 bytes, 6000 MB, gives "5000+". A
  // missing value is "unknown", which differs from 0.
  const std::vector<Case> cases = {
      {std::nullopt, SAMPLE_STEPS, "unknown"},
      {0, SAMPLE_STEPS, "0-1000"},
      {999, SAMPLE_STEPS, "0-1000"},
      {1000, SAMPLE_STEPS, "1000-10000"},
      {9999999, SAMPLE_STEPS, "1000000-10000000"},
      {10000000, SAMPLE_STEPS, "10000000+"},
      {0.0, SIZE_STEPS, "0-10"},
      {6e9 / 1e6, SIZE_STEPS, "5000+"},
      {99.9, SIZE_STEPS, "10-100"},
      {500, SIZE_STEPS, "500-1000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bucket);
    EXPECT_EQ(bucket(c.value, c.steps), c.bucket);
  }
}

class UsageReport : public ::testing::Test {
 protected:
  ReportFixture yard;

  // A complete set of inputs that tests then alter. It holds plain pointers to the fixture's
  // settings and store, so it must not outlive the fixture.
  Inputs inputs() {
    Inputs in;
    in.install_id = yard.settings.install_id;
    in.version = "1.0.12";
    in.channel = "stable";
    in.settings = &yard.settings;
    in.storage = yard.store.get();
    // Name, serial and host are put in on purpose, so the test can show that they do not come out
    // again.
    in.statuses = Json::array({{{"label", ReportFixture::ROBOT_NAME},
                                {"serial", ReportFixture::SERIAL},
                                {"host", ReportFixture::ROBOT_HOST},
                                {"running", true},
                                {"state", "recording"}}});
    // 1.26 days before now, which the report rounds to one decimal as 1.3.
    in.started_at = yard.clock.wall() - 1.26 * 86400;
    in.now = yard.clock.wall();
    return in;
  }
};

TEST_F(UsageReport, CarriesCountsAndRangesButNothingThatLocatesTheOwnerOrNamesARobot) {
  const Json report = build(inputs());
  // A key added to the report fails here until it is also added to ALLOWED.
  for (const auto& [key, value] : report.items()) {
    EXPECT_NE(std::find(ALLOWED.begin(), ALLOWED.end(), key), ALLOWED.end()) << key;
  }
  const std::string text = report.dump();
  // The search covers the serialized text, so a secret nested deep inside a value is found too.
  for (const std::string& secret : ReportFixture::secrets()) EXPECT_EQ(text.find(secret), std::string::npos) << secret;

  EXPECT_EQ(report["install"], yard.settings.install_id);
  EXPECT_EQ(report["robots"], 1);
  EXPECT_EQ(report["uptime_days"], 1.3);
  EXPECT_EQ(report["recording"], true);
  EXPECT_EQ(report["transport"], "recording");
  EXPECT_EQ(report["samples"], "0-1000");
  EXPECT_EQ(report["database_mb"], "0-10");
  EXPECT_EQ(report["firmware"], "3.9.2");
  EXPECT_EQ(report["head_type"], "1.4.0");
  EXPECT_EQ(report["faults"], Json::array({"abnormal_error_code"}));
  EXPECT_FALSE(report["platform"].get<std::string>().empty());
  EXPECT_EQ(report["runtime"].get<std::string>().find('.') != std::string::npos, true);
  EXPECT_FALSE(report.contains("alerts_broken"));
  EXPECT_FALSE(report.contains("update_blocked"));
  EXPECT_FALSE(report.contains("can_self_update"));
}

TEST_F(UsageReport, OptionalKeysAreFilledOnlyWhenKnownAndKeptShort) {
  Inputs in = inputs();
  // No robot is running, and one state is empty while the other is absent; both must lead to a
  // report without "transport".
  in.statuses = Json::array({{{"running", false}, {"state", ""}}, {{"running", false}}});
  // Runs of whitespace become one space, leaving 31 characters of text before the x's. The cut at
  // 120 then keeps 89 of the 200.
  in.update_blocked = "the package\nwould not\t\tinstall:   " + std::string(200, 'x');
  in.alerts_broken = {"smtp-a-very-long-channel-name", "ntfy"};
  in.can_self_update = false;
  in.started_at.reset();
  in.storage = nullptr;
  const Json report = build(in);
  EXPECT_EQ(report["recording"], false);
  EXPECT_FALSE(report.contains("transport"));
  EXPECT_FALSE(report.contains("uptime_days"));
  EXPECT_FALSE(report.contains("samples"));
  const std::string blocked = report["update_blocked"];
  EXPECT_EQ(blocked.size(), 120u);
  EXPECT_EQ(blocked.rfind("the package would not install: x", 0), 0u) << blocked;
  // The names are sorted and each is cut to 20 characters.
  EXPECT_EQ(report["alerts_broken"], Json::array({"ntfy", "smtp-a-very-long-cha"}));
  // A known false is reported, whereas a value that was not set leaves the key out.
  EXPECT_EQ(report["can_self_update"], false);
}

TEST_F(UsageReport, AStoreThatCannotBeReadLeavesItsKeysOut) {
  // The store object still exists but can no longer be read, so each part that needs it fails,
  // logs its own line and is skipped while the rest is built.
  yard.store->close();
  testing::LogCapture log;
  const Json report = build(inputs());
  EXPECT_FALSE(report.contains("samples"));
  EXPECT_FALSE(report.contains("firmware"));
  EXPECT_EQ(report["version"], "1.0.12");
  EXPECT_TRUE(log.contains("could not size the database for the usage report"));
  EXPECT_TRUE(log.contains("could not summarize health for the usage report"));
}

// Members build on one another in this order: the authority writes into the folder and the vendor
// uses the authority. The counter shows how often a payload was built.
class UsageReporter : public ::testing::Test {
 protected:
  TempDir folder;
  TestCa ca{folder.path()};
  FakeVendor vendor{ca};
  testing::FakeClock clock;
  int built = 0;

  // With no consent function the reporter sends without asking, which the tests about other
  // matters rely on.
  Reporter::Options options(std::function<bool()> consent = nullptr) {
    return {.url = vendor.url(FakeVendor::TELEMETRY),
            .build_payload =
                [this] {
                  return Json{{"install", "abc"}, {"built", ++built}};
                },
            .enabled = true,
            .consent = std::move(consent),
            .ca_file = ca.cert_file().string()};
  }
};

TEST_F(UsageReporter, SendsThePreviewOnlyWithConsentAndWhileEnabled) {
  Reporter refused(options([] { return false; }), clock);
  EXPECT_FALSE(refused.send_now());
  EXPECT_FALSE(refused.last_payload());
  // Consent is asked before the payload is built, so a refusal collects nothing.
  EXPECT_EQ(built, 0);

  Reporter reporter(options([] { return true; }), clock);
  reporter.set_enabled(false);
  EXPECT_FALSE(reporter.send_now());
  EXPECT_TRUE(vendor.received(FakeVendor::TELEMETRY).empty());

  reporter.set_enabled(true);
  ASSERT_TRUE(reporter.send_now());
  const auto got = vendor.received(FakeVendor::TELEMETRY);
  ASSERT_EQ(got.size(), 1u);
  // A count of 1 shows that the attempt while disabled built nothing either.
  EXPECT_EQ(got[0], (Json{{"install", "abc"}, {"built", 1}}));
  EXPECT_EQ(*reporter.last_payload(), got[0]);
  const auto requests = vendor.server().requests();
  EXPECT_EQ(requests.back().header("User-Agent"), "corvale-usage");
  EXPECT_EQ(requests.back().header("Content-Type"), "application/json");
  EXPECT_EQ(reporter.status(), (Json{{"enabled", true}, {"lastSent", clock.wall()}, {"configured", true}}));

  vendor.answer(FakeVendor::TELEMETRY, testing::HttpReply::text("down", 503));
  // An error status from the server counts as not sent.
  EXPECT_FALSE(reporter.send_now());
  reporter.set_url("");
  EXPECT_FALSE(reporter.send_now());
  EXPECT_EQ(reporter.status()["configured"], false);
}

TEST_F(UsageReporter, AFailingBuilderSendsItsError) {
  Reporter::Options failing = options();
  // The return type must be written out, since a lambda that only throws would be deduced to
  // return void.
  failing.build_payload = []() -> Json { throw std::runtime_error("the store is gone"); };
  Reporter reporter(failing, clock);
  EXPECT_EQ(reporter.preview(), (Json{{"error", "the store is gone"}}));
  // The builder's exception becomes the payload, so sending still succeeds and the vendor learns
  // of the failure.
  EXPECT_TRUE(reporter.send_now());
  EXPECT_EQ(vendor.received(FakeVendor::TELEMETRY).at(0), (Json{{"error", "the store is gone"}}));
}

TEST_F(UsageReporter, ItsThreadSendsTwoMinutesAfterStartThenDaily) {
  Reporter reporter(options(), clock);
  reporter.start();
  reporter.start();  // already running: nothing more
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  // One second short of the first send, to show that nothing goes out early.
  clock.advance(FIRST_SEND_S - 1);
  EXPECT_TRUE(vendor.received(FakeVendor::TELEMETRY).empty());
  clock.advance(1);
  ASSERT_TRUE(testing::eventually([&] { return vendor.received(FakeVendor::TELEMETRY).size() == 1; }));
  // The thread must be asleep again before time moves, or its next wait would start after the jump
  // and the second report would not come.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(SEND_INTERVAL_S);
  ASSERT_TRUE(testing::eventually([&] { return vendor.received(FakeVendor::TELEMETRY).size() == 2; }));
  reporter.stop();
  EXPECT_EQ(clock.sleepers(), 0u);
  EXPECT_EQ(vendor.received(FakeVendor::TELEMETRY).size(), 2u);
}

TEST_F(UsageReporter, ReachesTheEndpointUnderTestOnlyWithTheOverride) {
  // Consent is evaluated at each send, so the same reporter follows the environment variable when
  // it changes.
  Reporter reporter(options([] { return phonehome::allowed("telemetry"); }), clock);
  EXPECT_FALSE(reporter.send_now());
  EXPECT_TRUE(vendor.received(FakeVendor::TELEMETRY).empty());
  ::setenv("CORVALE_ALLOW_PHONE_HOME", "1", 1);
  // The result is stored and checked only after the variable is removed, so a failing check cannot
  // leave it set for later tests.
  const bool sent = reporter.send_now();
  ::unsetenv("CORVALE_ALLOW_PHONE_HOME");
  EXPECT_TRUE(sent);
  EXPECT_EQ(vendor.received(FakeVendor::TELEMETRY).size(), 1u);
}

}  // namespace
}  // namespace corvale::telemetry
