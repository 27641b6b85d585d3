/*
 * Checks the client ids and credentials built for the two brokers from a signed-in account. The
 * legacy broker gets the access token as username, the new one the e-mail with the token as
 * password. No server is needed: restore() puts the account in place, and calling it again with
 * another token plays the part of a refresh.
 */
#include "vandrel/credentials.h"

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "tests/fakes/fake_clock.h"
#include "tests/vandrel/cloud_parts.h"

namespace vandrel {
namespace {

bool four_digits(std::string_view text) {
  return text.size() == 4 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// `id` is `head` followed by four random digits.
bool id_is(const std::string& id, const std::string& head) {
  return id.size() == head.size() + 4 && id.starts_with(head) && four_digits(std::string_view(id).substr(head.size()));
}

class Credentials : public ::testing::Test {
 protected:
  Credentials() { auth.restore("Owner@Example.com", "the-token", "the-refresh"); }

  // The fraction shows that the id's time is cut to whole seconds: 1700000123.75 gives 1700000123,
  // where rounding would give 1700000124.
  corvale::testing::FakeClock clock{1'700'000'123.75};
  AuthManager auth{"https://127.0.0.1:1", "", testing::http_session("")};
};

TEST_F(Credentials, TheLegacyBrokerTakesTheTokenAsUsernameAndATimedClientId) {
  LegacyCredentialsProvider legacy;
  std::string id = legacy.client_id(auth, "HA_", clock);
  EXPECT_TRUE(id_is(id, "HA_owner@example.com_1700000123_")) << id;
  id = legacy.client_id(auth, "corvale_", clock);
  EXPECT_TRUE(id_is(id, "corvale_owner@example.com_1700000123_")) << id;
  auto pair = legacy.initial_credentials(auth);
  EXPECT_EQ(pair.username, "the-token");
  EXPECT_EQ(pair.password, "");
  auth.restore("owner@example.com", "fresh-token", "the-refresh");
  EXPECT_EQ(legacy.credentials_after_refresh(auth).username, "fresh-token");
}

TEST_F(Credentials, TheNewBrokerTakesTheEmailAndTheTokenAsPassword) {
  NewBrokerCredentialsProvider fresh;
  // This id carries no time, so the random digits alone tell two connections of one account apart.
  std::string id = fresh.client_id(auth, "HA_", clock);
  EXPECT_TRUE(id_is(id, "HA_owner@example.com_")) << id;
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
    ASSERT_TRUE(four_digits(digits)) << digits;
    seen.insert(digits);
  }
  // More than 40 distinct values tolerates up to 9 repeats, so chance won't fail the test but a
  // constant or barely varying source will.
  EXPECT_GT(seen.size(), 40u);  // 50 draws from 10000 values collide rarely
}

}  // namespace
}  // namespace vandrel
