// Where the run reaches the robot cloud: nothing set keeps the maker's own, another is
// taken only whole and well formed, and every refusal names the variable at fault.
#include "app/transport/cloud_address.h"

#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "app/base/errors.h"
#include "tests/fakes/failure.h"
#include "tests/fakes/temp_dir.h"

namespace corvale::cloud_address {
namespace {

using Variables = std::map<std::string, std::string, std::less<>>;

// The returned function holds its own copy of the map, so it stays valid after a temporary passed
// in by a test is gone.
Lookup lookup_in(const Variables& variables) {
  return [variables](std::string_view name) -> std::optional<std::string> {
    const auto found = variables.find(name);
    // An absent variable gives nullopt and one set to nothing gives an empty string, so a test can
    // present both.
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
}

class CloudAddress : public ::testing::Test {
 protected:
  // The temporary stream closes at the end of the statement, so the text is on disk before a test
  // starts. This header line alone is accepted as a CA file, so the lookup does not parse the
  // certificate.
  void SetUp() override { std::ofstream(ca_) << "-----BEGIN CERTIFICATE-----\n"; }

  testing::TempDir folder_;
  // Must stay below folder_: members are initialised in the order they are declared, and this one
  // reads the folder's path.
  const std::string ca_ = (folder_.path() / "ca.crt").string();
};

TEST_F(CloudAddress, NothingSetIsTheMakersOwnCloudAsBefore) {
  // Absent and empty variables must behave alike.
  for (const Variables& variables : {Variables{}, Variables{{"CORVALE_CLOUD_URL", ""}, {"CORVALE_CLOUD_CA", ""}}}) {
    const vandrel::ClientOptions options = from(lookup_in(variables));
    const vandrel::ClientOptions defaults;
    EXPECT_EQ(options.config.api_base_url, std::nullopt);
    EXPECT_EQ(options.ca_file, "");
    EXPECT_EQ(options.clock, defaults.clock);
    EXPECT_EQ(options.connect_timeout, defaults.connect_timeout);
  }
}

TEST_F(CloudAddress, AStandInGivesItsAddressAndItsCa) {
  // Trailing slashes go, however many there are, while a path such as /api stays.
  const struct {
    std::string url;
    std::string expected;
  } cases[] = {
      {"https://127.0.0.1:8443", "https://127.0.0.1:8443"},
      {"https://127.0.0.1:8443/", "https://127.0.0.1:8443"},
      {"http://localhost:9000//", "http://localhost:9000"},
      {"https://demo.example/api", "https://demo.example/api"},
  };
  for (const auto& [url, expected] : cases) {
    const auto options = from(lookup_in({{"CORVALE_CLOUD_URL", url}, {"CORVALE_CLOUD_CA", ca_}}));
    EXPECT_EQ(options.config.api_base_url, expected) << url;
    EXPECT_EQ(options.ca_file, ca_) << url;
    // Everything else still comes from the named cloud's own client document.
    EXPECT_EQ(options.config.rsa_public_key, std::nullopt);
    EXPECT_EQ(options.config.new_mqtt_host, std::nullopt);
  }
  const auto without_ca = from(lookup_in({{"CORVALE_CLOUD_URL", "https://127.0.0.1:8443"}}));
  EXPECT_EQ(without_ca.config.api_base_url, "https://127.0.0.1:8443");
  EXPECT_EQ(without_ca.ca_file, "") << "the system's roots";
}

TEST_F(CloudAddress, BadValuesAreRefusedNamingTheVariable) {
  const std::string missing = (folder_.path() / "no-such.crt").string();
  const std::string empty = (folder_.path() / "empty.crt").string();
  // Creates a file that exists but holds nothing, which is refused with the same message as a
  // missing one.
  std::ofstream{empty};
  const struct {
    Variables variables;
    std::string error;
  } cases[] = {
      {{{"CORVALE_CLOUD_URL", "127.0.0.1:8443"}},
       "CORVALE_CLOUD_URL must be an http:// or https:// address with a host, not \"127.0.0.1:8443\""},
      {{{"CORVALE_CLOUD_URL", "ftp://127.0.0.1"}},
       "CORVALE_CLOUD_URL must be an http:// or https:// address with a host, not \"ftp://127.0.0.1\""},
      {{{"CORVALE_CLOUD_URL", "https:///"}},
       "CORVALE_CLOUD_URL must be an http:// or https:// address with a host, not \"https://\""},
      {{{"CORVALE_CLOUD_URL", "https://127.0.0.1"}, {"CORVALE_CLOUD_CA", missing}},
       "CORVALE_CLOUD_CA names no readable certificate file: " + missing},
      {{{"CORVALE_CLOUD_URL", "https://127.0.0.1"}, {"CORVALE_CLOUD_CA", empty}},
       "CORVALE_CLOUD_CA names no readable certificate file: " + empty},
      {{{"CORVALE_CLOUD_CA", ca_}},
       "CORVALE_CLOUD_CA is used only with CORVALE_CLOUD_URL, the address of the cloud it signs"},
  };
  for (const auto& [variables, error] : cases) {
    // Comparing the whole text pins both the variable named and the value quoted.
    EXPECT_EQ(testing::failure_text<ValueError>([&] { from(lookup_in(variables)); }), error);
  }
}

}  // namespace
}  // namespace corvale::cloud_address
