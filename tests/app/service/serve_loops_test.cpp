/*
 * Exercises the service's background loops without real waiting. The panel primer runs on its own
 * thread over a fake clock, while the certificate and address loops are called one round at a
 * time, with the state between rounds kept by the test. The primer tests repeat one pattern: wait
 * until the loop sleeps, advance the clock, then poll for the fetches. Advancing before the loop
 * sleeps would let it start its wait from the later time and shift the schedule.
 */
#include "app/service/serve_loops.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "app/host/tls.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/idle_services.h"
#include "tests/fakes/temp_dir.h"
#include "tests/fakes/wait.h"

namespace corvale::serve_loops {
namespace {

using testing::FakeClock;

// The primer's thread adds while the test's thread polls the size, so both go through the mutex.
struct Fetches {
  std::mutex mutex;
  std::vector<std::string> targets;
  void add(const std::string& target) {
    std::lock_guard lock(mutex);
    targets.push_back(target);
  }
  std::size_t size() {
    std::lock_guard lock(mutex);
    return targets.size();
  }
};

TEST(PrimePanels, PassOrderGraceAndPause) {
  FakeClock clock;
  Fetches fetches;
  std::atomic<double> last_view{clock.monotonic()};
  Primer primer{[] { return true; }, [&](const std::string& target) { fetches.add(target); },
                [] { return std::vector<std::string>{"SN 1"}; }, &last_view};
  // Declared after the clock, the fetches and the primer, so its destructor stops and joins the
  // loop before the things it refers to are destroyed, even when an assertion leaves the test
  // early.
  std::jthread thread([&](std::stop_token stop) { prime_panels(primer, clock, stop); });
  // The first pass waits 20 s before each trouble request.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  EXPECT_EQ(fetches.size(), 2u);
  clock.advance(PRIME_GRACE_S);
  // Two were made before the wait. Now come trouble, battery and readiness, then the page and data
  // of the named robot: 2 + 3 + 2 = 7, up to the second wait.
  ASSERT_TRUE(testing::eventually([&] { return fetches.size() == 7; }));
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(PRIME_GRACE_S);
  ASSERT_TRUE(testing::eventually([&] { return fetches.size() == 10; }));
  EXPECT_EQ(fetches.targets,
            (std::vector<std::string>{"/", "/api/data", "/api/trouble", "/api/battery", "/api/readiness",
                                      "/?robot=SN%201", "/api/data?robot=SN%201", "/api/trouble?robot=SN%201",
                                      "/api/battery?robot=SN%201", "/api/readiness?robot=SN%201"}));
  // The pass cost 40 s of clock: 4 x 40 = 160 < 210, so the next starts 210 s later.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(209);
  // A short real pause gives the loop's thread the chance to fetch too early; without it the count
  // could be read before a wrong fetch happened.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(fetches.size(), 10u);
  clock.advance(1);
  ASSERT_TRUE(testing::eventually([&] { return fetches.size() == 20; })) << "later passes have no grace";
  // Nobody looked for over 30 minutes: only naps.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(PRIME_WHILE_VIEWED_S);
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  for (int i = 0; i < 3; ++i) {
    clock.advance(PANEL_REPRIME_S);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(clock.wait_for_sleepers(1));
  }
  EXPECT_EQ(fetches.size(), 20u);
  // The loop is in a nap and looks at the view time when that ends, so the clock has to advance
  // once more before the third pass.
  last_view.store(clock.monotonic());
  clock.advance(PANEL_REPRIME_S);
  ASSERT_TRUE(testing::eventually([&] { return fetches.size() == 30; })) << "a view wakes it again";
  thread.request_stop();
}

TEST(PrimePanels, FailuresAreIgnoredAndASilentServerIsWaitedFor) {
  FakeClock clock;
  std::atomic<int> checks{0};
  Fetches fetches;
  // Answers false twice and true from the third check on. With no robot list and no view time the
  // primer covers the default view alone: five targets, each tried although the one before it
  // threw.
  Primer primer{[&] { return ++checks >= 3; },
                [&](const std::string& target) {
                  fetches.add(target);
                  throw std::runtime_error("refused");
                },
                nullptr, nullptr};
  std::jthread thread([&](std::stop_token stop) { prime_panels(primer, clock, stop); });
  for (int i = 1; i <= 2; ++i) {
    ASSERT_TRUE(testing::eventually([&] { return checks == i; }));
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    clock.advance(PRIME_WAIT_STEP_S);
  }
  ASSERT_TRUE(testing::eventually([&] { return checks == 3; }));
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(PRIME_GRACE_S);
  ASSERT_TRUE(testing::eventually([&] { return fetches.size() == 5; }));
  thread.request_stop();
}

// Stays stale until a fetch succeeds. An address is noted before report_ip throws or declines, so
// `reported` counts attempts, not acceptances.
struct FakeCerts final : testing::IdleCertificates {
  bool stale = true;
  bool fetch_ok = true;
  int fetched = 0;
  std::vector<std::string> reported;
  bool accept = true;
  bool needs_refresh(const std::filesystem::path&, std::string_view) override { return stale; }
  bool fetch(const std::filesystem::path&, std::string_view) override {
    ++fetched;
    if (fetch_ok) stale = false;
    return fetch_ok;
  }
  bool report_ip(std::string_view, std::string_view ip) override {
    reported.emplace_back(ip);
    if (ip == "boom") throw std::runtime_error("socket closed");
    return accept;
  }
  std::string box_fqdn(std::string_view) override { return "abc.box.example"; }
};

TEST(TrustedCert, LoadsAFreshPairAndPicksTheNextWait) {
  testing::TempDir folder;
  const auto tls_dir = folder.path() / "tls";
  const auto [cert, key] = tls::ensure_cert(tls_dir, {});
  // Puts a real matching pair under the trusted file names, so a successful round has something to
  // load; the fake fetch writes no files.
  std::filesystem::copy_file(cert, tls_dir / tls::TRUSTED_CHAIN_FILE);
  std::filesystem::copy_file(key, tls_dir / tls::TRUSTED_KEY_FILE);
  http_server::Credentials credentials;
  FakeCerts certs;
  certs.fetch_ok = false;
  // The pair is already on disk, but after a failed fetch it is not loaded: the generation stays 0
  // and the shorter-term retry wait is returned.
  EXPECT_EQ(trusted_cert_round(certs, &credentials, tls_dir, "id"), TRUSTED_RETRY_S);
  EXPECT_EQ(credentials.generation(), 0);
  certs.fetch_ok = true;
  EXPECT_EQ(trusted_cert_round(certs, &credentials, tls_dir, "id"), TRUSTED_FRESH_S);
  EXPECT_EQ(credentials.generation(), 1);
  EXPECT_EQ(trusted_cert_round(certs, &credentials, tls_dir, "id"), TRUSTED_FRESH_S);
  EXPECT_EQ(certs.fetched, 2) << "a fresh certificate is not fetched again";
}

TEST(AddressReport, OnlyOnChangeAndEachReasonOnce) {
  FakeCerts certs;
  std::vector<std::string> addresses;
  std::vector<std::string> said;
  std::vector<std::string> forgotten;
  AddressReport report{&certs, [&] { return addresses; },
                       [&](const std::string& key, const std::string& message) { said.push_back(key + "|" + message); },
                       [&](const std::string& key) { forgotten.push_back(key); }, [] { return std::string("id"); }};
  std::optional<std::string> last;
  report_ip_round(report, last);
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0],
            "ip-none|this box's address could not be worked out, so its name still points wherever it last did");
  // The first address is the one reported, and the second round finds it unchanged. Having an
  // address again also forgets "ip-none", so that reason can be told anew if it comes back.
  addresses = {"192.168.1.20", "10.0.0.2"};
  report_ip_round(report, last);
  report_ip_round(report, last);
  EXPECT_EQ(certs.reported, (std::vector<std::string>{"192.168.1.20"}));
  EXPECT_EQ(forgotten, (std::vector<std::string>{"ip-none"}));
  certs.accept = false;
  addresses = {"192.168.1.21"};
  report_ip_round(report, last);
  report_ip_round(report, last);
  // One accepted report and two declined attempts for the new address make three.
  EXPECT_EQ(certs.reported.size(), 3u) << "a declined report is tried again next round";
  addresses = {"boom"};
  report_ip_round(report, last);
  EXPECT_EQ(said.back(), "ip-raised-error|this box's address could not be reported: error: socket closed");
}

}  // namespace
}  // namespace corvale::serve_loops
