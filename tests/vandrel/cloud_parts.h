// The account side of the cloud client assembled for tests the way the client builds it:
// one HTTP session trusting the test CA, the configuration with the fake cloud's API base,
// the sign-in, the migration lookup and the broker router. Everything else comes from the
// fake's client-configuration document, unless `given` says otherwise.
#pragma once

#include <memory>
#include <string>

#include "app/clock.h"
#include "app/http_client.h"
#include "tests/fakes/fake_cloud_api.h"
#include "vandrel/auth.h"
#include "vandrel/broker_router.h"
#include "vandrel/config_provider.h"
#include "vandrel/emqx_migration.h"

namespace vandrel::testing {

inline std::shared_ptr<corvale::http_client::Client> http_session(const std::string& ca_file) {
  corvale::http_client::Options options;
  options.ca_file = ca_file;
  options.user_agent = std::string(config::USER_AGENT);
  return std::make_shared<corvale::http_client::Client>(options);
}

struct CloudParts {
  std::shared_ptr<corvale::http_client::Client> http;
  ConfigProvider config;
  AuthManager auth;
  EmqxMigrationClient migration;
  BrokerRouter router;

  CloudParts(corvale::testing::FakeCloudApi& api, const std::string& ca_file, ConfigValues given = {},
             corvale::Clock& clock = corvale::system_clock())
      : http(http_session(ca_file)),
        config(with_base(std::move(given), api), http),
        auth(*config.text("api_base_url"), config.text("rsa_public_key").value_or(""), http),
        migration(*config.text("emqx_migration_query_url"), auth),
        router(config, auth, migration, BrokerSettings{ca_file, 5.0, &clock}) {}

  void login(const corvale::testing::FakeCloudApi& api) { auth.login(api.account().email, api.account().password); }

 private:
  static ConfigValues with_base(ConfigValues given, const corvale::testing::FakeCloudApi& api) {
    if (!given.api_base_url) given.api_base_url = api.base_url();
    return given;
  }
};

}  // namespace vandrel::testing
