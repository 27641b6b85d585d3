/*
 * Checks the usage-reporting side of UpdatesService and the two free functions that decide where a
 * report goes and whether it may go. The service is idle until start_usage() hands it three
 * callbacks, for the payload, the consent and the address. From then on it sleeps on the fake
 * clock, so the tests choose when a send falls due.
 */
#include "app/service/updates_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "tests/fakes/fake_clock.h"
#include "tests/fakes/wait.h"

namespace corvale::updates_service {
namespace {

TEST(UsageHalf, PreviewsAndReportsItsStateOnceStarted) {
  testing::FakeClock clock;
  UpdatesService updates(clock);
  EXPECT_EQ(updates.usage_status(), (Json{{"enabled", false}, {"lastSent", nullptr}, {"configured", false}}));
  EXPECT_EQ(updates.usage_preview(), Json::object());
  updates.resume_usage();  // nothing to resume yet
  EXPECT_EQ(updates.reporter(), nullptr);

  // Atomic because the test polls it while the service may be calling back from elsewhere. The
  // callback counts the question and then answers no.
  std::atomic<int> consents = 0;
  updates.start_usage({.payload =
                           [] {
                             return Json{{"version", "1.0.12"}};
                           },
                       .consent = [&consents] { return ++consents, false; },
                       .url = [] { return std::string("https://usage.example/api/telemetry"); }});
  // The sleep must have begun before the clock is advanced, or the advance could pass before there
  // is a sleeper to wake.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  EXPECT_EQ(updates.usage_preview(), (Json{{"version", "1.0.12"}}));
  EXPECT_EQ(updates.usage_status(), (Json{{"enabled", true}, {"lastSent", nullptr}, {"configured", true}}));
  clock.advance(telemetry::FIRST_SEND_S);
  EXPECT_TRUE(testing::eventually([&consents] { return consents == 1; }));  // asked, refused, nothing sent
  EXPECT_FALSE(updates.reporter()->last_payload());
  updates.stop();
  // stop() must end the pending wait too, not leave it on the clock.
  EXPECT_EQ(clock.sleepers(), 0u);
}

TEST(UsageHalf, TheAddressIsTheTrimmedSettingElseTheDefault) {
  config::Settings settings;
  EXPECT_EQ(usage_url(settings), telemetry::DEFAULT_URL);
  settings.telemetry_url = "  ";
  EXPECT_EQ(usage_url(settings), telemetry::DEFAULT_URL);
  settings.telemetry_url = " https://usage.example/t\n";
  EXPECT_EQ(usage_url(settings), "https://usage.example/t");
}

TEST(UsageHalf, AnEndpointStillAPlaceholderIsNeverConsentedTo) {
  const char* before = std::getenv("CORVALE_ALLOW_PHONE_HOME");
  // Copied at once, since a later setenv may invalidate the pointer getenv returned. After that,
  // before is only tested for null, to tell an unset variable from an empty one.
  const std::string kept = before ? before : "";
  setenv("CORVALE_ALLOW_PHONE_HOME", "1", 1);  // the gate says yes: only the address can refuse
  config::Settings settings;
  settings.telemetry = true;
  settings.telemetry_url = "https://usage.corvale.example/api/telemetry";
  EXPECT_FALSE(usage_consented(settings));
  settings.telemetry_url = "http://127.0.0.1:8123/api/telemetry";
  EXPECT_TRUE(usage_consented(settings));
  settings.telemetry = false;
  EXPECT_FALSE(usage_consented(settings));
  if (before) {
    setenv("CORVALE_ALLOW_PHONE_HOME", kept.c_str(), 1);
  } else {
    unsetenv("CORVALE_ALLOW_PHONE_HOME");
  }
}

}  // namespace
}  // namespace corvale::updates_service
