// A broken alert channel told to the owner where the owner looks, through the running server:
// its alert thread paced by a stepped clock, its routes behind a loopback listener, and alerts
// going out to a loopback ntfy server and a loopback mail server that both refuse. The notice
// is on the map page's alert list and on every machine of the wall answer (the phone view's),
// once per breakage, dismissible there, and gone as soon as its channel delivers again.
#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "app/base/json_text.h"
#include "app/service/server.h"
#include "app/web/http_server.h"
#include "tests/app/service/square_yard.h"
#include "tests/fakes/fake_ntfy.h"
#include "tests/fakes/fake_recorder.h"
#include "tests/fakes/fake_smtp.h"
#include "tests/fakes/idle_services.h"
#include "tests/fakes/sample_writer.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/temp_dir.h"

namespace corvale::broken_channel {
using server::Parts;
using server::Server;
namespace {

const std::string FRONT = "SNFRONT01";
const std::string BACK = "SNBACK002";
const std::string PHONE_TITLE = "Phone alerts are not being delivered";
const std::string EMAIL_TITLE = "Email alerts are not being delivered";

class BrokenChannelTest : public ::testing::Test {
 protected:
  BrokenChannelTest()
      : smtp_(testing::FakeSmtp::Mode::plain, nullptr),
        settings_(initial(), folder_.path() / "config.json"),
        store_(folder_.path() / "corvale.db", storage::StorageOptions{.flush_timer = false}, clock_),
        writer_(folder_.path() / "corvale.db"),
        server_(settings_, store_, services_, parts(), folder_.path(), {}, clock_) {
    ntfy_.accept_any_topic();
    ntfy_.answer(500);
    smtp_.refuse_auth("535 5.7.8 Username and Password not accepted");
    store_.save_map(testing::square_yard(), FRONT);
    listener_ = std::make_unique<http_server::Listener>(
        http_server::ListenerOptions{.name = "http", .bind = "127.0.0.1"},
        [this](web::Request& request) { return server_.respond(request); });
    listener_->bind();
    serving_ = std::thread([this] { listener_->serve(); });
    client_ = std::make_unique<httplib::Client>("127.0.0.1", listener_->port());
  }
  ~BrokenChannelTest() override {
    services_.alerts->stop();
    listener_->stop();
    serving_.join();
  }

  config::Settings initial() {
    config::Settings s;
    s.licence_accepted = true;
    s.yarbo_email = "owner@example.com";  // signed in, so no sign-in alert joins the count
    s.yarbo_password = "secret";
    s.robots = {{.host = "10.0.0.5", .serial = FRONT, .name = "Front"},
                {.host = "10.0.0.6", .serial = BACK, .name = "Back"}};
    s.notify_toast = false;
    s.notify_ntfy = true;
    s.ntfy_topic = "corvale-0123456789abcdef";
    s.ntfy_server = ntfy_.base_url();
    s.notify_email = true;
    s.smtp_host = "127.0.0.1";
    s.smtp_port = smtp_.port();
    s.smtp_tls = false;
    s.smtp_username = "owner@example.com";
    s.smtp_password = "app-password";
    s.smtp_to = "owner@example.com";
    return s;
  }

  Parts parts() {
    Parts parts;
    parts.make_recorder = [this](const config::Robot& robot) {
      return std::make_shared<testing::FakeRecorder>(clock_, robot.serial);
    };
    return parts;
  }

  // A fresh sample of the robot at (x, y) in its own frame, wheels turning.
  void sample(const std::string& serial, double x, double y, testing::Columns more = {}) {
    more.emplace_back("x", x);
    more.emplace_back("y", y);
    more.emplace_back("wheel_left", 0.4);
    more.emplace_back("wheel_right", 0.4);
    if (!sessions_.contains(serial)) sessions_[serial] = writer_.start_session(serial);
    writer_.add(sessions_[serial], clock_.wall() - 5, serial, testing::positioned(0, 0, 4, more));
  }

  // The alert thread's next pass, from its sleep to its next sleep.
  void next_pass() {
    ASSERT_TRUE(clock_.wait_for_sleepers(1));
    ASSERT_EQ(clock_.sleepers(), 1u) << "the alert thread is the only one on this clock";
    ASSERT_TRUE(clock_.step());
    ASSERT_TRUE(clock_.wait_for_sleepers(1));
  }

  Json get(const std::string& target) {
    auto answer = client_->Get(target);
    EXPECT_TRUE(answer && answer->status == 200) << target << " " << (answer ? answer->body : "no answer");
    if (!answer || answer->status != 200) return nullptr;
    return json_text::parse(answer->body);
  }

  // The notices the map page's banner would draw: active, unacknowledged, no robot's.
  std::vector<std::string> banner_notices() {
    std::vector<std::string> titles;
    const Json alerts = get("/api/alerts");
    for (const Json& alert : alerts["active"]) {
      if (alert["key"].get<std::string>().starts_with("undelivered_") && !alert["acknowledged"].get<bool>()) {
        EXPECT_TRUE(alert["robot"].is_null()) << "a channel is no robot's";
        titles.push_back(alert["label"]);
      }
    }
    return titles;
  }

  // Per machine of the wall answer, the labels of its alerts that are notices.
  std::map<std::string, std::vector<std::string>> machine_notices() {
    std::map<std::string, std::vector<std::string>> shown;
    const Json wall = get("/api/wall");
    for (const Json& machine : wall["machines"]) {
      auto& titles = shown[machine["serial"]];
      for (const Json& alert : machine["alerts"]) {
        if (alert["key"].get<std::string>().starts_with("undelivered_")) titles.push_back(alert["label"]);
      }
    }
    return shown;
  }

  std::size_t banner_list_count(const std::string& title) {
    const Json banner = get("/api/alerts")["banner"];
    return std::count_if(banner.begin(), banner.end(), [&](const Json& b) { return b["title"] == title; });
  }

  testing::TempDir folder_;
  testing::FakeClock clock_{1780308030.0};
  testing::FakeNtfy ntfy_{nullptr};
  testing::FakeSmtp smtp_;
  config::LiveSettings settings_;
  storage::Storage store_;
  testing::SampleWriter writer_;
  std::map<std::string, std::int64_t> sessions_;
  services::Services services_ = testing::idle_services();
  Server server_;
  std::unique_ptr<http_server::Listener> listener_;
  std::thread serving_;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(BrokenChannelTest, EachBrokenChannelIsOnTheBannerAndEveryMachineOnceUntilItDeliversAgain) {
  // Three alerts in the first pass: both robots report a fault, and Front is off its map.
  sample(FRONT, 30, 5, {{"error_code", 12}});
  sample(BACK, 5, 5, {{"error_code", 12}});
  services_.alerts->start();
  next_pass();
  ASSERT_EQ(ntfy_.posts().size(), 3u) << "each alert went to the ntfy server, which refused it";
  ASSERT_TRUE(smtp_.wait_for_sessions(3)) << "and to the mail server, which refused the sign-in";

  EXPECT_EQ(banner_notices(), (std::vector<std::string>{EMAIL_TITLE, PHONE_TITLE}))
      << "once, not once per robot";
  const Json alerts = get("/api/alerts");
  for (const Json& alert : alerts["active"]) {
    if (alert["label"] != PHONE_TITLE) continue;
    EXPECT_EQ(alert["severity"], "warning");
    EXPECT_TRUE(alert["tag"].is_null()) << "no fault code, so no Never again";
    EXPECT_TRUE(alert["detail"].get<std::string>().starts_with("The last 3 alerts could not be sent ("))
        << alert["detail"];
    EXPECT_TRUE(alert["detail"].get<std::string>().ends_with(
        "you will not hear about anything by phone until this is fixed. Check the alert settings."));
  }
  const std::vector<std::string> both{EMAIL_TITLE, PHONE_TITLE};
  EXPECT_EQ(machine_notices(), (std::map<std::string, std::vector<std::string>>{{FRONT, both}, {BACK, both}}))
      << "the phone shows it whichever robot is picked";
  EXPECT_EQ(banner_list_count(PHONE_TITLE), 1u);

  // The owner dismisses the mail notice; the next pass announces nothing again.
  auto ack = client_->Post("/api/alerts/ack", "{\"key\": \"undelivered_email\"}", "application/json");
  ASSERT_TRUE(ack);
  EXPECT_EQ(json_text::parse(ack->body)["silenced"], 1);
  next_pass();
  EXPECT_EQ(banner_notices(), (std::vector<std::string>{PHONE_TITLE}));
  EXPECT_EQ(banner_list_count(EMAIL_TITLE), 1u);

  // ntfy takes posts again; Back leaves its map, and that alert reaches the phone.
  ntfy_.answer(200);
  sample(BACK, 30, 5);
  next_pass();
  ASSERT_EQ(ntfy_.posts().size(), 4u);
  EXPECT_TRUE(smtp_.wait_for_sessions(4)) << "mail is still refused";
  EXPECT_EQ(banner_notices(), std::vector<std::string>{}) << "phone mended; mail still dismissed";
  EXPECT_EQ(machine_notices(), (std::map<std::string, std::vector<std::string>>{{FRONT, {EMAIL_TITLE}},
                                                                                  {BACK, {EMAIL_TITLE}}}))
      << "the dismissed mail notice stays listed, as an acknowledged alert does, until mail works";
  EXPECT_EQ(banner_list_count(EMAIL_TITLE), 1u) << "a channel still broken is not announced twice";
  EXPECT_EQ(get("/api/alerts")["broken"].size(), 1u);
}

}  // namespace
}  // namespace corvale::broken_channel
