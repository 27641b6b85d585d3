/*
 * Checks where a cloud setting comes from: the caller's value first, then the document fetched
 * from the data API, then a built-in default for the keys that have one. The fetch happens on the
 * first lookup that needs it; a good document is kept by that provider, a failed fetch is not. The
 * fixture therefore swaps the served document with document() and builds a new provider whenever a
 * test needs a fresh fetch.
 */
#include "vandrel/config_provider.h"

#include <gtest/gtest.h>

#include "tests/vandrel/cloud_parts.h"
#include "vandrel/config.h"
#include "vandrel/exceptions.h"

namespace vandrel {
namespace {

using corvale::testing::FakeCloudApi;
using corvale::testing::HttpReply;
using testing::FakeApi;

class Config : public ::testing::Test {
 protected:
  ConfigProvider provider(ConfigValues given = {}) {
    // Filled in only when unset, so a test can pass an empty base on purpose and have it kept.
    if (!given.api_base_url) given.api_base_url = cloud.api.base_url();
    return ConfigProvider(std::move(given), http);
  }
  // Affects later fetches only. A provider that already holds a document does not see the change.
  void document(const char* body, int status = 200) {
    cloud.answer("GET", FakeCloudApi::CONFIG_PATH, HttpReply::text(body, status));
  }
  std::size_t fetches() { return cloud.count("GET", FakeCloudApi::CONFIG_PATH); }

  FakeApi cloud;
  // Declared after the fake because its initialiser reads the CA file the fake has written.
  std::shared_ptr<corvale::http_client::Client> http = testing::http_session(cloud.ca_file());
};

TEST_F(Config, ACallerValueWinsAndSparesTheFetch) {
  document(R"({"data":{"rsa_public_key":"from-cloud","new_mqtt_port":1234,"mqtt_host":"legacy.example"}})");
  ConfigValues given;
  given.rsa_public_key = "from-caller";
  given.new_mqtt_port = 8884;
  auto config = provider(given);
  EXPECT_EQ(config.text("rsa_public_key"), "from-caller");
  EXPECT_EQ(config.integer("new_mqtt_port"), 8884);
  EXPECT_EQ(fetches(), 0u);
  EXPECT_EQ(config.text("mqtt_host"), "legacy.example");
  // Missing from the document and without a default, so the answer is empty rather than an error.
  EXPECT_EQ(config.integer("mqtt_port"), std::nullopt);
  EXPECT_EQ(config.text("api_base_url"), cloud.api.base_url());
  EXPECT_EQ(fetches(), 1u);  // kept for every later lookup
  // The document is public: no credentials go with it.
  EXPECT_EQ(cloud.api.server().requests().back().header("Authorization"), "");
}

TEST_F(Config, ReadsTheDocumentInsideDataOrAtItsTop) {
  struct Case {
    const char* body;
    std::optional<std::string> host;
  };
  // A "data" object is used alone, anything else under that name is passed over for the top level.
  // A null value counts as missing.
  const Case cases[] = {
      {R"({"code":0,"data":{"mqtt_host":"inside"}})", "inside"},
      {R"({"mqtt_host":"top"})", "top"},
      {R"({"data":"not an object","mqtt_host":"top"})", "top"},
      {R"({"data":{"mqtt_host":null}})", std::nullopt},
      {R"({"data":{"other":1}})", std::nullopt},
  };
  for (const Case& c : cases) {
    document(c.body);
    EXPECT_EQ(provider().text("mqtt_host"), c.host) << c.body;
  }
}

TEST_F(Config, AFailedFetchFailsOnlyKeysWithoutADefaultAndIsTriedAgain) {
  document("down", 500);
  auto config = provider();
  try {
    config.text("rsa_public_key");
    FAIL();
  } catch (const YarboSDKError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Failed to fetch cloud config: HTTP 500 from " + cloud.api.base_url() + "/sdk/config");
  }
  // These keys have defaults, so the failed fetch stays hidden from their callers.
  EXPECT_EQ(config.integer("new_mqtt_port"), 8883);
  EXPECT_EQ(config.flag("new_mqtt_use_tls"), true);
  EXPECT_EQ(config.text("new_mqtt_host"), std::string(config::NEW_MQTT_HOST));
  EXPECT_EQ(config.text("emqx_migration_query_url"), std::string(config::EMQX_MIGRATION_QUERY_URL));
  // Read afresh instead of assumed, since the lookups above may have tried the fetch again.
  std::size_t failed = fetches();
  document(R"({"data":{"rsa_public_key":"pem"}})");
  EXPECT_EQ(config.text("rsa_public_key"), "pem");
  EXPECT_EQ(fetches(), failed + 1);

  // Status 200 with an unreadable body fails like an HTTP error. Only the start of the message is
  // checked, as the rest depends on the parser.
  document("<html>");
  try {
    provider().text("mqtt_host");
    FAIL();
  } catch (const YarboSDKError& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("Failed to fetch cloud config: ")) << e.what();
  }
}

TEST_F(Config, TypedReadingsAcceptWhatTheCloudMaySendAndNameWhatTheyCannotRead) {
  document(R"({"data":{"mqtt_port":"8883","new_mqtt_port":"x","mqtt_use_tls":"false","mqtt_host":5}})");
  auto config = provider();
  EXPECT_EQ(config.integer("mqtt_port"), 8883);
  // This key defaults to 8883, yet an unreadable value in the document throws instead of falling
  // back to it.
  EXPECT_THROW(config.integer("new_mqtt_port"), YarboSDKError);
  EXPECT_EQ(config.flag("mqtt_use_tls"), std::nullopt);  // only a plain false turns TLS off
  try {
    config.text("mqtt_host");
    FAIL();
  } catch (const YarboSDKError& e) {
    EXPECT_STREQ(e.what(), "cloud config value mqtt_host is not a text: 5");
  }
}

TEST_F(Config, TheDocumentNeedsAnApiBase) {
  ConfigValues given;
  // Empty is not the same as unset here: the lookup must stop with a clear message before any
  // request is made.
  given.api_base_url = "";
  try {
    provider(given).text("rsa_public_key");
    FAIL();
  } catch (const YarboSDKError& e) {
    EXPECT_STREQ(e.what(), "api_base_url is required: pass it via the YarboClient constructor");
  }
}

}  // namespace
}  // namespace vandrel
