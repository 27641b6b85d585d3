// The account side of the cloud client assembled for tests the way the client builds it:
// one HTTP session trusting the test CA, the configuration with the fake cloud's API base,
// the sign-in, the migration lookup and the broker router. Everything else comes from the
// fake's client-configuration document, unless `given` says otherwise. client_options()
// gives a whole YarboClient the same.
#pragma once

#include <memory>
#include <string>

#include "app/base/clock.h"
#include "app/base/http_client.h"
#include "tests/fakes/fake_cloud_api.h"
#include "tests/fakes/temp_dir.h"
#include "tests/fakes/test_ca.h"
#include "vandrel/auth.h"
#include "vandrel/broker_router.h"
#include "vandrel/client.h"
#include "vandrel/config_provider.h"
#include "vandrel/emqx_migration.h"

namespace vandrel::testing {

inline std::shared_ptr<corvale::http_client::Client> http_session(const std::string& ca_file) {
  corvale::http_client::Options options;
  options.ca_file = ca_file;
  options.user_agent = std::string(config::USER_AGENT);
  return std::make_shared<corvale::http_client::Client>(options);
}

// The data API alone, for tests that need no broker; its configuration document names its
// own migration lookup.
struct FakeApi {
  corvale::testing::TempDir folder;
  corvale::testing::TestCa ca{folder.path()};
  corvale::testing::FakeCloudApi api{ca};

  FakeApi() { api.set_config({{"emqx_migration_query_url", api.migration_url()}}); }
  std::string ca_file() const { return ca.cert_file().string(); }
  // Replaces one route with a fixed reply.
  void answer(const std::string& method, const std::string& path, corvale::testing::HttpReply reply) {
    api.server().route(method, path, [reply](const corvale::testing::HttpRequest&) { return reply; });
  }
  std::size_t count(const std::string& method, const std::string& path) { return api.server().count(method, path); }
};

inline ClientOptions client_options(const corvale::testing::FakeCloudApi& api, const std::string& ca_file,
                                    corvale::Clock& clock = corvale::system_clock()) {
  ClientOptions options;
  options.config.api_base_url = api.base_url();
  options.ca_file = ca_file;
  options.clock = &clock;
  options.connect_timeout = 5.0;
  return options;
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
