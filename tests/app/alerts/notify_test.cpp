/*
 * Drives the Notifier with scripted channels, a fake clock and a switchable online flag, so
 * outages and retries need neither a network nor real waiting. A failed send counts as a miss
 * towards a broken channel, unless it looks like an outage while the computer is offline; then the
 * alert is queued and retry_pending tries it again later. Queued alerts can move to a new notifier
 * through take_pending and adopt_pending. Other tests cover the alert texts, the toast command,
 * the on-screen history and the mail advice.
 */
#include "app/alerts/notify.h"

#include <deque>
#include <regex>

#include <gtest/gtest.h>

#include "app/alerts/notify_channels.h"
#include "app/base/base64.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/time_zone.h"

namespace corvale::notify {
namespace {

constexpr double T0 = 1'700'000'000.0;

// A channel that answers from a script of deliveries (ok by default) and counts its sends.
class ScriptedChannel final : public Channel {
 public:
  explicit ScriptedChannel(std::string name, bool configured = true)
      : Channel(std::move(name)), configured_(configured) {}
  bool configured() const override { return configured_; }
  Delivery send(const std::string& title, const std::string& body, const std::string&) override {
    // The send is recorded before the channel throws or fails, so sent counts attempts and not
    // deliveries.
    sent.push_back({title, body});
    if (raise) throw std::runtime_error("boom");
    if (script.empty()) return Delivery{name(), true, ""};
    Delivery next = script.front();
    // The last entry is left in place and repeats. With the single entry of fail_with, the channel
    // therefore fails until succeed() empties the script.
    if (script.size() > 1) script.pop_front();
    return next;
  }
  void fail_with(std::string detail) { script = {Delivery{name(), false, std::move(detail)}}; }
  void succeed() { script.clear(); }

  std::deque<Delivery> script;
  std::vector<std::pair<std::string, std::string>> sent;
  bool configured_;
  bool raise = false;
};

constexpr const char* OFFLINE = "Could not resolve host ntfy.sh: Temporary failure in name resolution";

class NotifierTest : public ::testing::Test {
 protected:
  NotifierTest()
      : screen_(std::make_shared<ScreenChannel>(false, nullptr, 25, clock_)),
        ntfy_(std::make_shared<ScriptedChannel>("ntfy")),
        email_(std::make_shared<ScriptedChannel>("email")) {}
  std::unique_ptr<Notifier> make() {
    // The order screen, ntfy, email fixes the indexes the tests use: deliveries[1] is ntfy and
    // deliveries[2] is email. The online flag is read through the lambda at the time of each
    // check, so a test can flip it after building the notifier.
    return std::make_unique<Notifier>(
        std::vector<std::shared_ptr<Channel>>{screen_, ntfy_, email_}, [this] { return online_; }, clock_);
  }
  // The constructor hands the clock to the screen channel, so it must be declared, and therefore
  // built, before screen_.
  testing::FakeClock clock_{T0};
  std::shared_ptr<ScreenChannel> screen_;
  std::shared_ptr<ScriptedChannel> ntfy_;
  std::shared_ptr<ScriptedChannel> email_;
  bool online_ = true;
};

TEST(NotifyText, HeaderSafeTitles) {
  EXPECT_EQ(header_safe("Robot stuck"), "Robot stuck");
  // Blanks, tabs and line breaks shrink to one space. A line break left in would end the header
  // early.
  EXPECT_EQ(header_safe("  Robot\r\n stuck \t now "), "Robot stuck now");
  const std::string title = "Robot stuck \u2014 Front yard";
  const std::string safe = header_safe(title);
  ASSERT_EQ(safe.substr(0, 10), "=?UTF-8?B?");
  ASSERT_EQ(safe.substr(safe.size() - 2), "?=");
  EXPECT_EQ(base64::decode(safe.substr(10, safe.size() - 12)), title);
}

TEST(NotifyText, NewTopicsAreLongAndRandom) {
  const std::string a = new_topic();
  EXPECT_TRUE(std::regex_match(a, std::regex("corvale-[0-9a-f]{16}")));
  EXPECT_NE(a, new_topic());
}

TEST(NotifyText, OutageSigns) {
  EXPECT_TRUE(is_outage(OFFLINE));
  EXPECT_TRUE(is_outage("Failed to connect to x port 443 (Network is unreachable)"));
  // The text alone cannot tell a mistyped host from a lost connection, so this counts as an outage
  // sign too. The notifier also asks whether the computer is online before it queues anything.
  EXPECT_TRUE(is_outage("Could not resolve host smtp.gmial.com: Name or service not known"));
  EXPECT_FALSE(is_outage("HTTP 500"));
}

TEST(NotifyText, LateBody) {
  // The sentence gives local time, so the zone is pinned to make 7:05 AM hold on any machine.
  testing::TimeZone zone("UTC");
  const double raised = 1'725'433'500.0;  // 2024-09-04 07:05 UTC
  EXPECT_EQ(late_body("Body", raised, raised + 30),
            "This alert was raised at 7:05 AM on Sep 04, a minute ago. It could not be sent then because this "
            "computer had no internet connection.\n\nBody");
  EXPECT_NE(late_body("B", raised, raised + 17 * 60).find(", 17 minutes ago."), std::string::npos);
  // 125 minutes is 2.08 hours, shown as 2.1, while exactly 120 minutes is shown as 2 without a
  // decimal.
  EXPECT_NE(late_body("B", raised, raised + 125 * 60).find(", about 2.1 hours ago."), std::string::npos);
  EXPECT_NE(late_body("B", raised, raised + 120 * 60).find(", about 2 hours ago."), std::string::npos);
}

TEST_F(NotifierTest, BrokenAfterThreeAnnouncedOnceClearedByASuccess) {
  auto notifier = make();
  ntfy_->fail_with("HTTP 500");
  for (int i = 0; i < 3; ++i) notifier->send("t", "b");
  ASSERT_EQ(notifier->broken().size(), 1u);
  EXPECT_EQ(notifier->broken()[0].channel, "ntfy");
  EXPECT_EQ(notifier->broken()[0].misses, 3);
  EXPECT_EQ(notifier->broken()[0].detail, "HTTP 500");
  ASSERT_EQ(notifier->report_broken_channels().size(), 1u);
  const auto banner = screen_->recent().back();
  EXPECT_EQ(banner.title, "Phone alerts are not being delivered");
  EXPECT_EQ(banner.body,
            "The last 3 alerts could not be sent (HTTP 500). Everything else is still working, but you will not hear "
            "about anything by phone until this is fixed. Check the alert settings.");
  // A fourth miss adds no second banner, because the channel was already announced. The success
  // further down clears that along with the count, so three new misses are announced again.
  notifier->send("t", "b");
  EXPECT_TRUE(notifier->report_broken_channels().empty());
  ntfy_->succeed();
  notifier->send("t", "b");
  EXPECT_TRUE(notifier->broken().empty());
  ntfy_->fail_with("HTTP 500");
  for (int i = 0; i < 3; ++i) notifier->send("t", "b");
  EXPECT_EQ(notifier->report_broken_channels().size(), 1u);
}

TEST_F(NotifierTest, ATestSendCountsNothing) {
  auto notifier = make();
  ntfy_->fail_with("HTTP 500");
  // Five failures would be well past the limit of three if test sends were counted. The result
  // still shows up as the last delivery.
  for (int i = 0; i < 5; ++i) notifier->test();
  EXPECT_TRUE(notifier->broken().empty());
  EXPECT_EQ(notifier->status()["lastDelivery"][1]["detail"], "HTTP 500");
  EXPECT_EQ(ntfy_->sent.back().first, "Test notification");
}

TEST_F(NotifierTest, ARaisingChannelStopsNoOther) {
  auto notifier = make();
  ntfy_->raise = true;
  const auto deliveries = notifier->send("t", "b", "critical");
  ASSERT_EQ(deliveries.size(), 3u);
  // The exception is caught for this channel alone and becomes a failed delivery with its text as
  // the detail, so the email channel after it still gets its turn.
  EXPECT_FALSE(deliveries[1].ok);
  EXPECT_EQ(deliveries[1].detail, "boom");
  EXPECT_TRUE(deliveries[2].ok);
  EXPECT_EQ(email_->sent.size(), 1u);
}

TEST_F(NotifierTest, OfflineSendsWaitWithDoublingWaitsAndGoLate) {
  auto notifier = make();
  online_ = false;
  ntfy_->fail_with(OFFLINE);
  const auto deliveries = notifier->send("Robot stuck", "Body", "critical", true, Ref{"SN1", "stuck", T0});
  EXPECT_EQ(deliveries[1].detail, WAITING_NOTE);
  EXPECT_TRUE(notifier->broken().empty());
  // Only ntfy fails here, so one item waits; the screen and email deliveries are already done.
  EXPECT_EQ(notifier->waiting(), 1u);
  EXPECT_TRUE(notifier->retry_pending(T0 + 59).empty());
  EXPECT_EQ(ntfy_->sent.size(), 1u);
  double now = T0 + 60;
  // The first try is due after 60 s, and the gap then doubles to 120, 240 and 480 s and stops
  // growing at 900 s. Tries fall at 60, 180, 420, 900 and 1800 s, which leaves now at T0 + 2700.
  // An empty result means only that nothing settled, which holds both for a failed try and for a
  // call made too early.
  for (double wait : {120.0, 240.0, 480.0, 900.0, 900.0}) {
    EXPECT_TRUE(notifier->retry_pending(now).empty());
    EXPECT_TRUE(notifier->retry_pending(now + wait - 1).empty());
    now += wait;
  }
  const std::size_t tries = ntfy_->sent.size();
  online_ = true;
  ntfy_->succeed();
  const auto settled = notifier->retry_pending(now);
  ASSERT_EQ(settled.size(), 1u);
  EXPECT_EQ(ntfy_->sent.size(), tries + 1);
  EXPECT_EQ(settled[0].first.ref, (Ref{"SN1", "stuck", T0}));
  EXPECT_TRUE(settled[0].second.ok);
  // 2700 s gives "45 min late".
  EXPECT_EQ(settled[0].second.detail,
            std::to_string(static_cast<int>((now - T0) / 60)) + " min late, once the internet was back");
  EXPECT_EQ(ntfy_->sent.back().second.rfind("This alert was raised at ", 0), 0u);
  EXPECT_EQ(notifier->waiting(), 0u);
}

TEST_F(NotifierTest, TheFirstStillDownFailureStopsThePass) {
  auto notifier = make();
  online_ = false;
  ntfy_->fail_with(OFFLINE);
  email_->fail_with("Could not resolve host smtp.example: Temporary failure in name resolution");
  notifier->send("a", "b");
  notifier->send("c", "d");
  // Two alerts for two failing channels make four items, since each channel's copy waits by
  // itself.
  EXPECT_EQ(notifier->waiting(), 4u);
  const auto before = ntfy_->sent.size() + email_->sent.size();
  notifier->retry_pending(T0 + 60);
  // One failed try shows the connection is still down, so the other three due items are not tried
  // in this pass.
  EXPECT_EQ(ntfy_->sent.size() + email_->sent.size(), before + 1);
}

TEST_F(NotifierTest, AMistypedServerWhileOnlineIsAPlainFailure) {
  auto notifier = make();
  email_->fail_with("Could not resolve host smtp.gmial.com: Name or service not known");
  // The error reads like an outage, but online_ is true, so waiting would not help and the failure
  // is reported at once.
  const auto deliveries = notifier->send("t", "b");
  EXPECT_NE(deliveries[2].detail, WAITING_NOTE);
  EXPECT_EQ(notifier->waiting(), 0u);
}

TEST_F(NotifierTest, OldOrSwitchedOffItemsSettle) {
  auto notifier = make();
  online_ = false;
  ntfy_->fail_with(OFFLINE);
  email_->fail_with(OFFLINE);
  notifier->send("t", "b", "warning", true, std::nullopt, T0);
  const auto settled = notifier->retry_pending(T0 + RETRY_MAX_AGE_S + 1);
  ASSERT_EQ(settled.size(), 2u);
  EXPECT_EQ(settled[0].second.detail, "no internet for over 6 hours, so this was never sent");

  auto before_save = make();
  before_save->send("t", "b", "warning", true, std::nullopt, T0);
  // The owner switched e-mail off while offline: the new notifier has no e-mail channel.
  Notifier after_save(
      {screen_, ntfy_}, [this] { return online_; }, clock_);
  // Both items keep their due time across the move: at T0 + 60 ntfy delivers its own, and the
  // email item settles as failed because no channel of that name is left.
  after_save.adopt_pending(before_save->take_pending());
  online_ = true;
  ntfy_->succeed();
  const auto carried = after_save.retry_pending(T0 + 60);
  ASSERT_EQ(carried.size(), 2u);
  EXPECT_TRUE(carried[0].second.ok);
  EXPECT_EQ(carried[1].second.detail, "this channel was switched off before it could be sent");
}

TEST_F(NotifierTest, TheQueueKeepsTheNewestFifty) {
  auto notifier = make();
  online_ = false;
  ntfy_->fail_with(OFFLINE);
  // With ntfy as the only channel, each send queues exactly one item. Of t0 to t50 the oldest is
  // dropped, so the queue starts at t1.
  Notifier ntfy_only(
      {ntfy_}, [this] { return online_; }, clock_);
  for (int i = 0; i < 51; ++i) ntfy_only.send("t" + std::to_string(i), "b", "warning", true, std::nullopt, T0 + i);
  const auto taken = ntfy_only.take_pending();
  ASSERT_EQ(taken.size(), RETRY_KEEP);
  EXPECT_EQ(taken.front().title, "t1");
}

TEST_F(NotifierTest, StatusNamesChannelsAndWaiting) {
  auto notifier = make();
  notifier->send("t", "b");
  const Json status = notifier->status();
  EXPECT_EQ(status["channels"].size(), 3u);
  EXPECT_EQ(status["channels"][0], (Json{{"name", "screen"}, {"configured", true}}));
  EXPECT_EQ(status["lastDelivery"].size(), 3u);
  EXPECT_EQ(status["waiting"], 0);
  EXPECT_EQ(notifier->screen(), screen_.get());
}

TEST(Toast, TitleAndBodyNeverEnterTheScript) {
  // PowerShell also takes the curly quote as a quote mark, so both kinds could end a string if the
  // title were pasted into the script. The script text must be the same for any title, with the
  // texts passed in the environment.
  const std::string zone = "Kids\u2019 corner'; Remove-Item C:\\ -Recurse; '";
  const ToastPlan plan = toast_plan(zone, "body \u2018x\u2019");
  ASSERT_EQ(plan.argv.size(), 5u);
  EXPECT_EQ(plan.argv[0], "powershell");
  EXPECT_EQ(plan.argv[3], "-Command");
  EXPECT_EQ(plan.argv[4].find("Kids"), std::string::npos);
  EXPECT_EQ(plan.argv[4], toast_plan("other", "texts").argv[4]);
  EXPECT_EQ(plan.environment, (std::vector<std::pair<std::string, std::string>>{
                                  {"CORVALE_TOAST_TITLE", zone}, {"CORVALE_TOAST_BODY", "body \u2018x\u2019"}}));
}

TEST(ScreenChannelTest, KeepsTheLastTwentyFive) {
  testing::FakeClock clock(T0);
  ScreenChannel screen(true, nullptr, 25, clock);
  for (int i = 0; i < 30; ++i) EXPECT_TRUE(screen.send("t" + std::to_string(i), "b", "info").ok);
  const auto recent = screen.recent();
  ASSERT_EQ(recent.size(), 25u);
  // Of t0 to t29 the first five fall out, leaving t5 as the oldest at the front and t29 at index
  // 24.
  EXPECT_EQ(recent.front().title, "t5");
  EXPECT_EQ(screen.recent_json()[24]["title"], "t29");
}

TEST(SmtpAdvice, KnownCausesGetAdvice) {
  EXPECT_EQ(
      smtp_advice("535 5.7.8 Username and Password not accepted. Learn more"),
      "Gmail rejected the sign-in. Use a 16-character App Password from https://myaccount.google.com/apppasswords "
      "rather than your normal password. (the server said: 535 5.7.8 Username and Password not accepted. Learn "
      "more)");
  EXPECT_NE(smtp_advice("Failed to connect (Connection refused)").find("Try 587"), std::string::npos);
  EXPECT_EQ(smtp_advice("something else"), "something else");
}

}  // namespace
}  // namespace corvale::notify
