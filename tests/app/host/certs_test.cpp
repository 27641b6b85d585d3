/*
 * Checks how outgoing connections get their trusted roots: a pure decision on whether
 * SSL_CERT_FILE is to be set, then the installation that acts on it. Installing sets the HTTP
 * client's process-wide default CA file and, where the decision says so, the variable through a
 * callback. The two effects are separate, and the tests look at each.
 */
#include "app/host/certs.h"

#include <gtest/gtest.h>

#include <map>

#include "app/base/http_client.h"
#include "tests/fakes/https_server.h"
#include "tests/fakes/log_capture.h"
#include "tests/fakes/temp_dir.h"

namespace corvale::certs {
namespace {

// A machine is given as its platform, the present value of SSL_CERT_FILE and whether it has roots
// of its own. A value that is not empty wins on each platform; after that macOS sets the variable,
// Windows does not, and Linux does only without roots.
TEST(OutgoingTrust, SslCertFileIsSetOnlyWhereTheMachineLacksRootsAndNeverOverAnOperators) {
  struct Case {
    const char* what;
    Machine machine;
    bool sets;
  };
  const std::vector<Case> cases = {
      {"Linux with its own roots", {Platform::unix_like, std::nullopt, true}, false},
      {"Linux without", {Platform::unix_like, std::nullopt, false}, true},
      {"an empty variable counts as unset", {Platform::unix_like, "", false}, true},
      {"macOS always", {Platform::macos, std::nullopt, true}, true},
      {"Windows never", {Platform::windows, std::nullopt, false}, false},
      {"the operator's file on Linux", {Platform::unix_like, "/etc/mine.pem", false}, false},
      {"the operator's file on macOS", {Platform::macos, "/etc/mine.pem", false}, false},
      {"the operator's file on Windows", {Platform::windows, "C:\\mine.pem", false}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(sets_ssl_cert_file(c.machine), c.sets) << c.what;
}

class Install : public ::testing::Test {
 protected:
  // The default CA file belongs to the process, so a test that left it set would change the
  // clients of later tests.
  void TearDown() override { http_client::set_default_ca_file(""); }
  testing::TempDir folder;
  testing::TestCa ca{folder.path()};
  // Stands in for the environment: the callback writes here, and an empty map proves that no
  // variable was set.
  std::map<std::string, std::string, std::less<>> set;
  // The callback captures the fixture, so the options must not outlive the test.
  Options options(std::optional<std::filesystem::path> bundle, Machine machine) {
    return {
        .bundle = std::move(bundle),
        .machine = machine,
        .set_variable = [this](std::string_view name, const std::string& value) { set[std::string(name)] = value; }};
  }
};

TEST_F(Install, TheBundleBecomesTheClientsRootsAndTheProcesssWhenDue) {
  testing::HttpsServer server(&ca);
  server.route("GET", "/ping", [](const testing::HttpRequest&) { return testing::HttpReply::text("pong"); });
  // Shows that the server is refused beforehand; otherwise the success after install would prove
  // nothing.
  http_client::Client before;
  EXPECT_THROW(before.get(server.base_url() + "/ping"), http_client::HttpError) << "the test CA is no system root";

  testing::LogCapture log;
  install(options(ca.cert_file(), {Platform::unix_like, std::nullopt, false}));
  http_client::Client after;
  EXPECT_EQ(after.get(server.base_url() + "/ping").body, "pong");
  EXPECT_EQ(set["SSL_CERT_FILE"], ca.cert_file().string());
  EXPECT_TRUE(log.contains("trusted roots for every connection: " + ca.cert_file().string()));
}

TEST_F(Install, AnOperatorsFileStaysAndNoBundleChangesNothing) {
  // The operator's variable is left alone, yet the client still takes the bundle as its default.
  install(options(ca.cert_file(), {Platform::macos, "/etc/ssl/operator.pem", false}));
  EXPECT_TRUE(set.empty());
  EXPECT_EQ(http_client::default_ca_file(), ca.cert_file().string());

  // Clears what the first install set, so that an empty value at the end shows the second one
  // changed nothing.
  http_client::set_default_ca_file("");
  testing::LogCapture log;
  // On this machine a present bundle would set the variable, so the missing file alone explains
  // the empty map.
  install(options(folder.path() / "missing.pem", {Platform::unix_like, std::nullopt, false}));
  EXPECT_TRUE(set.empty());
  EXPECT_EQ(http_client::default_ca_file(), "");
  EXPECT_TRUE(log.contains("the machine's own certificates are used"));
}

}  // namespace
}  // namespace corvale::certs
