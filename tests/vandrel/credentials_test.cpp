#include "vandrel/credentials.h"

#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "tests/fakes/fake_clock.h"
#include "tests/vandrel/cloud_parts.h"

namespace vandrel {
namespace {

class Credentials : public ::testing::Test {
 protected:
  Credentials() { auth.restore("Owner@Example.com", "the-token", "the-refresh"); }

  corvale::testing::FakeClock clock{1'700'000'123.75};
  AuthManager auth{"https://127.0.0.1:1", "", testing::http_session("")};
};

TEST_F(Credentials, TheLegacyBrokerTakesTheTokenAsUsernameAndATimedClientId) {
  LegacyCredentialsProvider legacy;
  EXPECT_TRUE(std::regex_match(legacy.client_id(auth, "HA_", clock), std::regex(R"(HA_owner@example\.com_1700000123_\d{4})")))
      << legacy.client_id(auth, "HA_", clock);
  EXPECT_TRUE(legacy.client_id(auth, "corvale_", clock).starts_with("corvale_owner@example.com_1700000123_"));
  auto pair = legacy.initial_credentials(auth);
  EXPECT_EQ(pair.username, "the-token");
  EXPECT_EQ(pair.password, "");
  auth.restore("owner@example.com", "fresh-token", "the-refresh");
  EXPECT_EQ(legacy.credentials_after_refresh(auth).username, "fresh-token");
}

TEST_F(Credentials, TheNewBrokerTakesTheEmailAndTheTokenAsPassword) {
  NewBrokerCredentialsProvider fresh;
  EXPECT_TRUE(std::regex_match(fresh.client_id(auth, "HA_", clock), std::regex(R"(HA_owner@example\.com_\d{4})")))
      << fresh.client_id(auth, "HA_", clock);
  auto pair = fresh.initial_credentials(auth);
  EXPECT_EQ(pair.username, "owner@example.com");
  EXPECT_EQ(pair.password, "the-token");
  auth.restore("owner@example.com", "fresh-token", "the-refresh");
  EXPECT_EQ(fresh.credentials_after_refresh(auth).password, "fresh-token");
}

TEST_F(Credentials, EachConnectionGetsFreshRandomDigits) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string digits = rand4();
    ASSERT_TRUE(std::regex_match(digits, std::regex(R"(\d{4})"))) << digits;
    seen.insert(digits);
  }
  EXPECT_GT(seen.size(), 40u);  // 50 draws from 10000 values collide rarely
}

}  // namespace
}  // namespace vandrel
