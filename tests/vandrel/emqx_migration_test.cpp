/*
 * Checks the lookup that tells whether a robot has moved to the new broker, against a fake cloud
 * that counts the requests it gets. Answers are remembered per serial, so the cases compare
 * request counts to tell a cached answer from a fresh one and invalidate before expecting a new
 * request. An expired token leads to one refresh and one repeat, and every other failure has to
 * surface as an error that names the serial.
 */
#include "vandrel/emqx_migration.h"

#include <gtest/gtest.h>

#include "tests/fakes/fake_robot_cloud.h"
#include "tests/fakes/mosquitto_broker.h"
#include "tests/vandrel/cloud_parts.h"
#include "vandrel/exceptions.h"

namespace vandrel {
namespace {

using corvale::testing::FakeCloudApi;
using corvale::testing::FakeRobotCloud;
using corvale::testing::HttpReply;
using testing::CloudParts;
using testing::FakeApi;

// Starts each case logged in, with one robot still on the legacy broker and one already moved.
// Members are built before the constructor body runs, so the devices are registered first and the
// login follows.
class Migration : public ::testing::Test {
 protected:
  Migration() {
    cloud.api.add_device(FakeRobotCloud::device_entry("OLD0001"), false);
    cloud.api.add_device(FakeRobotCloud::device_entry("MOVED0002"), true);
    parts.login(cloud.api);
  }
  std::size_t lookups() { return cloud.count("GET", FakeCloudApi::MIGRATION_PATH); }
  // Returns the error text, or "no failure" if the query went through; the answer itself is
  // dropped.
  std::string failure(const std::string& sn) {
    try {
      parts.migration.query(sn);
    } catch (const YarboSDKError& e) {
      return e.what();
    }
    return "no failure";
  }

  // `cloud` must stay declared above `parts`, which is built from its API and CA file and is
  // destroyed first.
  FakeApi cloud;
  CloudParts parts{cloud.api, cloud.ca_file()};
};

TEST_F(Migration, AsksOncePerSerialAndRemembersUntilInvalidated) {
  EXPECT_FALSE(parts.migration.query("OLD0001"));
  EXPECT_TRUE(parts.migration.query("MOVED0002"));
  EXPECT_FALSE(parts.migration.query("UNKNOWN0003"));
  // Takes the newest request, so it has to be read before another call reaches the server.
  auto sent = cloud.api.server().requests().back();
  EXPECT_EQ(sent.param("sn"), "UNKNOWN0003");
  EXPECT_EQ(sent.bearer(), *parts.auth.token());
  EXPECT_EQ(lookups(), 3u);

  cloud.api.set_migrated("OLD0001", true);
  EXPECT_FALSE(parts.migration.query("OLD0001"));  // remembered
  EXPECT_EQ(lookups(), 3u);
  parts.migration.invalidate("OLD0001");
  EXPECT_TRUE(parts.migration.query("OLD0001"));
  EXPECT_TRUE(parts.migration.query("MOVED0002"));
  // Three first lookups plus one for OLD0001 after its invalidation. MOVED0002 was still
  // remembered, so invalidating one serial leaves the others alone.
  EXPECT_EQ(lookups(), 4u);
  parts.migration.invalidate_all();
  parts.migration.query("MOVED0002");
  EXPECT_EQ(lookups(), 5u);
}

TEST_F(Migration, AReplyWithoutDataOrFlagMeansTheLegacyBroker) {
  for (const char* reply : {R"({"success":true,"data":null})", R"({"success":true})", R"({"success":true,"data":{}})",
                            R"({"success":true,"data":[true]})"}) {
    cloud.answer("GET", FakeCloudApi::MIGRATION_PATH, HttpReply::text(reply));
    // Without this, the answer remembered from the previous reply would be returned and the new
    // one never requested.
    parts.migration.invalidate_all();
    EXPECT_FALSE(parts.migration.query("MOVED0002")) << reply;
  }
}

TEST_F(Migration, AnExpiredTokenIsRefreshedAndTheLookupAskedOnceMore) {
  // The cloud can report expiry in two ways, as an HTTP 401 or inside an ordinary reply, and both
  // must lead to the same recovery.
  for (bool as_401 : {false, true}) {
    cloud.api.set_lookup_expiry_as_401(as_401);
    cloud.api.expire_access_tokens();
    parts.migration.invalidate_all();
    std::size_t before = lookups();
    std::size_t refreshes = cloud.count("POST", FakeCloudApi::REFRESH_PATH);
    EXPECT_TRUE(parts.migration.query("MOVED0002"));
    // One lookup is turned down as expired and one succeeds after the refresh.
    EXPECT_EQ(lookups(), before + 2);
    EXPECT_EQ(cloud.count("POST", FakeCloudApi::REFRESH_PATH), refreshes + 1);
  }
}

TEST_F(Migration, ASecondExpiredAnswerIsARejection) {
  cloud.api.set_refuse_new_tokens(true);
  cloud.api.set_lookup_expiry_as_401(true);
  cloud.api.expire_access_tokens();
  EXPECT_EQ(failure("MOVED0002"), "emqx-migration query rejected for sn=MOVED0002: code=A0230 msg=token expired");
  // Freshly issued tokens are refused too, so the repeat also fails. The count stays at 2, which
  // shows that the client does not keep refreshing in a loop.
  EXPECT_EQ(lookups(), 2u);
}

TEST_F(Migration, FailuresNameTheSerialAndNeverFallBack) {
  struct Case {
    HttpReply reply;
    const char* error;
  };
  // In the last case "success" is the text "yes", not true, and so counts as a rejection; the
  // absent code and message are printed as None.
  const Case cases[] = {
      {HttpReply::text("oops", 500), "emqx-migration query for sn=S1 returned HTTP 500"},
      {HttpReply::text("<html>"), "emqx-migration query for sn=S1 returned invalid JSON"},
      {HttpReply::text(R"({"success":false,"code":"B0001","message":"no such device"})"),
       "emqx-migration query rejected for sn=S1: code=B0001 msg=no such device"},
      {HttpReply::text(R"({"success":"yes"})"), "emqx-migration query rejected for sn=S1: code=None msg=None"},
  };
  for (const Case& c : cases) {
    cloud.answer("GET", FakeCloudApi::MIGRATION_PATH, c.reply);
    EXPECT_EQ(failure("S1"), c.error);
  }
  EXPECT_EQ(failure(""), "emqx-migration query requires a non-empty sn");

  // Nothing listens on a free port, so the connection itself fails. Only the start of the message
  // is compared, since the rest comes from the transport.
  EmqxMigrationClient nowhere(
      "https://127.0.0.1:" + std::to_string(corvale::testing::free_loopback_port()) + FakeCloudApi::MIGRATION_PATH,
      parts.auth);
  try {
    nowhere.query("S1");
    FAIL();
  } catch (const YarboSDKError& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("emqx-migration query failed for sn=S1: ")) << e.what();
  }
}

}  // namespace
}  // namespace vandrel
