// The whole server over a throw-away data folder, for the tests that drive it as a browser
// would but without sockets: settings saved to the folder's config.json, a recording beside
// them, the idle services, a fake clock, and each request handed straight to Server::respond.
// Not thread-safe; one per test.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/service/server.h"
#include "app/settings/config_live.h"
#include "app/store/storage.h"
#include "app/web/services.h"
#include "app/web/web.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/idle_services.h"
#include "tests/fakes/temp_dir.h"

namespace corvale::testing {

class ServerSite;

// A stopped fake recorder per robot on the site's clock, and an account that lists no robots,
// so that no sign-in reaches a cloud the test did not make.
server::Parts fake_recorders(ServerSite& site);

struct ServerSiteOptions {
  // The server's parts. Called once the folder, clock, settings, store and services exist and
  // before the server is made, so it may also put a test's double in a service slot.
  std::function<server::Parts(ServerSite&)> parts = fake_recorders;
  site::ServeOptions serve = {};
  // The store's options; when given, the store also runs on the site's clock, for a test whose
  // loops move time over it (a purge's pauses).
  std::optional<storage::StorageOptions> storage = std::nullopt;
  // Where every request comes from.
  std::string remote_address = "127.0.0.1";
};

class ServerSite {
 public:
  explicit ServerSite(config::Settings initial = {}, ServerSiteOptions options = {});

  // One request; the body, when given, comes in one piece with its length.
  web::Reply ask(std::string method, std::string target, std::string body = "", web::Headers headers = {});
  web::Reply get(std::string target, web::Headers headers = {}) {
    return ask("GET", std::move(target), "", std::move(headers));
  }

  TempDir folder;
  FakeClock clock;
  config::LiveSettings settings;
  storage::Storage store;
  services::Services services = idle_services();
  server::Server server;

 private:
  std::string remote_address_;
};

}  // namespace corvale::testing
