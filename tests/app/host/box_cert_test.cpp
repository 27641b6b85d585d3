/*
 * Runs certificate fetch, renewal check, address report and status record against a fake vendor
 * service on loopback, whose certificates come from a test CA. A fetch sends a signing request and
 * stores chain and key in one folder; the renewal check and the status then judge that stored
 * pair. The last failure of each job, "cert" or "ip", lives outside the fixture, so it has to be
 * cleared around each test. Tests set the fake's next answer before they fetch, because the answer
 * decides what is stored or which failure is noted.
 */
#include "app/host/box_cert.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <fstream>
#include <sstream>

#include "app/host/tls.h"
#include "app/settings/config_vendor.h"
#include "tests/fakes/fake_vendor.h"
#include "tests/fakes/log_capture.h"
#include "tests/fakes/mosquitto_broker.h"

namespace corvale::box_cert {
namespace {

namespace fs = std::filesystem;
using testing::CsrSigning;
using testing::FakeVendor;
using testing::HttpReply;
using testing::LogCapture;
using testing::TempDir;

constexpr const char* INSTALL = "0123456789abcdef0123456789abcdef";

// Without names the fake picks its own, and these cover the box of INSTALL: the cases below that
// pass none are refused only for their end date.
CsrSigning ending(std::time_t not_after, std::optional<std::vector<std::string>> names = std::nullopt) {
  CsrSigning signing;
  signing.not_after = not_after;
  signing.dns_names = std::move(names);
  return signing;
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class BoxCert : public ::testing::Test {
 protected:
  // Failures outlive the fixture. One left behind would turn the next test's first warning into a
  // "still failing" line and spoil its counts.
  void SetUp() override { detail::forget_failures(); }
  void TearDown() override { detail::forget_failures(); }

  // Declaration order matters: the CA writes into the folder, the vendor serves with the CA, and
  // reach takes the CA's file. Destruction runs the other way round.
  TempDir folder;
  testing::TestCa ca{folder.path()};
  FakeVendor vendor{ca};
  // Not created here, so the first fetch on an empty folder also has to make it.
  fs::path dir = folder.path() / "tls";
  // The gate lets every purpose through, and the CA file makes the client accept the fake's
  // certificate.
  phonehome::Reach reach{.gate = [](std::string_view) { return true; }, .ca_file = ca.cert_file().string()};

  bool fetched(const std::string& token = FakeVendor::TOKEN) {
    return fetch(dir, vendor.url(FakeVendor::BOX_CERT), token, INSTALL, reach);
  }
  // Nothing listens on the port, so a connection fails at once. Each call asks for a port anew; a
  // test that needs the same failure twice keeps one result.
  std::string unreachable() const {
    return "https://127.0.0.1:" + std::to_string(testing::free_loopback_port()) + "/x";
  }
};

TEST(BoxNames, ComeFromTheInstallIdsHash) {
  EXPECT_EQ(box_hash(""), "e3b0c44298fc");  // SHA-256 of nothing
  EXPECT_EQ(box_hash(INSTALL).size(), 12u);
  // The two ids differ in the last digit only.
  EXPECT_NE(box_hash(INSTALL), box_hash("0123456789abcdef0123456789abcdee"));
  const std::string zone(config::BOX_DOMAIN);
  EXPECT_EQ(box_fqdn(""), "e3b0c44298fc." + zone);
  EXPECT_EQ(box_fqdn(INSTALL), tls::box_fqdn(box_hash(INSTALL)));
  // The address's dots become dashes to make it a single DNS label, and an empty hash drops its
  // label together with the dot.
  EXPECT_EQ(box_hostname("192.168.1.20", "abc123"), "192-168-1-20.abc123." + zone);
  EXPECT_EQ(box_hostname("192.168.1.20", ""), "192-168-1-20." + zone);
}

TEST_F(BoxCert, FetchStoresTheChainAndKeepsTheKeyPrivateAndReused) {
  LogCapture log;
  ASSERT_TRUE(fetched());
  const std::string chain = read(dir / tls::TRUSTED_CHAIN_FILE);
  EXPECT_NE(chain.find(ca.cert_pem()), std::string::npos) << "the CA after the leaf";
  EXPECT_EQ(chain.find("-----BEGIN CERTIFICATE-----"), 0u);
  struct stat info {};
  ASSERT_EQ(::stat((dir / tls::TRUSTED_KEY_FILE).c_str(), &info), 0);
  // The mask strips the file type bits from the mode, leaving read and write for the owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600);
  EXPECT_TRUE(tls::has_trusted_cert(dir));
  EXPECT_TRUE(log.contains("installed this box's trusted certificate for " + box_fqdn(INSTALL)));

  const Json request = vendor.received(FakeVendor::BOX_CERT).at(0);
  EXPECT_EQ(request["token"], FakeVendor::TOKEN);
  EXPECT_EQ(request["install"], INSTALL);
  EXPECT_EQ(request.dump().find("PRIVATE KEY"), std::string::npos) << "the key never leaves";
  EXPECT_EQ(vendor.server().requests().back().header("User-Agent"), "corvale");

  // The second fetch has to find the stored key and use it again. An equal signing request shows
  // that the same public key and the same names were sent.
  const std::string key = read(dir / tls::TRUSTED_KEY_FILE);
  ASSERT_TRUE(fetched());
  EXPECT_EQ(read(dir / tls::TRUSTED_KEY_FILE), key);
  EXPECT_EQ(vendor.received(FakeVendor::BOX_CERT).at(1)["csr"], request["csr"]);
}

TEST_F(BoxCert, NeedsRefreshNearItsEndForAnotherNameOrAnotherKey) {
  // Read once and handed to both the signing and the check, so that the 14-day edge is exact to
  // the second: 1,209,600 seconds left asks for a refresh, 1,209,601 does not.
  const std::time_t now = std::time(nullptr);
  struct Case {
    const char* what;
    CsrSigning signing;
    std::string install_id;
    bool refresh;
  };
  // A wildcard stands for one label, so this one does not cover a name such as 192-168-1-20.<hash>
  // under the zone, which has two. With an empty install id there is no name to compare and only
  // the end date and the key count.
  const std::string wildcard = "*." + std::string(config::BOX_DOMAIN);
  const std::vector<Case> cases = {
      {"ends in exactly 14 days", ending(now + 14 * 86400), INSTALL, true},
      {"ends in 14 days and a second", ending(now + 14 * 86400 + 1), INSTALL, false},
      {"a wildcard for the zone only", ending(now + 90 * 86400, std::vector<std::string>{wildcard}), INSTALL, true},
      {"the wildcard, no install id to check", ending(now + 90 * 86400, std::vector<std::string>{wildcard}), "", false},
      {"already ended", ending(now - 60), INSTALL, true},
  };
  EXPECT_TRUE(needs_refresh(dir, INSTALL, static_cast<double>(now))) << "nothing stored";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each round replaces the certificate of the round before. The fetch succeeds even for one
    // that has already ended; judging the date is left to needs_refresh.
    vendor.sign_with(c.signing);
    ASSERT_TRUE(fetched());
    EXPECT_EQ(needs_refresh(dir, c.install_id, static_cast<double>(now)), c.refresh);
  }
  // Starts from a pair that needs no refresh, so that the swapped key below is the only cause of
  // the change.
  vendor.sign_with(ending(now + 90 * 86400));
  ASSERT_TRUE(fetched());
  EXPECT_FALSE(needs_refresh(dir, INSTALL, static_cast<double>(now)));
  // The chain stays as it is. Without overwrite_existing the copy would fail on the key already
  // there.
  fs::copy_file(ca.issue("other").key_file, dir / tls::TRUSTED_KEY_FILE, fs::copy_options::overwrite_existing);
  EXPECT_TRUE(needs_refresh(dir, INSTALL, static_cast<double>(now))) << "a key of another certificate";
  EXPECT_FALSE(tls::has_trusted_cert(dir));
}

TEST_F(BoxCert, FailuresWarnOncePerReasonAndLeaveTheFilesAsTheyWere) {
  ASSERT_TRUE(fetched());
  const std::string chain = read(dir / tls::TRUSTED_CHAIN_FILE);
  LogCapture log;
  // Held in a variable so that both attempts fail for the same reason: the first warns, the second
  // writes only the "still failing" line.
  const std::string down = unreachable();
  EXPECT_FALSE(fetch(dir, down, FakeVendor::TOKEN, INSTALL, reach));
  EXPECT_FALSE(fetch(dir, down, FakeVendor::TOKEN, INSTALL, reach));
  EXPECT_EQ(log.count("this box's trusted certificate could not be issued: the issuing service could not be reached ("),
            1u)
      << log.text();
  EXPECT_EQ(log.count("cert still failing: the issuing service could not be reached"), 1u);
  EXPECT_TRUE(last_failure("cert")->starts_with("the issuing service could not be reached ("));

  // The service answers, but with an empty chain. That is another reason than before, so it warns
  // again.
  vendor.answer(FakeVendor::BOX_CERT, HttpReply::json({{"fullchain", ""}}));
  EXPECT_FALSE(fetched());
  EXPECT_EQ(last_failure("cert"), "the issuing service returned no usable certificate");
  EXPECT_EQ(log.count("could not be issued: the issuing service returned no usable certificate. HTTPS keeps working"),
            1u);
  vendor.answer(FakeVendor::BOX_CERT, HttpReply::json(Json::array({"not", "an object"})));
  EXPECT_FALSE(fetched());
  // A 200 whose body is no JSON is reported like a service that was not reached.
  vendor.answer(FakeVendor::BOX_CERT, HttpReply::text("<html>busy</html>", 200));
  EXPECT_FALSE(fetched());
  EXPECT_TRUE(last_failure("cert")->starts_with("the issuing service could not be reached ("));
  // The fake's own handler has to be back before the next call, so that the refusal comes from its
  // token check.
  vendor.restore(FakeVendor::BOX_CERT);
  EXPECT_FALSE(fetched("wrong token"));  // 403
  EXPECT_EQ(read(dir / tls::TRUSTED_CHAIN_FILE), chain);

  // A success forgets the failure and logs the recovery.
  EXPECT_TRUE(fetched());
  EXPECT_EQ(last_failure("cert"), std::nullopt);
  EXPECT_TRUE(log.contains("cert succeeded after an earlier failure"));
}

TEST_F(BoxCert, AnUnreadableKeyIsReplacedAndTheGateCanRefuse) {
  // No fetch has made the folder yet, and the stream would not create it.
  fs::create_directories(dir);
  std::ofstream(dir / tls::TRUSTED_KEY_FILE) << "not a key";
  LogCapture log;
  ASSERT_TRUE(fetched());
  EXPECT_TRUE(log.contains("this box's stored key could not be read; making a new one"));
  EXPECT_TRUE(tls::has_trusted_cert(dir));

  // Drops the request of the successful fetch, so that the count of zero below speaks for the two
  // refused ones alone.
  vendor.server().clear_requests();
  // The gate is asked with the purpose in words; this one refuses certificate issuance and nothing
  // else.
  const phonehome::Reach refusing{.gate = [](std::string_view what) { return what != "certificate issuance"; },
                                  .ca_file = ca.cert_file().string()};
  EXPECT_FALSE(fetch(dir, vendor.url(FakeVendor::BOX_CERT), FakeVendor::TOKEN, INSTALL, refusing));
  EXPECT_FALSE(fetch(dir, vendor.url(FakeVendor::BOX_CERT), FakeVendor::TOKEN, INSTALL, {}));  // under test
  EXPECT_EQ(vendor.server().requests().size(), 0u);
  EXPECT_EQ(last_failure("cert"), std::nullopt) << "a refusal is no failure";
}

TEST_F(BoxCert, TheAddressReportSaysWhetherItWasTaken) {
  const std::string url = vendor.url(FakeVendor::BOX_IP);
  EXPECT_FALSE(report_ip(url, FakeVendor::TOKEN, INSTALL, "", reach));
  EXPECT_TRUE(vendor.received(FakeVendor::BOX_IP).empty()) << "an empty address sends nothing";
  EXPECT_TRUE(report_ip(url, FakeVendor::TOKEN, INSTALL, "192.168.1.20", reach));
  EXPECT_EQ(vendor.received(FakeVendor::BOX_IP).at(0),
            (Json{{"token", FakeVendor::TOKEN}, {"install", INSTALL}, {"ip", "192.168.1.20"}}));
  LogCapture log;
  // A 200 is not enough: the body's "ok" decides whether the report was taken.
  vendor.answer(FakeVendor::BOX_IP, HttpReply::json({{"ok", false}}));
  EXPECT_FALSE(report_ip(url, FakeVendor::TOKEN, INSTALL, "192.168.1.20", reach));
  EXPECT_EQ(last_failure("ip"), "the endpoint declined the report");
  EXPECT_TRUE(log.contains("this box's address could not be reported: the endpoint declined the report. Its name"));
  EXPECT_FALSE(report_ip(unreachable(), FakeVendor::TOKEN, INSTALL, "192.168.1.20", reach));
  EXPECT_TRUE(last_failure("ip")->starts_with("the endpoint could not be reached ("));
  // Without an argument last_failure speaks of the cert job, which the failed address reports
  // leave untouched.
  EXPECT_EQ(last_failure(), std::nullopt) << "the cert job is apart";
}

TEST_F(BoxCert, StatusNamesTheBoxAndTellsWhetherItsCertificateServes) {
  const double now = static_cast<double>(std::time(nullptr));
  EXPECT_EQ(status(dir, INSTALL, now), (Json{{"name", box_fqdn(INSTALL)},
                                             {"trusted", false},
                                             {"expires", nullptr},
                                             {"certError", nullptr},
                                             {"ipError", nullptr}}));
  // A fixed end makes the expected text below a constant: 1,900,000,000 seconds is 17 March 2030,
  // 17:46:40 UTC.
  vendor.sign_with(ending(1'900'000'000));
  ASSERT_TRUE(fetched());
  // Noted directly, so the record shows an address failure beside a certificate that serves.
  note_failure("ip", "the endpoint declined the report");
  const Json record = status(dir, INSTALL, now);
  EXPECT_EQ(record["trusted"], true);
  EXPECT_EQ(record["expires"], "2030-03-17T17:46:40+00:00");
  EXPECT_EQ(record["ipError"], "the endpoint declined the report");
  // The same files do not serve a box of another name, nor, in the next check, one with exactly 14
  // days left, the same edge as in needs_refresh.
  EXPECT_EQ(status(dir, "another install", now)["trusted"], false);
  EXPECT_EQ(status(dir, INSTALL, 1'900'000'000 - 14 * 86400)["trusted"], false);
  // The address cannot be reached, so true can only mean that no fetch was tried.
  EXPECT_TRUE(refresh_if_stale(dir, unreachable(), FakeVendor::TOKEN, INSTALL, reach)) << "nothing to refresh";
}

}  // namespace
}  // namespace corvale::box_cert
